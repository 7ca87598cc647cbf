// Seeded clusters: one per shape made by the controllers, the rest copies of those. A copy must
// be exactly what the controllers would have made: a simulator restarted on the saved state
// finds nothing to change in it (its only new writes are the kubeconfig secrets for its own
// address), and the copy's identities are its own.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "controller_test_support.h"
#include "model/labels.h"
#include "sim/seed/clone.h"

namespace sim::controllers::testing {
namespace {

using std::chrono::seconds;

std::map<std::string, std::string> Versions(Sim& sim, const std::string& cluster) {
  std::map<std::string, std::string> out;
  api::Store& store = sim.m().mgmt().store();
  auto types = store.Types();
  std::set<std::string> seen;
  for (const auto& t : types->All()) {
    if (!seen.insert(t->StorageKey()).second) continue;
    auto storage = types->FindAnyVersion(t->group, t->plural);
    api::ListOptions opts;
    opts.ns = "ns";
    opts.labels = *api::LabelSelector::Parse(std::string(model::kClusterNameLabel) + "=" + cluster);
    auto items = store.List(*storage, opts);
    if (!items.ok()) continue;
    for (const json& o : *items) {
      std::string name = o["metadata"]["name"];
      if (name == cluster + "-kubeconfig") continue;
      out[t->StorageKey() + "/" + name] = o["metadata"]["resourceVersion"];
    }
  }
  out["cluster"] = sim.Get(kinds::kCluster, cluster).ResourceVersion();
  return out;
}

TEST(SeedTest, CopiesAreWhatTheControllersWouldMake) {
  api::testing::FakeClock clock;
  std::string saved;
  std::map<std::string, std::string> before;
  std::string template_vm_id;
  {
    Sim sim(seconds(0), &clock);
    auto created = seed::SeedClusters(sim.m(), "ns", 6);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(*created, 6);
    // wc-0005 is a copy of wc-0001's shape; wc-0004 has three control-plane machines.
    before = Versions(sim, "wc-0005");
    EXPECT_GT(before.size(), 30u);
    EXPECT_EQ(sim.OfCluster(kinds::kMachine, "wc-0004").size(), 5u);
    saved = sim.clusters().Snapshot();
  }
  // A simulator on the saved state: everything indexed, every object reconciled once.
  Sim again(seconds(0), clock, saved);
  again.Settle();
  EXPECT_EQ(Versions(again, "wc-0005"), before);

  for (const char* name : {"wc-0001", "wc-0005", "wc-0006"}) {
    kube::Object cluster = again.Get(kinds::kCluster, name);
    EXPECT_EQ(ConditionOf(cluster, "Available"), "True") << name;
    auto machines = again.OfCluster(kinds::kMachine, name);
    ASSERT_EQ(machines.size(), 5u) << name;
    for (const kube::Object& m : machines) {
      EXPECT_EQ(m.Name().rfind(std::string(name) + "-", 0), 0u);
      EXPECT_EQ(m.GetString({"status", "nodeRef", "name"}), m.Name());
    }
    // Its own workload cluster with its nodes, and a kubeconfig secret made on restart.
    auto workload = again.clusters().Workload("ns", name);
    ASSERT_TRUE(workload) << name;
    EXPECT_EQ(Api(workload->store()).List(kinds::kNode, "")->size(), 5u);
    EXPECT_TRUE(again.Exists(kinds::kSecret, std::string(name) + "-kubeconfig"));
  }
  // Identities are per copy: VM IDs, addresses and node secrets differ from the template's.
  std::set<std::string> ids, ips;
  for (const char* name : {"wc-0001", "wc-0005"}) {
    for (const kube::Object& vm : again.OfCluster(kinds::kVirtualMachine, name)) {
      ids.insert(vm.GetString({"status", "uniqueID"}));
      ips.insert(vm.GetString({"status", "vmIp"}));
    }
  }
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_EQ(ips.size(), 10u);
  EXPECT_NE(
      again.Get(kinds::kSecret, "wc-0001-ssh-password").GetString({"data", "ssh-passwordkey"}),
      again.Get(kinds::kSecret, "wc-0005-ssh-password").GetString({"data", "ssh-passwordkey"}));

  // A copy lives on like any cluster: it scales.
  again.MergePatch(kinds::kCluster, "wc-0005",
                   {{"spec", {{"topology", {{"controlPlane", {{"replicas", 3}}}}}}}});
  EXPECT_EQ(again.OfCluster(kinds::kMachine, "wc-0005").size(), 7u);
}

TEST(SeedTest, ExistingClustersAreKept) {
  Sim sim(seconds(0));
  ASSERT_TRUE(seed::SeedClusters(sim.m(), "ns", 2).ok());
  std::string uid = sim.Get(kinds::kCluster, "wc-0001").UID();
  auto again = seed::SeedClusters(sim.m(), "ns", 3);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 1);
  EXPECT_EQ(sim.Get(kinds::kCluster, "wc-0001").UID(), uid);
  EXPECT_TRUE(sim.Exists(kinds::kCluster, "wc-0003"));
}

}  // namespace
}  // namespace sim::controllers::testing
