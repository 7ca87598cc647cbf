// The controllers of the simulated management cluster, and what they share.
//
//   gc                   garbage collector over ownerReferences (background, foreground, orphan)
//   cluster              class-based Cluster: topology -> infrastructure, control plane, machine
//                        deployments, health checks, bootstrap, secrets; status and conditions
//   fenrowcluster        the infrastructure of a cluster
//   kubeadmcontrolplane  control-plane machines, one at a time, rolling upgrades
//   machinedeployment    machine sets per template, rolling updates
//   machineset           machines to the replica count
//   machine              infrastructure and bootstrap objects, node, phases, deletion
//   kubeadmconfig        bootstrap data once the control plane can take the machine
//   fenrowmachine        the virtual machine of a machine
//   machinehealthcheck   health-check status
//   clusterbootstrap     core packages on the management and workload clusters
//   packageinstall       package installs reconciling (management and workload clusters)
//   mostrikubernetescluster  the legacy cluster kind over a Cluster
#pragma once

#include <string>

#include "kube/object.h"
#include "sim/controllers/manager.h"

namespace sim::controllers {

// Registers every controller with the manager (call before Start).
void RegisterAll(Manager& m);
// The belvo-info config map and the Provider objects of a management cluster (idempotent).
common::Status EnsurePlatform(Api& api, const std::string& ca_pem);

// Labels and finalizers the controllers write.
inline constexpr char kTopologyOwnedLabel[] = "topology.cluster.x-k8s.io/owned";
inline constexpr char kControlPlaneNameLabel[] = "cluster.x-k8s.io/control-plane-name";
inline constexpr char kDeploymentNameOwnerLabel[] = "cluster.x-k8s.io/deployment-name";
inline constexpr char kSetNameLabel[] = "cluster.x-k8s.io/set-name";
// On a machine: the infrastructure machine template it is made from.
inline constexpr char kClonedFromAnnotation[] = "cluster.x-k8s.io/cloned-from-name";
inline constexpr char kClusterFinalizer[] = "cluster.cluster.x-k8s.io";
inline constexpr char kMachineFinalizer[] = "machine.cluster.x-k8s.io";
inline constexpr char kControlPlaneFinalizer[] = "kubeadm.controlplane.cluster.x-k8s.io";
inline constexpr char kMkcFinalizer[] = "mostrikubernetescluster.run.quenor.corvane.com";
// A machine carrying an annotation with this prefix is not drained nor deleted until it goes.
inline constexpr char kPreDrainHookPrefix[] = "pre-drain.delete.hook.machine.cluster.x-k8s.io";
// Namespace of the core packages on a workload cluster.
inline constexpr char kPackageNamespace[] = "corvane-system-pelmo";
// The most machines a control plane, machine deployment or machine set is carried out with; a
// count outside 0 (1 for a control plane) to this is reported in the object's conditions and
// left alone.
inline constexpr int64_t kMaxReplicas = 100;
// Operations the platform records on a Cluster while they run, and their time-out (seconds).
inline constexpr int64_t kOperationTimeoutSeconds = 1800;

// Reconcilers, one per file.
Outcome ReconcileGarbage(Manager& m, const std::string& ns, const std::string& key);
Outcome ReconcileCluster(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileFenrowCluster(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileControlPlane(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileMachineDeployment(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileMachineSet(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileMachine(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileKubeadmConfig(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileFenrowMachine(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileMachineHealthCheck(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcileClusterBootstrap(Manager& m, const std::string& ns, const std::string& name);
Outcome ReconcilePackageInstall(Manager& m, api::Cluster* workload, Api& api, const std::string& ns,
                                const std::string& name);
Outcome ReconcileMostriCluster(Manager& m, const std::string& ns, const std::string& name);

// Shared by the cluster, control-plane and machine controllers.
// The Cluster of an object labelled with its name, or nullopt.
std::optional<kube::Object> OwningCluster(Manager& m, const std::string& ns,
                                          const kube::Object& obj);
// Objects of a kind labelled for a cluster, read from the store through the index.
std::vector<kube::Object> ObjectsOfCluster(Manager& m, const Kind& kind, const std::string& ns,
                                           const std::string& cluster);
// Creates a machine for a control plane or a machine set (generated name under `prefix`).
common::Result<kube::Object> CreateMachine(Manager& m, const kube::Object& owner,
                                           const std::string& prefix, kube::Json labels,
                                           kube::Json annotations, kube::Json spec);
// The machines an object (control plane, machine set) controls.
std::vector<kube::Object> MachinesOf(Manager& m, const kube::Object& owner);
// The release object of a topology version, if one is known.
std::optional<kube::Object> ReleaseForVersion(Manager& m, const std::string& version);
// Writes the kubeconfig secret of a cluster whose control plane is up (rewritten when the
// server's address changed).
common::Status EnsureKubeconfigSecret(Manager& m, const kube::Object& cluster,
                                      const kube::Object& owner);
// Sets the topology's MachineHealthCheck objects of a class-based cluster.
common::Status SyncHealthChecks(Manager& m, const kube::Object& cluster,
                                const std::optional<kube::Object>& cls,
                                const kube::Object& control_plane,
                                const std::vector<kube::Object>& deployments);

}  // namespace sim::controllers
