/*
 * Tests the workload cluster client that the ops client builds from a cluster's admin kubeconfig
 * secret on the management cluster. The fixture's fake state holds that secret and records calls,
 * and the fake factory records one request per cluster client, the management cluster's first and
 * the workload cluster's second. The tests check that the kubeconfig lands in an owner-only
 * temporary file inside the client's temp directory, and that the file lives exactly as long as
 * the handle that owns it. They also check that no file is left behind on any failure path, and
 * that exported credentials merge into an existing kubeconfig without changing its current
 * context.
 */
#include "ops/workload_cluster.h"

#include <sys/stat.h>

#include "common/files.h"
#include "gtest/gtest.h"
#include "kube/kubeconfig.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"
#include "unit/runtime/runtime_test_util.h"

namespace ops {
namespace {

using testing::FakeClusterClientFactory;
using testing::KubeconfigText;

using runtime::testing::ModeOf;

// WorkloadFixture supplies the state, factory, temp, config_dir, sink and kubeconfig members that
// the tests below use.
class WorkloadClusterTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  // Only ns1/wc1 has a secret, so a lookup of any other cluster, such as wc2 below, finds nothing;
  // the stored kubeconfig has the single context wc1-admin@wc1 and makes it current.
  void SetUp() override {
    state->admin_kubeconfigs["ns1/wc1"] = KubeconfigText({"wc1-admin@wc1"}, "wc1-admin@wc1");
  }
  // Forty-five minutes is distinct from every default, so the test can see that this timeout
  // reaches the workload client as OperationTimeout.
  std::unique_ptr<PelmoClient> Client(const std::string& temp_dir) {
    PelmoClientParams p = Params(temp_dir);
    p.timeout = std::chrono::minutes(45);
    return PelmoClient::New(std::move(p));
  }
};

TEST_F(WorkloadClusterTest, AdminKubeconfigIsOwnerOnlyAndGoesWithTheClient) {
  std::string file;
  {
    // The handle lives only inside this block, so the checks after the block see what its
    // destruction leaves behind.
    common::Result<WorkloadClusterClient> client =
        Client(temp.path())->getWorkloadClusterClient("wc1", "ns1");
    ASSERT_TRUE(client.ok()) << client.error().message();
    file = client->kubeconfig();
    EXPECT_TRUE(common::BaseName(file).starts_with("workload-kubeconfig")) << file;
    EXPECT_EQ(common::DirName(file), temp.path());
    // Only the owner may read or write the file, because it holds admin credentials.
    EXPECT_EQ(ModeOf(file), 0600u);

    // The management cluster was asked for the secret with a short poll; the workload client
    // was built from the temporary file, its context, default retries and the client timeout.
    EXPECT_EQ(state->calls.back(), "kubeconfig ns1/wc1 poll=1s/3s");
    // Index 1 is the workload cluster request; index 0 was made for the management cluster that
    // holds the secret.
    ASSERT_EQ(factory->requests.size(), 2u);
    const FakeClusterClientFactory::Request& r = factory->requests[1];
    EXPECT_EQ(r.kubeconfig, file);
    EXPECT_EQ(r.context, "wc1-admin@wc1");
    EXPECT_EQ(r.file_mode, 0600);
    EXPECT_NE(r.file_content.find("wc1-admin@wc1-cluster"), std::string::npos);
    // Zero interval and timeout leave the retry policy at the factory's defaults, while the
    // operation timeout is copied from the client parameters.
    EXPECT_EQ(r.options.GetClientInterval, common::Duration(0));
    EXPECT_EQ(r.options.GetClientTimeout, common::Duration(0));
    EXPECT_EQ(r.options.OperationTimeout, std::chrono::minutes(45));

    // Moving the handle keeps the file for the new owner.
    WorkloadClusterClient moved = std::move(*client);
    EXPECT_EQ(moved.kubeconfig(), file);
    // The moved-from handle reports no path, and the file still exists afterwards, so the file is
    // removed only once, when the new owner is destroyed.
    EXPECT_EQ(client->kubeconfig(), "");
    EXPECT_TRUE(common::PathExists(file));
  }
  // Leaving the block destroys the last owner, which deletes the file and leaves the temp
  // directory empty.
  EXPECT_FALSE(common::PathExists(file));
  EXPECT_TRUE(temp.Entries().empty());
}

// Each failure path must still leave the temp directory empty, whichever step failed.
TEST_F(WorkloadClusterTest, NoCredentialLingersAfterAFailure) {
  struct Case {
    std::string name;
    std::string cluster;
    // Errors are handed out per factory request in order: the first entry is for the management
    // cluster client and the second for the workload cluster client, and nullopt lets that request
    // succeed.
    std::vector<std::optional<common::Error>> factory_errors;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no kubeconfig secret",
       "wc2",
       {},
       "unable to get workload cluster credentials: unable to get cluster kubeconfig. Make sure "
       "the cluster name and namespace is correct: secrets \"wc2-kubeconfig\" not found"},
      {"management cluster unreachable",
       "wc1",
       {common::Error("refused")},
       "unable to get workload cluster credentials: unable to get cluster client while getting "
       "workload cluster credentials: unable to get cluster client: refused"},
      {"workload cluster unreachable",
       "wc1",
       {std::nullopt, common::Error("refused")},
       "unable to create workload cluster client: refused"},
  };
  // The management client factory error is wrapped twice, once as a cluster client failure and
  // once as a credentials failure, while the workload client error gets a single prefix.
  for (const Case& c : cases) {
    factory->errors = c.factory_errors;
    common::Result<WorkloadClusterClient> client =
        Client(temp.path())->getWorkloadClusterClient(c.cluster, "ns1");
    ASSERT_FALSE(client.ok()) << c.name;
    EXPECT_EQ(client.error().message(), c.want) << c.name;
    // This check runs even for the workload-unreachable case, where the secret was already
    // fetched.
    EXPECT_TRUE(temp.Entries().empty()) << c.name;
  }

