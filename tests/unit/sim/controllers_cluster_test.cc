// The class-based cluster's life driven through the store, as a client would drive it: create,
// scale, upgrade and delete, at pace 0 (everything settles before the write returns) and at a
// pace (steps one pace apart, machines replaced one at a time).
#include <gtest/gtest.h>

#include <set>

#include "common/base64.h"
#include "common/yaml.h"
#include "controller_test_support.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "sim/controllers/util.h"

namespace sim::controllers::testing {
namespace {

using std::chrono::seconds;

// Wraps seed::ClusterDocument for namespace "ns". `cp` is the control-plane replica count and each
// pool is a (name, replicas) pair. For example, Doc("c1", V(2), 1, {{"np-1", 2}, {"np-2", 1}})
// asks for 1 + 2 + 1 = 4 machines, which is the count the creation test expects.
json Doc(const std::string& name, const std::string& version, int cp,
         std::vector<std::pair<std::string, int>> pools) {
  return seed::ClusterDocument("ns", {name, version, cp, std::move(pools)});
}

// Builds the expected multiset for MachineVersions: the string v repeated n times, so it equals
// the real multiset only when exactly n machines carry v. Times(0, v) is empty.
std::multiset<std::string> Times(int n, const std::string& v) {
  std::multiset<std::string> out;
  for (int i = 0; i < n; ++i) out.insert(v);
  return out;
}

// Every machine of the cluster: its version, and whether it has a node.
std::multiset<std::string> MachineVersions(Sim& sim, const std::string& cluster) {
  std::multiset<std::string> out;
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, cluster)) {
    // The " (no node)" suffix makes a machine without a nodeRef a different element, so a
    // comparison with Times(n, version) fails until every machine has joined as a node.
    out.insert(m.GetString({"spec", "version"}) +
               (m.GetString({"status", "nodeRef", "name"}).empty() ? " (no node)" : ""));
  }
  return out;
}

