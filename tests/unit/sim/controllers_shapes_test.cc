// What the controllers write as the platform writes it (owner references, condition shapes and
// their v1beta1 copies, the operation record), and objects they cannot act on: reported, never a
// crash, also when a saved state holds them.
#include <gtest/gtest.h>

#include "controller_test_support.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "sim/controllers/util.h"

namespace sim::controllers::testing {
namespace {

using std::chrono::seconds;

json ShapeDoc(const std::string& name, const std::string& version, int cp, int workers) {
  return seed::ClusterDocument("ns", {name, version, cp, {{"np-1", workers}}});
}

const json* OwnerOfKind(const kube::Object& obj, const std::string& kind) {
  const json* refs = obj.Find({"metadata", "ownerReferences"});
  if (refs == nullptr) return nullptr;
  for (const json& r : *refs) {
    if (r.value("kind", "") == kind) return &r;
  }
  return nullptr;
}

TEST(ControllerShapesTest, OwnerReferencesAndConditionsAreThePlatforms) {
  Sim sim(seconds(0));
  sim.Create(kinds::kCluster, ShapeDoc("c1", V(2), 1, 1));

  // A machine deployment's owner reference to its Cluster is a plain one; the control plane is
  // controlled by the Cluster and controls the kubeconfig.
  auto mds = sim.OfCluster(kinds::kMachineDeployment, "c1");
  ASSERT_EQ(mds.size(), 1u);
  const json* md_owner = OwnerOfKind(mds[0], "Cluster");
  ASSERT_NE(md_owner, nullptr);
  EXPECT_FALSE(md_owner->value("controller", false));
  EXPECT_EQ(mds[0].GetInt({"status", "readyReplicas"}), 1);  // its status still reaches the Cluster
  auto kcps = sim.OfCluster(kinds::kKubeadmControlPlane, "c1");
  ASSERT_EQ(kcps.size(), 1u);
  EXPECT_TRUE(OwnerOfKind(kcps[0], "Cluster")->value("controller", false));
  kube::Object secret = sim.Get(kinds::kSecret, "c1-kubeconfig");
  const json* secret_owner = OwnerOfKind(secret, "KubeadmControlPlane");
  ASSERT_NE(secret_owner, nullptr);
  EXPECT_TRUE(secret_owner->value("controller", false));
  EXPECT_EQ(secret_owner->value("uid", ""), kcps[0].UID());

  // Current conditions carry a reason and a message; v1beta1 copies exist only for the types
  // v1beta1 has.
  kube::Object cluster = sim.Get(kinds::kCluster, "c1");
  for (const json& c : *cluster.Find({"status", "conditions"})) {
    EXPECT_FALSE(c.value("reason", "").empty()) << c.dump();
    EXPECT_TRUE(c.contains("message")) << c.dump();
  }
  std::set<std::string> v1beta1;
  for (const json& c : *cluster.Find({"status", "deprecated", "v1beta1", "conditions"})) {
    v1beta1.insert(c.value("type", ""));
  }
  EXPECT_EQ(v1beta1,
            (std::set<std::string>{"Ready", "InfrastructureReady", "ControlPlaneInitialized",
                                   "ControlPlaneReady", "TopologyReconciled", "UpdatesAvailable"}));
}

TEST(ControllerShapesTest, WhatCannotBeCarriedOutIsReportedWithItsSeverity) {
  Sim sim(seconds(0));
  // A class that does not exist: the topology is not reconciled, an error.
  json lost = ShapeDoc("lost", V(2), 1, 1);
  lost["spec"]["topology"]["classRef"]["name"] = "no-such-class";
  sim.Create(kinds::kCluster, lost);
  kube::Object cluster = sim.Get(kinds::kCluster, "lost");
  EXPECT_EQ(ConditionOf(cluster, "TopologyReconciled"), "False");
  const json* old = cluster.Find({"status", "deprecated", "v1beta1", "conditions"});
  ASSERT_NE(old, nullptr);
  EXPECT_EQ((*old)[0].value("severity", ""), "Error");

  // An even control plane: the Cluster takes it, the control plane refuses it, and the Cluster
  // says why instead of the controllers retrying forever.
  sim.Create(kinds::kCluster, ShapeDoc("c1", V(2), 1, 1));
  sim.MergePatch(kinds::kCluster, "c1",
                 {{"spec", {{"topology", {{"controlPlane", {{"replicas", 2}}}}}}}});
  cluster = sim.Get(kinds::kCluster, "c1");
  EXPECT_EQ(ConditionOf(cluster, "TopologyReconciled"), "False");
  EXPECT_EQ(ConditionOf(cluster, "TopologyReconciled", "reason"), "TopologyReconcileFailed");
  EXPECT_NE(ConditionOf(cluster, "TopologyReconciled", "message")
                .find("replicas cannot be an even number when etcd is stacked"),
            std::string::npos);
  EXPECT_EQ(sim.m().QueueLength(), 0u);

  // A machine whose class does not exist: a warning on its infrastructure.
  json pending = ShapeDoc("pending", V(2), 1, 1);
  pending["spec"]["topology"]["workers"]["machineDeployments"][0]["variables"]["overrides"] =
      json::array({{{"name", "vmClass"}, {"value", "no-such-vm-class"}}});
  sim.Create(kinds::kCluster, pending);
  bool warned = false;
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "pending")) {
    const json* list = m.Find({"status", "deprecated", "v1beta1", "conditions"});
    if (list == nullptr) continue;
    for (const json& c : *list) {
      warned = warned || (c.value("type", "") == "InfrastructureReady" &&
                          c.value("severity", "") == "Warning");
    }
  }
  EXPECT_TRUE(warned);
}

