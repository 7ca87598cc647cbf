// How a wait tells a slow operation from a stalled one: two consecutive snapshots of a cluster
// are compared, and a detected change is recorded on the Cluster as the time it was last seen.
// A current snapshot with a retrieval error never counts as a change, and neither does the
// first poll of a wait (its previous snapshot is empty).
#pragma once

#include <string>

#include "clusterclient/types.h"
#include "common/clock.h"

namespace clusterclient {

// The last-transition time of the Cluster's "Available" condition moved.
bool ClusterStateChanged(const ClusterStatusInfo& previous, const ClusterStatusInfo& current);
// The same for "ControlPlaneAvailable".
bool ControlPlaneStateChanged(const ClusterStatusInfo& previous, const ClusterStatusInfo& current);
// A machine deployment present in both snapshots changed its replica counts, the number of
// worker machines changed, or a worker machine appeared under a new name or phase.
bool MachineDeploymentStateChanged(const ClusterStatusInfo& previous,
                                   const ClusterStatusInfo& current);

// The merge patch that records progress on a Cluster: the last-observed annotation set to `t`.
std::string LastObservedPatch(common::TimePoint t);

}  // namespace clusterclient
