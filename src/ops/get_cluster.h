// Cluster listing: the combined read of four object lists, the counts and the status word of
// each cluster. The management cluster keeps no summary; it is derived on every call.
//
// The combined read keeps, per Cluster, only what the listing needs from it and from its
// control plane, machine deployments and machines (a summary, not the objects), so a listing
// holds at most one object list in memory at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/clock.h"
#include "common/error.h"
#include "model/cluster.h"
#include "model/machines.h"
#include "ops/types.h"

namespace ops {

// What the listing uses of one Cluster and the objects labelled for it.
struct ClusterObjects {
  // The Cluster.
  std::string Name;
  std::string Namespace;
  kube::StringMap Labels;
  std::string Phase;
  std::optional<bool> InfrastructureProvisioned;
  std::optional<bool> ControlPlaneInitialized;
  std::optional<std::string> OperationInfo;          // the operation-info annotation
  std::optional<std::string> OperationLastObserved;  // the last-observed annotation

  // Its KubeadmControlPlane (the last one listed wins).
  struct ControlPlane {
    std::optional<int32_t> Replicas;  // spec.replicas
    std::string Version;              // spec.version
    model::ReplicaStatus Status;
  };
  std::optional<ControlPlane> KCP;

  // Its machine deployments, summed; absent values count 0.
  struct WorkerSums {
    int64_t Desired = 0;   // spec.replicas
    int64_t Ready = 0;     // status.readyReplicas
    int64_t Current = 0;   // status.replicas
    int64_t UpToDate = 0;  // status.upToDateReplicas
  };
  WorkerSums Workers;
  int64_t MachineDeploymentCount = 0;

  // The distinct spec.version values of its machines.
  std::set<std::string> MachineVersions;

  static ClusterObjects FromCluster(const model::Cluster& cluster);
  void SetControlPlane(const model::KubeadmControlPlane& kcp);
  void AddMachineDeployment(const model::MachineDeployment& md);
  void AddMachine(const model::Machine& machine);
};

// Records keyed by (namespace, name): two clusters never share a record, whatever their names.
using ClusterKey = std::pair<std::string, std::string>;
using ClusterObjectsMap = std::map<ClusterKey, ClusterObjects>;

// Lists Clusters, KubeadmControlPlanes, MachineDeployments and Machines of the namespace ("":
// all), in this order, and associates each object with its Cluster through the cluster-name
// label within the object's own namespace. Objects whose Cluster is not listed are logged at
// verbosity 3 and skipped; objects without the label are skipped silently.
common::Result<ClusterObjectsMap> getClusterObjectsMap(clusterclient::Client* client,
                                                       const std::string& ns,
                                                       const clusterclient::Log& log);

// The listing records of the namespace's clusters (see getClusterObjectsMap), ordered by
// namespace, then name.
common::Result<std::vector<ClusterInfo>> GetClusterObjects(clusterclient::Client* client,
                                                           const std::string& ns,
                                                           common::TimePoint now,
                                                           const clusterclient::Log& log);

ClusterInfo MakeClusterInfo(const ClusterObjects& objects, common::TimePoint now);
std::string ControlPlaneCount(const ClusterObjects& objects);
std::string WorkerCount(const ClusterObjects& objects);

// The status word (kStatus* in types.h).
std::string getClusterStatus(const ClusterObjects& objects, common::TimePoint now);
// The operation `operation` ("Create", "Upgrade") was last seen progressing longer ago than
// its timeout. Missing or malformed annotations mean not stalled.
bool isOperationStalled(const ClusterObjects& objects, const std::string& operation,
                        common::TimePoint now);

}  // namespace ops