// At pace 0 everything settles inside Create, so the state is read straight after the write with
// no Settle call.
TEST(ClusterControllerTest, CreatesAReadyClusterBeforeTheCreateReturnsAtPaceZero) {
  Sim sim(seconds(0));
  sim.Create(kinds::kCluster, Doc("c1", V(2), 1, {{"np-1", 2}, {"np-2", 1}}));

  kube::Object cluster = sim.Get(kinds::kCluster, "c1");
  // Each condition is checked on its own, and the streamed type names the one that is not "True".
  for (const char* type : {"InfrastructureReady", "ControlPlaneInitialized",
                           "ControlPlaneAvailable", "WorkersAvailable", "Available"}) {
    EXPECT_EQ(ConditionOf(cluster, type), "True") << type;
  }
  EXPECT_TRUE(cluster.GetBool({"status", "initialization", "infrastructureProvisioned"}));
  EXPECT_TRUE(cluster.GetBool({"status", "initialization", "controlPlaneInitialized"}));
  EXPECT_EQ(cluster.GetString({"status", "phase"}), "Provisioned");
  EXPECT_EQ(cluster.Label(model::kReleaseLabel), "v1.31.1---corvane.1-pelmo.1");
  // Newer releases of the same or the next minor version, oldest first.
  EXPECT_EQ(ConditionOf(cluster, "UpdatesAvailable"), "True");
  // The updates are listed in brackets, separated by single spaces.
  EXPECT_EQ(ConditionOf(cluster, "UpdatesAvailable", "message"),
            "[v1.31.4+corvane.1-pelmo.2 v1.32.0+corvane.1-pelmo.1]");
  // v1beta1-style twins for display.
  EXPECT_NE(cluster.Find({"status", "deprecated", "v1beta1", "conditions"}), nullptr);
  // The creation is over: no operation in progress any more.
  EXPECT_FALSE(cluster.Annotation(model::kOperationInfoAnnotation).has_value());

  // One KubeadmControlPlane per cluster; ready and up-to-date counts both match the requested cp
  // of 1.
  auto kcps = sim.OfCluster(kinds::kKubeadmControlPlane, "c1");
  ASSERT_EQ(kcps.size(), 1u);
  EXPECT_EQ(kcps[0].GetInt({"status", "readyReplicas"}), 1);
  EXPECT_EQ(kcps[0].GetInt({"status", "upToDateReplicas"}), 1);
  EXPECT_EQ(kcps[0].GetString({"spec", "version"}), V(2));

  // One machine deployment per pool. The pool name is read back from the template's
  // deployment-name label, so the set must hold exactly np-1 and np-2.
  auto mds = sim.OfCluster(kinds::kMachineDeployment, "c1");
  ASSERT_EQ(mds.size(), 2u);
  std::set<std::string> topo;
  for (const kube::Object& md : mds) {
    topo.insert(
        md.GetString({"spec", "template", "metadata", "labels", model::kDeploymentNameLabel}));
    EXPECT_EQ(md.GetInt({"status", "readyReplicas"}), md.GetInt({"spec", "replicas"}));
    EXPECT_EQ(md.GetInt({"status", "upToDateReplicas"}), md.GetInt({"spec", "replicas"}));
    EXPECT_EQ(md.GetString({"status", "phase"}), "Running");
    // <cluster>-<pool>-<suffix>: the pool's name can be read back from it.
    EXPECT_EQ(md.Name().rfind("c1-" + md.Label(model::kDeploymentNameLabel).value_or("?") + "-", 0),
              0u);
  }
  EXPECT_EQ(topo, (std::set<std::string>{"np-1", "np-2"}));
  // One MachineSet behind each of the two deployments.
  EXPECT_EQ(sim.OfCluster(kinds::kMachineSet, "c1").size(), 2u);

  auto machines = sim.OfCluster(kinds::kMachine, "c1");
  // 1 control-plane machine plus 2 in np-1 and 1 in np-2.
  ASSERT_EQ(machines.size(), 4u);
  int control_plane = 0;
  for (const kube::Object& m : machines) {
    if (m.Label(model::kControlPlaneLabel)) ++control_plane;
    EXPECT_EQ(m.GetString({"spec", "version"}), V(2));
    EXPECT_EQ(m.GetString({"status", "phase"}), "Running");
    // The node is expected to carry its machine's own name.
    EXPECT_EQ(m.GetString({"status", "nodeRef", "name"}), m.Name());
    ASSERT_TRUE(ControllerOf(m).has_value());
    // Control-plane machines are controlled by the KubeadmControlPlane, workers by a MachineSet.
    EXPECT_EQ(ControllerOf(m)->kind,
              m.Label(model::kControlPlaneLabel) ? "KubeadmControlPlane" : "MachineSet");
    EXPECT_EQ(ConditionOf(m, "Ready"), "True");
    // Its infrastructure, bootstrap and virtual machine.
    kube::Object vm = sim.Get(kinds::kVirtualMachine, m.Name());
    // Both label families on the VM are expected to carry the same role string.
    std::string role = m.Label(model::kControlPlaneLabel) ? "controlplane" : "worker";
    EXPECT_EQ(vm.Label(model::kCapfClusterNameLabel), "c1");
    EXPECT_EQ(vm.Label(model::kCapwClusterNameLabel), "c1");
    EXPECT_EQ(vm.Label(model::kCapfClusterRoleLabel), role);
    EXPECT_EQ(vm.Label(model::kCapwClusterRoleLabel), role);
    EXPECT_EQ(vm.GetString({"status", "powerState"}), "poweredOn");
    EXPECT_FALSE(vm.GetString({"status", "uniqueID"}).empty());
    EXPECT_FALSE(vm.GetString({"status", "vmIp"}).empty());
    EXPECT_EQ(ConditionOf(vm, "VirtualMachineToolsRunning"), "True");
    // The OS image is looked up with an empty namespace, the third argument, unlike the namespaced
    // objects around it.
    kube::Object image = sim.Get(kinds::kOSImage, vm.GetString({"spec", "imageName"}), "");
    EXPECT_EQ(image.GetString({"spec", "os", "name"}), "debian");
    kube::Object fm = sim.Get(kinds::kFenrowMachine, m.Name());
    EXPECT_TRUE(fm.GetBool({"status", "ready"}));
    // The VM's first owner is its infrastructure machine.
    EXPECT_EQ(OwnerRefsOf(vm.json()).at(0).uid, fm.UID());
    // The bootstrap config shares its machine's name, and its data secret must already exist.
    EXPECT_TRUE(sim.Get(kinds::kKubeadmConfig, m.Name())
                    .GetBool({"status", "initialization", "dataSecretCreated"}));
  }
  // Exactly one of the four machines carries the control-plane label.
  EXPECT_EQ(control_plane, 1);

  // Secrets: the node credentials and a kubeconfig that reaches the workload cluster's path.
  EXPECT_TRUE(sim.Exists(kinds::kSecret, "c1-ssh"));
  EXPECT_TRUE(sim.Exists(kinds::kSecret, "c1-ssh-password"));
  kube::Object secret = sim.Get(kinds::kSecret, "c1-kubeconfig");
  // The kubeconfig is stored base64-encoded under data.value and is parsed as YAML into json. Both
  // ok() assertions stop the test before a failed result is dereferenced.
  auto text = common::Base64Decode(secret.GetString({"data", "value"}));
  ASSERT_TRUE(text.ok());
  auto kubeconfig = common::YamlToJson(*text);
  ASSERT_TRUE(kubeconfig.ok());
  // The server path carries the namespace and the cluster name.
  EXPECT_EQ((*kubeconfig)["clusters"][0]["cluster"]["server"],
            "https://127.0.0.1:6443/clusters/ns/c1");
  EXPECT_FALSE(
      (*kubeconfig)["users"][0]["user"]["client-certificate-data"].get<std::string>().empty());

  // The workload cluster: its nodes and core packages.
  auto workload = sim.clusters().Workload("ns", "c1");
  // Workload returns a pointer; the assertion stops the test before a missing workload cluster is
  // used.
  ASSERT_TRUE(workload);
  Api wl(workload->store());
  // One node per machine: 4.
  EXPECT_EQ(wl.List(kinds::kNode, "")->size(), 4u);
  auto installs = wl.List(kinds::kPackageInstall, kPackageNamespace);
  ASSERT_TRUE(installs.ok());
  EXPECT_EQ(installs->size(), 4u);  // cni, csi, cpi and one additional package
  for (const kube::Object& pi : *installs) {
    EXPECT_EQ(ConditionOf(pi, "ReconcileSucceeded"), "True") << pi.Name();
  }
  // The management side holds a PackageInstall of its own, named after the cluster.
  kube::Object sella = sim.Get(kinds::kPackageInstall, "c1-sella-controller");
  EXPECT_EQ(ConditionOf(sella, "ReconcileSucceeded"), "True");
  kube::Object bootstrap = sim.Get(kinds::kClusterBootstrap, "c1");
  EXPECT_EQ(bootstrap.GetString({"spec", "cni", "refName"}), "fenrow-cni.corvane.com.1.13.5");
  EXPECT_FALSE(bootstrap.GetString({"spec", "cni", "valuesFrom", "providerRef", "name"}).empty());
  // Health checks from the class: the control plane's and one per machine deployment.
  EXPECT_EQ(sim.OfCluster(kinds::kMachineHealthCheck, "c1").size(), 3u);
}

