/*
 * These tests cover the facade's read and maintenance operations over FakeOpsClient: listing
 * order, namespace defaulting from the kubeconfig context, describe, access info and credentials,
 * machine health checks, the existence check, the y/N prompt, the timeout scope, the audit log
 * path and construction through New. Most tests build the facade from Parts holding only the fake
 * and set just the handlers the operation needs. They then check the fake's records: the listed
 * namespaces, the options received and the timeouts. Where messages go to the log, a test points
 * the log at a temporary file, makes the calls, resets the log and searches the file's text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "common/files.h"
#include "facade/audit.h"
#include "facade/pelmoctl.h"
#include "facade/prompt.h"
#include "facade/timeout.h"
#include "fake_ops_client.h"
#include "runtime/log.h"

namespace facade {
namespace {

using ops::testing::FakeOpsClient;
using std::chrono::minutes;
using std::chrono::seconds;

// Creates a temporary directory when built and removes it recursively when destroyed.
class TempDir {
 public:
  TempDir() : path_(*common::MakeTempDir("facade-test-")) {}
  ~TempDir() { (void)common::RemoveAll(path_); }
  std::string Join(const std::string& name) const { return common::JoinPath(path_, name); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The status is always "running"; only name and namespace vary in these tests.
ops::ClusterInfo Info(const std::string& name, const std::string& ns) {
  ops::ClusterInfo info;
  info.Name = name;
  info.Namespace = ns;
  info.Status = "running";
  return info;
}

// The facade gets only the client: no kubeconfig path and no streams. Operations that need a
// namespace ask the fake's region handler for one.
std::unique_ptr<PELMOClient> WithFake(std::shared_ptr<FakeOpsClient> fake) {
  Parts parts;
  parts.Client = fake;
  return NewFromParts(std::move(parts));
}

// A kubeconfig whose context "mgmt" sets the namespace team-a.
std::string WriteKubeconfig(const TempDir& dir) {
  // Context "plain" has no namespace, so it exercises the fallback to "default"; current-context
  // mgmt is used when the region gives no context name.
  std::string path = dir.Join("kubeconfig");
  EXPECT_TRUE(common::WriteFileAtomic(path, R"(apiVersion: v1
kind: Config
clusters:
- name: sv
  cluster: {server: "https://127.0.0.1:6443"}
contexts:
- name: mgmt
  context: {cluster: sv, user: admin, namespace: team-a}
- name: plain
  context: {cluster: sv, user: admin}
users:
- name: admin
  user: {token: t}
current-context: mgmt
)",
                                      0600)
                  .ok());
  return path;
}

// Traced: a/ns2, c/ns1, b/ns1 are sorted to ns1/b, ns1/c, ns2/a, namespace first and name second.
TEST(GetClustersTest, SortedByNamespaceThenName) {
  auto fake = std::make_shared<FakeOpsClient>();
  fake->list = [](const ops::ListPELMOClustersOptions&) {
    return std::vector<ops::ClusterInfo>{Info("a", "ns2"), Info("c", "ns1"), Info("b", "ns1")};
  };
  auto clusters = WithFake(fake)->GetClusters({"", "", true});
  ASSERT_TRUE(clusters.ok());
  std::vector<std::string> order;
  for (const auto& c : *clusters) order.push_back(c.Namespace + "/" + c.Name);
  EXPECT_EQ(order, (std::vector<std::string>{"ns1/b", "ns1/c", "ns2/a"}));
}

// The region is asked only when no namespace was given and all namespaces were not requested.
// Listing all namespaces passes an empty namespace.
TEST(GetClustersTest, NamespaceDefaulting) {
  TempDir dir;
  std::string kubeconfig = WriteKubeconfig(dir);
  struct Case {
    std::string context, requested;
    bool all;
    std::string listed;
  };
  const Case cases[] = {
      {"mgmt", "", false, "team-a"},   // the kubeconfig context's namespace
      {"plain", "", false, "default"}, // a context without one
      {"", "", false, "team-a"},       // the file's current context
      {"mgmt", "ns9", false, "ns9"},   // an explicit namespace is kept
      {"mgmt", "ns9", true, ""},       // all namespaces ignores both
  };
  for (const Case& c : cases) {
    auto fake = std::make_shared<FakeOpsClient>();
    int region_calls = 0;
    // Counts region lookups so the test can check they are skipped when a namespace is known.
    fake->region = [&] {
      ++region_calls;
      return ops::RegionContext{"sv", c.context, kubeconfig, "", false};
    };
    fake->list = [](const ops::ListPELMOClustersOptions&) { return std::vector<ops::ClusterInfo>{}; };
    ASSERT_TRUE(WithFake(fake)->GetClusters({"", c.requested, c.all}).ok());
    EXPECT_EQ(fake->list_namespaces, std::vector<std::string>{c.listed}) << c.context << c.requested;
    EXPECT_EQ(region_calls, c.requested.empty() && !c.all ? 1 : 0);
  }
}

// The region error is wrapped with "unable to get current management cluster configuration: ".
TEST(GetClustersTest, RegionFailureIsWrapped) {
  auto fake = std::make_shared<FakeOpsClient>();
  fake->region = [] {
    return common::Result<ops::RegionContext>(
        common::Error("error while getting current management cluster context"));
  };
  auto clusters = WithFake(fake)->GetClusters({"", "", false});
  ASSERT_FALSE(clusters.ok());
  EXPECT_EQ(clusters.error().message(),
            "unable to get current management cluster configuration: error while getting current "
            "management cluster context");
}

// The name is first checked against the listing. An unlisted name gives Found false with the
// namespace that was searched, and describe is never called. A listed name is described exactly
// once.
TEST(DescribeClusterTest, UnlistedNameIsAnEmptyResultWithoutError) {
  auto fake = std::make_shared<FakeOpsClient>();
  fake->list = [](const ops::ListPELMOClustersOptions&) {
    return std::vector<ops::ClusterInfo>{Info("other", "ns1")};
  };
  int described = 0;
  fake->describe = [&](const ops::DescribePELMOClustersOptions&) {
    ++described;
    return ops::ClusterDescription{};
  };
  auto result = WithFake(fake)->DescribeCluster({"wc-1", "ns1", "", false, false, false});
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->Found);
  EXPECT_EQ(result->Namespace, "ns1");  // where it was looked for, for the caller's message
  EXPECT_EQ(described, 0);
  auto found = WithFake(fake)->DescribeCluster({"other", "ns1", "", false, false, false});
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(found->Found);
  EXPECT_EQ(found->ClusterInfo.Name, "other");
  EXPECT_EQ(described, 1);
}

// Both calls fill an empty namespace from the mgmt context (team-a) and keep an explicit ns9, in
// call order.
TEST(AccessTest, BelvoInfoAndCredentialsDefaultTheNamespace) {
  TempDir dir;
  std::string kubeconfig = WriteKubeconfig(dir);
  auto fake = std::make_shared<FakeOpsClient>();
  fake->region = [&] { return ops::RegionContext{"sv", "mgmt", kubeconfig, "", false}; };
  std::vector<std::string> asked;
  fake->belvo = [&](const ops::GetClusterBelvoInfoOptions& o) {
    asked.push_back(o.Namespace);
    return ops::ClusterBelvoInfo{};
  };
  fake->credentials = [&](const ops::GetWorkloadClusterCredentialsOptions& o) {
    asked.push_back(o.Namespace);
    // The context name is returned with whatever export file was passed in, so the log message can
    // name both.
    return ops::WorkloadClusterCredentials{"wc1-admin@wc1", o.ExportFile};
  };
  auto pelmo = WithFake(fake);
  ASSERT_TRUE(pelmo->GetClusterBelvoInfo({"wc1", ""}).ok());
  ASSERT_TRUE(pelmo->GetClusterBelvoInfo({"wc1", "ns9"}).ok());

  const std::string log = dir.Join("run.log");
  runtime::log::SetFile(log);
  ASSERT_TRUE(pelmo->GetCredentials({"wc1", "", dir.Join("export")}).ok());
  ASSERT_TRUE(pelmo->GetCredentials({"wc1", "ns9", ""}).ok());
  runtime::log::SetFile("");
  EXPECT_EQ(asked, (std::vector<std::string>{"team-a", "ns9", "team-a", "ns9"}));
  common::Result<std::string> read = common::ReadFile(log);
  ASSERT_TRUE(read.ok());
  const std::string& written = *read;
  // The third needle ends in a newline, so it matches only the message without an export path, and
  // not the start of the one that continues with " under path".
  for (const std::string& line : std::vector<std::string>{
           "Credentials of cluster 'wc1' have been saved",
           "You can now access the cluster by running 'kubectl config use-context wc1-admin@wc1' "
           "under path '" +
               dir.Join("export") + "'",
           "You can now access the cluster by running 'kubectl config use-context "
           "wc1-admin@wc1'\n"}) {
    EXPECT_NE(written.find(line), std::string::npos) << line << "\n" << written;
  }
}

// Get and delete fill an empty namespace from the context. Set splits the comma lists. A refused
// set returns the client's message and logs no success line.
TEST(MachineHealthCheckTest, NamespaceListsAndMessages) {
  TempDir dir;
  std::string kubeconfig = WriteKubeconfig(dir);
  auto fake = std::make_shared<FakeOpsClient>();
  fake->region = [&] { return ops::RegionContext{"sv", "mgmt", kubeconfig, "", false}; };
  std::vector<ops::MachineHealthCheckOptions> asked;
  fake->get_health_checks = [&](const ops::MachineHealthCheckOptions& o) {
    asked.push_back(o);
    return std::vector<ops::MachineHealthCheck>{{"mhc", o.Namespace, {}, {}}};
  };
  std::vector<ops::SetMachineHealthCheckOptions> set;
  // Only cluster "bad" is refused, and it is still recorded before the refusal.
  fake->set_health_check = [&](const ops::SetMachineHealthCheckOptions& o) -> common::Status {
    set.push_back(o);
    if (o.ClusterName == "bad") return common::Error("refused");
    return common::Ok();
  };
  fake->delete_health_check = [&](const ops::MachineHealthCheckOptions& o) -> common::Status {
    asked.push_back(o);
    return common::Ok();
  };
  auto pelmo = WithFake(fake);
  // The empty namespace becomes team-a, and the match label reaches the client as given.
  auto got = pelmo->GetMachineHealthCheck({"wc1", "m", "", "cluster.x-k8s.io/control-plane"});
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Namespace, "team-a");
  EXPECT_EQ(asked[0].MachineHealthCheckName, "m");
  EXPECT_EQ(asked[0].MachineDeploymentName, "");
  EXPECT_EQ(asked[0].MatchLabel, "cluster.x-k8s.io/control-plane");

  const std::string log = dir.Join("run.log");
  runtime::log::SetFile(log);
  // From the checks below: np-1 is the deployment, ns9 the namespace, "20m" the startup timeout
  // and "40%" the maximum unhealthy.
  ASSERT_TRUE(pelmo
                  ->SetMachineHealthCheck({"wc1", "m", "np-1", "ns9", "a:b,c:d",
                                           "Ready:False:5m, Ready:Unknown:5m", "20m", "40%"})
                  .ok());
  // Empty strings become empty lists rather than lists holding one empty element, and the
  // namespace falls back to team-a.
  ASSERT_TRUE(pelmo->SetMachineHealthCheck({"wc1", "", "", "", "", "", "", ""}).ok());
  EXPECT_EQ(pelmo->SetMachineHealthCheck({"bad", "", "", "ns9", "", "", "", ""}).error().message(),
            "refused");
  ASSERT_TRUE(pelmo->DeleteMachineHealthCheck({"wc1", "", "m", "np-1", true, "node-pool"}).ok());
  runtime::log::SetFile("");

  // Three entries, because the refused request still reached the client.
  ASSERT_EQ(set.size(), 3u);
  EXPECT_EQ(set[0].Namespace, "ns9");
  EXPECT_EQ(set[0].MatchLables, (std::vector<std::string>{"a:b", "c:d"}));
  // Split on the commas only: the blank stays (and the condition is refused later).
  EXPECT_EQ(set[0].UnhealthyConditions,
            (std::vector<std::string>{"Ready:False:5m", " Ready:Unknown:5m"}));
  EXPECT_EQ(set[0].MachineDeploymentName, "np-1");
  EXPECT_EQ(set[0].NodeStartupTimeout, "20m");
  EXPECT_EQ(set[0].MaxUnhealthy, "40%");
  EXPECT_EQ(set[1].Namespace, "team-a");
  EXPECT_TRUE(set[1].MatchLables.empty());
  EXPECT_TRUE(set[1].UnhealthyConditions.empty());
  // The delete's options follow the get's in the shared record.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].Namespace, "team-a");
  EXPECT_EQ(asked[1].MachineHealthCheckName, "m");
  EXPECT_EQ(asked[1].MachineDeploymentName, "np-1");
  EXPECT_EQ(asked[1].MatchLabel, "node-pool");

  common::Result<std::string> written = common::ReadFile(log);
  ASSERT_TRUE(written.ok());
  // Counts every occurrence of text in the log, restarting one character past each match.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = written->find(text); at != std::string::npos;
         at = written->find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  // Once for each set that went through, none for the refused one.
  EXPECT_EQ(count("The MachineHealthCheck was set successfully"), 2) << *written;
  EXPECT_EQ(count("The MachineHealthCheck was deleted successfully"), 1) << *written;
}

// The list handler echoes the namespace asked, so only the name decides the result here.
TEST(IsClusterExistsTest, NeedsNameAndNamespace) {
  auto fake = std::make_shared<FakeOpsClient>();
  fake->list = [](const ops::ListPELMOClustersOptions& o) {
    return std::vector<ops::ClusterInfo>{Info("wc-1", o.Namespace)};
  };
  auto pelmo = WithFake(fake);
  EXPECT_TRUE(*IsClusterExists(*pelmo, "wc-1", "ns1"));
  EXPECT_FALSE(*IsClusterExists(*pelmo, "wc-2", "ns1"));
}

// Surrounding spaces are trimmed and a missing final newline is accepted. Anything other than a
// single y or Y is refused, including "yes", "yy" and no input. The failure message is "aborted"
// unless a third argument replaces it.
TEST(PromptTest, OnlyLowerOrUpperYGoesOn) {
  struct Case {
    std::string input;
    bool ok;
  };
  const Case cases[] = {{"y\n", true},   {"Y\n", true},  {"  y  \n", true}, {"yes\n", false},
                        {"n\n", false},  {"\n", false},  {"", false},       {"y", true},
                        {"N\n", false},  {"yy\n", false}};
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    common::Status st = askForConfirmation("Deleting workload cluster 'x'. Are you sure?", in);
    EXPECT_EQ(st.ok(), c.ok) << c.input;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message(), "aborted");
    }
  }
  std::istringstream no("n\n");
  EXPECT_EQ(askForConfirmation("Do you want to continue anyway?", no,
                               "aborted by user due to insufficient VMClass replicas")
                .error()
                .message(),
            "aborted by user due to insufficient VMClass replicas");
}

// A request below 15 minutes, including zero, is raised to 30; 15 or more is kept. The scope sets
// the timeout when built and restores kDefaultTimeout when destroyed, on the success path and the
// error path alike, which gives four entries per case.
TEST(TimeoutTest, FloorAndRestoreOnEveryWayOut) {
  struct Case {
    common::Duration requested, used;
  };
  const Case cases[] = {{minutes(10), minutes(30)},
                        {minutes(15), minutes(15)},
                        {minutes(45), minutes(45)},
                        {seconds(0), minutes(30)}};
  for (const Case& c : cases) {
    FakeOpsClient fake;
    // The scope lives only inside the lambda, so each return runs its destructor.
    auto operation = [&](bool fail) -> common::Status {
      OperationTimeoutScope scope(fake, c.requested);
      if (fail) return common::Error("the operation failed");
      return common::Ok();
    };
    EXPECT_TRUE(operation(false).ok());
    EXPECT_FALSE(operation(true).ok());
    EXPECT_EQ(fake.timeouts,
              (std::vector<common::Duration>{c.used, ops::kDefaultTimeout, c.used, ops::kDefaultTimeout}));
  }
}

// Builds <root>/logs/<name>.log and creates the logs directory with only the owner's permissions.
// An empty name is refused.
TEST(AuditLogTest, PathCreatesAnOwnerOnlyLogDirectory) {
  TempDir dir;
  localconfig::PathsClient paths(dir.Join("pelmo"));
  auto path = AuditLogPath(paths, "wc-1");
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(*path, dir.Join("pelmo/logs/wc-1.log"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.Join("pelmo/logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto unnamed = AuditLogPath(paths, "");
  ASSERT_FALSE(unnamed.ok());
  EXPECT_EQ(unnamed.error().message(),
            "unable to determine audit log path: cluster name is required to determine audit log path");
}

// New fails without a config directory, but a line logged afterwards is still found in the file,
// so the log file from the options is applied before that check.
TEST(NewTest, EmptyConfigDirectoryFailsAfterTheLogFileIsSet) {
  TempDir dir;
  PelmoctlOptions options;
  options.Log.File = dir.Join("run.log");
  auto pelmo = New(options);
  ASSERT_FALSE(pelmo.ok());
  EXPECT_EQ(pelmo.error().message(),
            "config directory cannot be empty. Please provide config directory when creating "
            "pelmoctl client");
  runtime::log::V(4).Info("written after the failed construction");
  auto log = common::ReadFile(dir.Join("run.log"));
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("written after the failed construction"), std::string::npos);
  runtime::log::SetFile("");
}

// QUENOR_CONFIG points at a missing file, so there is no management context. New still succeeds,
// and the failure only shows when an operation asks for the region.
TEST(NewTest, WithoutKubeconfigEveryManagementOperationFails) {
  TempDir dir;
  ::setenv("QUENOR_CONFIG", dir.Join("missing-config.yaml").c_str(), 1);
  PelmoctlOptions options;
  options.ConfigDir = dir.Join("pelmo");
  auto pelmo = New(options);
  ASSERT_TRUE(pelmo.ok()) << pelmo.error().message();
  auto clusters = (*pelmo)->GetClusters({"", "", true});
  ASSERT_FALSE(clusters.ok());
  EXPECT_NE(clusters.error().message().find("error while getting current management cluster context"),
            std::string::npos)
      << clusters.error().message();
  ::unsetenv("QUENOR_CONFIG");
}

}  // namespace
}  // namespace facade