TEST(ControllerShapesTest, TheOperationRecordIsWrittenEscaped) {
  Sim sim(seconds(1));
  sim.Create(kinds::kCluster, ShapeDoc("c1", V(2), 1, 1));
  sim.m().RunDue();
  auto info = sim.Get(kinds::kCluster, "c1").Annotation(model::kOperationInfoAnnotation);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->rfind(R"({\"Operation\":\"Create\",)", 0), 0u) << *info;
  auto parsed = model::ParseOperationInfo(*info);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->Operation, "Create");
}

// A saved state with counts the API would refuse today (an older simulator's, or one edited by
// hand) is served again: the controllers report what they cannot carry out and leave it.
TEST(ControllerShapesTest, ASavedStateWithImpossibleCountsIsServedAgain) {
  api::testing::FakeClock clock;
  std::string snapshot;
  {
    Sim sim(seconds(0), &clock);
    sim.Create(kinds::kCluster, ShapeDoc("c1", V(2), 1, 2));
    snapshot = sim.clusters().Snapshot();
  }
  json state = json::parse(snapshot);
  int edited = 0;
  for (json& cluster : state["clusters"]) {
    for (json& item : cluster["state"]["objects"]) {
      json& obj = item["object"];
      std::string store = item["store"];
      if (store == "cluster.x-k8s.io/machinesets") {
        obj["metadata"].erase("ownerReferences");  // a set of its own
        obj["spec"]["replicas"] = -3;
        ++edited;
      } else if (store == "controlplane.cluster.x-k8s.io/kubeadmcontrolplanes") {
        obj["spec"]["replicas"] = 0;
        ++edited;
      }
    }
  }
  ASSERT_EQ(edited, 2);
  Sim again(seconds(0), clock, state.dump());
  again.Settle();
  for (const kube::Object& ms : again.OfCluster(kinds::kMachineSet, "c1")) {
    if (ms.GetInt({"spec", "replicas"}) != -3) continue;
    EXPECT_EQ(ConditionOf(ms, "ScalingUp", "reason"), "InvalidReplicas");
    EXPECT_EQ(ConditionOf(ms, "ScalingUp", "message"),
              "-3 replicas cannot be carried out: the count must be from 0 to 100");
  }
  kube::Object kcp = again.OfCluster(kinds::kKubeadmControlPlane, "c1")[0];
  EXPECT_EQ(kcp.GetInt({"spec", "replicas"}), 1);  // the topology's count again
  int control_plane_machines = 0;
  for (const kube::Object& m : again.OfCluster(kinds::kMachine, "c1")) {
    if (m.Label(model::kControlPlaneLabel)) ++control_plane_machines;
  }
  EXPECT_EQ(control_plane_machines, 1);
}

}  // namespace
}  // namespace sim::controllers::testing
