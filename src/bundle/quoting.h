// Quoting of words for the node's shell, and the extension of a bash array in a node script.
#pragma once

#include <string>

namespace bundle {

// For use inside single quotes in a POSIX shell: every ' becomes '"'"'.
std::string escapePathForLinux(const std::string& text);

// For use inside single quotes in PowerShell: backslashes doubled, then single quotes doubled.
std::string escapeWindowsPathForPowerShell(const std::string& text);

// Extends the bash array the script declares as `declare -a <name>=(...)` with the items of
// the comma-separated list, each one double-quoted literal word. A script without that
// declaration is returned unchanged after "Error: Unable to find regex in the input string."
// on standard output.
std::string appendCommands(const std::string& list, const std::string& script,
                           const std::string& array_name);

}  // namespace bundle
