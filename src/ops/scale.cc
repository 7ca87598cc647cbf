// Scaling. The spreading of a worker count over the machine deployments is shared with the
// capacity check, which must foresee the counts a scale will set.
#include "ops/scale.h"

#include "fmt/format.h"

namespace ops {

common::Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t worker_count,
                                                              int64_t machine_deployments) {
  if (machine_deployments <= 0) {
    return common::Error("number of machine deployments must be greater than zero");
  }
  if (worker_count < machine_deployments) {
    return common::Error(fmt::format(
        "new worker count must be greater than or equal to the number of machine deployments. "
        "worker count: {}, machine deployment count: {}",
        worker_count, machine_deployments));
  }
  // worker_count >= machine_deployments > 0, so both fit in 32 bits from here on.
  const auto n = static_cast<int32_t>(machine_deployments);
  const int32_t base = worker_count / n;
  const int32_t remainder = worker_count % n;
  std::vector<int32_t> replicas;
  replicas.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) replicas.push_back(desiredWorkerCount(base, remainder, i));
  return replicas;
}

int32_t desiredWorkerCount(int32_t base, int32_t remainder, int64_t index) {
  return index < remainder ? base + 1 : base;
}

}  // namespace ops
