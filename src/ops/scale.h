// Spreading a worker count over a cluster's machine deployments: the first deployments take
// the remainder, one machine each (7 over 3 gives 3, 2, 2).
#pragma once

#include <cstdint>
#include <vector>

#include "common/error.h"

namespace ops {

// The replica count of each of `machine_deployments` deployments, in topology order.
common::Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t worker_count,
                                                              int64_t machine_deployments);
// base + 1 for the first `remainder` indexes, base for the rest.
int32_t desiredWorkerCount(int32_t base, int32_t remainder, int64_t index);

}  // namespace ops
