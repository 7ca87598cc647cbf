// The legacy cluster kind, health checks generated from the topology and the class, the
// garbage collector's three propagation policies, and package installs that cannot find their
// package.
#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "model/labels.h"
#include "model/version.h"

namespace sim::controllers::testing {
namespace {

using std::chrono::seconds;

// Builds a legacy cluster document in "ns". The release name derived from the version is used for
// the control plane and both pools. Pools of 1 and 2 replicas make totalWorkerReplicas 3.
json Mkc(const std::string& name, const std::string& version) {
  std::string release = model::ReleaseNameFromVersion(version);
  return {{"apiVersion", "run.quenor.corvane.com/v1alpha2"},
          {"kind", "MostriKubernetesCluster"},
          {"metadata", {{"name", name}, {"namespace", "ns"}}},
          {"spec",
           {{"distribution", {{"fullVersion", version}}},
            {"topology",
             {{"controlPlane",
               {{"replicas", 1},
                {"vmClass", "best-effort-small"},
                {"mkr", {{"reference", {{"name", release}}}}}}},
              {"nodePools", json::array({{{"name", "pool-a"},
                                          {"replicas", 1},
                                          {"vmClass", "best-effort-small"},
                                          {"mkr", {{"reference", {{"name", release}}}}}},
                                         {{"name", "pool-b"},
                                          {"replicas", 2},
                                          {"vmClass", "best-effort-medium"},
                                          {"mkr", {{"reference", {{"name", release}}}}}}})}}}}}};
}

// The parameter is the pace in seconds.
class LegacyClusterTest : public ::testing::TestWithParam<int> {};

// The whole life at pace 0 and at a pace.
TEST_P(LegacyClusterTest, OwnsAClusterReportsReadyRollsOnAReleasePatchAndGoes) {
  // Settle is called at both paces; at pace 0 it has nothing left to do.
  Sim sim{seconds(GetParam())};
  sim.Create(kinds::kMostriKubernetesCluster, Mkc("old", V(1)));
  sim.Settle();
  kube::Object mkc = sim.Get(kinds::kMostriKubernetesCluster, "old");
  EXPECT_EQ(ConditionOf(mkc, "Ready"), "True");
  EXPECT_EQ(mkc.GetString({"status", "phase"}), "running");
  EXPECT_EQ(mkc.GetString({"status", "version"}), V(1));
  // pool-a's 1 plus pool-b's 2.
  EXPECT_EQ(mkc.GetInt({"status", "totalWorkerReplicas"}), 3);
  kube::Object cluster = sim.Get(kinds::kCluster, "old");
  // The Cluster generated from the legacy object names it as its first owner.
  EXPECT_EQ(OwnerRefsOf(cluster.json()).at(0).kind, "MostriKubernetesCluster");
  // The legacy release label is set and the class-based one is not.
  EXPECT_EQ(cluster.Label(model::kLegacyReleaseLabel), model::ReleaseNameFromVersion(V(1)));
  EXPECT_FALSE(cluster.Label(model::kReleaseLabel).has_value());
  std::map<std::string, int> pools;
  for (const kube::Object& md : sim.OfCluster(kinds::kMachineDeployment, "old")) {
    // Maps each pool's label to its ready replicas; a missing label would map to "".
    pools[md.Label(model::kDeploymentNameLabel).value_or("")] =
        md.GetInt({"status", "readyReplicas"});
  }
  EXPECT_EQ(pools, (std::map<std::string, int>{{"pool-a", 1}, {"pool-b", 2}}));

  // The release patch the upgrade command sends.
  std::string target = model::ReleaseNameFromVersion(V(2));
  // Three replace operations, one per release reference. The paths index nodePools 0 and 1, so
  // they depend on the pools' order in Mkc.
  sim.JsonPatch(kinds::kMostriKubernetesCluster, "old",
                json::array({{{"op", "replace"},
                              {"path", "/spec/topology/controlPlane/mkr/reference/name"},
                              {"value", target}},
                             {{"op", "replace"},
                              {"path", "/spec/topology/nodePools/0/mkr/reference/name"},
                              {"value", target}},
                             {{"op", "replace"},
                              {"path", "/spec/topology/nodePools/1/mkr/reference/name"},
                              {"value", target}}}));
  sim.Settle();
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "old")) {
    EXPECT_EQ(m.GetString({"spec", "version"}), V(2)) << m.Name();
  }
  mkc = sim.Get(kinds::kMostriKubernetesCluster, "old");
  EXPECT_EQ(ConditionOf(mkc, "Ready"), "True");
  EXPECT_EQ(mkc.GetString({"status", "version"}), V(2));

  // Deleting the legacy object also removes the Cluster it owns and its machines.
  sim.Delete(kinds::kMostriKubernetesCluster, "old");
  sim.Settle();
  EXPECT_FALSE(sim.Exists(kinds::kMostriKubernetesCluster, "old"));
  EXPECT_FALSE(sim.Exists(kinds::kCluster, "old"));
  EXPECT_TRUE(sim.OfCluster(kinds::kMachine, "old").empty());
}

