// The commands of quenor-sim. Each takes the words after its name, prints results on stdout and
// failures on stderr, and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace sim::app {

int RunServe(const std::vector<std::string>& words);
int RunKubeconfig(const std::vector<std::string>& words);
int RunCliConfig(const std::vector<std::string>& words);
int RunCluster(const std::vector<std::string>& words);
int RunSeed(const std::vector<std::string>& words);
// Prints the management server's address and credentials.
int RunDravik(const std::vector<std::string>& words);
int RunMain(int argc, char** argv);

// Prints "quenor-sim: MESSAGE" on stderr; returns the failure exit status.
int Fail(const std::string& message);

// A loopback address to listen on, or an error for anything else ("localhost" is 127.0.0.1).
common::Result<std::string> LoopbackAddress(const std::string& address);

}  // namespace sim::app
