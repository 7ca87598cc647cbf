// VM-class capacity: how many CPUs and how much memory a cluster's worker machines add up to,
// counted per VirtualMachineClass, and the warning when that is below what clusters attached
// to the automation service need (4 vCPUs, 8 GiB). Control-plane machines and Windows node
// pools do not count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "common/error.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "model/vmclass.h"
#include "ops/types.h"

namespace ops {

inline constexpr int64_t kMinimumCPUs = 4;
inline constexpr int64_t kMinimumMemoryBytes = int64_t{8} << 30;  // 8 GiB
inline constexpr int64_t kMinimumMemoryGB = 8;

// The class named by a "vmClass" variable value: "" for an absent variable (nullptr); an error
// for a value that is not a JSON string or is the empty string.
common::Result<std::string> decodeVMClass(const kube::Json* variable);

// The first variable of the list with exactly that name, or nullptr.
const kube::Json* getClusterVariableByName(const std::string& name, const kube::Json& variables);

// Worker machines per class over the topology's machine deployments (Windows pools skipped,
// absent replicas counting 1, a deployment's own "vmClass" override before the cluster's).
common::Result<VMClassCounts> ExtractWorkerVMClassReplicas(const model::Cluster* cluster);

// What the capacity check knows about the named pool; a missing pool gives the cluster-level
// class and Exists false.
common::Result<NodePoolVMClass> GetVMClassForNodePool(const model::Cluster* cluster,
                                                      const std::string& pool);

// The class of a machine deployment: its own "vmClass" override, else `cluster_class` (the
// cluster-level class, "" when there is none).
common::Result<std::string> MachineDeploymentVMClass(const model::MachineDeploymentTopologyView& md,
                                                     const std::string& cluster_class);

struct VMClassTotals {
  int64_t CPUs = 0;
  int64_t MemoryBytes = 0;
};
// Sums count x size over the classes with a count above 0; a class that is not among `classes`
// fails. Totals saturate instead of overflowing.
common::Result<VMClassTotals> ComputeTotalVMClassResources(
    const std::vector<model::VirtualMachineClass>& classes, const VMClassCounts& counts);

// The warning for totals below the minimum, or no warning.
CapacityWarning ValidateTotalVMClassResources(int64_t cpus, int64_t memory_bytes);
std::string quenormWarning(const std::string& detail);

// Reads the classes of the Cluster's namespace, counts the workers, applies the changes in
// `deltas` (none: the cluster as it is) and checks the totals.
common::Result<CapacityWarning> ValidateClusterResourcesWithClient(
    clusterclient::Client* client, const model::Cluster& cluster,
    const std::optional<VMClassCounts>& deltas);

}  // namespace ops
