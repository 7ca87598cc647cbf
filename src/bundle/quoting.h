// Quoting of words for the node's shell, and the extension of a bash array in a node script.
#pragma once

#include <string>
#include <vector>

namespace bundle {

// For use inside single quotes in a POSIX shell: every ' becomes '"'"'.
std::string escapePathForLinux(const std::string& text);

// For use inside single quotes in PowerShell: backslashes doubled, then single quotes doubled.
std::string escapeWindowsPathForPowerShell(const std::string& text);

// The command line a Linux node's shell runs: the program (after "cd '<dir>' && " when a
// working directory is given), then every argument single-quoted. The directory is quoted too,
// so that neither it nor an argument can change what runs.
std::string LinuxCommandLine(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir);

// The command line of a Windows node: the program, then every argument escaped for PowerShell
// and single-quoted.
std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// Extends the bash array the script declares as `declare -a <name>=(...)` with the items of
// the comma-separated list, each one double-quoted literal word. A script without that
// declaration is returned unchanged after "Error: Unable to find regex in the input string."
// on standard output.
std::string appendCommands(const std::string& list, const std::string& script,
                           const std::string& array_name);

}  // namespace bundle
