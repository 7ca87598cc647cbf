// Node pools. A pool of a class-based cluster is an entry of the Cluster's machine-deployment
// topology whose settings live in topology variables (cluster-wide values, per-entry
// overrides); a pool of a MostriKubernetesCluster is an entry of its topology's node-pool list.
// Every change is made on the object in memory, checked, and written once: a refused request
// leaves the object as it was.
#pragma once

#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/error.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "model/machines.h"
#include "model/mkc.h"
#include "ops/options.h"

namespace ops {

// Topology variables of node-pool settings.
inline constexpr char kNodePoolLabelsVariable[] = "nodePoolLabels";
inline constexpr char kNodePoolTaintsVariable[] = "nodePoolTaints";
inline constexpr char kNodePoolVolumesVariable[] = "nodePoolVolumes";
inline constexpr char kWorkerVariable[] = "worker";
inline constexpr char kDravikVariable[] = "dravik";
inline constexpr char kVMClassVariable[] = "vmClass";
inline constexpr char kStorageClassVariable[] = "storageClass";

// Reads shared by the node-pool and scale operations; a failure is wrapped with `what`.
common::Result<model::Cluster> readClusterResource(clusterclient::Client* client,
                                                   const std::string& name, const std::string& ns,
                                                   const std::string& what);
// Fails with "unable to get MKC object %q in namespace %q".
common::Result<model::MostriKubernetesCluster> readZelmarCluster(clusterclient::Client* client,
                                                                 const std::string& name,
                                                                 const std::string& ns);
// The cluster client's answer, a failure wrapped as "unable to determine if cluster is
// clusterclass based".
common::Result<bool> isClusterClassBased(clusterclient::Client* client, const std::string& name,
                                         const std::string& ns);
common::Error singleNodeError();

// --- class-based clusters

// Single-node clusters have no workers to manage; a cluster without machine-deployment topology
// must be repaired first.
common::Status skipMDCreation(const model::Cluster& cluster);

// The topology entry a set adds for a pool that does not exist yet: a copy of the base pool
// when one is named (else an empty entry of one replica), with the requested replicas and OS
// resolver. The capacity check counts the pool from the same entry.
common::Result<kube::Json> NewNodePoolEntry(const model::Cluster& cluster,
                                            const SetMachineDeploymentOptions& options);

// The Cluster with the pool set: an existing entry updated, or a new one appended and filled.
// Nothing is written.
common::Result<model::Cluster> SetNodePoolInTopology(model::Cluster cluster,
                                                     const SetMachineDeploymentOptions& options);
// SetNodePoolInTopology, then one full write of the Cluster (a stale read fails with the API
// server's conflict; its error is returned as it is).
common::Status DoSetMachineDeploymentCC(clusterclient::Client* client, model::Cluster cluster,
                                        const SetMachineDeploymentOptions& options);
common::Status DoDeleteMachineDeploymentCC(clusterclient::Client* client, model::Cluster cluster,
                                           const DeleteMachineDeploymentOptions& options);
// The cluster's MachineDeployments that belong to a topology entry, each renamed to the entry's
// name; with options.Name only that pool ("node pool named %s not found" when absent).
common::Result<std::vector<model::MachineDeployment>> DoGetMachineDeploymentsCC(
    clusterclient::Client* client, const model::Cluster& cluster,
    const GetMachineDeploymentOptions& options);

// --- MostriKubernetesCluster

// Updates the pool of that name (or adds it) and writes the object back.
common::Status SetNodePoolsForZelmarCluster(clusterclient::Client* client,
                                            const SetMachineDeploymentOptions& options);
// The pool's settings from the request: name, and labels, taints, replicas, storage class,
// VM class, release (when it names one), volumes and drain timeout where given.
void setMKCNodePool(model::TopologySettings pool, const NodePool& request);
common::Status DeleteNodePoolForZelmarCluster(clusterclient::Client* client,
                                              const DeleteMachineDeploymentOptions& options,
                                              const clusterclient::Log& log);
// The pool name inside a generated MachineDeployment name: "<cluster>-<pool>-<suffix>" gives
// <pool>; "" when nothing is left between the cluster prefix and the last '-'.
std::string getNodePoolNameFromMDName(const std::string& cluster, const std::string& md_name);
// A MachineDeployment of the legacy kind as the listing shows it: pool name, namespace and the
// status counts and phase only.
model::MachineDeployment ZelmarNodePoolRecord(const std::string& cluster,
                                              const model::MachineDeployment& md);

}  // namespace ops
