/*
 * Translates the facade's machine-health-check option records into operations-client requests,
 * resolving an empty namespace through the facade's SetNamespace before each client call. Set
 * turns its comma-separated label and condition texts into lists, delete asks for confirmation
 * first unless SkipPrompt, and both log a success line only after the client call succeeds.
 */
#include "facade/healthcheck.h"

#include "common/text.h"
#include "facade/pelmoctl.h"
#include "facade/prompt.h"
#include "fmt/format.h"
#include "runtime/log.h"

namespace facade {
namespace {

// A comma-separated flag value; empty gives no entries.
std::vector<std::string> splitList(const std::string& text) {
  // An empty flag yields an empty list here rather than whatever Split would make of empty text.
  if (text.empty()) return {};
  return common::Split(text, ",");
}

}  // namespace

common::Result<std::vector<ops::MachineHealthCheck>> GetMachineHealthCheck(
    PELMOClient& facade, ops::Client& client, const GetMachineHealthCheckOptions& options) {
  ops::MachineHealthCheckOptions opts;
  opts.ClusterName = options.ClusterName;
  opts.MachineHealthCheckName = options.MachineHealthCheckName;
  opts.Namespace = options.Namespace;
  opts.MatchLabel = options.MatchLabel;
  // Defaulting edits the copied request, so the caller's options keep their empty namespace; a
  // failure becomes this result's error.
  if (common::Status st = facade.SetNamespace(&opts.Namespace); !st.ok()) return st.error();
  return client.GetMachineHealthChecks(opts);
}

common::Status SetMachineHealthCheck(PELMOClient& facade, ops::Client& client,
                                     const SetMachineHealthCheckOptions& options) {
  ops::SetMachineHealthCheckOptions opts;
  opts.ClusterName = options.ClusterName;
  opts.Namespace = options.Namespace;
  opts.MachineHealthCheckName = options.MachineHealthCheckName;
  opts.MachineDeploymentName = options.MachineDeploymentName;
  opts.MatchLables = splitList(options.MatchLabels);
  opts.UnhealthyConditions = splitList(options.UnhealthyConditions);
  opts.NodeStartupTimeout = options.NodeStartupTimeout;
  opts.MaxUnhealthy = options.MaxUnhealthy;
  // The namespace is resolved before the client is called, so a lookup failure stops the operation
  // before anything is changed.
  if (common::Status st = facade.SetNamespace(&opts.Namespace); !st.ok()) return st;
  if (common::Status st = client.SetMachineHealthCheck(opts); !st.ok()) return st;
  runtime::log::Info("The MachineHealthCheck was set successfully");
  return common::Ok();
}

common::Status DeleteMachineHealthCheck(PELMOClient& facade, ops::Client& client,
                                        const DeleteMachineHealthCheckOptions& options) {
  // The question comes before any other work, so a refusal returns its error without a namespace
  // lookup or a client call.
  if (!options.SkipPrompt) {
    common::Status st = askForConfirmation(fmt::format(
        "Deleting MachineHealthCheck for cluster {}. Are you sure?", options.ClusterName));
    if (!st.ok()) return st;
  }
  ops::MachineHealthCheckOptions opts;
  opts.ClusterName = options.ClusterName;
  opts.MachineHealthCheckName = options.MachinehealthCheckName;
  opts.MachineDeploymentName = options.MachineDeploymentName;
  opts.Namespace = options.Namespace;
  opts.MatchLabel = options.MatchLabel;
  if (common::Status st = facade.SetNamespace(&opts.Namespace); !st.ok()) return st;
  if (common::Status st = client.DeleteMachineHealthCheck(opts); !st.ok()) return st;
  runtime::log::Info("The MachineHealthCheck was deleted successfully");
  return common::Ok();
}

}  // namespace facade
