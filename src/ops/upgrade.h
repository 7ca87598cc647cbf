// Upgrading a workload cluster to another Kubernetes release: a class-based Cluster gets the
// new version in its topology, a MostriKubernetesCluster the new release in the references of
// its control plane and node pools; then the waits until the nodes run it.
#pragma once

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/error.h"
#include "ops/options.h"

namespace ops {

// The topology version by merge patch (retried every 30 s for at most 30 minutes), then the
// control-plane wait and the worker wait. `workload` (may be null) is the workload cluster's
// client whose server version the control-plane wait compares. Steps are logged on `log`.
common::Status DoClassyClusterUpgrade(clusterclient::Client* management,
                                      clusterclient::Client* workload,
                                      const UpgradeClusterOptions& options,
                                      const clusterclient::Log& log);

// The release references by JSON Patch, then the wait for the legacy cluster's version.
common::Status DoZelmarClusterUpgrade(clusterclient::Client* management,
                                      const UpgradeClusterOptions& options,
                                      const clusterclient::Log& log);

// The merge patch that sets spec.topology.version.
std::string TopologyVersionPatch(const std::string& version);

}  // namespace ops