// Scaling, upgrading and deleting each complete inside the single write that asks for them.
TEST(ClusterControllerTest, ScalesUpgradesAndDeletesAtPaceZero) {
  Sim sim(seconds(0));
  sim.Create(kinds::kCluster, Doc("c2", V(1), 1, {{"np-1", 1}}));
  // 1 control-plane machine plus 1 worker.
  ASSERT_EQ(sim.OfCluster(kinds::kMachine, "c2").size(), 2u);

  // Scaling the topology replicas.
  sim.MergePatch(
      kinds::kCluster, "c2",
      {{"spec",
        {{"topology",
          {{"controlPlane", {{"replicas", 3}}},
           {"workers",
            {{"machineDeployments",
              json::array({{{"class", "node-pool"}, {"name", "np-1"}, {"replicas", 3}}})}}}}}}}});
  // The merge patch replaces the machineDeployments array as a whole, so the entry restates the
  // class and name of np-1. The result is 3 control-plane and 3 worker machines: 6 at V(1), each
  // with a node.
  EXPECT_EQ(MachineVersions(sim, "c2"), Times(6, V(1)));
  EXPECT_EQ(sim.OfCluster(kinds::kKubeadmControlPlane, "c2")[0].GetInt({"status", "readyReplicas"}),
            3);

  // Upgrading: every machine is replaced by one at the new version.
  std::set<std::string> before;
  // The old names are remembered to prove that the upgrade replaces machines rather than editing
  // them in place.
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "c2")) before.insert(m.Name());
  sim.MergePatch(kinds::kCluster, "c2", {{"spec", {{"topology", {{"version", V(2)}}}}}});
  EXPECT_EQ(MachineVersions(sim, "c2"), Times(6, V(2)));
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "c2")) {
    // No machine left after the upgrade may have a name from before it.
    EXPECT_EQ(before.count(m.Name()), 0u) << m.Name();
  }
  kube::Object cluster = sim.Get(kinds::kCluster, "c2");
  EXPECT_EQ(cluster.Label(model::kReleaseLabel), "v1.31.1---corvane.1-pelmo.1");
  EXPECT_EQ(ConditionOf(cluster, "Available"), "True");
  // The workload cluster's server version follows the upgrade too.
  EXPECT_EQ(sim.clusters().Workload("ns", "c2")->ServerVersion(), "v1.31.1+corvane.1");

  // Deleting takes everything the cluster owned with it.
  sim.Delete(kinds::kCluster, "c2");
  EXPECT_FALSE(sim.Exists(kinds::kCluster, "c2"));
  // Every kind the cluster's objects can have, each of which must be empty for c2 after the
  // delete.
  for (const Kind* kind : {&kinds::kMachine, &kinds::kMachineSet, &kinds::kMachineDeployment,
                           &kinds::kKubeadmControlPlane, &kinds::kFenrowCluster,
                           &kinds::kFenrowMachine, &kinds::kKubeadmConfig, &kinds::kVirtualMachine,
                           &kinds::kMachineHealthCheck, &kinds::kSecret, &kinds::kClusterBootstrap,
                           &kinds::kFenrowMachineTemplate, &kinds::kPackageInstall}) {
    EXPECT_TRUE(sim.OfCluster(*kind, "c2").empty()) << kind->kind;
  }
  // The VM of the alphabetically first old machine, looked up by machine name, must be gone as
  // well.
  EXPECT_FALSE(sim.Exists(kinds::kVirtualMachine, *before.begin()));
  // Workload returns nullptr once the workload cluster is removed.
  EXPECT_EQ(sim.clusters().Workload("ns", "c2"), nullptr);
}

