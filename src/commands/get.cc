#include "commands/commands.h"

namespace commands {
namespace {

struct GetOptions {
  std::string namespace_;
  std::string show_all_conditions;
  bool show_details = false;
  bool show_group_members = false;
  bool show_v1beta1 = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewGetCmd() {
  auto opts = std::make_shared<GetOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get details from a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace from which to get workload clusters. Assumes current context namespace "
           "if not specified.");
  f.String(&opts->show_all_conditions, "show-all-conditions", "", "",
           "List of comma separated kind or kind/name for which we should show all the object's "
           "conditions (all to show conditions for all the objects)");
  f.Bool(&opts->show_details, "show-details", "", false,
         "Show details of MachineInfrastructure and BootstrapConfig when ready condition is true "
         "or it has the Status, Severity and Reason of the machine's object");
  f.Bool(&opts->show_group_members, "show-group-members", "", false,
         "Expand machine groups whose ready condition has the same Status, Severity and Reason");
  f.Bool(&opts->show_v1beta1, "show-v1beta1", "", false,
         "Instruct tree to use V1Beta1 conditions. Only works with --show-all-conditions.");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

}  // namespace commands
