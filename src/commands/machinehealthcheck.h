// What the control-plane and node health-check commands share: the start of a handler and the
// JSON the two get commands print.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "facade/pelmoctl.h"
#include "ops/types.h"

namespace commands {

// The facade of the active context, once the namespace rule has been applied to *namespace_.
common::Result<std::unique_ptr<facade::PELMOClient>> startMachineHealthCheck(
    std::string* namespace_);

// The checks as a JSON list of {name, namespace, spec, status}, four spaces a level, and a
// newline.
void printMachineHealthChecks(std::ostream& out,
                              const std::vector<ops::MachineHealthCheck>& checks);

// The checks of worker nodes, in order: a selector with the "node-pool" key (any value), or a
// non-empty "topology.cluster.x-k8s.io/deployment-name" value.
std::vector<ops::MachineHealthCheck> filterMachineHealthChecks(
    const std::vector<ops::MachineHealthCheck>& checks);

}  // namespace commands