TEST(ClusterControllerTest, MovesOnePaceAtATimeAndReplacesMachinesOneByOne) {
  // A 10-second pace: steps are spaced apart and only advance through RunDue, Settle or the clock
  // loop below.
  Sim sim(seconds(10));
  // 3 control-plane machines plus 2 workers: 5 machines.
  sim.Create(kinds::kCluster, Doc("p1", V(1), 3, {{"np-1", 2}}));
  // Only the work already due runs, so the cluster is caught mid-creation with its operation
  // recorded.
  sim.m().RunDue();
  kube::Object cluster = sim.Get(kinds::kCluster, "p1");
  // Still creating: the operation is recorded, the control plane is not initialized yet.
  EXPECT_NE(ConditionOf(cluster, "Available"), "True");
  EXPECT_EQ(ConditionOf(cluster, "ControlPlaneInitialized"), "False");
  EXPECT_NE(ConditionOf(cluster, "ControlPlaneInitialized", "message").find("not yet initialized"),
            std::string::npos);
  // The annotation is expected to be present here; its text is parsed back into an operation
  // record.
  auto info = model::ParseOperationInfo(*cluster.Annotation(model::kOperationInfoAnnotation));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->Operation, "Create");

  // Settle returns how many paces it took to finish.
  int paces = sim.Settle();
  EXPECT_GE(paces, 4);  // infrastructure, then machines boot and join one step at a time
  cluster = sim.Get(kinds::kCluster, "p1");
  EXPECT_EQ(ConditionOf(cluster, "Available"), "True");
  EXPECT_EQ(MachineVersions(sim, "p1"), Times(5, V(1)));

  // An upgrade: at no time more than one surplus machine per group, and the control plane
  // goes first.
  sim.MergePatch(kinds::kCluster, "p1", {{"spec", {{"topology", {{"version", V(2)}}}}}});
  sim.m().RunDue();
  cluster = sim.Get(kinds::kCluster, "p1");
  auto upgrade = model::ParseOperationInfo(*cluster.Annotation(model::kOperationInfoAnnotation));
  ASSERT_TRUE(upgrade.ok());
  EXPECT_EQ(upgrade->Operation, "Upgrade");
  // Turned false if any worker at V(2) appears while fewer than all 3 control-plane machines are
  // at V(2).
  bool workers_waited = true;
  // At most 400 rounds, stopping once nothing is scheduled. Each round moves the clock forward to
  // the next due time (std::max keeps it from going back), runs that work, then counts the live
  // machines.
  for (int i = 0; i < 400 && sim.m().NextDue(); ++i) {
    sim.clock().now = std::max(sim.clock().now, *sim.m().NextDue());
    sim.m().RunDue();
    int cp = 0, workers = 0, cp_new = 0, workers_new = 0;
    for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "p1")) {
      // Machines being deleted are excluded, so an old machine draining beside its replacement is
      // not counted as surplus.
      if (!m.DeletionTimestamp().empty()) continue;  // on its way out
      bool is_cp = m.Label(model::kControlPlaneLabel).has_value();
      bool is_new = m.GetString({"spec", "version"}) == V(2);
      (is_cp ? cp : workers) += 1;
      if (is_new) (is_cp ? cp_new : workers_new) += 1;
    }
    // One surplus per group: 3 + 1 = 4 control-plane machines and 2 + 1 = 3 workers.
    EXPECT_LE(cp, 4);
    EXPECT_LE(workers, 3);
    if (workers_new > 0 && cp_new < 3) workers_waited = false;
  }
  EXPECT_TRUE(workers_waited);
  // All 5 machines at V(2), each with a node.
  EXPECT_EQ(MachineVersions(sim, "p1"), Times(5, V(2)));
  cluster = sim.Get(kinds::kCluster, "p1");
  EXPECT_EQ(ConditionOf(cluster, "Available"), "True");
  // The operation record is removed once the upgrade is over.
  EXPECT_FALSE(cluster.Annotation(model::kOperationInfoAnnotation).has_value());

  // Deleting at a pace also ends with nothing left.
  sim.Delete(kinds::kCluster, "p1");
  // Settle is needed at a pace for the deletion to run to its end.
  sim.Settle();
  EXPECT_FALSE(sim.Exists(kinds::kCluster, "p1"));
  EXPECT_TRUE(sim.OfCluster(kinds::kMachine, "p1").empty());
  EXPECT_TRUE(sim.OfCluster(kinds::kVirtualMachine, "p1").empty());
}

