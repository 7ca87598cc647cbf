// Files compiled into quenor-sim for its simulated nodes (the sandbox's first process, its free,
// the Windows endpoint).
#pragma once

#include <string>
#include <vector>

namespace sim::nodes {

struct EmbeddedFile {
  const char* name;
  const char* content;
};

// node_free.sh, node_init.sh and windows_shell.py, in name order.
const std::vector<EmbeddedFile>& NodeFiles();

}  // namespace sim::nodes
