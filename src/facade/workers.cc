/*
 * Worker-capacity operations: each one validates its request with the operations client, prints
 * any capacity warning to standard output, then performs the change whatever the warning said.
 * Scaling also builds the client request, defaults its namespace and rejects bad counts before it
 * validates.
 */
#include "facade/workers.h"

#include <iostream>

#include "facade/pelmoctl.h"
#include "runtime/log.h"

namespace facade {

void PrintCapacityWarning(const ops::CapacityWarning& warning) {
  // A warning whose Warn flag is false prints nothing; a shown one is flushed at once, so it
  // appears before the operation runs.
  if (warning.Warn) std::cout << warning.Message << "\n" << std::flush;
}

common::Status ScaleWorkloadCluster(PELMOClient& facade, ops::Client& client,
                                    const std::string& kubeconfig,
                                    const ScaleClusterOptions& options) {
  ops::ScaleClusterOptions request;
  request.Kubeconfig = kubeconfig;
  request.ClusterName = options.ClusterName;
  request.Namespace = options.Namespace;
  request.NodePoolName = options.NodePoolName;
  request.WorkerCount = options.WorkerCount;
  request.ControlPlaneCount = options.ControlPlaneCount;
  if (common::Status st = facade.SetNamespace(&request.Namespace); !st.ok()) return st;
  // A negative count is a mistake, not a request to leave that part alone.
  if ((request.ControlPlaneCount <= 0 && request.WorkerCount <= 0) ||
      request.ControlPlaneCount < 0 || request.WorkerCount < 0) {
    return common::Error(
        "incorrect machine counts provided. Machine count value for control-plane and workers "
        "must be greater than 0");
  }
  common::Result<ops::CapacityWarning> warning = client.ValidateClusterResourcesForScale(request);
  if (!warning.ok()) return warning.error();
  // The warning is only printed; it never stops the scale.
  PrintCapacityWarning(*warning);
  if (common::Status st = client.ScaleCluster(request); !st.ok()) return st;
  runtime::log::Infof("Workload cluster '{}' is being scaled\n", request.ClusterName);
  return common::Ok();
}

// No namespace defaulting or count check happens here; the options go to the client exactly as
// given.
common::Status SetNodePool(ops::Client& client, const ops::SetMachineDeploymentOptions& options) {
  common::Result<ops::CapacityWarning> warning =
      client.ValidateClusterResourcesForNodePool(options);
  if (!warning.ok()) return warning.error();
  PrintCapacityWarning(*warning);
  return client.SetMachineDeployment(options);
}

common::Status DeleteNodePool(ops::Client& client,
                              const ops::DeleteMachineDeploymentOptions& options) {
  common::Result<ops::CapacityWarning> warning =
      client.ValidateClusterResourcesForNodePoolDelete(options);
  if (!warning.ok()) return warning.error();
  PrintCapacityWarning(*warning);
  return client.DeleteMachineDeployment(options);
}

}  // namespace facade