TEST(ClusterControllerTest, FollowsNodePoolChanges) {
  Sim sim(seconds(0));
  sim.Create(kinds::kCluster, Doc("np", V(2), 1, {{"np-1", 1}, {"np-2", 1}}));
  // Counts machines per deployment-name label. Machines without the label, the control-plane one
  // here, are skipped.
  auto pools = [&] {
    std::map<std::string, int> out;
    for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "np")) {
      if (auto topo = m.Label(model::kDeploymentNameLabel)) out[*topo] += 1;
    }
    return out;
  };
  EXPECT_EQ(pools(), (std::map<std::string, int>{{"np-1", 1}, {"np-2", 1}}));
  // One entry removed, one added with a VM class of its own, as the node-pool command does.
  kube::Object cluster = sim.Get(kinds::kCluster, "np");
  // The whole object is edited and written with Update. erase(1) drops the second entry, np-2.
  json& list = cluster.json()["spec"]["topology"]["workers"]["machineDeployments"];
  list.erase(1);
  list.push_back(
      {{"class", "node-pool"},
       {"name", "big"},
       {"replicas", 2},
       {"variables",
        {{"overrides", json::array({{{"name", "vmClass"}, {"value", "best-effort-large"}}})}}}});
  // The write goes to the management store's Update with the full object rather than through a
  // patch helper.
  ASSERT_TRUE(sim.m().mgmt().Update(kinds::kCluster, cluster).ok());
  // np-2's machine is gone, and "big" has its 2 machines.
  EXPECT_EQ(pools(), (std::map<std::string, int>{{"big", 2}, {"np-1", 1}}));
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "np")) {
    if (m.Label(model::kDeploymentNameLabel) != "big") continue;
    // The vmClass override becomes the VM's className.
    EXPECT_EQ(sim.Get(kinds::kVirtualMachine, m.Name()).GetString({"spec", "className"}),
              "best-effort-large");
  }
  // Two deployments remain: np-1 and big.
  EXPECT_EQ(sim.OfCluster(kinds::kMachineDeployment, "np").size(), 2u);
}

