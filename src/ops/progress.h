// What the progress line of a long wait (runtime/progress_line.h) says about a cluster: its
// name, phase, and ready/desired control-plane and worker machines, from the Cluster's status
// as the wait's own polls read it (no extra requests).
#pragma once

#include <functional>
#include <string>

#include "kube/object.h"
#include "runtime/progress_line.h"

namespace ops {

// "wc-1: Provisioned, control plane 1/1 ready, workers 0/3 ready"; before the Cluster has a
// status, "wc-1: no status yet".
std::string ClusterProgressText(const kube::Object& cluster);

// An observer for clusterclient::Options::clusterObserver that shows every Cluster read on
// `line` (nullptr: none).
std::function<void(const kube::Object&)> ShowClusterProgress(runtime::ProgressLine* line);

}  // namespace ops
