// The facade's create and delete flows over a fake operations client: what is refused before
// the client is asked to create, the questions and their answers, and what is printed.
#include <iostream>
#include <sstream>

#include "common/files.h"
#include "facade/audit.h"
#include "facade/flows.h"
#include "facade/pelmoctl.h"
#include "fake_ops_client.h"
#include "gtest/gtest.h"
#include "model/labels.h"
#include "runtime/log.h"

namespace facade {
namespace {

using ops::testing::FakeOpsClient;

// Makes a temporary directory when built and removes it with all its contents when it goes out of
// scope, so every file a test writes goes away with the test's FlowDir.
class FlowDir {
 public:
  FlowDir() : path_(*common::MakeTempDir("facade-flow-")) {}
  ~FlowDir() { (void)common::RemoveAll(path_); }
  // Writes atomically with mode 0600. A failed write only records a non-fatal expectation failure,
  // and the path is returned anyway so cases can be built inline.
  std::string Write(const std::string& name, const std::string& content) const {
    std::string path = common::JoinPath(path_, name);
    EXPECT_TRUE(common::WriteFileAtomic(path, content, 0600).ok());
    return path;
  }
  // Only composes the path and creates nothing; it is used for files the code under test makes
  // itself, such as the run log.
  std::string Join(const std::string& name) const { return common::JoinPath(path_, name); }

 private:
  std::string path_;
};

// Standard error (prompts, level-0 log lines) collected for the life of the object.
class StderrCapture {
 public:
  // text_ is declared before old_, so it is already constructed when its buffer is handed to
  // std::cerr. The destructor body puts the old buffer back before text_ is destroyed, so
  // std::cerr never points at a dead buffer.
  StderrCapture() : old_(std::cerr.rdbuf(text_.rdbuf())) {}
  ~StderrCapture() { std::cerr.rdbuf(old_); }
  std::string str() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

// With an empty ns the metadata has no namespace key; with "ns1" it becomes "{name: wc-1,
// namespace: ns1}". The topology classRef is what makes the create test see a class-based file.
std::string ClusterFile(const FlowDir& dir, const std::string& ns) {
  std::string meta = ns.empty() ? "{name: wc-1}" : "{name: wc-1, namespace: " + ns + "}";
  return dir.Write("cluster.yaml",
                   "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata: " + meta +
                       "\nspec: {topology: {classRef: {name: cc}}}\n");
}

// Holds what one creation run needs: the fake client, scripted standard input, captured standard
// output, and records of what the fake was asked.
struct Flow {
  std::shared_ptr<FakeOpsClient> fake = std::make_shared<FakeOpsClient>();
  std::istringstream in;
  std::ostringstream out;
  std::vector<ops::CreateClusterOptions> created;
  std::vector<std::string> capacity_namespaces;

