/*
 * Wires every controller into the manager and adds watches that turn a change on one kind into
 * work on another. Most kinds are reconciled by their own name, and PackageInstall is registered
 * twice: once against the management store and once against each workload cluster's store. Each
 * watch compares the new object with the old one where it can, so that only changes that matter
 * re-enqueue the dependent controllers. The queue names passed to Enqueue must match the names
 * given to Register.
 */
#include "model/labels.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/controllers/controllers.h"

namespace sim::controllers {

void RegisterAll(Manager& m) {
  // Garbage collection is registered by key rather than by kind, so it is not tied to a single
  // stored kind.
  m.RegisterKeyed("gc", ReconcileGarbage);
  m.Register("cluster", kinds::kCluster, ReconcileCluster);
  m.Register("fenrowcluster", kinds::kFenrowCluster, ReconcileFenrowCluster);
  m.Register("kubeadmcontrolplane", kinds::kKubeadmControlPlane, ReconcileControlPlane);
  m.Register("machinedeployment", kinds::kMachineDeployment, ReconcileMachineDeployment);
  m.Register("machineset", kinds::kMachineSet, ReconcileMachineSet);
  m.Register("machine", kinds::kMachine, ReconcileMachine);
  m.Register("kubeadmconfig", kinds::kKubeadmConfig, ReconcileKubeadmConfig);
  m.Register("fenrowmachine", kinds::kFenrowMachine, ReconcileFenrowMachine);
  m.Register("machinehealthcheck", kinds::kMachineHealthCheck, ReconcileMachineHealthCheck);
  m.Register("clusterbootstrap", kinds::kClusterBootstrap, ReconcileClusterBootstrap);
  m.Register("mostrikubernetescluster", kinds::kMostriKubernetesCluster, ReconcileMostriCluster);
  m.Register("packageinstall", kinds::kPackageInstall,
             [](Manager& mgr, const std::string& ns, const std::string& name) {
               // The management copy has no workload cluster, so it passes nullptr and the
               // management API.
               return ReconcilePackageInstall(mgr, nullptr, mgr.mgmt(), ns, name);
             });
  m.RegisterWorkload(
      "workload-packageinstall", kinds::kPackageInstall,
      [](Manager& mgr, api::Cluster& cluster, const std::string& ns, const std::string& name) {
        // Each workload cluster gets an Api over its own store, so the same reconciler writes into
        // that cluster instead of the management one.
        Api api(cluster.store());
        return ReconcilePackageInstall(mgr, &cluster, api, ns, name);
      });

  // A Cluster's progress frees its bootstrap configurations, its control plane and its core
  // packages.
  m.Watch(kinds::kCluster, [](Manager& mgr, const api::WriteEvent& ev) {
    // Deletions carry nothing whose progress could free other objects, so they are ignored here.
    if (ev.type == api::EventType::kDeleted) return;
    auto init = [](const nlohmann::json& obj, const char* key) {
      return api::FieldBool(api::Field(api::Field(obj, "status"), "initialization"), key);
    };
    // Each flag is compared between the new and old object, so a write that leaves both flags
    // unchanged enqueues nothing.
    bool infra_changed = init(ev.object, "infrastructureProvisioned") !=
                         init(ev.old_object, "infrastructureProvisioned");
    bool cp_changed = init(ev.object, "controlPlaneInitialized") !=
                      init(ev.old_object, "controlPlaneInitialized");
    // Only the control-plane flag frees bootstrap configurations and the cluster bootstrap; the
    // control plane itself reacts to either flag.
    if (cp_changed) {
      for (const std::string& name :
           mgr.index().ByCluster(kinds::kKubeadmConfig.StorageKey(), ev.ns, ev.name)) {
        mgr.Enqueue("kubeadmconfig", ev.ns, name);
      }
      mgr.Enqueue("clusterbootstrap", ev.ns, ev.name);
    }
    if (infra_changed || cp_changed) {
      for (const std::string& name :
           mgr.index().ByCluster(kinds::kKubeadmControlPlane.StorageKey(), ev.ns, ev.name)) {
        mgr.Enqueue("kubeadmcontrolplane", ev.ns, name);
      }
    }
  });
  // A machine deployment's progress is its Cluster's (the owner reference to the Cluster is not a
  // controller one, so the Cluster is found by name).
  m.Watch(kinds::kMachineDeployment, [](Manager& mgr, const api::WriteEvent& ev) {
    // Deployments without spec.clusterName enqueue nothing.
    std::string cluster = api::FieldString(api::Field(ev.object, "spec"), "clusterName");
    if (!cluster.empty()) mgr.Enqueue("cluster", ev.ns, cluster);
  });
  // A bootstrap configuration's data lets its infrastructure machine go on.
  m.Watch(kinds::kKubeadmConfig, [](Manager& mgr, const api::WriteEvent& ev) {
    // The bootstrap configuration and the infrastructure machine share the Machine's name (see
    // CreateMachine), so the event's name is used directly.
    mgr.Enqueue("fenrowmachine", ev.ns, ev.name);
  });
  // Machines change what health checks count.
  m.Watch(kinds::kMachine, [](Manager& mgr, const api::WriteEvent& ev) {
    // The state joins the node name, the deletion timestamp and whether the object exists, for
    // example "node-a||1" for a live machine with a node; only these parts decide whether health
    // checks are re-run.
    auto state = [](const nlohmann::json& obj) {
      return api::FieldString(api::Field(api::Field(obj, "status"), "nodeRef"), "name") + "|" +
             api::FieldString(api::Field(obj, "metadata"), "deletionTimestamp") + "|" +
             (obj.is_object() ? "1" : "0");
    };
    // Modified events that change none of those parts stop here; added and deleted events always
    // go on.
    if (ev.type == api::EventType::kModified && state(ev.object) == state(ev.old_object)) return;
    std::string cluster = api::FieldString(api::Field(ev.object, "spec"), "clusterName");
    // A cluster being deleted waits for its last machine.
    if (ev.type == api::EventType::kDeleted) mgr.Enqueue("cluster", ev.ns, cluster);
    for (const std::string& name :
         mgr.index().ByCluster(kinds::kMachineHealthCheck.StorageKey(), ev.ns, cluster)) {
      mgr.Enqueue("machinehealthcheck", ev.ns, name);
    }
  });
  // A VM class that appears may unblock machines waiting for it.
  m.Watch(kinds::kVirtualMachineClass, [](Manager& mgr, const api::WriteEvent& ev) {
    // Only machines in the class's namespace are looked at, and only those whose status.ready is
    // not true are enqueued; a listing error drops the event.
    auto machines = mgr.mgmt().List(kinds::kFenrowMachine, ev.ns);
    if (!machines.ok()) return;
    for (const kube::Object& fm : *machines) {
      if (!fm.GetBool({"status", "ready"})) mgr.Enqueue("fenrowmachine", ev.ns, fm.Name());
    }
  });
  // Classes, releases and OS images change what every cluster resolves to.
  auto all_clusters = [](Manager& mgr, const api::WriteEvent& ev) {
    // A namespaced kind re-enqueues the Clusters of its own namespace; a cluster-scoped kind lists
    // with an empty namespace.
    auto clusters = mgr.mgmt().List(kinds::kCluster, ev.resource->namespaced ? ev.ns : "");
    if (!clusters.ok()) return;
    for (const kube::Object& c : *clusters) mgr.Enqueue("cluster", c.Namespace(), c.Name());
  };
  m.Watch(kinds::kClusterClass, all_clusters);
  m.Watch(kinds::kKubernetesRelease, all_clusters);
  m.Watch(kinds::kOSImage, all_clusters);
}

}  // namespace sim::controllers
