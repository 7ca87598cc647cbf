// Checks a YAML text before it is loaded, for the inputs the YAML library cannot survive:
// a token that cannot start a document (a "," at the top level) makes it load empty documents
// for ever; an alias inside the node it names makes a value that contains itself; and aliases
// of aliases can multiply a short text into billions of nodes.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.h"

namespace common {

// Nodes that aliases may add to a stream (each alias counts as the nodes it repeats).
inline constexpr uint64_t kMaxAliasExpansion = 1000000;

// Ok for text the loader handles, including text it rejects with a parse error of its own.
// Errors: "yaml: line N: did not find expected node content", "yaml: line N: anchor value
// contains itself", "yaml: document contains excessive aliasing".
Status CheckYamlLoadable(std::string_view text);

}  // namespace common
