// The two context helpers every cluster command starts from.
#pragma once

#include <map>
#include <string>

#include "common/error.h"
#include "runtime/config_types.h"

namespace runtime::contexthelpers {

// The active context of the configuration store (read without the lock): "no current context
// set" when there is none. When both context types have one, the "tessaly" context wins: the
// types are walked in the store's order ("kubernetes", then "tessaly") and the last one found is
// kept, so a namespace context chosen on top of a management cluster is the one used.
common::Result<config::Context> GetActiveContext();
// The same choice over an already read map.
common::Result<config::Context> ChooseActiveContext(
    const std::map<config::ContextType, config::Context>& active);

// The "namespaceName" metadata of a Tessaly namespace context in its default text form; without
// it (or with a null value) "it is on a non-ns context,  please switch to a quenora namespace
// context".
common::Result<std::string> GetAmbrelNamespaceFromContext(const config::Context& context);

}  // namespace runtime::contexthelpers
