/*
 * Runs UpgradeCluster against a fake client that records each patch and wait as one string in the
 * shared call list and fails any step named in an error map. UpgradeFactory still passes each
 * request through the base factory, so its request log and queued factory errors apply, then
 * returns an UpgradeFake sharing the same state and map. The fixture seeds a class-based cluster
 * "wc1" and a cluster "old" owned by a MostriKubernetesCluster. Each Upgrade builds a fresh client
 * with a 45-minute timeout. The tests check the calls made after the first one, how errors are
 * wrapped, and that a failing step stops the steps after it.
 */
#include <map>

#include "fmt/format.h"
#include "gtest/gtest.h"
#include "ops/client.h"
#include "ops/upgrade.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::ClassCluster;
using testing::FakeClusterClient;
using testing::FakeClusterClientFactory;
using testing::FakeManagementCluster;
using testing::Json;

// The '+' and the dots must pass unchanged through the patch and every recorded call.
constexpr char kVersion[] = "v1.31.4+corvane.1-pelmo.2";

// The writes and waits of an upgrade, recorded in the management cluster's call list; a step
// named in `errors` ("patch", "cp", "workers", "legacy") fails with its error.
class UpgradeFake : public FakeClusterClient {
 public:
  // errors points to the fixture's map, so entries added or cleared between upgrades reach every
  // fake made afterwards; the map must outlive the fake.
  UpgradeFake(std::shared_ptr<FakeManagementCluster> state, std::string kubeconfig,
              std::map<std::string, common::Error>* errors)
      : FakeClusterClient(state, std::move(kubeconfig)),
        state_(std::move(state)),
        errors_(errors) {}

  // Reads the Cluster and reports whether it is class-based. The tests expect this read to be the
  // first recorded call. A missing Cluster's error is returned as it is, and the upgrade wraps it.
  common::Result<bool> IsClusterClassBased(const std::string& name,
                                           const std::string& ns) override {
    model::Cluster cluster;
    cluster.SetKind("Cluster");
    if (common::Status st = GetResource(&cluster, name, ns); !st.ok()) return st.error();
    return cluster.IsClusterClassBased();
  }
  // Records the poll interval in seconds and the timeout in minutes; integer duration division
  // truncates, so a 90s timeout would print as 1m.
  common::Status PatchClusterObjectWithPollOptions(const std::string& name, const std::string& ns,
                                                   const std::string& patch,
                                                   clusterclient::PollOptions poll) override {
    return Step("patch", fmt::format("patch Cluster {}/{} {} poll={}s/{}m", ns, name, patch,
                                     poll.Interval / std::chrono::seconds(1),
                                     poll.Timeout / std::chrono::minutes(1)));
  }
  // Shares the "patch" key with the class-based patch, so one injected error fails the first write
  // of either path.
  common::Status PatchK8SVersionToZelmarCluster(const std::string& name, const std::string& ns,
                                                const std::string& version) override {
    return Step("patch", fmt::format("patch MostriKubernetesCluster {}/{} {}", ns, name, version));
  }
  // regional is printed only as none or set; every upgrade here expects none.
  common::Status WaitK8sVersionUpdateForCPNodes(const std::string& name, const std::string& ns,
                                                const std::string& version,
                                                Client* regional) override {
    return Step("cp", fmt::format("wait cp {}/{} {} regional={}", ns, name, version,
                                  regional == nullptr ? "none" : "set"));
  }
  common::Status WaitK8sVersionUpdateForWorkerNodes(const std::string& name, const std::string& ns,
                                                    const std::string& version,
                                                    Client* regional) override {
    return Step("workers", fmt::format("wait workers {}/{} {} regional={}", ns, name, version,
                                       regional == nullptr ? "none" : "set"));
  }
  common::Status WaitForZelmarClusterK8sVersionUpdate(const std::string& name,
                                                      const std::string& ns,
                                                      const std::string& version) override {
    return Step("legacy", fmt::format("wait legacy {}/{} {}", ns, name, version));
  }

 private:
  // The call is recorded before the error is looked up, so a failing step still appears in the
  // call list; that is why a failing step counts in want_writes.
  common::Status Step(const std::string& step, std::string call) {
    state_->calls.push_back(std::move(call));
    if (auto it = errors_->find(step); it != errors_->end()) return it->second;
    return common::Ok();
  }

  std::shared_ptr<FakeManagementCluster> state_;
  std::map<std::string, common::Error>* errors_;
};

