/*
 * Builds the operations facade from either an explicit kubeconfig path and context or a CLI
 * context. It adds the plug-in configuration directory and fixed logging settings to the options.
 */
#include "commands/facade.h"

#include "commands/commands.h"
#include "commands/context.h"

namespace commands {

common::Result<std::unique_ptr<facade::PELMOClient>> createPELMOClient(const std::string& kubeconfig,
                                                                       const std::string& context) {
  // If the local directory cannot be found, construction stops before any options are filled.
  auto config_dir = getConfigDir();
  if (!config_dir.ok()) return config_dir.error();
  facade::PelmoctlOptions options;
  options.KubeConfig = kubeconfig;
  options.KubeContext = context;
  options.ConfigDir = *config_dir;
  options.Log.File = LogFileFlag();
  options.Log.Quiet = false;
  options.Log.Verbosity = 0;
  return facade::New(options);
}

common::Result<std::unique_ptr<facade::PELMOClient>> createPELMOClient(
    const runtime::config::Context& context) {
  // A context without cluster options falls back to a default-constructed ClusterServer, whose
  // Path and Context are passed on instead of failing here.
  const runtime::config::ClusterServer server =
      context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  return createPELMOClient(server.Path, server.Context);
}

}  // namespace commands
