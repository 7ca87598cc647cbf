/*
 * Builds the "control-plane" group with get, set and delete subcommands for a cluster's
 * control-plane MachineHealthCheck. Each subcommand owns an options object shared with its run
 * handler and copies it at run time. Each opens the facade through startMachineHealthCheck, which
 * resolves the namespace first. Get and delete send the control-plane label, and set builds a
 * selector from that label when no match labels are given.
 */
#include "commands/commands.h"
#include "commands/machinehealthcheck.h"
#include "model/labels.h"

namespace commands {
namespace {

// One struct serves all three subcommands. Each subcommand registers only the flags it uses, so
// the other fields keep their defaults; get, for instance, never sets yes.
struct ControlPlaneMHCOptions {
  std::string mhc_name;
  std::string namespace_;
  std::string max_unhealthy;
  std::string node_startup_timeout;
  std::string match_labels;
  std::string unhealthy_conditions;
  bool yes = false;
};

constexpr const char* kControlPlaneUnhealthyConditionsHelp =
    "A list of the conditions that determine whether a contol-plane node is considered "
    "unhealthy. Available condition types: [Ready, MemoryPressure,DiskPressure,PIDPressure, "
    "NetworkUnavailable], Available condition status: [True, False, Unknown]";

std::unique_ptr<cli::Command> NewControlPlaneGet() {
  auto opts = std::make_shared<ControlPlaneMHCOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get a MachineHealthCheck object",
                      "Get a MachineHealthCheck object of the control plane for the given cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->mhc_name, "mhc-name", "m", "", "Name of the MachineHealthCheck object");
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the MachineHealthCheck object was created.");
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    // Copying keeps the stored flag values unchanged when the namespace is filled in from the
    // context.
    ControlPlaneMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // Results are printed unfiltered, unlike node get, which drops checks without worker-node
    // labels.
    auto checks = (*pelmo)->GetMachineHealthCheck(
        {args[0], values.mhc_name, values.namespace_, model::kControlPlaneLabel});
    if (!checks.ok()) return checks.error();
    printMachineHealthChecks(cmd.Out(), *checks);
    return common::Ok();
  };
  return c;
}

std::unique_ptr<cli::Command> NewControlPlaneSet() {
  auto opts = std::make_shared<ControlPlaneMHCOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Create or update a MachineHealthCheck for a cluster",
                      "Create or update a MachineHealthCheck for the control plane of a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  // The help says --mhc-name is ignored for Classy Clusters, but the value is forwarded
  // regardless.
  f.String(&opts->mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  f.String(&opts->namespace_, "namespace", "n", "", "Namespace of the cluster");
  f.String(&opts->max_unhealthy, "max-unhealthy", "", "",
           "Remediation will not be performed when the number of unhealthy Machines exceeds the "
           "value. It should be either an absolute number or a percentage.");
  f.String(&opts->node_startup_timeout, "node-startup-timeout", "", "",
           "Any machine being created that takes longer than this duration to join the cluster is "
           "considered to have failed and will be remediated");
  f.String(&opts->match_labels, "match-labels", "", "",
           "Label selector to match machines whose health will be exercised");
  f.String(&opts->unhealthy_conditions, "unhealthy-conditions", "", "",
           kControlPlaneUnhealthyConditionsHelp);
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    ControlPlaneMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // Without match labels the control plane's own label selects the check.
    std::string labels = values.match_labels.empty() ? std::string(model::kControlPlaneLabel) + ": "
                                                     : values.match_labels;
    // The default selector is the label key, a colon and a space with no value; a given
    // --match-labels string is used as is. The machine-deployment slot stays empty here. Unhealthy
    // conditions, the startup timeout and max unhealthy pass through as unparsed strings.
    return (*pelmo)->SetMachineHealthCheck({args[0], values.mhc_name, "", values.namespace_, labels,
                                            values.unhealthy_conditions,
                                            values.node_startup_timeout, values.max_unhealthy});
  };
  return c;
}

std::unique_ptr<cli::Command> NewControlPlaneDelete() {
  auto opts = std::make_shared<ControlPlaneMHCOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a MachineHealthCheck object",
                      "Delete a MachineHealthCheck object of the control plane of a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.Bool(&opts->yes, "yes", "y", false,
         "Delete the MachineHealthCheck object without asking for confirmation");
  f.String(&opts->mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the MachineHealthCheck object was created. Assumes current "
           "context namespace if not specified.");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    ControlPlaneMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // Delete has no machine-deployment flag, so that slot is empty, and the control-plane label is
    // sent with the --yes choice.
    return (*pelmo)->DeleteMachineHealthCheck(
        {args[0], values.namespace_, values.mhc_name, "", values.yes, model::kControlPlaneLabel});
  };
  return c;
}

}  // namespace

// Registers get, set and delete under "control-plane"; the machinehealthcheck parent command adds
// this group.
std::unique_ptr<cli::Command> NewControlPlaneMHCCmd() {
  auto c = NewCommand(
      "control-plane", "MachineHealthCheck operations for the control plane a cluster",
      "Get, set, or delete a MachineHealthCheck object for the control plane of a Kubernetes "
      "cluster");
  c->AddCommand(NewControlPlaneGet());
  c->AddCommand(NewControlPlaneSet());
  c->AddCommand(NewControlPlaneDelete());
  return c;
}

}  // namespace commands
