// What the controllers do on workload clusters: nodes joining and leaving, and the admin
// kubeconfig secret that reaches a workload cluster's API.
#pragma once

#include <string>

#include "common/error.h"
#include "kube/object.h"
#include "sim/controllers/manager.h"

namespace sim::controllers {

// Makes the machine's node on its cluster's workload cluster; returns the node's name.
common::Result<std::string> JoinNode(Manager& m, const kube::Object& machine,
                                     const kube::Object& infra_machine);
// Removes the machine's node (nothing when the workload cluster or the node is gone).
void RemoveNode(Manager& m, const kube::Object& machine);
// The kubeconfig text for a workload cluster: its URL on this server, the CA, and an admin
// client certificate signed by the CA.
common::Result<std::string> WorkloadKubeconfig(Manager& m, const std::string& ns,
                                               const std::string& name);

}  // namespace sim::controllers
