// The facade's part of the operations that change a cluster's worker capacity (scale, node-pool
// set and delete): checks, the VM-class capacity warning, the operation, the success line.
#pragma once

#include <string>

#include "common/error.h"
#include "facade/options.h"
#include "ops/client.h"
#include "ops/types.h"

namespace facade {

class PELMOClient;

// A capacity warning that must be shown, as it is and a newline, on standard output.
void PrintCapacityWarning(const ops::CapacityWarning& warning);

// Namespace defaulting (through `facade`), the count check, the capacity warning, then the
// scale; logs "Workload cluster '<name>' is being scaled" when it is under way.
common::Status ScaleWorkloadCluster(PELMOClient& facade, ops::Client& client,
                                    const std::string& kubeconfig,
                                    const ScaleClusterOptions& options);
// The capacity warning, then the change.
common::Status SetNodePool(ops::Client& client, const ops::SetMachineDeploymentOptions& options);
common::Status DeleteNodePool(ops::Client& client,
                              const ops::DeleteMachineDeploymentOptions& options);

}  // namespace facade
