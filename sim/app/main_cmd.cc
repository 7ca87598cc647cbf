/*
 * Dispatches the first command-line word to the matching command function, and holds the shared
 * usage text and the failure helper every command returns through.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "sim/app/commands.h"

namespace sim::app {

namespace {

// Shown for help, for no arguments and for unknown commands; commands accept some flags not listed
// here, such as serve's --nodes.
const char* kUsage =
    "quenor-sim: a Kubernetes-compatible API server that simulates a management cluster\n"
    "\n"
    "Usage:\n"
    "  quenor-sim serve --state DIR [--port N] [--address 127.0.0.1] [--pace 1s]\n"
    "                   [--log-requests] [--no-controllers] [--dravik-port N]\n"
    "  quenor-sim seed --state DIR [--clusters N] [--namespace NS] [--demo]\n"
    "  quenor-sim kubeconfig --state DIR --out FILE [--context NAME] [--auth token|cert]\n"
    "                        [--namespace NS] [--cluster NAMESPACE/NAME]\n"
    "  quenor-sim cli-config --state DIR --out FILE [--kubeconfig FILE] [--context NAME]\n"
    "                        [--auth token|cert] [--namespace NS]\n"
    "                        [--tessaly NAMESPACE [--tenant NAME]]\n"
    "  quenor-sim cluster add|remove NAMESPACE NAME --state DIR\n"
    "  quenor-sim cluster list --state DIR\n"
    "  quenor-sim dravik --state DIR\n";

}  // namespace

// Every command returns this on failure, so a failed command exits with status 1.
int Fail(const std::string& message) {
  std::fprintf(stderr, "quenor-sim: %s\n", message.c_str());
  return 1;
}

int RunMain(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  // No arguments is an error, with usage on stderr and status 1; an explicit help word prints
  // usage on stdout with status 0.
  if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    std::fputs(kUsage, words.empty() ? stderr : stdout);
    return words.empty() ? 1 : 0;
  }
  std::string command = words[0];
  // Each command gets only the words after its name.
  std::vector<std::string> rest(words.begin() + 1, words.end());
  if (command == "serve") return RunServe(rest);
  if (command == "kubeconfig") return RunKubeconfig(rest);
  if (command == "cli-config") return RunCliConfig(rest);
  if (command == "cluster") return RunCluster(rest);
  if (command == "seed") return RunSeed(rest);
  if (command == "dravik") return RunDravik(rest);
  std::fprintf(stderr, "quenor-sim: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
  return 1;
}

}  // namespace sim::app
