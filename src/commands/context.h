// What every cluster command does first: find the active CLI context and reconcile the
// requested namespace with a Tessaly namespace context.
#pragma once

#include <string>

#include "common/error.h"
#include "runtime/config_types.h"

namespace commands {

// For a "tessaly" context: a requested namespace other than "" and "default" must equal the
// context's namespace; "" and "default" become the context's namespace unless all_namespaces.
// Other contexts pass the namespace on unchanged.
common::Status validateAndSetNamespace(const runtime::config::Context& context,
                                       std::string* namespace_, bool all_namespaces);

// The plug-in's configuration directory: the CLI's local directory joined with "pelmo".
common::Result<std::string> getConfigDir();

// The active context, with the namespace rule applied to *namespace_.
common::Result<runtime::config::Context> StartCommand(std::string* namespace_,
                                                      bool all_namespaces = false);

}  // namespace commands
