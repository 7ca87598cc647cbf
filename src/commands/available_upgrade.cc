#include "commands/commands.h"

namespace commands {
namespace {

struct AvailableUpgradesOptions {
  std::string namespace_;
};

std::unique_ptr<cli::Command> NewAvailableUpgradesGetCmd() {
  auto opts = std::make_shared<AvailableUpgradesOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get all available upgrades for a cluster",
                      "Get all available upgrades for a cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the workload cluster was created. Assumes current "
                    "context namespace if not specified");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewAvailableUpgradesCmd() {
  auto c = NewCommand("available-upgrades", "Get upgrade information for a cluster",
                      "Get upgrade information for a cluster");
  c->aliases = {"avup"};
  c->AddCommand(NewAvailableUpgradesGetCmd());
  return c;
}

}  // namespace commands
