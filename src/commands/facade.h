// How a command builds its operations facade from the active context.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "facade/pelmoctl.h"
#include "runtime/config_types.h"

namespace commands {

// The facade for the management cluster's kubeconfig file and context, with the plug-in's
// configuration directory and the --log-file value; verbosity 0.
common::Result<std::unique_ptr<facade::PELMOClient>> createPELMOClient(const std::string& kubeconfig,
                                                                       const std::string& context);
// The same for the management cluster of a CLI context.
common::Result<std::unique_ptr<facade::PELMOClient>> createPELMOClient(
    const runtime::config::Context& context);

}  // namespace commands
