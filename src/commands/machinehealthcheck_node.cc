/*
 * Builds the "node" group with get, set and delete subcommands for MachineHealthChecks of a
 * cluster's worker nodes. Each handler copies its options, opens the facade through
 * startMachineHealthCheck and forwards the flags. Get sends no label and filters the returned list
 * locally to worker-node checks. Delete sends the node-pool label. Set forwards the user's match
 * labels unchanged, with no default selector.
 */
#include "commands/commands.h"
#include "commands/machinehealthcheck.h"
#include "model/labels.h"

namespace commands {
namespace {

// These are the control-plane fields plus machine_deployment, which only set and delete register
// as a flag.
struct NodeMHCOptions {
  std::string mhc_name;
  std::string machine_deployment;
  std::string namespace_;
  std::string max_unhealthy;
  std::string node_startup_timeout;
  std::string match_labels;
  std::string unhealthy_conditions;
  bool yes = false;
};

constexpr const char* kNodeUnhealthyConditionsHelp =
    "A list of the conditions that determine whether a node is considered unhealthy. Available "
    "condition types: [Ready, MemoryPressure,DiskPressure,PIDPressure, NetworkUnavailable], "
    "Available condition status: [True, False, Unknown]";

std::unique_ptr<cli::Command> NewNodeGet() {
  auto opts = std::make_shared<NodeMHCOptions>();
  auto c =
      NewCommand("get CLUSTER_NAME", "Get a MachineHealthCheck object of the nodes of a cluster",
                 "Get a MachineHealthCheck object of the nodes for the given cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->mhc_name, "mhc-name", "m", "", "Name of the MachineHealthCheck object");
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the MachineHealthCheck object was created.");
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    // The copy keeps the stored flag values unchanged when StartCommand fills in the namespace.
    NodeMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // No label is sent. filterMachineHealthChecks then keeps only selectors with the node-pool key
    // or a non-empty deployment-name value before anything is printed.
    auto checks =
        (*pelmo)->GetMachineHealthCheck({args[0], values.mhc_name, values.namespace_, ""});
    if (!checks.ok()) return checks.error();
    printMachineHealthChecks(cmd.Out(), filterMachineHealthChecks(*checks));
    return common::Ok();
  };
  return c;
}

std::unique_ptr<cli::Command> NewNodeSet() {
  auto opts = std::make_shared<NodeMHCOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Create or update a MachineHealthCheck",
                      "Create or update a MachineHealthCheck for the worker nodes of a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  // The help limits --machine-deployment to Classy Clusters, but the value is forwarded whatever
  // the cluster kind.
  f.String(&opts->machine_deployment, "machine-deployment", "", "",
           "Name of the Machine Deployment (only for Classy Clusters)");
  f.String(&opts->namespace_, "namespace", "n", "", "Namespace of the cluster");
  f.String(&opts->max_unhealthy, "max-unhealthy", "", "",
           "Remediation will not be performed when the number of unhealthy Machines exceeds the "
           "value. Either an absolute number or a percentage of the total Machines.");
  f.String(&opts->node_startup_timeout, "node-startup-timeout", "", "",
           "Any machine being created that takes longer than this duration to join the cluster is "
           "considered to have failed and will be remediated");
  f.String(&opts->match_labels, "match-labels", "", "",
           "Label selector to match machines whose health will be exercised. It should be in "
           "key:value format");
  f.String(&opts->unhealthy_conditions, "unhealthy-conditions", "", "",
           kNodeUnhealthyConditionsHelp);
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    NodeMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // Unlike control-plane set, an empty --match-labels is forwarded as empty. The
    // machine-deployment name fills the slot the control plane leaves blank.
    return (*pelmo)->SetMachineHealthCheck({args[0], values.mhc_name, values.machine_deployment,
                                            values.namespace_, values.match_labels,
                                            values.unhealthy_conditions,
                                            values.node_startup_timeout, values.max_unhealthy});
  };
  return c;
}

std::unique_ptr<cli::Command> NewNodeDelete() {
  auto opts = std::make_shared<NodeMHCOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a MachineHealthCheck object",
                      "Delete a MachineHealthCheck object of the nodes of a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.Bool(&opts->yes, "yes", "y", false,
         "Delete the MachineHealthCheck object without asking for confirmation");
  f.String(&opts->mhc_name, "mhc-name", "m", "",
           "Name of the MachineHealthCheck object (ignored for Classy Clusters)");
  f.String(&opts->machine_deployment, "machine-deployment", "", "",
           "Name of the Machine Deployment (only for Classy Clusters)");
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the MachineHealthCheck object was created. Assumes current "
           "context namespace if not specified.");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    NodeMHCOptions values = *opts;
    auto pelmo = startMachineHealthCheck(&values.namespace_);
    if (!pelmo.ok()) return pelmo.error();
    // The node-pool label goes in the slot where control-plane delete sends its own label. The
    // machine deployment fills the slot left empty there.
    return (*pelmo)->DeleteMachineHealthCheck({args[0], values.namespace_, values.mhc_name,
                                               values.machine_deployment, values.yes,
                                               model::kNodePoolLabel});
  };
  return c;
}

}  // namespace

// Registers get, set and delete under "node"; the machinehealthcheck parent command adds this
// group.
std::unique_ptr<cli::Command> NewNodeMHCCmd() {
  auto c = NewCommand(
      "node", "MachineHealthCheck operations for the nodes of a cluster",
      "Get, set, or delete a MachineHealthCheck object for the nodes of a Kubernetes cluster");
  c->AddCommand(NewNodeGet());
  c->AddCommand(NewNodeSet());
  c->AddCommand(NewNodeDelete());
  return c;
}

}  // namespace commands
