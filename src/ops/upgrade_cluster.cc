// Upgrading a cluster of either kind and waiting for its nodes.
#include "clusterclient/cluster_client.h"
#include "fmt/format.h"
#include "ops/client.h"
#include "ops/progress.h"
#include "ops/upgrade.h"

namespace ops {
namespace {

using common::Error;
using common::Status;

// These poll settings apply only to the topology patch; the waits run with the timing the client
// was built with (params_.timeout).
constexpr common::Duration kVersionPatchInterval = std::chrono::seconds(30);
constexpr common::Duration kVersionPatchTimeout = std::chrono::minutes(30);

}  // namespace

// Example: the version v1.30.1 gives {"spec":{"topology":{"version":"v1.30.1"}}}.
std::string TopologyVersionPatch(const std::string& version) {
  // Encoded, not pasted: the version is outside text and must stay one JSON string.
  return kube::Json{{"spec", {{"topology", {{"version", version}}}}}}.dump();
}

Status DoClassyClusterUpgrade(clusterclient::Client* management, clusterclient::Client* workload,
                              const UpgradeClusterOptions& options, const clusterclient::Log& log) {
  const std::string& name = options.ClusterName;
  const std::string& ns = options.Namespace;
  log.Info().Infof("Upgrading kubernetes cluster to `{}` version, mkr version: `{}`",
                   options.KubernetesVersion, options.KrVersion);
  // The topology takes the release version (KrVersion), while both waits below compare the nodes
  // against KubernetesVersion.
  Status patched = management->PatchClusterObjectWithPollOptions(
      name, ns, TopologyVersionPatch(options.KrVersion),
      clusterclient::PollOptions{kVersionPatchInterval, kVersionPatchTimeout});
  if (!patched.ok())
    return Error::Wrap("unable to patch kubernetes version to cluster", patched.error());

  // The control plane is waited for first; if that wait fails, the call returns without waiting
  // for the workers.
  log.Info().Info("Waiting for kubernetes version to be updated for control plane nodes...");
  Status cp =
      management->WaitK8sVersionUpdateForCPNodes(name, ns, options.KubernetesVersion, workload);
  if (!cp.ok()) {
    return Error::Wrap("error waiting for kubernetes version update for kubeadm control plane",
                       cp.error());
  }
  log.Info().Info("Waiting for kubernetes version to be updated for worker nodes...");
  Status workers =
      management->WaitK8sVersionUpdateForWorkerNodes(name, ns, options.KubernetesVersion, workload);
  if (!workers.ok()) {
    return Error::Wrap("error waiting for kubernetes version update for worker nodes",
                       workers.error());
  }
  return common::Ok();
}

Status DoZelmarClusterUpgrade(clusterclient::Client* management,
                              const UpgradeClusterOptions& options, const clusterclient::Log& log) {
  const std::string& name = options.ClusterName;
  const std::string& ns = options.Namespace;
  log.Info().Infof("Patching MostriKubernetesCluster object with the kubernetes version {}...",
                   options.KubernetesVersion);
  // If the patch fails, the call returns at once and no wait is started.
  Status patched = management->PatchK8SVersionToZelmarCluster(name, ns, options.KubernetesVersion);
  if (!patched.ok()) {
    return Error::Wrap("failed to update the Kubernetes version for MostriKubernetesCluster object",
                       patched.error());
  }
  log.Info().Info(
      "Waiting for the MostriKubernetesCluster kubernetes version update and it may take a "
      "while...");
  Status waited =
      management->WaitForZelmarClusterK8sVersionUpdate(name, ns, options.KubernetesVersion);
  if (!waited.ok()) {
    return Error::Wrap("failed waiting on updating kubernetes version for MostriKubernetesCluster",
                       waited.error());
  }
  return common::Ok();
}

Status PelmoClient::UpgradeCluster(const UpgradeClusterOptions& options) {
  common::Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current supervisor cluster context", region.error());
  }
  UpgradeClusterOptions opts = options;
  // Whatever kubeconfig the caller gave, the file of the current region context is used.
  opts.Kubeconfig = region->SourceFilePath;

  params_.log.V(clusterclient::kLevelWait).Info("Creating supervisor cluster client...");
  // The waits' polls of a class-based Cluster show it on a line of their own while standard
  // error is a terminal (the legacy kind's wait reads no Cluster, so its line would stand
  // still). The line outlives the client that feeds it.
  std::unique_ptr<runtime::ProgressLine> line = runtime::ProgressLine::OnStandardError();
  // Stays false while the client is built and the cluster type is checked, so polls in that phase
  // show nothing on the progress line.
  bool show_progress = false;
  std::function<void(const kube::Object&)> observer;
  // When ShowClusterProgress gives nothing, the observer stays empty and the client reports no
  // Cluster polls.
  if (auto show = ShowClusterProgress(line.get())) {
    // show_progress is captured by reference, so setting it later switches output on for polls
    // made after that; `show` is captured by value.
    observer = [&show_progress, show](const kube::Object& cluster) {
      if (show_progress) show(cluster);
    };
  }
  // Zero interval and timeout for getting the client; the operation timeout comes from
  // params_.timeout, and the observer is moved into the client.
  common::Result<std::unique_ptr<clusterclient::Client>> client = newClusterClient(
      *region, common::Duration(0), common::Duration(0), params_.timeout, std::move(observer));
  if (!client.ok()) {
    return Error::Wrap("unable to get cluster client while upgrading cluster", client.error());
  }
  if (Status st = (*client)->SetNamespace(&opts.Namespace); !st.ok()) return st;
  common::Result<bool> class_based =
      (*client)->IsClusterClassBased(opts.ClusterName, opts.Namespace);
  if (!class_based.ok())
    return Error::Wrap("unable to determine cluster type", class_based.error());
  // Without a version the legacy kind's references would become a bare "v": both kinds refuse.
  if (opts.KubernetesVersion.empty())
    return Error("Kubernetes Version cannot be empty for upgrade");
  // Progress is shown only for the class-based kind, whose waits poll the Cluster object.
  show_progress = *class_based;
  // No workload client is given, so the control-plane wait runs with a null workload client.
  if (*class_based) return DoClassyClusterUpgrade(client->get(), nullptr, opts, params_.log);
  return DoZelmarClusterUpgrade(client->get(), opts, params_.log);
}

}  // namespace ops
