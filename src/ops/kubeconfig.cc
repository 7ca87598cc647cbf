// A workload cluster's admin credentials and the merging of kubeconfig text into a file.
#include "ops/kubeconfig.h"

#include "clusterclient/types.h"
#include "common/files.h"
#include "fmt/format.h"
#include "kube/kubeconfig.h"
#include "kube/kubeconfig_loader.h"
#include "ops/client.h"
#include "ops/region.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Merges and writes; returns the new kubeconfig's current context.
Result<std::string> MergeInto(std::string_view text, const std::string& path, bool switch_context) {
  Result<kube::Config> incoming = kube::ParseConfig(text);
  if (!incoming.ok()) return Error::Wrap("unable to load kubeconfig", incoming.error());
  const std::string target = path.empty() ? getDefaultKubeConfigFile() : path;
  if (!common::PathExists(target)) {
    if (Status st = kube::WriteConfigBytes(text, target); !st.ok()) return st.error();
    return incoming->current_context;
  }
  Result<kube::Config> existing = kube::LoadConfigFile(target);
  if (!existing.ok()) return Error::Wrap("unable to load kube config", existing.error());
  kube::MergeConfig(*existing, *incoming, switch_context);
  if (Status st = kube::WriteConfigFile(*existing, target); !st.ok()) {
    if (!switch_context) return st.error();
    return Error::WithCause(
        fmt::format("failed to write config to {}: {}", target, st.error().message()), st.error());
  }
  return incoming->current_context;
}

}  // namespace

std::string getDefaultKubeConfigFile() { return kube::DefaultKubeconfigFile(); }

Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig,
                                                    const std::string& path) {
  return MergeInto(kubeconfig, path, /*switch_context=*/true);
}

Status MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig, const std::string& path) {
  Result<std::string> merged = MergeInto(kubeconfig, path, /*switch_context=*/false);
  if (!merged.ok()) return merged.error();
  return common::Ok();
}

Result<WorkloadClusterCredentials> PelmoClient::GetWorkloadClusterCredentials(
    const GetWorkloadClusterCredentialsOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client = openManagementCluster(
      "unable to get cluster client while getting workload cluster credentials");
  if (!client.ok()) return client.error();
  params_.log.V(3).Infof("Retrieving credentials for workload cluster {} \n", options.ClusterName);
  std::string ns = options.Namespace;
  if (Status st = (*client)->SetNamespace(&ns); !st.ok()) return st.error();
  Result<std::string> kubeconfig = (*client)->GetKubeConfigForCluster(
      options.ClusterName, ns, clusterclient::PollOptions{kClientGetInterval, kClientGetTimeout});
  if (!kubeconfig.ok()) {
    return Error::Wrap(
        "unable to get cluster kubeconfig. Make sure the cluster name and namespace is correct",
        kubeconfig.error());
  }
  params_.log.V(3).Infof("Merging credentials into kubeconfig file {} \n",
                         (*client)->GetCurrentKubeconfigFile());
  if (Status st = MergeKubeConfigWithoutSwitchContext(*kubeconfig, options.ExportFile); !st.ok()) {
    return Error::Wrap("unable to merge cluster kubeconfig into the current kubeconfig path",
                       st.error());
  }
  Result<kube::Config> parsed = kube::ParseConfig(*kubeconfig);
  if (!parsed.ok()) return Error::Wrap("unable to get context from kubeconfig", parsed.error());
  return WorkloadClusterCredentials{parsed->current_context, options.ExportFile};
}

}  // namespace ops
