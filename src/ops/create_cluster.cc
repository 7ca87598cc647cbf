// Creation: the name check, the apply of the input file, and the waits until the cluster is
// initialized, its nodes are ready and its core packages are installed. The workload cluster's
// admin kubeconfig lives only in an owner-only temporary file while the waits need it.
#include <chrono>

#include "clusterclient/objects.h"
#include "fmt/format.h"
#include "ops/client.h"
#include "ops/core_packages.h"
#include "ops/input_file.h"
#include "ops/kubeconfig.h"
#include "ops/progress.h"
#include "ops/region.h"
#include "ops/validate.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using ClientPtr = std::unique_ptr<clusterclient::Client>;

// Operation timeout of the client opened on the new workload cluster's temporary kubeconfig.
constexpr common::Duration kWorkloadOperationTimeout = std::chrono::minutes(15);
// Polling interval and limit of the ClusterBootstrap read in
// WaitForAddonsCorePackagesInstallation.
constexpr common::Duration kBootstrapInterval = std::chrono::seconds(5);
constexpr common::Duration kBootstrapTimeout = std::chrono::minutes(25);

}  // namespace

Status PelmoClient::CreateCluster(CreateClusterOptions* options, bool wait_for_cluster,
                                  bool* attempted) {
  // Reset first so every early return, including the name check and the region-context failure,
  // reports that nothing was attempted.
  if (attempted != nullptr) *attempted = false;
  // A bad name is reported as a ValidationError with kInvalidClusterNameCode, carrying the
  // checker's message, rather than as a wrapped error.
  if (Status st = CheckClusterNameFormat(options->ClusterName); !st.ok()) {
    return NewValidationError(kInvalidClusterNameCode, st.error().message());
  }
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current supervisor cluster context", region.error());
  }
  // CreateZelmarCluster builds its management client from options->Kubeconfig, so that field must
  // be filled here from the region context before the call.
  options->Kubeconfig = {region->SourceFilePath, region->ContextName};
  // Set once the region context is known and before CreateZelmarCluster runs, so any failure from
  // there on leaves *attempted true.
  if (attempted != nullptr) *attempted = true;
  return CreateZelmarCluster(*options, wait_for_cluster);
}

Status PelmoClient::CreateZelmarCluster(const CreateClusterOptions& options, bool wait) {
  // Only class-based input files are accepted; the flag is taken from the options, not read from
  // the file.
  if (!options.IsInputFileClusterClassBased) {
    return Error("the configuration file is not clusterclass based");
  }
  Result<std::string> content = ReadInputFile(options.ClusterConfigFile);
  if (!content.ok()) {
    return Error::Wrap(
        "unable to get cluster configuration",
        Error::Wrap(fmt::format("error while reading input file {} ", options.ClusterConfigFile),
                    content.error()));
  }
  std::unique_ptr<runtime::ProgressLine> progress;
  // The progress line exists only when waiting; otherwise ShowClusterProgress gets null. A
  // test-injected factory takes precedence over standard error.
  if (wait) {
    progress =
        params_.progressLine ? params_.progressLine() : runtime::ProgressLine::OnStandardError();
  }
  RegionContext region;
  region.SourceFilePath = options.Kubeconfig.Path;
  region.ContextName = options.Kubeconfig.Context;
  // The observer built from the progress line is handed to the management client, the same client
  // later used for every wait.
  Result<ClientPtr> client = newClusterClient(region, kClientGetInterval, kClientGetTimeout,
                                              params_.timeout, ShowClusterProgress(progress.get()));
  if (!client.ok()) return Error::Wrap("unable to get cluster client", client.error());
  if (Status st = (*client)->Apply(*content); !st.ok()) {
    return Error::Wrap("failed to apply the cluster configuration", st.error());
  }
  // Without wait the call returns right after the apply succeeds.
  if (!wait) return common::Ok();
  params_.log.V(3).Info("Waiting for the Kubernetes Cluster service for workload cluster\n");
  if (Status st = waitForClusterCreation(client->get(), options, progress.get()); !st.ok()) {
    return Error::Wrap("failed waiting for workload cluster", st.error());
  }
  return common::Ok();
}