  // Default handlers: list reports one cluster named "existing" in whatever namespace was asked,
  // the capacity check records the namespace and gives an empty warning, and create keeps a copy
  // of its options and succeeds. The handlers capture this, so a Flow must stay where it was
  // built.
  explicit Flow(const std::string& answers) : in(answers) {
    fake->list = [](const ops::ListPELMOClustersOptions& o) {
      return std::vector<ops::ClusterInfo>{ops::ClusterInfo{"existing", o.Namespace}};
    };
    fake->cluster_capacity = [this](const model::Cluster* c) {
      capacity_namespaces.push_back(c->Namespace());
      return ops::CapacityWarning{};
    };
    fake->create = [this](ops::CreateClusterOptions* o) {
      created.push_back(*o);
      return common::Ok();
    };
  }
  // Each call builds a new facade over the same fake and streams. The kubeconfig string is only
  // read back as the options' Kubeconfig.Path, as in the confirmed-creation test.
  std::unique_ptr<PELMOClient> Facade(const std::string& kubeconfig = "mgmt.kubeconfig") {
    Parts parts;
    parts.KubeConfig = kubeconfig;
    parts.Client = fake;
    parts.In = &in;
    parts.Out = &out;
    return NewFromParts(std::move(parts));
  }
};

// The console shows level 0 only, as the commands set it up.
class Quiet : public ::testing::Environment {
 public:
  // With verbosity 0, standard error carries only prompts and level-0 lines, which the exact
  // stderr comparisons in these tests rely on.
  void SetUp() override { runtime::log::SetVerbosity(0); }
};
// kQuiet exists only so that registration runs during static initialisation; gtest owns the
// environment from then on.
const auto* const kQuiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// Each case must be refused with exactly the shown message before the client is asked to create
// and before any timeout is set. Case two keeps a double space where the empty file namespace
// sits. Case three shows that the namespace comparison comes before the check for a Cluster
// object. Case four has no namespace on either side, so it reaches the Cluster check. Case five
// collides with the name "existing" that the default list handler reports in every namespace.
TEST(CreateFlowTest, BadInputNeverReachesTheClient) {
  FlowDir dir;
  const std::string in_ns1 = ClusterFile(dir, "ns1");
  // This is a second directory because ClusterFile always writes cluster.yaml, and writing it
  // again into dir would overwrite in_ns1.
  FlowDir plain;
  const std::string no_ns = ClusterFile(plain, "");
  const std::string secret_only =
      dir.Write("secret.yaml", "apiVersion: v1\nkind: Secret\nmetadata: {name: s}\n");
  // file is the config path given to CreateCluster, ns the namespace from the request, and error
  // the exact message expected.
  struct Case {
    const char* name;
    std::string file, ns;
    std::string error;
  };
  const Case cases[] = {
      {"namespaces differ", in_ns1, "ns2",
       "the namespace ns1 in the config file differs from the namespace ns2 from the context"},
      {"the file names none, the context does", no_ns, "ns2",
       "the namespace  in the config file differs from the namespace ns2 from the context"},
      {"no Cluster, a namespace", secret_only, "ns2",
       "the namespace  in the config file differs from the namespace ns2 from the context"},
      {"no Cluster", secret_only, "", "only support clusterclass based config file"},
      {"already there",
       dir.Write("existing.yaml",
                 "kind: Cluster\nmetadata: {name: existing, namespace: ns1}\n"
                 "spec: {topology: {class: cc}}\n"),
       "", "cluster with name existing already exists, please specify another name"},
  };
  // A fresh Flow for each case answers "y", so any refusal comes from the validation and not from
  // a missing answer.
  for (const Case& c : cases) {
    Flow flow("y\n");
    common::Status st = flow.Facade()->CreateCluster({false, c.file, "", c.ns, {}});
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(), c.error) << c.name;
    EXPECT_TRUE(flow.created.empty()) << c.name;
    // No timeout entries means the timeout scope was never entered, so validation runs before it.
    EXPECT_TRUE(flow.fake->timeouts.empty()) << c.name;
  }