class UpgradeFactory : public FakeClusterClientFactory {
 public:
  UpgradeFactory(std::shared_ptr<FakeManagementCluster> state,
                 std::map<std::string, common::Error>* errors)
      : FakeClusterClientFactory(std::move(state)), errors_(errors) {}
  // The base factory runs first, so the request is logged and any queued factory error is
  // returned. Only a successful request yields an UpgradeFake bound to the same state and error
  // map.
  common::Result<std::unique_ptr<clusterclient::Client>> NewClient(
      const std::string& kubeconfig, const std::string& context,
      clusterclient::Options options) override {
    auto recorded = FakeClusterClientFactory::NewClient(kubeconfig, context, std::move(options));
    if (!recorded.ok()) return recorded.error();
    return std::unique_ptr<clusterclient::Client>(
        std::make_unique<UpgradeFake>(state, kubeconfig, errors_));
  }

 private:
  std::map<std::string, common::Error>* errors_;
};

class UpgradeClusterTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  void SetUp() override {
    // The upgrade options carry no namespace, yet the recorded calls use ns1, the namespace set
    // here as current.
    state->current_namespace = "ns1";
    state->Add(ClassCluster("wc1", "ns1", Json::array()));
    Json legacy = ClassCluster("old", "ns1", Json::array());
    // This owner reference is what sends "old" down the MostriKubernetesCluster path.
    legacy["metadata"]["ownerReferences"] =
        Json::array({{{"kind", "MostriKubernetesCluster"}, {"name", "old"}}});
    state->Add(legacy);
  }
  common::Status Upgrade(const std::string& name, const std::string& version) {
    PelmoClientParams p = Params(temp.path());
    // The 45-minute timeout is what the first test reads back as the client's OperationTimeout.
    p.clusterClientFactory = upgrade_factory;
    p.timeout = std::chrono::minutes(45);
    UpgradeClusterOptions options;
    options.ClusterName = name;
    options.KubernetesVersion = version;
    options.KrVersion = version;
    return PelmoClient::New(std::move(p))->UpgradeCluster(options);
  }
  // The calls after the cluster-kind read.
  std::vector<std::string> Writes() const {
    // Drops the first entry, which the tests expect to be the cluster-kind read, and keeps the
    // patches and waits.
    return std::vector<std::string>(state->calls.begin() + 1, state->calls.end());
  }

  std::map<std::string, common::Error> errors;
  // Declared after errors, so the map already exists when its address is taken here.
  std::shared_ptr<UpgradeFactory> upgrade_factory =
      std::make_shared<UpgradeFactory>(state, &errors);
};

TEST_F(UpgradeClusterTest, ClassBasedPatchesTheTopologyThenWaitsForControlPlaneAndWorkers) {
  common::Status st = Upgrade("wc1", kVersion);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(state->calls.front(), "get Cluster ns1/wc1");
  // The order matters: patch, then wait on the control plane, then wait on the workers. The patch
  // polls every 30s for up to 30m, whatever the 45-minute operation timeout.
  EXPECT_EQ(Writes(),
            (std::vector<std::string>{
                std::string("patch Cluster ns1/wc1 {\"spec\":{\"topology\":{\"version\":\"") +
                    kVersion + "\"}}} poll=30s/30m",
                std::string("wait cp ns1/wc1 ") + kVersion + " regional=none",
                std::string("wait workers ns1/wc1 ") + kVersion + " regional=none"}));
  // The management cluster opened with the cluster-client defaults and the raised timeout.
  ASSERT_EQ(upgrade_factory->requests.size(), 1u);
  // Only one client is opened, with zero GetClient interval and timeout, unlike the 1s/3s that
  // scaling uses.
  const FakeClusterClientFactory::Request& r = upgrade_factory->requests[0];
  EXPECT_EQ(r.kubeconfig, kubeconfig);
  EXPECT_EQ(r.context, "mgmt");
  EXPECT_EQ(r.options.GetClientInterval, common::Duration(0));
  EXPECT_EQ(r.options.GetClientTimeout, common::Duration(0));
  EXPECT_EQ(r.options.OperationTimeout, std::chrono::minutes(45));
  EXPECT_TRUE(sink.Has("Creating supervisor cluster client...", 4));
  EXPECT_TRUE(sink.Has(std::string("Upgrading kubernetes cluster to `") + kVersion +
                           "` version, mkr version: `" + kVersion + "`",
                       0));
  EXPECT_TRUE(
      sink.Has("Waiting for kubernetes version to be updated for control plane nodes...", 0));
  EXPECT_TRUE(sink.Has("Waiting for kubernetes version to be updated for worker nodes...", 0));
}

