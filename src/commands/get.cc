/*
 * Implements "get CLUSTER_NAME". After the namespace is resolved, getCluster asks the facade to
 * describe the cluster and prints a one-row summary table. When the description carries an object
 * tree, it also renders that tree below a "Details" heading. The display flags pass straight into
 * the describe request. Tables and the tree go to the command's output stream, while the heading
 * and the warning go to the log.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "common/clock.h"
#include "fmt/format.h"
#include "runtime/log.h"
#include "runtime/output.h"
#include "runtime/term.h"
#include "tree/render.h"

namespace commands {
namespace {

struct GetOptions {
  std::string namespace_;
  std::string show_all_conditions;
  bool show_details = false;
  bool show_group_members = false;
  bool show_v1beta1 = false;
};

// Render runs even when Name is empty, so an unnamed result prints a table with only the header
// row.
void printSummary(std::ostream& out, const ops::ClusterInfo& info) {
  auto table = runtime::NewOutputWriterWithOptions(out, "table", {runtime::WithAutoStringify()},
                                                   {"NAME", "NAMESPACE", "STATUS", "CONTROLPLANE",
                                                    "WORKERS", "KUBERNETES", "KUBERNETESRELEASE"});
  if (!info.Name.empty()) {
    table->AddRow({info.Name, info.Namespace, info.Status, info.ControlPlaneCount, info.WorkerCount,
                   info.K8sVersion, info.KR});
  }
  table->Render();
}

common::Status getCluster(cli::Command& cmd, const GetOptions& opts,
                          const runtime::config::Context& context, const std::string& name) {
  // This is the same fallback as createPELMOClient(context): with no cluster options, a default
  // ClusterServer supplies the path and context.
  const runtime::config::ClusterServer cluster =
      context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  auto pelmo = createPELMOClient(cluster.Path, cluster.Context);
  if (!pelmo.ok()) return pelmo.error();
  auto result =
      (*pelmo)->DescribeCluster({name, opts.namespace_, opts.show_all_conditions, opts.show_details,
                                 opts.show_group_members, opts.show_v1beta1});
  if (!result.ok()) return result.error();
  // A name the namespace does not list is an error, not an empty table.
  if (!result->Found) {
    return common::Error(
        fmt::format("cluster {} not found in namespace {}", name, result->Namespace),
        common::ErrorKind::kNotFound);
  }
  printSummary(cmd.Out(), result->ClusterInfo);
  // A missing object tree or an unnamed cluster object is not an error. The summary already
  // printed stands, a verbosity-1 log line says details are unavailable, and the command succeeds.
  if (result->Objs == nullptr || result->Cluster.Name().empty()) {
    runtime::log::V(1).Info(
        "\n\n  Warning! Unable to get cluster ObjectTree/cluster objects, so detailed(tree) view "
        "of cluster resources is not available!!\n\n");
    return common::Ok();
  }
  cmd.Out().flush();  // the summary stays above the note when both streams share a file
  runtime::log::Info("\n\nDetails:\n\n");
  // The renderer gets the text palette and the current system time, so the tree output depends on
  // when the command runs.
  cmd.Out() << tree::RenderObjectTree(*result->Objs, runtime::TextPalette(),
                                      common::SystemClock().Now());
  return common::Ok();
}

}  // namespace

std::unique_ptr<cli::Command> NewGetCmd() {
  auto opts = std::make_shared<GetOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get details from a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace from which to get workload clusters. Assumes current context namespace "
           "if not specified.");
  // This value is forwarded as raw text in the describe request; the command does not parse it.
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
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    // Copying keeps the stored flag values unchanged when StartCommand writes the context
    // namespace.
    GetOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    return getCluster(cmd, values, *context, args[0]);
  };
  return c;
}

}  // namespace commands
