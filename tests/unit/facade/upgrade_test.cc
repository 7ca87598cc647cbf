/*
 * Runs UpgradeCluster end to end against a FakeOpsClient and checks what reaches the client, what
 * is asked and printed, and what is logged. SetUp writes a kubeconfig with one context, whose
 * namespace is team-a, and points the fake's region, capacity-validation and upgrade hooks back at
 * fixture fields. A test steers the flow by setting warning or upgrade_error before Run, then
 * reads validated, requests and fake->timeouts afterwards. Run builds fresh Parts on each call,
 * reads answers from a string, and captures standard error only around the UpgradeCluster call.
 */
#include "facade/upgrade.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "common/files.h"
#include "facade/timeout.h"
#include "fake_ops_client.h"
#include "runtime/log.h"

namespace facade {
namespace {

using ops::testing::FakeOpsClient;
using std::chrono::minutes;

// Used both as the Kubernetes version asked for and as the KrVersion the client must receive, so
// the confirmation names it twice.
constexpr char kVersion[] = "v1.31.4+corvane.1-pelmo.2";
// Tests match this as a prefix of captured standard error, so the facade's wording has to match it
// character for character.
constexpr char kConfirmation[] =
    "Upgrading workload cluster 'wc-1' to kubernetes version 'v1.31.4+corvane.1-pelmo.2', mkr "
    "version 'v1.31.4+corvane.1-pelmo.2'. Are you sure? [y/N]: ";
// Asked before the confirmation, and only when the capacity check returns a warning.
constexpr char kCapacityQuestion[] = "Do you want to continue anyway? [y/N]: ";
// Printed to the output stream after the warning text when skip_prompt is set, in place of both
// questions.
constexpr char kSkipNote[] =
    "Skipping confirmation due to --yes flag. Proceeding despite warning.\n";

// Standard error of the process, captured while the object lives.
class CapturedStderr {
 public:
  // buffer_ is declared before old_, so it is already constructed when this initializer hands its
  // buffer to std::cerr.
  CapturedStderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // Puts the saved buffer back, so std::cerr does not keep writing into a destroyed stream once
  // the object goes away.
  ~CapturedStderr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

class UpgradeFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::log::SetVerbosity(0);  // as a command's facade sets it
    // The dereference assumes MakeTempDir succeeded. Every file the flow writes, the audit log
    // included, lands inside this directory.
    dir_ = *common::MakeTempDir("facade-upgrade-test-");
    kubeconfig_ = common::JoinPath(dir_, "kubeconfig");
    // The only context, mgmt, sets namespace team-a. That is the namespace the upgrade request
    // receives when the caller leaves it empty.
    ASSERT_TRUE(common::WriteFileAtomic(kubeconfig_, R"(apiVersion: v1
kind: Config
clusters:
- {name: sv, cluster: {server: "https://127.0.0.1:6443"}}
contexts:
- {name: mgmt, context: {cluster: sv, user: admin, namespace: team-a}}
users:
- {name: admin, user: {token: t}}
current-context: mgmt
)",
                                        0600)
                    .ok());
    fake->region = [this]() {
      ops::RegionContext region;
      region.SourceFilePath = kubeconfig_;
      region.ContextName = "mgmt";
      return common::Result<ops::RegionContext>(region);
    };
    // Records each check as name/namespace and returns whatever warning holds at call time, so
    // assigning warning before Run changes the outcome.
    fake->validate_existing = [this](const std::string& name, const std::string& ns) {
      validated.push_back(name + "/" + ns);
      return common::Result<ops::CapacityWarning>(warning);
    };
    // The request is recorded before upgrade_error is looked at, so a failed upgrade still shows
    // up in requests.
    fake->upgrade = [this](const ops::UpgradeClusterOptions& o) -> common::Status {
      requests.push_back(o);
      if (upgrade_error) return *upgrade_error;
      return common::Ok();
    };
  }
  void TearDown() override {
    // Clears the audit log path before the directory holding the log is removed.
    runtime::log::SetAuditLog("");
    (void)common::RemoveAll(dir_);
  }

  // Each call builds new Parts and a new facade, so answers and captured standard error never
  // carry over between calls. out, requests and the fake's timeouts do carry over, so callers
  // clear them.
  common::Status Run(bool skip_prompt, const std::string& answers, minutes timeout = minutes(30)) {
    Parts parts;
    parts.KubeConfig = kubeconfig_;
    parts.Client = fake;
    parts.Paths = localconfig::PathsClient(common::JoinPath(dir_, "pelmo"));
    // An empty answer string gives end of input to the first question.
    std::istringstream in(answers);
    parts.In = &in;
    parts.Out = &out;
    auto pelmo = NewFromParts(parts);
    CapturedStderr err;
    // The namespace is passed empty, so the facade has to default it from the kubeconfig context.
    common::Status st = UpgradeCluster(parts, *pelmo, {"wc-1", "", kVersion, skip_prompt, timeout});
    stderr_text = err.text();
    return st;
  }
  std::string AuditLog() const {
    // The log for cluster wc-1 sits under the directory given to PathsClient. A missing file reads
    // as empty, so the find calls fail rather than the helper.
    auto text = common::ReadFile(common::JoinPath(dir_, "pelmo/logs/wc-1.log"));
    return text.ok() ? *text : "";
  }

  std::shared_ptr<FakeOpsClient> fake = std::make_shared<FakeOpsClient>();
  // Default-constructed, which means no warning, so the capacity question is skipped unless a test
  // sets this.
  ops::CapacityWarning warning;
  std::optional<common::Error> upgrade_error;
  std::vector<std::string> validated;
  std::vector<ops::UpgradeClusterOptions> requests;
  std::ostringstream out;
  std::string stderr_text;
  std::string dir_;
  std::string kubeconfig_;
};