TEST(ClusterControllerTest, MachinesWaitForAMissingVmClassAndGoOnOnceItExists) {
  Sim sim(seconds(0));
  // The worker pool asks for the VM class "special", which does not exist until it is created
  // below.
  json doc = Doc("vmc", V(2), 1, {{"np-1", 1}});
  doc["spec"]["topology"]["workers"]["machineDeployments"][0]["variables"]["overrides"] =
      json::array({{{"name", "vmClass"}, {"value", "special"}}});
  sim.Create(kinds::kCluster, doc);
  // Starts as a null object. The loop keeps the last machine without the control-plane label, and
  // the empty-name check proves one was found.
  kube::Object worker(json(nullptr));
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "vmc")) {
    if (!m.Label(model::kControlPlaneLabel)) worker = m;
  }
  ASSERT_FALSE(worker.Name().empty());
  EXPECT_EQ(worker.GetString({"status", "phase"}), "Provisioning");
  // The machine waits with this reason instead of failing.
  EXPECT_EQ(ConditionOf(worker, "InfrastructureReady", "reason"), "VirtualMachineClassNotFound");
  EXPECT_NE(ConditionOf(sim.Get(kinds::kCluster, "vmc"), "Available"), "True");

  // At pace 0, creating the class lets the waiting machine and the cluster finish inside this
  // Create.
  sim.Create(kinds::kVirtualMachineClass,
             {{"apiVersion", "vmoperator.corvane.com/v1alpha2"},
              {"kind", "VirtualMachineClass"},
              {"metadata", {{"name", "special"}, {"namespace", "ns"}}},
              {"spec", {{"hardware", {{"cpus", 2}, {"memory", "4Gi"}}}}}});
  EXPECT_EQ(sim.Get(kinds::kMachine, worker.Name()).GetString({"status", "phase"}), "Running");
  EXPECT_EQ(ConditionOf(sim.Get(kinds::kCluster, "vmc"), "Available"), "True");
}

