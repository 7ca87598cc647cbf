#include "commands/commands.h"

namespace commands {

std::unique_ptr<cli::Command> NewMachineHealthCheckCmd() {
  auto c = NewCommand("machinehealthcheck", "MachineHealthCheck operations for a cluster",
                      "Get, set, or delete a MachineHealthCheck object for a Kubernetes cluster");
  c->aliases = {"mhc"};
  c->AddCommand(NewControlPlaneMHCCmd());
  c->AddCommand(NewNodeMHCCmd());
  return c;
}

}  // namespace commands
