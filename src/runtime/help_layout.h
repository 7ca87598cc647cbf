// The help layout every command of the plug-in prints: sections in the family's order, titles
// in bold, paths prefixed with "quenor", and the host's command mapping applied.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/command.h"
#include "common/error.h"
#include "runtime/plugin.h"

namespace runtime {

// The usage text of a command (what follows its description in help output).
std::string printHelp(cli::Command& c, const std::optional<InvocationContext>& ctx);

std::string useLineEx(cli::Command& c, const std::optional<InvocationContext>& ctx);
std::string commandPathEx(cli::Command& c, const std::optional<InvocationContext>& ctx);
std::string aliasesWithMappedName(cli::Command& c, const std::optional<InvocationContext>& ctx);

// (found, parent) for a path of words below c; see the walk rules in help_layout.cc.
std::pair<cli::Command*, cli::Command*> findSubCommandByHierarchy(
    cli::Command* c, const std::vector<std::string>& words);
// The names from the mapped command down to c (empty when c is the mapped command).
common::Result<std::vector<std::string>> hierarchyFromMappedCommandPath(const std::string& path,
                                                                        cli::Command* c);

// Installs printHelp as the usage text of the tree under root.
void InstallHelpLayout(cli::Command& root);

}  // namespace runtime
