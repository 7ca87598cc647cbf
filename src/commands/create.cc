/*
 * Builds the "create" cluster command. Flags fill a shared options object. The run handler copies
 * those options, resolves the namespace against the active context, builds the facade and hands
 * everything to CreateCluster.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"

namespace commands {
namespace {

struct CreateOptions {
  std::string file;
  std::string namespace_;
  common::Duration timeout{};
  bool yes = false;
};

}  // namespace

std::unique_ptr<cli::Command> NewCreateCmd() {
  // The options live in a shared_ptr captured by the run lambda, so the values the flags write
  // through these field pointers are still there when the handler runs.
  auto opts = std::make_shared<CreateOptions>();
  auto c = NewCommand("create", "Create a cluster");
  c->args = cli::ArbitraryArgs();
  auto& f = c->Flags();
  MarkRequired(f.String(&opts->file, "file", "f", "",
                        "Configuration file or Cluster objects from which to create a cluster"));
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the cluster should be deployed. Assumes current context namespace "
           "if not specified")
      .hidden = true;
  // Both --namespace and --timeout are hidden from help. The timeout defaults to thirty minutes.
  f.Duration(&opts->timeout, "timeout", "t", std::chrono::minutes(30),
             "Time duration to wait for an operation before timeout. Timeout duration in "
             "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. 2h, 30m, "
             "2h30m10s)")
      .hidden = true;
  f.Bool(&opts->yes, "yes", "y", false, "Create workload cluster without asking for confirmation");
  c->run = [opts](cli::Command&, const cli::Args&) -> common::Status {
    // Working on a copy leaves the parsed flag values untouched when StartCommand rewrites the
    // namespace.
    CreateOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    auto pelmo = createPELMOClient(*context);
    if (!pelmo.ok()) return pelmo.error();
    // No cluster name comes from the command line; only the --file value describes what to create.
    return (*pelmo)->CreateCluster(
        {values.yes, values.file, /*ClusterName=*/"", values.namespace_, values.timeout});
  };
  return c;
}

}  // namespace commands