// Runs the same life at pace 0 and at a 5-second pace.
INSTANTIATE_TEST_SUITE_P(Paces, LegacyClusterTest, ::testing::Values(0, 5));

TEST(HealthCheckControllerTest, SectionsOverTheClassDecideTheChecks) {
  Sim sim(seconds(0));
  json doc = seed::ClusterDocument("ns", {"hc", V(2), 1, {{"np-1", 1}, {"np-2", 1}, {"np-3", 1}}});
  json& entries = doc["spec"]["topology"]["workers"]["machineDeployments"];
  // np-1: the class's check; np-2: its own startup timeout over the class's; np-3: none.
  entries[1]["healthCheck"] = {{"checks", {{"nodeStartupTimeoutSeconds", 600}}}};
  entries[2]["healthCheck"] = {{"enabled", false}};
  doc["spec"]["topology"]["controlPlane"]["healthCheck"] = {
      {"remediation", {{"triggerIf", {{"unhealthyLessThanOrEqualTo", "40%"}}}}}};
  sim.Create(kinds::kCluster, doc);
  // Keyed by deployment-name label, or "control-plane" when the label is absent; emplace keeps the
  // first object if a key repeats.
  std::map<std::string, kube::Object> checks;
  for (const kube::Object& mhc : sim.OfCluster(kinds::kMachineHealthCheck, "hc")) {
    auto topo = mhc.Label(model::kDeploymentNameLabel);
    checks.emplace(topo ? *topo : "control-plane", mhc);
  }
  ASSERT_EQ(checks.size(), 3u);
  ASSERT_EQ(checks.count("np-3"), 0u);
  // np-1 keeps the class's 1200 seconds, while np-2's 600 replaces it but still inherits the
  // class's two unhealthy-node conditions.
  EXPECT_EQ(checks.at("np-1").GetInt({"spec", "checks", "nodeStartupTimeoutSeconds"}), 1200);
  EXPECT_EQ(checks.at("np-2").GetInt({"spec", "checks", "nodeStartupTimeoutSeconds"}), 600);
  EXPECT_EQ(checks.at("np-2").Find({"spec", "checks", "unhealthyNodeConditions"})->size(), 2u);
  EXPECT_EQ(
      checks.at("np-1").GetString({"spec", "selector", "matchLabels", model::kDeploymentNameLabel}),
      "np-1");
  const kube::Object& cp = checks.at("control-plane");
  EXPECT_TRUE(cp.Has({"spec", "selector", "matchLabels", model::kControlPlaneLabel}));
  EXPECT_EQ(cp.GetString({"spec", "remediation", "triggerIf", "unhealthyLessThanOrEqualTo"}),
            "40%");
  EXPECT_EQ(cp.GetString({"spec", "clusterName"}), "hc");
  // One expected machine and one healthy, matching the single control-plane replica.
  EXPECT_EQ(cp.GetInt({"status", "expectedMachines"}), 1);
  EXPECT_EQ(cp.GetInt({"status", "currentHealthy"}), 1);

  // Disabling the control plane's check (as the delete command does) removes its object.
  sim.JsonPatch(kinds::kCluster, "hc",
                json::array({{{"op", "add"},
                              {"path", "/spec/topology/controlPlane/healthCheck"},
                              {"value", {{"enabled", false}}}}}));
  // A JSON patch "add" on an existing member replaces it, so the check drops from 3 objects to 2.
  EXPECT_EQ(sim.OfCluster(kinds::kMachineHealthCheck, "hc").size(), 2u);
}

// owners defaults to null, in which case no ownerReferences field is written.
json ConfigMap(const std::string& name, const json& owners = json()) {
  json cm = {{"apiVersion", "v1"},
             {"kind", "ConfigMap"},
             {"metadata", {{"name", name}, {"namespace", "ns"}}}};
  if (!owners.is_null()) cm["metadata"]["ownerReferences"] = owners;
  return cm;
}

// A single owner reference to a ConfigMap; block sets blockOwnerDeletion.
json OwnedBy(const kube::Object& owner, bool block) {
  return json::array({{{"apiVersion", "v1"},
                       {"kind", "ConfigMap"},
                       {"name", owner.Name()},
                       {"uid", owner.UID()},
                       {"blockOwnerDeletion", block}}});
}

