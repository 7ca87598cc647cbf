// The region context (the management cluster in use) and the ways the operations open it.
#include "ops/region.h"

#include "common/text.h"
#include "fmt/format.h"
#include "kube/kubeconfig.h"
#include "ops/client.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using ClientPtr = std::unique_ptr<clusterclient::Client>;

}  // namespace

// Resolves a context to its cluster name: an empty context falls back to current_context, e.g.
// context "" with current_context "mgmt" reads the "cluster" field of the mgmt entry. If both are
// empty, or the name has no entry, it fails with the "unable to find cluster name" error.
Result<std::string> GetClusterNameFromKubeconfigAndContext(const std::string& path,
                                                           const std::string& context) {
  Result<kube::Config> config = kube::LoadConfigFile(path);
  if (!config.ok()) {
    return Error::Wrap(fmt::format("failed to load kubeconfig file from {}", common::Quote(path)),
                       config.error());
  }
  const std::string& name = context.empty() ? config->current_context : context;
  const kube::NamedEntry* entry = name.empty() ? nullptr : config->FindContext(name);
  if (entry == nullptr) {
    return Error(
        fmt::format("unable to find cluster name from kubeconfig file: {}", common::Quote(path)));
  }
  auto cluster = entry->body.find("cluster");
  // A context without a string cluster field yields "" rather than an error, so callers can
  // receive an empty ClusterName.
  if (cluster == entry->body.end() || !cluster->is_string()) return std::string();
  return cluster->get<std::string>();
}

Result<RegionContext> PelmoClient::GetCurrentRegionContext() {
  // Fails before any file is read when the client's parameters carry no kubeconfig reference.
  if (!params_.clusterKubeConfig) {
    return Error("error while getting current management cluster context");
  }
  const ClusterKubeConfig& kc = *params_.clusterKubeConfig;
  Result<std::string> name = GetClusterNameFromKubeconfigAndContext(kc.File, kc.Context);
  if (!name.ok()) {
    return Error::Wrap("error while getting clustername from kubeconfig", name.error());
  }
  RegionContext region;
  region.ClusterName = *name;
  // ContextName keeps the context as given, "" included, even when the name above was resolved
  // through current_context; newClusterClient passes it on unchanged.
  region.ContextName = kc.Context;
  region.SourceFilePath = kc.File;
  return region;
}

Result<ClientPtr> PelmoClient::newClusterClient(
    const RegionContext& region, common::Duration interval, common::Duration get_timeout,
    common::Duration operation_timeout, std::function<void(const kube::Object&)> cluster_observer) {
  // Clock and log come from the client's parameters for every client built here; only the
  // interval, the timeouts and the observer vary by caller.
  clusterclient::Options options;
  options.clusterObserver = std::move(cluster_observer);
  options.GetClientInterval = interval;
  options.GetClientTimeout = get_timeout;
  options.OperationTimeout = operation_timeout;
  options.clock = params_.clock;
  options.log = params_.log;
  return params_.clusterClientFactory->NewClient(region.SourceFilePath, region.ContextName,
                                                 std::move(options));
}

Result<ClientPtr> PelmoClient::getClusterClient() {
  return openRegionalClient("unable to get cluster client");
}

Result<ClientPtr> PelmoClient::openRegionalClient(const std::string& client_failure) {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current supervisor cluster context", region.error());
  }
  // An operation timeout of 0 is passed here, as in every opener in this file except
  // IsZelmarManagementCluster, which passes params_.timeout.
  Result<ClientPtr> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) return Error::Wrap(client_failure, client.error());
  return client;
}

Result<ClientPtr> PelmoClient::getRegionalClusterClient() {
  Result<RegionContext> region = GetCurrentRegionContext();
  // Same as openRegionalClient("unable to get cluster client"), except that a region failure is
  // wrapped with that same message instead of "cannot get current supervisor cluster context".
  if (!region.ok()) return Error::Wrap("unable to get cluster client", region.error());
  Result<ClientPtr> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) return Error::Wrap("unable to get cluster client", client.error());
  return client;
}

Result<ClientPtr> PelmoClient::openManagementCluster(const std::string& what) {
  Result<ClientPtr> client = getClusterClient();
  // The caller's `what` goes outermost, over getClusterClient's own wrapping of the region or
  // factory failure.
  if (!client.ok()) return Error::Wrap(what, client.error());
  return client;
}

Result<bool> PelmoClient::IsZelmarManagementCluster() {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current management cluster context", region.error());
  }
  Result<ClientPtr> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, params_.timeout);
  if (!client.ok()) return Error::Wrap("unable to get management cluster client", client.error());
  // Asks the cluster client for the provider type; only an error is wrapped, and the answer passes
  // through unchanged.
  Result<bool> zelmar = (*client)->IsZelmarRegionalCluster();
  if (!zelmar.ok()) {
    return Error::Wrap("error while determining infrastructure provider type", zelmar.error());
  }
  return zelmar;
}

Result<bool> PelmoClient::IsZelmarRegionalCluster() {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current management cluster context", region.error());
  }
  Result<ClientPtr> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) return Error::Wrap("unable to get cluster client", client.error());
  // The client's answer and its error are both returned unwrapped, unlike in
  // IsZelmarManagementCluster.
  return (*client)->IsZelmarRegionalCluster();
}

Result<model::MostriKubernetesCluster> PelmoClient::GetZelmarClusterObject(const std::string& name,
                                                                           const std::string& ns) {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current management cluster context", region.error());
  }
  Result<ClientPtr> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) return Error::Wrap("unable to get cluster client", client.error());
  Result<bool> zelmar = (*client)->IsZelmarRegionalCluster();
  if (!zelmar.ok()) {
    return Error::Wrap(
        "error determining 'Mostri Kubernetes Cluster service for Fenrow' management cluster",
        zelmar.error());
  }
  // A management cluster of another kind is refused before any request for the named object is
  // made.
  if (!*zelmar) {
    return Error(
        "the management cluster is not 'Mostri Kubernetes Cluster service for Fenrow' "
        "management cluster");
  }
  return (*client)->GetZelmarClusterObject(name, ns);
}

}  // namespace ops
