/*
 * Builds "delete CLUSTER_NAME", which takes exactly one positional argument. It resolves the
 * namespace against the active context and passes the name, the namespace and the --yes choice to
 * DeleteCluster.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"

namespace commands {
namespace {

struct DeleteOptions {
  std::string namespace_;
  bool yes = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewDeleteCmd() {
  auto opts = std::make_shared<DeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the workload cluster was created. Assumes current context "
           "namespace if not specified.");
  f.Bool(&opts->yes, "yes", "y", false, "Delete workload cluster without asking for confirmation");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    // The copy keeps the stored flag values unchanged when StartCommand fills in the namespace
    // from the context.
    DeleteOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    auto pelmo = createPELMOClient(*context);
    if (!pelmo.ok()) return pelmo.error();
    return (*pelmo)->DeleteCluster({args[0], values.namespace_, values.yes});
  };
  return c;
}

}  // namespace commands