TEST(GarbageCollectorTest, FollowsEachPropagationPolicy) {
  struct Case {
    std::string policy;
    bool owner_waits;     // with the child still there, the owner is not gone yet
    bool child_survives;  // the child stays (without the owner reference)
  };
  // An empty policy is expected to behave as Background.
  for (const Case& c : std::vector<Case>{{"", false, false},
                                         {"Background", false, false},
                                         {"Foreground", true, false},
                                         {"Orphan", false, true}}) {
    SCOPED_TRACE(c.policy);
    Sim sim(seconds(0));
    // A chain: owner, then a child that blocks owner deletion and holds a finalizer, then a
    // grandchild that does not block.
    sim.Create(kinds::kConfigMap, ConfigMap("owner"));
    kube::Object owner = sim.Get(kinds::kConfigMap, "owner");
    // The child holds a finalizer of its own, so a foreground owner visibly waits for it.
    json child = ConfigMap("child", OwnedBy(owner, true));
    child["metadata"]["finalizers"] = {"test/hold"};
    sim.Create(kinds::kConfigMap, child);
    sim.Create(kinds::kConfigMap,
               ConfigMap("grandchild", OwnedBy(sim.Get(kinds::kConfigMap, "child"), false)));

    // Deletes the owner with the case's policy string.
    sim.Delete(kinds::kConfigMap, "owner", c.policy);
    // Only Foreground keeps the owner while its blocking child is still there.
    EXPECT_EQ(sim.Exists(kinds::kConfigMap, "owner"), c.owner_waits);
    kube::Object held = sim.Get(kinds::kConfigMap, "child");
    // Orphan leaves the child undeleted and strips its owner reference; continue skips the
    // finalizer release.
    if (c.child_survives) {
      EXPECT_TRUE(held.DeletionTimestamp().empty());
      EXPECT_TRUE(OwnerRefsOf(held.json()).empty());
      EXPECT_TRUE(sim.Exists(kinds::kConfigMap, "grandchild"));
      continue;
    }
    EXPECT_FALSE(held.DeletionTimestamp().empty());
    // Releasing the child's own finalizer lets everything go.
    sim.MergePatch(kinds::kConfigMap, "child", {{"metadata", {{"finalizers", nullptr}}}});
    EXPECT_FALSE(sim.Exists(kinds::kConfigMap, "child"));
    EXPECT_FALSE(sim.Exists(kinds::kConfigMap, "owner"));
    EXPECT_FALSE(sim.Exists(kinds::kConfigMap, "grandchild"));
  }
}

TEST(GarbageCollectorTest, ARefusedPolicyIsInvalid) {
  Sim sim(seconds(0));
  sim.Create(kinds::kConfigMap, ConfigMap("x"));
  // The ConfigMap type is found by empty group, version "v1" and resource name, to call the
  // store's Delete directly with options.
  auto t = sim.m().mgmt().store().FindType("", "v1", "configmaps");
  api::DeleteOptions opts;
  opts.propagation_policy = "Sometimes";
  // An unknown policy is refused with kInvalid and leaves the object in place.
  auto r = sim.m().mgmt().store().Delete(*t, "ns", "x", opts);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(common::ErrorKind::kInvalid));
  EXPECT_TRUE(sim.Exists(kinds::kConfigMap, "x"));
}

TEST(PackageInstallControllerTest, SucceedsWithItsPackageAndFailsWithoutOne) {
  // A 3-second pace, so the first round can be observed before Settle.
  Sim sim(seconds(3));
  struct Install {
    const char* name;
    const char* ref;
    const char* version;
  };
  // One install that resolves, one naming an unknown package, and one whose version constraint
  // matches no known version.
  for (const Install& i : {Install{"sella-c", "sella-controller.corvane.com", "0.30.2"},
                           Install{"nothing", "nothing.corvane.com", "0.30.2"},
                           Install{"too-new", "sella-controller.corvane.com", "9.9.9"}}) {
    sim.Create(kinds::kPackageInstall,
               {{"apiVersion", "packaging.quenor.corvane.com/v1alpha1"},
                {"kind", "PackageInstall"},
                {"metadata", {{"name", i.name}, {"namespace", "ns"}}},
                {"spec",
                 {{"packageRef",
                   {{"refName", i.ref}, {"versionSelection", {{"constraints", i.version}}}}}}}});
  }
  sim.m().RunDue();
  // After one round the resolvable install is only Reconciling.
  EXPECT_EQ(ConditionOf(sim.Get(kinds::kPackageInstall, "sella-c"), "Reconciling"), "True");
  sim.Settle();
  kube::Object ok = sim.Get(kinds::kPackageInstall, "sella-c");
  EXPECT_EQ(ConditionOf(ok, "ReconcileSucceeded"), "True");
  EXPECT_EQ(ok.GetString({"status", "version"}), "0.30.2");
  kube::Object failed = sim.Get(kinds::kPackageInstall, "nothing");
  EXPECT_EQ(ConditionOf(failed, "ReconcileFailed"), "True");
  // The error message names the package that could not be found.
  EXPECT_NE(failed.GetString({"status", "usefulErrorMessage"}).find("nothing.corvane.com"),
            std::string::npos);
  // Another version of the package does not satisfy the constraints.
  kube::Object too_new = sim.Get(kinds::kPackageInstall, "too-new");
  EXPECT_EQ(ConditionOf(too_new, "ReconcileFailed"), "True");
  // The exact message quotes both the package name and the constraint.
  EXPECT_EQ(too_new.GetString({"status", "usefulErrorMessage"}),
            "no version of package \"sella-controller.corvane.com\" matches the constraints "
            "\"9.9.9\"");
}

}  // namespace
}  // namespace sim::controllers::testing