TEST_F(UpgradeFlowTest, HandsTheRequestedVersionToTheClient) {
  // Ten minutes with skip_prompt set, so nothing is asked.
  common::Status st = Run(true, "", minutes(10));
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The capacity check sees the namespace as given; the client gets the defaulted one.
  EXPECT_EQ(validated, (std::vector<std::string>{"wc-1/"}));
  ASSERT_EQ(requests.size(), 1u);
  const ops::UpgradeClusterOptions& r = requests[0];
  EXPECT_EQ(r.ClusterName, "wc-1");
  EXPECT_EQ(r.Namespace, "team-a");
  EXPECT_EQ(r.KubernetesVersion, kVersion);
  EXPECT_EQ(r.KrVersion, kVersion);
  EXPECT_EQ(r.Kubeconfig, kubeconfig_);
  EXPECT_TRUE(r.PELMOVersion.empty() && r.ClusterClassName.empty());
  // The facade was given skip_prompt true, yet the client request carries SkipPrompt false,
  // because the facade handled the prompt itself.
  EXPECT_FALSE(r.SkipPrompt || r.SkipAddonUpgrade);
  // Ten minutes is below the floor: thirty it is, and thirty seconds again afterwards.
  EXPECT_EQ(fake->timeouts, (std::vector<common::Duration>{minutes(30), ops::kDefaultTimeout}));
  // With no warning nothing goes to the output stream; the success line goes to standard error.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(stderr_text,
            "Cluster 'wc-1' successfully upgraded to kubernetes version "
            "'v1.31.4+corvane.1-pelmo.2'\n");
  // The audit log keeps every level, the timeout note included.
  EXPECT_NE(AuditLog().find("using default timeout 30m0s"), std::string::npos);
  EXPECT_NE(AuditLog().find("successfully upgraded"), std::string::npos);
}

TEST_F(UpgradeFlowTest, QuestionsAndAnswers) {
  struct Case {
    const char* name;
    bool warn;
    bool skip;
    std::string answers;
    std::string want_error;  // "" = the client is called
    std::string want_out;
    std::string want_questions;
  };
  const std::string w = "Warning: too small";
  // Example trace for "warning refused": the first answer, n, refuses the capacity question, so
  // the run ends with the insufficient-replicas error before the confirmation is asked, and the
  // second line is never read.
  const Case cases[] = {
      {"confirmed", false, false, "y\n", "", "", kConfirmation},
      {"refused", false, false, "n\n", "aborted", "", kConfirmation},
      {"no answer", false, false, "", "aborted", "", kConfirmation},
      {"--yes asks nothing", false, true, "", "", "", ""},
      {"warning with --yes", true, true, "", "", w + "\n" + kSkipNote, ""},
      {"warning, both confirmed", true, false, "y\nY\n", "", w + "\n",
       std::string(kCapacityQuestion) + kConfirmation},
      {"warning refused", true, false, "n\ny\n",
       "aborted by user due to insufficient VMClass replicas", w + "\n", kCapacityQuestion},
      {"warning accepted, upgrade refused", true, false, "y\nno\n", "aborted", w + "\n",
       std::string(kCapacityQuestion) + kConfirmation},
  };
  // The fixture is shared across cases, so the state the flow appends to is reset here. validated
  // is not reset and is not checked in this test.
  for (const Case& c : cases) {
    requests.clear();
    fake->timeouts.clear();
    out.str("");
    // warn false gives an empty message, the same as a default CapacityWarning.
    warning = ops::CapacityWarning{c.warn, c.warn ? w : ""};
    common::Status st = Run(c.skip, c.answers);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want_error) << c.name;
    EXPECT_EQ(requests.size(), c.want_error.empty() ? 1u : 0u) << c.name;
    EXPECT_EQ(out.str(), c.want_out) << c.name;
    // Only a prefix is checked, because a confirmed run appends the success line after the
    // questions.
    EXPECT_TRUE(stderr_text.starts_with(c.want_questions)) << c.name << ": " << stderr_text;
    // Refused runs record the same two settings, so in every case of the table the timeout is
    // raised to thirty minutes and then restored.
    EXPECT_EQ(fake->timeouts, (std::vector<common::Duration>{minutes(30), ops::kDefaultTimeout}))
        << c.name;
  }
}

// Covers both failure paths. A failed capacity check stops before the client is called. A failed
// upgrade is passed back unchanged, and the timeout is still restored.
TEST_F(UpgradeFlowTest, FailuresRestoreTheClientTimeout) {
  fake->validate_existing = [](const std::string&, const std::string&) {
    return common::Result<ops::CapacityWarning>(common::Error("no classes"));
  };
  // The validation error comes back wrapped with a prefix.
  EXPECT_EQ(Run(true, "").error().message(), "failed to validate VMClass replicas: no classes");
  EXPECT_TRUE(requests.empty());

  fake->validate_existing = [](const std::string&, const std::string&) {
    return common::Result<ops::CapacityWarning>(ops::CapacityWarning{});
  };
  fake->timeouts.clear();
  upgrade_error = common::Error(
      "error waiting for kubernetes version update for worker nodes: "
      "timed out waiting for update to complete");
  // Forty-five minutes is above the thirty-minute floor, so it is used as given.
  common::Status st = Run(true, "", minutes(45));
  EXPECT_EQ(st.error().message(), upgrade_error->message());
  EXPECT_EQ(fake->timeouts, (std::vector<common::Duration>{minutes(45), ops::kDefaultTimeout}));
  // No success line is printed when the upgrade fails.
  EXPECT_EQ(stderr_text.find("successfully"), std::string::npos);
}

}  // namespace
}  // namespace facade
