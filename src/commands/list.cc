#include "commands/commands.h"
#include "commands/context.h"

namespace commands {
namespace {

struct ListOptions {
  std::string namespace_;
  bool all_namespaces = false;
  std::string output;
};

}  // namespace

std::unique_ptr<cli::Command> NewListCmd() {
  auto opts = std::make_shared<ListOptions>();
  auto c = NewCommand("list", "List clusters");
  c->args = cli::ArbitraryArgs();
  auto& f = c->Flags();
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace from which to list workload clusters. Assumes current context namespace "
           "if not specified.");
  f.Bool(&opts->all_namespaces, "all-namespaces", "A", false,
         "If present, list the cluster(s) across all namespaces. Namespace in current context is "
         "ignored even if specified with --namespace.");
  f.String(&opts->output, "output", "o", "", "Output format (yaml|json|table)");
  c->run = [opts](cli::Command& cmd, const cli::Args&) -> common::Status {
    auto context = StartCommand(&opts->namespace_, opts->all_namespaces);
    if (!context.ok()) return context.error();
    return NotAvailable(cmd);
  };
  return c;
}

}  // namespace commands