  // A failing listing stops creation even with the questions skipped, and its message is wrapped
  // with the listing prefix.
  Flow failing("y\n");
  failing.fake->list = [](const ops::ListPELMOClustersOptions&) {
    return common::Result<std::vector<ops::ClusterInfo>>(common::Error("connection refused"));
  };
  common::Status st = failing.Facade()->CreateCluster({true, in_ns1, "", "", {}});
  EXPECT_EQ(st.error().message(),
            "unable to get list of workload clusters managed by current management cluster: "
            "connection refused");
}

// With a 10-minute request the creation waits 30 minutes, and the fake records both the raised
// timeout and the default restored afterwards.
TEST(CreateFlowTest, ConfirmedCreationWithTheTimeoutFloor) {
  FlowDir dir;
  const std::string file = ClusterFile(dir, "ns1");
  const std::string log = dir.Join("run.log");
  // The log goes to a file for the call and is reset before any ASSERT can return early, so later
  // tests do not keep writing into a directory that has been removed.
  runtime::log::SetFile(log);
  Flow flow("y\n");
  // This is set up after the Flow so it catches only the prompt and the created line. Standard
  // output must stay empty.
  StderrCapture err;
  // The request gives no namespace, so ns1 from the file becomes the target, the listed namespace
  // and the capacity-check namespace.
  common::Status st =
      flow.Facade("/k/mgmt")->CreateCluster({false, file, "", "", std::chrono::minutes(10)});
  runtime::log::SetFile("");
  ASSERT_TRUE(st.ok()) << st.error().message();
  ASSERT_EQ(flow.created.size(), 1u);
  const ops::CreateClusterOptions& o = flow.created[0];
  EXPECT_EQ(o.ClusterName, "wc-1");
  EXPECT_EQ(o.TargetNamespace, "ns1");
  EXPECT_EQ(o.Kubeconfig.Path, "/k/mgmt");
  EXPECT_EQ(o.ClusterConfigFile, file);
  EXPECT_TRUE(o.IsInputFileClusterClassBased);
  // Exactly one listing, in the file's namespace: the existence check does not fall back to
  // another namespace.
  EXPECT_EQ(flow.fake->list_namespaces, std::vector<std::string>{"ns1"});
  EXPECT_EQ(flow.capacity_namespaces, std::vector<std::string>{"ns1"});
  // Below 15 minutes the wait gets 30; the client's 30 seconds come back afterwards.
  EXPECT_EQ(flow.fake->timeouts,
            (std::vector<common::Duration>{std::chrono::minutes(30), ops::kDefaultTimeout}));
  // Only the question is printed, not the answer, and it is followed by the created line and an
  // empty line.
  EXPECT_EQ(err.str(),
            "Creating workload cluster 'wc-1' with namespace 'ns1' using Cluster Class. Are you "
            "sure? [y/N]: \nWorkload cluster 'wc-1' created\n\n");
  EXPECT_EQ(flow.out.str(), "");
}

// The capacity warning always goes to standard output. With --yes, a notice about skipping follows
// it and no question is asked. Without --yes, the first question follows the warning and a second
// confirms the creation, and refusing either stops creation with its own message.
TEST(CreateFlowTest, CapacityWarningAndAnswers) {
  FlowDir dir;
  const std::string file = ClusterFile(dir, "ns1");
  const std::string warning = "Warning: VMClass replicas may be insufficient.";
  const std::string skipping =
      "Skipping confirmation due to --yes flag. Proceeding despite warning.\n";
  struct Case {
    const char* name;
    bool yes;
    std::string answers;
    std::string error;
    std::string out;
    size_t questions;
  };
  // "no" counts as a refusal at the second question because only y or Y goes on (see PromptTest in
  // facade_test.cc).
  const Case cases[] = {
      {"--yes: warned and created", true, "", "", warning + "\n" + skipping, 0},
      {"accepted twice", false, "y\ny\n", "", warning + "\n", 2},
      {"refused at the warning", false, "n\n",
       "aborted by user due to insufficient VMClass replicas", warning + "\n", 1},
      {"refused at the confirmation", false, "y\nno\n", "aborted", warning + "\n", 2},
  };
  for (const Case& c : cases) {
    Flow flow(c.answers);
    // This replaces the Flow's default capacity handler, so capacity_namespaces is not filled in
    // these cases.
    flow.fake->cluster_capacity = [&](const model::Cluster*) {
      return ops::CapacityWarning{true, warning};
    };
    StderrCapture err;
    common::Status st = flow.Facade()->CreateCluster({c.yes, file, "", "ns1", {}});
    // Success becomes an empty string, so one comparison covers both success and the expected
    // message.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.name;
    EXPECT_EQ(flow.created.size(), c.error.empty() ? 1u : 0u) << c.name;
    EXPECT_EQ(flow.out.str(), c.out) << c.name;
    // Counts prompts by their "[y/N]: " ending; each search restarts one past the last match.
    size_t questions = 0;
    for (size_t at = err.str().find("[y/N]: "); at != std::string::npos;
         at = err.str().find("[y/N]: ", at + 1)) {
      ++questions;
    }
    EXPECT_EQ(questions, c.questions) << c.name << "\n" << err.str();
  }

  // No answers are needed because yes is true. The capacity error is wrapped with "failed to
  // validate VMClass replicas: ".
  Flow broken("");
  broken.fake->cluster_capacity = [](const model::Cluster*) {
    return common::Result<ops::CapacityWarning>(common::Error("vmClass gold not found"));
  };
  common::Status st = broken.Facade()->CreateCluster({true, file, "", "", {}});
  EXPECT_EQ(st.error().message(), "failed to validate VMClass replicas: vmClass gold not found");
}

// The fake's create counts as attempted but fails, so the error comes back unchanged and nothing
// at all is printed: no prompt with --yes and no created line. The one-hour wait is above the
// floor and kept, and the default is still restored after the failure.
TEST(CreateFlowTest, TheCreatedLineOnlyForAnAttemptThatSucceeded) {
  FlowDir dir;
  const std::string file = ClusterFile(dir, "ns1");
  Flow flow("");
  flow.fake->create = [](ops::CreateClusterOptions*) {
    return common::Status(common::Error("failed waiting for workload cluster: timed out"));
  };
  StderrCapture err;
  common::Status st = flow.Facade()->CreateCluster({true, file, "", "", std::chrono::hours(1)});
  EXPECT_EQ(st.error().message(), "failed waiting for workload cluster: timed out");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(flow.fake->timeouts,
            (std::vector<common::Duration>{std::chrono::hours(1), ops::kDefaultTimeout}));
}

// The annotation adds the volume warning and a first question; skip drops both questions but keeps
// the warning. A refusal or no input at the first question stops before the second. Every failure
// here carries the message "aborted".
TEST(DeletePromptTest, EveryAnswerCombination) {
  const std::string first = "Do you want to continue with cluster deletion? [y/N]: ";
  const std::string second = "Deleting workload cluster 'wc-1'. Are you sure? [y/N]: ";
  const std::string warning =
      std::string("WARNING: Cluster annotation '") + model::kDeleteVolumesAnnotation +
      "' is found, so the volumes with 'Delete' ReclaimPolicy for this cluster will be "
      "deleted.\n";
  struct Case {
    bool annotated, skip;
    std::string answers;
    bool ok;
    std::string stderr_text;
  };
  const Case cases[] = {
      {false, true, "", true, ""},
      {false, false, "y\n", true, second},
      {false, false, "n\n", false, second},
      {false, false, "", false, second},
      {true, true, "", true, warning},
      {true, false, "y\ny\n", true, warning + first + second},
      {true, false, "y\nn\n", false, warning + first + second},
      {true, false, "n\ny\n", false, warning + first},
      {true, false, "", false, warning + first},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.answers);
    StderrCapture err;
    common::Status st = handleDeletionPrompt("wc-1", "ns1", c.skip, c.annotated, in);
    EXPECT_EQ(st.ok(), c.ok) << c.annotated << c.skip << c.answers;
    // Success is mapped to "aborted", so any failure must carry exactly that message.
    EXPECT_EQ(st.ok() ? "aborted" : st.error().message(), "aborted");
    EXPECT_EQ(err.str(), c.stderr_text) << c.annotated << c.skip << c.answers;
  }
}

// The kubeconfig's current context mgmt sets namespace team-b. A not-found with code 404 means the
// cluster is already gone: it is reported, counts as success and leaves the audit log. A not-found
// without a code fails as is. An actual deletion happens in team-b and removes the cluster's audit
// log.
TEST(DeleteFlowTest, MissingClusterVolumeWarningAndTheAuditLog) {
  FlowDir dir;
  const std::string kubeconfig = dir.Write("kubeconfig", R"(apiVersion: v1
kind: Config
clusters: [{name: sv, cluster: {server: "https://127.0.0.1:6443"}}]
users: [{name: u, user: {token: t}}]
contexts: [{name: mgmt, context: {cluster: sv, user: u, namespace: team-b}}]
current-context: mgmt
)");
  struct Case {
    const char* name;
    common::Result<bool> annotated;
    std::string error;
    std::vector<std::string> deleted;  // "<ns>/<name>"
    std::string stderr_text;
    bool audit_log_left;
  };
  const Case cases[] = {
      {"not on the server",
       common::Error("clusters \"wc-1\" not found", common::ErrorKind::kNotFound, 404),
       "",
       {},
       "The cluster wc-1 doesn't exist or has been deleted\n",
       true},
      {"a missing local file is a failure",
       common::Error("open /k: no such file or directory", common::ErrorKind::kNotFound),
       "open /k: no such file or directory",
       {},
       "",
       true},
      {"deleted in the defaulted namespace",
       false,
       "",
       {"team-b/wc-1"},
       "Workload cluster 'wc-1' is being deleted \n",
       false},
      {"with the volume annotation",
       true,
       "",
       {"team-b/wc-1"},
       std::string("WARNING: Cluster annotation '") + model::kDeleteVolumesAnnotation +
           "' is found, so the volumes with 'Delete' ReclaimPolicy for this cluster will be "
           "deleted.\nWorkload cluster 'wc-1' is being deleted \n",
       false},
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeOpsClient>();
    // The region context names the kubeconfig written above, where the namespace for the deletion
    // is defaulted from.
    fake->region = [&] { return ops::RegionContext{"sv", "mgmt", kubeconfig, "", false}; };
    std::vector<std::string> asked, deleted;
    // The annotation lookup gets the namespace as requested, which is empty in every case, while
    // the deletion itself gets the defaulted team-b.
    fake->annotations = [&](const ops::DeleteWorkloadClusterOptions& o) {
      asked.push_back(o.Namespace);
      return c.annotated;
    };
    fake->delete_cluster = [&](const ops::DeleteWorkloadClusterOptions& o) {
      deleted.push_back(o.Namespace + "/" + o.ClusterName);
      return common::Ok();
    };
    Parts parts;
    parts.Client = fake;
    // Paths are rooted at dir/pelmo, so the audit log for wc-1 is pelmo/logs/wc-1.log. It is
    // created here with content so the test can see whether the deletion removed it.
    parts.Paths = localconfig::PathsClient(dir.Join("pelmo"));
    const std::string audit = dir.Join("pelmo/logs/wc-1.log");
    ASSERT_TRUE(common::MakeDirs(dir.Join("pelmo/logs"), 0700).ok());
    ASSERT_TRUE(common::WriteFileAtomic(audit, "earlier lines\n", 0600).ok());
    StderrCapture err;
    // No expected stderr contains a question, so the third field is the one that skips them.
    common::Status st = NewFromParts(std::move(parts))->DeleteCluster({"wc-1", "", true});
    // The audit log setting is cleared before the checks so the next case starts without one.
    runtime::log::SetAuditLog("");
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.name;
    EXPECT_EQ(asked, std::vector<std::string>{""}) << c.name;  // the namespace as given
    EXPECT_EQ(deleted, c.deleted) << c.name;
    EXPECT_EQ(err.str(), c.stderr_text) << c.name;
    EXPECT_EQ(common::PathExists(audit), c.audit_log_left) << c.name;
  }
}

// A name that climbs out of the log directory is refused with the "invalid cluster name" message.
TEST(AuditLogNameTest, ANameIsOneFileOfTheLogDirectory) {
  FlowDir dir;
  localconfig::PathsClient paths(dir.Join("pelmo"));
  auto escaped = AuditLogPath(paths, "../../x");
  ASSERT_FALSE(escaped.ok());
  EXPECT_EQ(escaped.error().message(),
            "unable to determine audit log path: invalid cluster name \"../../x\"");
}

}  // namespace
}  // namespace facade
