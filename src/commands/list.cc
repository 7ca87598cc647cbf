/*
 * Implements "list". Namespace resolution leaves the namespace alone when --all-namespaces is set.
 * The command then fetches clusters through the facade and prints them either as a JSON or YAML
 * array of records or through the table writer in the chosen format.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "runtime/objectwriter.h"
#include "runtime/output.h"

namespace commands {
namespace {

struct ListOptions {
  std::string namespace_;
  bool all_namespaces = false;
  std::string output;
};

common::Status listClusters(cli::Command& cmd, const ListOptions& opts,
                            const runtime::config::Context& context) {
  const runtime::config::ClusterServer cluster = context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  auto pelmo = createPELMOClient(cluster.Path, cluster.Context);
  if (!pelmo.ok()) return pelmo.error();
  // The first request field is left empty; the namespace and the all-namespaces flag decide the
  // scope.
  auto clusters = (*pelmo)->GetClusters({"", opts.namespace_, opts.all_namespaces});
  if (!clusters.ok()) return clusters.error();

  // Only "json" and "yaml" take the structured path. Anything else, including the empty default,
  // goes to the table writer with that format string.
  if (opts.output == "json" || opts.output == "yaml") {
    // Starting from an explicit array means an empty result still renders as an empty list.
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (const ops::ClusterInfo& info : *clusters) records.push_back(ops::ToJson(info));
    runtime::NewObjectWriter(cmd.Out(), opts.output, records)->Render();
    return common::Ok();
  }
  auto table = runtime::NewOutputWriterWithOptions(
      cmd.Out(), opts.output, {runtime::WithAutoStringify()},
      {"NAME", "NAMESPACE", "STATUS", "CONTROLPLANE", "WORKERS", "KUBERNETES", "KUBERNETESRELEASE"});
  for (const ops::ClusterInfo& info : *clusters) {
    table->AddRow({info.Name, info.Namespace, info.Status, info.ControlPlaneCount, info.WorkerCount,
                   info.K8sVersion, info.KR});
  }
  table->Render();
  return common::Ok();
}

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
    ListOptions values = *opts;
    // all_namespaces is passed on so that a Tessaly context does not replace an empty namespace
    // with its own.
    auto context = StartCommand(&values.namespace_, values.all_namespaces);
    if (!context.ok()) return context.error();
    return listClusters(cmd, values, *context);
  };
  return c;
}

}  // namespace commands
