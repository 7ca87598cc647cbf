// The hidden commands every plug-in carries: describe, version, info, lint, generate-docs and
// post-install.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "runtime/plugin.h"

namespace runtime {

std::unique_ptr<cli::Command> NewDescribeCommand(const PluginDescriptor* d);
std::unique_ptr<cli::Command> NewVersionCommand(const PluginDescriptor* d);
std::unique_ptr<cli::Command> NewInfoCommand(PluginDescriptor* d);
std::unique_ptr<cli::Command> NewPostInstallCommand(const PluginDescriptor* d);
std::unique_ptr<cli::Command> NewGenerateDocsCommand(const PluginDescriptor* d);
std::unique_ptr<cli::Command> NewLintCommand();

// The record `info` prints: the descriptor, the runtime version and the processor architecture,
// as one line of compact JSON (without the newline).
std::string PluginInfoJSON(const PluginDescriptor& d);

// Fills, for every command-map entry naming a command of the plug-in, missing aliases and
// description from that command.
void updateCommandLevelMapEntries(PluginDescriptor* d, cli::Command& plugin_root);

}  // namespace runtime
