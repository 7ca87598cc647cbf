// Scaling a cluster's control plane and workers. A class-based cluster gets new replica counts
// in its topology (a worker count without a pool name spread over every machine deployment,
// the first deployments taking the remainder: 7 over 3 gives 3, 2, 2) and is written back once;
// a MostriKubernetesCluster gets its control plane patched and one named pool updated.
#pragma once

#include <cstdint>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/error.h"
#include "model/cluster.h"
#include "ops/options.h"

namespace ops {

// Where the management cluster keeps itself: scaling it by name works in this namespace.
inline constexpr char kManagementClusterNamespace[] = "pelmo-system";

// The replica count of each of `machine_deployments` deployments, in topology order.
common::Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t worker_count,
                                                              int64_t machine_deployments);
// base + 1 for the first `remainder` indexes, base for the rest.
int32_t desiredWorkerCount(int32_t base, int32_t remainder, int64_t index);

// Tells the cluster kinds apart and scales the one found.
common::Status DoScaleCluster(clusterclient::Client* client, const ScaleClusterOptions& options,
                              const clusterclient::Log& log);
// The Cluster with the requested counts in its topology; nothing is written.
common::Result<model::Cluster> ScaleTopology(model::Cluster cluster,
                                             const ScaleClusterOptions& options);
// ScaleTopology, then one full write of the Cluster.
common::Status DoScaleCCCluster(clusterclient::Client* client, model::Cluster cluster,
                                const ScaleClusterOptions& options);
// The control plane and the named pool of a MostriKubernetesCluster. Every refusal (a worker
// count without a pool name, a pool the cluster lacks) comes before the first write; write
// failures of both parts are reported together.
common::Status ScaleZelmarCluster(const ScaleClusterOptions& options, clusterclient::Client* client,
                                  const clusterclient::Log& log);

}  // namespace ops
