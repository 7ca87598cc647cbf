// Files compiled into quenor-sim for its simulated nodes (the sandbox's first process, its free,
// the guest agent's file side, the Windows endpoint).
#pragma once

#include <string>
#include <vector>

namespace sim::nodes {

struct EmbeddedFile {
  const char* name;
  const char* content;
};

// guest_agent.sh, node_free.sh, node_init.sh and windows_shell.py, in name order.
const std::vector<EmbeddedFile>& NodeFiles();

}  // namespace sim::nodes
