// Entry point of the `cluster` plug-in: builds the plug-in from its descriptor, adds the cluster
// commands and runs the one the arguments name. Exit status 0 on success (help included), 1 on
// any failure, a failed write to standard output or standard error included.
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/buildinfo.h"
#include "common/text.h"
#include "runtime/log.h"
#include "runtime/plugin.h"
#include "runtime/std_streams.h"
#include "runtime/term.h"

namespace {

runtime::PluginDescriptor Descriptor() {
  runtime::PluginDescriptor d;
  d.Name = "cluster";
  d.Description = "Kubernetes cluster operations";
  d.Group = "Run";
  d.Aliases = {"cl", "clusters"};
  d.Version = buildinfo::Version;
  d.BuildSHA = buildinfo::SHA;
  d.DefaultFeatureFlags = {{"features.cluster.allow-legacy-cluster", false},
                           {"features.management-cluster.package-based-cc", true}};
  return d;
}

int Run(int argc, char** argv) {
  runtime::pluginlog::Initialize();
  runtime::InitTerminal();
  auto plugin = runtime::NewPlugin(Descriptor());
  if (!plugin.ok()) {
    std::cout << runtime::WithCrossMark(plugin.error().message()) << "\n";
    return 1;
  }
  cli::Command& root = (*plugin)->Root();
  root.PersistentFlags().String(&commands::LogFileFlag(), "log-file", "", "", "Log file path");
  root.silence_usage = true;
  (*plugin)->AddCommands(commands::NewClusterCommands());
  std::vector<std::string> args(argv + 1, argv + argc);
  return (*plugin)->Execute(args).ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  runtime::InitStandardStreams();
  // Anything the program could not allocate (a server's answer it should never have taken in,
  // say) ends the command with an error like any other failure, not with an abort.
  int status = 1;
  try {
    status = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::cerr << "Error: out of memory\n";
  } catch (const std::exception& e) {
    // A library's exception that no layer turned into an error (text that is not UTF-8 met
    // by the JSON encoder, say): still an error message and status 1, never an abort.
    std::cerr << "Error: " << common::EscapeControls(e.what()) << "\n";
  }
  return runtime::FinishStandardStreams(status);
}
