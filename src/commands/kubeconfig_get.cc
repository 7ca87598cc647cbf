/*
 * Implements "kubeconfig get CLUSTER_NAME". It resolves the namespace, builds the facade and takes
 * one of two paths to assemble a kubeconfig for the workload cluster: the Ambrel path for Tessaly
 * contexts, the plain path otherwise. The result is serialized to JSON and merged without
 * switching context. The merge targets the current kubeconfig path or the export file, and a usage
 * hint follows.
 */
#include "commands/ambrel.h"
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "fmt/format.h"
#include "ops/kubeconfig.h"
#include "runtime/term.h"

namespace commands {
namespace {

using common::Error;
using common::Result;

struct KubeconfigGetOptions {
  std::string namespace_;
  std::string export_file;
};

constexpr const char* kKubeconfigGetExample = R"(
    # Get workload cluster kubeconfig
    quenor cluster kubeconfig get CLUSTER_NAME)";

// The first endpoint host name, or "".
std::string EndpointHost(const std::vector<std::string>& fqdns) {
  return fqdns.empty() ? std::string() : fqdns.front();
}

// Fetches the cluster's Belvo info and then builds the kubeconfig. The audience defaults to the
// cluster name when ClusterAudience is unset, and a missing BelvoInfo becomes a
// default-constructed one.
Result<kube::Config> getBelvoKubeconfig(facade::PELMOClient& pelmo, const std::string& name,
                                        const std::string& ns) {
  Result<ops::ClusterBelvoInfo> info = pelmo.GetClusterBelvoInfo({name, ns});
  if (!info.ok()) return info.error();
  const std::string audience = info->ClusterAudience.value_or(info->ClusterName);
  Result<kube::Config> kubeconfig = ops::GetQuenorBelvoKubeconfig(
      info->ClusterInfo, info->BelvoInfo ? *info->BelvoInfo : ops::BelvoInfo{}, info->ClusterName,
      info->ClusterNamespace, audience, EndpointHost(info->FqdnList));
  if (!kubeconfig.ok()) return Error::Wrap("unable to get kubeconfig", kubeconfig.error());
  return kubeconfig;
}

// The namespace comes from the Ambrel information: an empty ns takes it over, and any other value
// must equal it. So "-n other" on a context bound to "team-a" fails before any cluster lookup.
Result<kube::Config> getBelvoKubeconfigForAmbrel(facade::PELMOClient& pelmo,
                                                 const std::string& name, std::string ns,
                                                 const runtime::config::Context& context) {
  Result<ops::AmbrelInformation> ambrel = getAmbrelInforamtion(context);
  if (!ambrel.ok()) return ambrel.error();
  if (ns.empty()) ns = ambrel->Namespace;
  if (ns != ambrel->Namespace) {
    return Error("the namespace:" + ambrel->Namespace + " in the current context is not same" +
                 " as input namespace: " + ns);
  }
  Result<ops::ClusterBelvoInfoForAmbrel> info = pelmo.GetClusterBelvoInfoAmbrel({name, ns});
  if (!info.ok()) return Error::Wrap("Unable to get cluster info", info.error());
  Result<kube::Config> kubeconfig =
      ops::GetQuenorBelvoKubeconfigForAmbrel(*info, *ambrel, EndpointHost(info->FqdnList));
  if (!kubeconfig.ok()) return Error::Wrap("unable to get kubeconfig", kubeconfig.error());
  return kubeconfig;
}

common::Status getKubeconfig(cli::Command& cmd, const std::string& name,
                             KubeconfigGetOptions opts) {
  Result<runtime::config::Context> context = StartCommand(&opts.namespace_);
  if (!context.ok()) return context.error();
  const runtime::config::ClusterServer server =
      context->ClusterOpts.value_or(runtime::config::ClusterServer{});
  auto pelmo = createPELMOClient(server.Path, server.Context);
  if (!pelmo.ok()) return pelmo.error();
  // The context type chooses the path. Either failure returns before anything is serialized or
  // merged.
  Result<kube::Config> kubeconfig =
      context->ContextType == runtime::config::kContextTypeTessaly
          ? getBelvoKubeconfigForAmbrel(**pelmo, name, opts.namespace_, *context)
          : getBelvoKubeconfig(**pelmo, name, opts.namespace_);
  if (!kubeconfig.ok()) return kubeconfig.error();

  const std::string bytes = kube::ConfigToJson(*kubeconfig).dump();
  if (common::Status st = ops::MergeKubeConfigWithoutSwitchContext(bytes, opts.export_file);
      !st.ok()) {
    return Error::Wrap("unable to merge cluster kubeconfig into the current kubeconfig path",
                       st.error());
  }
  // The hint depends on export_file. When it is empty, the user is told to switch to the
  // kubeconfig's current_context. Otherwise the user is pointed to the --kubeconfig flag with that
  // file.
  runtime::WriteInfoLine(
      cmd.Out(),
      opts.export_file.empty()
          ? fmt::format("You can now access the cluster by running 'kubectl config use-context "
                        "{}'\n",
                        kubeconfig->current_context)
          : fmt::format("You can now access the cluster by specifying '--kubeconfig {}' flag when "
                        "using `kubectl` command \n",
                        opts.export_file));
  return common::Ok();
}

std::unique_ptr<cli::Command> NewKubeconfigGetCmd() {
  auto opts = std::make_shared<KubeconfigGetOptions>();
  auto c = NewCommand("get CLUSTER_NAME",
                      "Get kubeconfig of a cluster configured with an identity provider",
                      "Get kubeconfig of a cluster and merge the context into the default "
                      "kubeconfig file");
  c->example = kKubeconfigGetExample;
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the workload cluster was created. Assumes current "
                    "context namespace if not specified.");
  c->Flags().String(&opts->export_file, "export-file", "", "",
                    "File path to export a standalone kubeconfig for workload cluster");
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    return getKubeconfig(cmd, args[0], *opts);
  };
  return c;
}

}  // namespace

// Places the get subcommand under "kubeconfig", giving the path "kubeconfig get CLUSTER_NAME".
std::unique_ptr<cli::Command> NewKubeconfigCmd() {
  auto c = NewCommand("kubeconfig", "Cluster kubeconfig operations");
  c->AddCommand(NewKubeconfigGetCmd());
  return c;
}

}  // namespace commands