TEST(ClusterControllerTest, APreDrainHookHoldsTheClusterInDeletion) {
  Sim sim(seconds(0));
  sim.Create(kinds::kCluster, Doc("held", V(2), 1, {{"np-1", 1}}));
  std::string worker;
  for (const kube::Object& m : sim.OfCluster(kinds::kMachine, "held")) {
    if (!m.Label(model::kControlPlaneLabel)) worker = m.Name();
  }
  // The annotation key is the pre-drain hook prefix plus "/backup"; the test only sets and clears
  // it, and its value "x" is not read.
  const std::string hook = std::string(kPreDrainHookPrefix) + "/backup";
  sim.MergePatch(kinds::kMachine, worker, {{"metadata", {{"annotations", {{hook, "x"}}}}}});
  // While the hook annotation is on the worker, the deletion stops at that machine and the cluster
  // stays in Deleting.
  sim.Delete(kinds::kCluster, "held");
  kube::Object cluster = sim.Get(kinds::kCluster, "held");
  EXPECT_EQ(cluster.GetString({"status", "phase"}), "Deleting");
  kube::Object machine = sim.Get(kinds::kMachine, worker);
  EXPECT_EQ(machine.GetString({"status", "phase"}), "Deleting");
  EXPECT_EQ(ConditionOf(machine, "Deleting", "reason"), "WaitingForPreDrainHook");

  // A null value in a merge patch removes the annotation. At pace 0 that lets the whole held
  // deletion finish inside this call.
  sim.MergePatch(kinds::kMachine, worker, {{"metadata", {{"annotations", {{hook, nullptr}}}}}});
  EXPECT_FALSE(sim.Exists(kinds::kCluster, "held"));
  EXPECT_TRUE(sim.OfCluster(kinds::kMachine, "held").empty());
}

TEST(ClusterControllerTest, AMissingClassOnlyReportsWhy) {
  Sim sim(seconds(0));
  json doc = Doc("nocls", V(2), 1, {{"np-1", 1}});
  // The classRef names a class that does not exist.
  doc["spec"]["topology"]["classRef"]["name"] = "absent";
  sim.Create(kinds::kCluster, doc);
  kube::Object cluster = sim.Get(kinds::kCluster, "nocls");
  EXPECT_EQ(ConditionOf(cluster, "TopologyReconciled"), "False");
  EXPECT_EQ(ConditionOf(cluster, "TopologyReconciled", "reason"), "ClusterClassNotFound");
  // ConditionOf returns "" for a condition that was never written, so Available is absent rather
  // than False.
  EXPECT_EQ(ConditionOf(cluster, "Available"), "");
  // Nothing is built from the missing class.
  EXPECT_TRUE(sim.OfCluster(kinds::kKubeadmControlPlane, "nocls").empty());
  // Deleting it is not held by anything.
  sim.Delete(kinds::kCluster, "nocls");
  EXPECT_FALSE(sim.Exists(kinds::kCluster, "nocls"));
}

TEST(ClusterControllerTest, ARestartedSimulatorResumesWhereItStopped) {
  // The clock outlives the first simulator so the restarted one continues at the same time.
  api::testing::FakeClock clock;
  std::string saved;
  {
    Sim sim(seconds(10), &clock);
    sim.Create(kinds::kCluster, Doc("rs", V(2), 1, {{"np-1", 2}}));
    sim.m().RunDue();
    // Two steps after the first due work leave the cluster still unfinished, as the assertion
    // requires.
    sim.Step();
    sim.Step();
    ASSERT_NE(ConditionOf(sim.Get(kinds::kCluster, "rs"), "Available"), "True");
    saved = sim.clusters().Snapshot();
  }
  // Restored from the snapshot with the same pace and clock.
  Sim again(seconds(10), clock, saved);
  again.Settle();
  kube::Object cluster = again.Get(kinds::kCluster, "rs");
  EXPECT_EQ(ConditionOf(cluster, "Available"), "True");
  // 1 control-plane machine plus 2 workers, each with a node.
  EXPECT_EQ(MachineVersions(again, "rs"), Times(3, V(2)));
  // Nothing was made twice.
  EXPECT_EQ(again.OfCluster(kinds::kKubeadmControlPlane, "rs").size(), 1u);
  EXPECT_EQ(again.OfCluster(kinds::kMachineDeployment, "rs").size(), 1u);
}

}  // namespace
}  // namespace sim::controllers::testing
