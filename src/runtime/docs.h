// Documentation pages of the plug-in as the host CLI shows it: the plug-in tree placed under a
// "quenor" root, with the command map applied, written as one Markdown page per command.
#pragma once

#include <memory>

#include "cli/command.h"
#include "runtime/plugin.h"

namespace runtime {

// A copy of the command and every command below it (flags bound to the same variables).
std::unique_ptr<cli::Command> deepCopy(const cli::Command& c);

// Places a copy of the plug-in tree under doc_root and applies the descriptor's command map.
void rebuildQuenorCommandTree(cli::Command& doc_root, const cli::Command& plugin_root,
                              const PluginDescriptor& d);

// Adds `copy` (and empty intermediate commands) at the entry's destination path below doc_root.
void mapCommand(cli::Command& doc_root, std::unique_ptr<cli::Command> copy,
                const CommandMapEntry* entry);

}  // namespace runtime
