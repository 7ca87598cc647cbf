// What one reconcile of a class-based Cluster gathers and decides, passed between the topology
// step (cluster_topology.cc) and the status step (cluster_status.cc).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "sim/controllers/manager.h"

namespace sim::controllers {

struct ClusterParts {
  model::Cluster cluster;  // with the metadata and spec changes made so far
  bool legacy = false;     // owned by a MostriKubernetesCluster
  std::optional<kube::Object> release;
  std::optional<kube::Object> cls;
  // Reason and message when the topology cannot be reconciled.
  std::pair<std::string, std::string> problem;

  // Filled by EnsureTopology.
  std::optional<kube::Object> infra;
  std::optional<kube::Object> control_plane;
  std::vector<kube::Object> deployments;
  bool upgrade_started = false;
  // Filled by ComputeClusterStatus: every machine runs the topology's version and the counts
  // match (the operation in progress, if any, is over).
  bool settled = false;
};

common::Status EnsureTopology(Manager& m, ClusterParts& parts);
void ComputeClusterStatus(Manager& m, ClusterParts& parts, kube::Object& out);

// The value of a topology variable for one machine-deployment entry (its override first, then
// the cluster-wide variable), or nullptr.
const kube::Json* VariableFor(const model::Cluster& cluster, const kube::Json* entry,
                              const std::string& name);
// The OSImage a release offers for an OS resolver ("os-name=ubuntu", "os-type=windows"); the
// first non-Windows image when the resolver names nothing.
std::string OSImageFor(Manager& m, const std::optional<kube::Object>& release,
                       const std::string& resolver);
// The Kubernetes version a release's nodes report (spec.kubernetes.version), else `version`.
std::string KubeletVersion(const std::optional<kube::Object>& release, const std::string& version);

}  // namespace sim::controllers