  // A temp directory that does not exist makes creating the temporary file fail; only the prefix
  // up to "open " is checked, because the rest comes from the system.
  common::Result<WorkloadClusterClient> client =
      Client(temp.path() + "/missing")->getWorkloadClusterClient("wc1", "ns1");
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(client.error().message().starts_with(
      "unable to create temporary file to save workload cluster kubeconfig: open "))
      << client.error().message();
}

// The export file already holds the context that is being exported plus its own current context,
// mine.
TEST_F(WorkloadClusterTest, CredentialsMergeIntoTheExportFileKeepingItsContext) {
  const std::string export_file =
      config_dir.Write("export", KubeconfigText({"mine", "wc1-admin@wc1"}, "mine"));
  // The namespace argument is empty, so the namespace comes from the management cluster's current
  // namespace.
  state->current_namespace = "ns1";
  common::Result<WorkloadClusterCredentials> creds =
      Client(temp.path())->GetWorkloadClusterCredentials({"wc1", "", export_file});
  ASSERT_TRUE(creds.ok()) << creds.error().message();
  EXPECT_EQ(creds->ContextName, "wc1-admin@wc1");
  EXPECT_EQ(creds->ExportFile, export_file);
  common::Result<kube::Config> merged = kube::LoadConfigFile(export_file);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->current_context, "mine");
  EXPECT_EQ(merged->contexts.size(), 2u);
  EXPECT_EQ(ModeOf(export_file), 0600u);
  // Both progress messages must reach the fixture's log sink; the merge message names the
  // fixture's kubeconfig path rather than the export file.
  EXPECT_TRUE(sink.Has("Retrieving credentials for workload cluster wc1 ", 3));
  EXPECT_TRUE(sink.Has("Merging credentials into kubeconfig file " + kubeconfig + " ", 3));
}

}  // namespace
}  // namespace ops
