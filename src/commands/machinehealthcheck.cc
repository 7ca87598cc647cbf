/*
 * Holds the "machinehealthcheck" parent command, alias "mhc", with its control-plane and node
 * groups. It also holds helpers those groups share: opening a facade after namespace resolution,
 * printing checks as JSON, and keeping only worker-node checks by their selector labels.
 */
#include "commands/machinehealthcheck.h"

#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "model/labels.h"
#include "ops/healthcheck.h"
#include "runtime/output.h"

namespace commands {

std::unique_ptr<cli::Command> NewMachineHealthCheckCmd() {
  auto c = NewCommand("machinehealthcheck", "MachineHealthCheck operations for a cluster",
                      "Get, set, or delete a MachineHealthCheck object for a Kubernetes cluster");
  c->aliases = {"mhc"};
  c->AddCommand(NewControlPlaneMHCCmd());
  c->AddCommand(NewNodeMHCCmd());
  return c;
}

common::Result<std::unique_ptr<facade::PELMOClient>> startMachineHealthCheck(
    std::string* namespace_) {
  auto context = StartCommand(namespace_);
  if (!context.ok()) return context.error();
  return createPELMOClient(*context);
}

void printMachineHealthChecks(std::ostream& out,
                              const std::vector<ops::MachineHealthCheck>& checks) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ops::MachineHealthCheck& check : checks) list.push_back(ops::ToJson(check));
  out << runtime::EncodeJSON(list, 4) << "\n";
}

std::vector<ops::MachineHealthCheck> filterMachineHealthChecks(
    const std::vector<ops::MachineHealthCheck>& checks) {
  std::vector<ops::MachineHealthCheck> kept;
  for (const ops::MachineHealthCheck& check : checks) {
    kube::StringMap labels =
        kube::ToStringMap(kube::FindField(&check.Spec, {"selector", "matchLabels"}));
    auto pool = labels.find(model::kDeploymentNameLabel);
    // The node-pool key counts even with an empty value, while the deployment-name key needs a
    // non-empty one. A selector with neither, such as one holding only a control-plane label, is
    // dropped.
    if (labels.count(model::kNodePoolLabel) > 0 ||
        (pool != labels.end() && !pool->second.empty())) {
      kept.push_back(check);
    }
  }
  return kept;
}

}  // namespace commands
