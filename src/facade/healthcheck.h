// The facade's machine-health-check operations: namespace defaulting, the comma-separated lists
// of the command line, the delete prompt and the success messages around the operations client.
#pragma once

#include <vector>

#include "common/error.h"
#include "facade/options.h"
#include "ops/client.h"
#include "ops/types.h"

namespace facade {

class PELMOClient;

common::Result<std::vector<ops::MachineHealthCheck>> GetMachineHealthCheck(
    PELMOClient& facade, ops::Client& client, const GetMachineHealthCheckOptions& options);
common::Status SetMachineHealthCheck(PELMOClient& facade, ops::Client& client,
                                     const SetMachineHealthCheckOptions& options);
common::Status DeleteMachineHealthCheck(PELMOClient& facade, ops::Client& client,
                                        const DeleteMachineHealthCheckOptions& options);

}  // namespace facade