TEST_F(UpgradeClusterTest, LegacyClusterPatchesItsReleaseReferencesThenWaits) {
  common::Status st = Upgrade("old", kVersion);
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The legacy path patches the MostriKubernetesCluster with the bare version and waits once, with
  // no separate control-plane or worker waits.
  EXPECT_EQ(Writes(), (std::vector<std::string>{
                          std::string("patch MostriKubernetesCluster ns1/old ") + kVersion,
                          std::string("wait legacy ns1/old ") + kVersion}));
  EXPECT_TRUE(sink.Has(std::string("Patching MostriKubernetesCluster object with the kubernetes "
                                   "version ") +
                           kVersion + "...",
                       0));
  EXPECT_TRUE(sink.Has(
      "Waiting for the MostriKubernetesCluster kubernetes version update and it may take a "
      "while...",
      0));
}

TEST_F(UpgradeClusterTest, FailuresAreWrappedAndStopTheSteps) {
  struct Case {
    std::string cluster;
    std::string version;
    std::string failing;  // "" = none
    std::string want_error;
    size_t want_writes;  // calls after the kind read
  };
  // A failing step is the last call made: the patch fails after 1 call, the control-plane wait
  // after 2, the worker wait after 3. An empty version is refused with no writes on either path,
  // and an unknown cluster fails at the kind read.
  const Case cases[] = {
      {"wc1", "", "", "Kubernetes Version cannot be empty for upgrade", 0},
      {"old", "", "", "Kubernetes Version cannot be empty for upgrade", 0},
      {"wc1", kVersion, "patch", "unable to patch kubernetes version to cluster: boom", 1},
      {"wc1", kVersion, "cp",
       "error waiting for kubernetes version update for kubeadm control plane: boom", 2},
      {"wc1", kVersion, "workers",
       "error waiting for kubernetes version update for worker nodes: boom", 3},
      {"old", kVersion, "patch",
       "failed to update the Kubernetes version for MostriKubernetesCluster object: boom", 1},
      {"old", kVersion, "legacy",
       "failed waiting on updating kubernetes version for MostriKubernetesCluster: boom", 2},
      {"gone", kVersion, "", "unable to determine cluster type: cluster \"gone\" not found", 0},
  };
  for (const Case& c : cases) {
    // Calls and injected errors are reset for each case, so only the named step fails and the
    // count covers this upgrade alone.
    state->calls.clear();
    errors.clear();
    if (!c.failing.empty()) errors.emplace(c.failing, common::Error("boom"));
    common::Status st = Upgrade(c.cluster, c.version);
    ASSERT_FALSE(st.ok()) << c.cluster << " " << c.failing;
    EXPECT_EQ(st.error().message(), c.want_error);
    EXPECT_EQ(Writes().size(), c.want_writes) << c.want_error;
  }
}

TEST_F(UpgradeClusterTest, NoManagementClusterOrNoClient) {
  // The wrapped message names upgrading, where the one from scaling names scaling.
  upgrade_factory->errors = {common::Error("connection refused")};
  EXPECT_EQ(Upgrade("wc1", kVersion).error().message(),
            "unable to get cluster client while upgrading cluster: connection refused");

  PelmoClientParams p = Params(temp.path());
  // With no management kubeconfig, the context lookup fails first and the empty options are never
  // checked.
  p.clusterKubeConfig.reset();
  p.clusterClientFactory = upgrade_factory;
  EXPECT_EQ(PelmoClient::New(std::move(p))->UpgradeCluster({}).error().message(),
            "cannot get current supervisor cluster context: error while getting current "
            "management cluster context");
}

TEST(TopologyVersionPatchTest, TheVersionStaysOneJSONString) {
  EXPECT_EQ(TopologyVersionPatch("v1.31.4+a.1"),
            R"({"spec":{"topology":{"version":"v1.31.4+a.1"}}})");
  // A version holding quotes is escaped, so it stays one string value and cannot add keys such as
  // paused to the patch.
  EXPECT_EQ(TopologyVersionPatch(R"(v1","paused":true,"x":")"),
            R"({"spec":{"topology":{"version":"v1\",\"paused\":true,\"x\":\""}}})");
}

}  // namespace
}  // namespace ops
