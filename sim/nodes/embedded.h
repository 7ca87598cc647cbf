// Files compiled into quenor-sim for its simulated nodes (the sandbox's first process, its free).
#pragma once

#include <string>
#include <vector>

namespace sim::nodes {

struct EmbeddedFile {
  const char* name;
  const char* content;
};

// node_init.sh and node_free.sh, in name order.
const std::vector<EmbeddedFile>& NodeFiles();

}  // namespace sim::nodes
