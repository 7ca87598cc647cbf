// The ready checks and the state-change tests, table by table.
#include "clusterclient/verify.h"

#include <gtest/gtest.h>

#include "clusterclient/state_change.h"
#include "fake_kube.h"
#include "model/operation_info.h"

namespace clusterclient {
namespace {

using testing::ConditionDoc;
using testing::Json;

// Maps a status to its message, or "" when it is ok, so each table compares one string.
std::string Text(const common::Status& st) { return st.ok() ? "" : st.error().message(); }

// Sets the list's kind, which the Verify functions check before reading items, as the "wrong list"
// case shows.
kube::ObjectList ListOf(const std::string& kind, std::vector<Json> items) {
  kube::ObjectList list;
  list.kind = kind;
  for (Json& j : items) list.items.emplace_back(std::move(j));
  return list;
}

// When neither ControlPlaneAvailable nor InfrastructureReady is present, both messages appear,
// bracketed and comma-joined, each quoting the Available condition's reason.
TEST(VerifyTest, ClusterChecks) {
  struct Case {
    std::string label;
    std::vector<Json> conditions;
    std::string want;
  } cases[] = {
      {"ready",
       {ConditionDoc("ControlPlaneAvailable", "True"), ConditionDoc("InfrastructureReady", "True")},
       ""},
      {"control plane pending",
       {ConditionDoc("ControlPlaneAvailable", "False"), ConditionDoc("InfrastructureReady", "True"),
        ConditionDoc("Available", "False", "WaitingForControlPlane")},
       "cluster control plane is still being initialized: WaitingForControlPlane"},
      {"nothing yet",
       {ConditionDoc("Available", "False", "Provisioning")},
       "[cluster control plane is still being initialized: Provisioning, cluster infrastructure "
       "is still being provisioned: Provisioning]"},
  };
  // Each case's conditions replace those of a fresh cluster, and the initialized and ready checks
  // must give the same text.
  for (const Case& c : cases) {
    Json cluster = testing::ClusterDoc("c1");
    testing::SetConditions(cluster, c.conditions);
    EXPECT_EQ(Text(VerifyClusterInitialized(kube::Object(cluster))), c.want) << c.label;
    EXPECT_EQ(Text(VerifyClusterReady(kube::Object(cluster))), c.want) << c.label;
  }
  // Passing a Machine names its kind and the function in the error.
  EXPECT_EQ(Text(VerifyClusterInitialized(kube::Object(testing::MachineDoc("m", "c", true)))),
            "invalid type: Machine during VerifyClusterInitialized");
}

TEST(VerifyTest, MachinesAndReplicas) {
  // Only the second machine, in phase Provisioning with no node, is reported; an empty list
  // passes.
  EXPECT_EQ(Text(VerifyMachinesReady(
                ListOf("MachineList", {testing::MachineDoc("a", "c", true),
                                       testing::MachineDoc("b", "c", false, "Provisioning", "")}))),
            "machine b is still being provisioned");
  EXPECT_EQ(Text(VerifyMachinesReady(ListOf("MachineList", {}))), "");

  // Removes spec.replicas and empties status, so the check falls back to one desired replica and
  // zero for every absent count.
  Json no_replicas = testing::KcpDoc("cp", "c", 1, 0);
  no_replicas["spec"].erase("replicas");
  no_replicas["status"] = Json::object();
  struct Case {
    std::string label;
    common::Status got;
    std::string want;
  } cases[] = {
      {"kcp ready",
       VerifyKubeadmControlPlaneReplicas(
           ListOf("KubeadmControlPlaneList", {testing::KcpDoc("cp", "c", 3, 3)})),
       ""},
      {"kcp absent replicas mean one, absent counts zero",
       VerifyKubeadmControlPlaneReplicas(ListOf("KubeadmControlPlaneList", {no_replicas})),
       "control-plane is still creating replicas, DesiredReplicas=1 Replicas=0 ReadyReplicas=0 "
       "UpToDateReplicas=0"},
      {"md behind",
       VerifyMachineDeploymentsReplicas(ListOf(
           "MachineDeploymentList", {testing::MachineDeploymentDoc("md-0", "c", 3, 1, 2, 3)})),
       "worker nodes are still being created for MachineDeployment 'md-0', DesiredReplicas=3 "
       "Replicas=3 ReadyReplicas=1 UpToDateReplicas=2"},
      {"wrong list", VerifyMachineDeploymentsReplicas(ListOf("MachineList", {})),
       "invalid type: MachineList during VerifyMachineDeploymentsReplicas"},
  };
  // Each status was computed when the table was built; the loop only compares texts.
  for (const Case& c : cases) EXPECT_EQ(Text(c.got), c.want) << c.label;
}

TEST(VerifyTest, PackageInstallFirstReconcileConditionDecides) {
  // Builds a PackageInstall whose usefulErrorMessage supplies the reason in a failure message.
  auto install = [](std::vector<Json> conditions) {
    Json p = {{"apiVersion", "packaging.quenor.corvane.com/v1alpha1"},
              {"kind", "PackageInstall"},
              {"metadata", {{"name", "c1-fenrow-cni"}, {"namespace", "ns"}}},
              {"status", {{"usefulErrorMessage", "image pull failed"}}}};
    p["status"]["conditions"] = conditions;
    return kube::Object(p);
  };
  // From the cases: whichever of ReconcileFailed and ReconcileSucceeded comes first decides, so a
  // failure listed before a success wins; with neither, the check reports it is still waiting.
  struct Case {
    std::string label;
    std::vector<Json> conditions;
    std::string want;
  } cases[] = {
      {"succeeded", {ConditionDoc("ReconcileSucceeded", "True")}, ""},
      {"failed before succeeded",
       {ConditionDoc("ReconcileFailed", "True"), ConditionDoc("ReconcileSucceeded", "True")},
       "package reconciliation failed. package: c1-fenrow-cni, reason: image pull failed"},
      {"still reconciling",
       {ConditionDoc("Reconciling", "True")},
       "waiting for 'c1-fenrow-cni' Package to be installed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(VerifyPackageInstallReconciledSuccessfully(install(c.conditions))), c.want)
        << c.label;
  }
}

// Both cluster conditions carry available_time as their time; each key names one worker machine
// and its map entry, and every machine has the default Running phase.
ClusterStatusInfo Snapshot(const std::string& available_time, std::vector<Json> mds,
                           std::vector<std::string> worker_keys) {
  ClusterStatusInfo info;
  Json cluster = testing::ClusterDoc("c1");
  testing::SetConditions(cluster,
                         {ConditionDoc("Available", "False", "", "", available_time),
                          ConditionDoc("ControlPlaneAvailable", "True", "", "", available_time)});
  info.ClusterObject = model::Cluster(cluster);
  for (Json& md : mds) info.MDObjects.emplace_back(kube::Object(md));
  for (const std::string& key : worker_keys) {
    info.WorkerMachineObjects[key] =
        model::Machine(kube::Object(testing::MachineDoc(key, "c1", false)));
  }
  return info;
}

// An empty previous snapshot, an unchanged one, and a current one with a retrieval error all count
// as no change; a current snapshot with no deployments reports no deployment change even though
// its workers differ.
TEST(StateChangeTest, DetectionKeys) {
  auto md = [](int ready) { return testing::MachineDeploymentDoc("md-0", "c1", 3, ready, 3, 3); };
  ClusterStatusInfo base =
      Snapshot("2024-05-01T10:00:00Z", {md(1)}, {"w-0-Running", "w-1-Running"});
  // Differs from base in condition time, ready replicas and workers, yet its retrieval error makes
  // all three checks false.
  ClusterStatusInfo with_error = Snapshot("2024-05-01T11:00:00Z", {md(2)}, {"w-9-Running"});
  with_error.RetrievalError = common::Error("read failed");
  struct Case {
    std::string label;
    ClusterStatusInfo previous, current;
    bool cluster, control_plane, machine_deployment;
  } cases[] = {
      {"first poll", ClusterStatusInfo{}, base, false, false, false},
      {"nothing moved", base, base, false, false, false},
      {"condition moved", base,
       Snapshot("2024-05-01T10:05:00Z", {md(1)}, {"w-0-Running", "w-1-Running"}), true, true,
       false},
      {"ready replicas moved", base,
       Snapshot("2024-05-01T10:00:00Z", {md(2)}, {"w-0-Running", "w-1-Running"}), false, false,
       true},
      {"machine changed phase", base,
       Snapshot("2024-05-01T10:00:00Z", {md(1)}, {"w-0-Running", "w-1-Deleting"}), false, false,
       true},
      {"a worker went away", base, Snapshot("2024-05-01T10:00:00Z", {md(1)}, {"w-0-Running"}),
       false, false, true},
      {"no deployments now", base, Snapshot("2024-05-01T10:00:00Z", {}, {"w-5-Running"}), false,
       false, false},
      {"retrieval error never counts", base, with_error, false, false, false},
  };
  // All three checks run on each pair, so every row pins all three flags.
  for (const Case& c : cases) {
    EXPECT_EQ(ClusterStateChanged(c.previous, c.current), c.cluster) << c.label;
    EXPECT_EQ(ControlPlaneStateChanged(c.previous, c.current), c.control_plane) << c.label;
    EXPECT_EQ(MachineDeploymentStateChanged(c.previous, c.current), c.machine_deployment)
        << c.label;
  }
}

TEST(StateChangeTest, ProgressPatchIsTheExactText) {
  auto t = model::ParseLastObservedTimestamp("2024-05-01 13:45:00.5 +0000 UTC");
  ASSERT_TRUE(t.ok());
  // Compared byte for byte, including newlines, tabs and the space before the colon; the timestamp
  // keeps its fractional ".5" and zone text as parsed.
  EXPECT_EQ(LastObservedPatch(*t),
            "\n{\n\t\"metadata\": {\n\t\t\"annotations\": {\n\t\t\t"
            "\"PELMOOperationLastObservedTimestamp\" : \"2024-05-01 13:45:00.5 +0000 UTC\""
            "\n\t\t}\n\t}\n}");
  // The exact text must still parse as JSON.
  EXPECT_FALSE(Json::parse(LastObservedPatch(*t), nullptr, false).is_discarded());
}

TEST(UpgradeVerifyTest, ControlPlaneAndWorkers) {
  ClusterStatusInfo cp = Snapshot("2024-05-01T10:00:00Z", {}, {});
  cp.KubernetesVersion = "v1.30.5";
  // With the control plane available, a KubernetesVersion that differs from the target is
  // reported.
  EXPECT_EQ(Text(VerifyControlPlaneUpgrade(cp, "v1.31.1")),
            "waiting for kubernetes version update, current kubernetes version v1.30.5 but "
            "expecting v1.31.1");
  // With no target version and an available control plane, the check passes.
  EXPECT_EQ(Text(VerifyControlPlaneUpgrade(cp, "")), "");
  // A snapshot's cluster is changed by copying out its JSON, replacing the conditions and wrapping
  // it again.
  Json cluster = cp.ClusterObject.json();
  testing::SetConditions(
      cluster, {ConditionDoc("ControlPlaneAvailable", "False", "RollingOut", "1 of 3 updated")});
  cp.ClusterObject = model::Cluster(cluster);
  // The unavailable condition is reported ahead of the version mismatch, which still holds here;
  // the expected text ends with a space.
  EXPECT_EQ(Text(VerifyControlPlaneUpgrade(cp, "v1.31.1")),
            "control-plane is still being updated, reason:'RollingOut', message:'1 of 3 updated' ");

  // A single-node cluster has no workers to wait for.
  ClusterStatusInfo single = Snapshot("2024-05-01T10:00:00Z", {}, {});
  EXPECT_EQ(Text(VerifyWorkerUpgrade(single, "v1.31.1+corvane.1-pelmo.1")), "");

  ClusterStatusInfo workers =
      Snapshot("2024-05-01T10:00:00Z",
               {testing::MachineDeploymentDoc("md-0", "c1", 2, 2, 2, 2),
                testing::MachineDeploymentDoc("md-1", "c1", std::nullopt, 2, 1, 2)},
               {});
  // w-1 keeps an older version; w-0's plain version is not reported against the longer target in
  // the later checks.
  workers.WorkerMachineObjects["w-1"] = model::Machine(
      kube::Object(testing::MachineDoc("w-1", "c1", false, "Running", "n", "v1.30.5")));
  workers.WorkerMachineObjects["w-0"] = model::Machine(
      kube::Object(testing::MachineDoc("w-0", "c1", false, "Running", "n", "v1.31.1")));
  // md-1 has no replicas of its own: it is held to md-0's count.
  EXPECT_EQ(Text(VerifyWorkerUpgrade(workers, "v1.31.1+corvane.1-pelmo.1")),
            "worker nodes are still being updated for MachineDeployment 'md-1', "
            "DesiredReplicas=2 Replicas=2 ReadyReplicas=2 UpToDateReplicas=1");
  // With md-1 gone, md-0 is fully updated, so the check turns to machines and lists only w-1.
  workers.MDObjects.pop_back();
  EXPECT_EQ(Text(VerifyWorkerUpgrade(workers, "v1.31.1+corvane.1-pelmo.1")),
            "worker machines [w-1] are still not upgraded");
  // Versions match at component boundaries, not as raw text: pelmo.1 is not pelmo.12.
  workers.WorkerMachineObjects["w-1"] = model::Machine(kube::Object(
      testing::MachineDoc("w-1", "c1", false, "Running", "n", "v1.31.1+corvane.1-pelmo.1")));
  EXPECT_EQ(Text(VerifyWorkerUpgrade(workers, "v1.31.1+corvane.1-pelmo.12")),
            "worker machines [w-1] are still not upgraded");
  // An exact match of the whole version passes.
  EXPECT_EQ(Text(VerifyWorkerUpgrade(workers, "v1.31.1+corvane.1-pelmo.1")), "");
  workers.RetrievalError = common::Error("read failed");
  // A retrieval error is returned as it is, even with an empty target version.
  EXPECT_EQ(Text(VerifyWorkerUpgrade(workers, "")), "read failed");
}

}  // namespace
}  // namespace clusterclient
