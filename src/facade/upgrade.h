// The facade's upgrade flow, in this order: audit log, timeout floor (restored to 30 seconds on
// every way out), capacity warning and its question, the confirmation, namespace defaulting,
// the operations client's UpgradeCluster, the success line.
#pragma once

#include "common/error.h"
#include "facade/options.h"
#include "facade/pelmoctl.h"

namespace facade {

// `facade` defaults the namespace; `parts` holds its operations client and streams.
common::Status UpgradeCluster(const Parts& parts, PELMOClient& facade,
                              const UpgradeClusterOptions& options);

}  // namespace facade