Status PelmoClient::waitForClusterCreation(clusterclient::Client* mgmt,
                                           const CreateClusterOptions& options,
                                           runtime::ProgressLine* progress) {
  const std::string& name = options.ClusterName;
  const std::string& ns = options.TargetNamespace;
  params_.log.Info().Info("waiting for cluster to be initialized...");
  // Steps run in order: initialized and kubeconfig, temporary kubeconfig file, nodes ready,
  // class-based check, workload client, then core packages; any failure ends the wait with its own
  // wrapped message.
  Result<std::string> kubeconfig = WaitForClusterInitializedAndGetKubeConfig(mgmt, name, ns);
  if (!kubeconfig.ok()) {
    return Error::Wrap("unable to wait for cluster and get the cluster kubeconfig",
                       kubeconfig.error());
  }
  // Removed on every way out from here (and on interrupt); the workload client, declared
  // after it, goes first.
  Result<TempKubeconfig> temp = TempKubeconfig::New();
  if (!temp.ok()) {
    return Error::Wrap("unable to save workload cluster kubeconfig to temporary path",
                       temp.error());
  }
  // The admin kubeconfig is merged into the temporary file, and the context it switches to is the
  // one the workload client uses.
  Result<std::string> context = MergeKubeConfigAndSwitchContext(*kubeconfig, temp->path());
  if (!context.ok()) {
    return Error::Wrap(
        "unable to save supervisor cluster kubeconfig into quenor managed kubeconfig",
        context.error());
  }
  params_.log.Info().Info("waiting for cluster nodes to be available...");
  if (Status st = WaitForClusterReadyAfterCreate(mgmt, name, ns); !st.ok()) {
    return Error::Wrap("unable to wait for cluster nodes to be available", st.error());
  }
  // Asked of the management cluster after the nodes are ready; only a class-based cluster gets the
  // core-package wait.
  Result<bool> class_based = mgmt->IsClusterClassBased(name, ns);
  if (!class_based.ok()) {
    return Error::Wrap("error while checking workload cluster is clusterclass based",
                       class_based.error());
  }
  RegionContext workload;
  workload.SourceFilePath = temp->path();
  workload.ContextName = *context;
  Result<ClientPtr> workload_client = newClusterClient(
      workload, common::Duration(0), common::Duration(0), kWorkloadOperationTimeout);
  if (!workload_client.ok()) {
    return Error::Wrap("unable to create workload cluster client", workload_client.error());
  }
  // A cluster that is not class-based ends here with success, after its workload client was
  // opened.
  if (!*class_based) return common::Ok();
  params_.log.Info().Info("waiting for addons core packages installation...");
  Status installed =
      WaitForAddonsCorePackagesInstallation(mgmt, workload_client->get(), name, ns, progress);
  if (!installed.ok())
    return Error::Wrap("error waiting for addons to get installed", installed.error());
  return common::Ok();
}

Result<std::string> PelmoClient::WaitForClusterInitializedAndGetKubeConfig(
    clusterclient::Client* mgmt, const std::string& name, const std::string& ns) {
  // The kubeconfig is fetched only after initialization succeeds; each step's failure is wrapped
  // separately, and the kubeconfig error names the cluster.
  if (Status st = mgmt->WaitForClusterInitialized(name, ns); !st.ok()) {
    return Error::Wrap("error waiting for cluster to be provisioned (this may take a few minutes)",
                       st.error());
  }
  Result<std::string> kubeconfig = mgmt->GetKubeConfigForCluster(name, ns, std::nullopt);
  if (!kubeconfig.ok()) {
    return Error::Wrap(fmt::format("unable to extract kube config for cluster {}", name),
                       kubeconfig.error());
  }
  return kubeconfig;
}

Status PelmoClient::WaitForClusterReadyAfterCreate(clusterclient::Client* mgmt,
                                                   const std::string& name, const std::string& ns) {
  return mgmt->WaitForClusterReady(name, ns, /*check_replicas=*/true);
}

Status PelmoClient::WaitForAddonsCorePackagesInstallation(clusterclient::Client* mgmt,
                                                          clusterclient::Client* workload,
                                                          const std::string& name,
                                                          const std::string& ns,
                                                          runtime::ProgressLine* progress) {
  params_.log.V(3).Infof("getting ClusterBootstrap object for cluster: {}", name);
  // Typed with the ClusterBootstrap kind; the object is read under the cluster's own name and
  // namespace.
  model::ClusterBootstrap bootstrap(clusterclient::TypedObject("ClusterBootstrap"));
  Status read = mgmt->GetResource(
      &bootstrap, name, ns, {}, clusterclient::PollOptions{kBootstrapInterval, kBootstrapTimeout});
  if (!read.ok()) {
    return Error::Wrap(
        fmt::format("error while getting ClusterBootstrap object for workload cluster: {}", name),
        read.error());
  }
  Result<std::vector<PackageInstallRef>> packages =
      CollectCorePackages(mgmt, workload, name, bootstrap);
  if (!packages.ok()) return packages.error();
  // The package wait limit comes from the configuration variables; it is 0 when unset or
  // unparsable, which leaves the wait at its default.
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> variables = PELMOConfigReaderWriter();
  common::Duration timeout = PackageInstallTimeout(variables.get(), params_.log);
  auto show = [&](size_t ended, size_t total) {
    if (progress != nullptr) {
      // Example: cluster "prod" with 4 installs shows "prod: core packages, 2 of 4 done" after two
      // waits end.
      progress->Set(fmt::format("{}: core packages, {} of {} done", name, ended, total));
    }
  };
  // Shown once with 0 done before any wait starts, so the line appears before the first package
  // ends; with a null progress line nothing is written.
  show(0, packages->size());
  return MonitorAddonsCorePackageInstallation(mgmt, workload, *packages, timeout, params_.log,
                                              show);
}

}  // namespace ops
