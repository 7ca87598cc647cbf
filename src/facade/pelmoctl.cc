/*
 * Implements the facade interface with a class that owns a Parts record and forwards each
 * operation to the operations client or to the flow functions in the other facade files. It passes
 * itself to those flows so they can call back into its SetNamespace. SetNamespace fills only an
 * empty namespace, reading it from the current region context's kubeconfig context. New configures
 * logging, checks the config directory, builds the config, features and client-config clients,
 * assembles the operations client, initializes its reader-writer and wraps it all in Parts.
 */
#include "facade/pelmoctl.h"

#include <algorithm>

#include "clusterclient/cluster_client.h"
#include "facade/flows.h"
#include "facade/workers.h"
#include "facade/upgrade.h"
#include "facade/healthcheck.h"
#include "kube/kubeconfig.h"
#include "localconfig/config_client.h"
#include "localconfig/features.h"
#include "runtime/config.h"
#include "runtime/log.h"

namespace facade {
namespace {

// parts_ is the only state; every method works through the operations client held there, so a fake
// client in Parts drives the whole facade.
class Pelmoctl : public PELMOClient {
 public:
  explicit Pelmoctl(Parts parts) : parts_(std::move(parts)) {}

  common::Status CreateCluster(const CreateClusterOptions& options) override {
    return CreateClusterFlow(*this, parts_, options);
  }
  common::Status DeleteCluster(const DeleteClustersOptions& options) override {
    return DeleteClusterFlow(*this, parts_, options);
  }

  common::Result<std::vector<ops::ClusterInfo>> GetClusters(
      const ListPELMOClustersOptions& options) override {
    std::string ns = options.Namespace;
    // All namespaces reaches ListPELMOClusters as an empty namespace; defaulting is skipped on
    // this branch because it would turn that empty value into the context's namespace.
    if (options.AllNamespaces) {
      ns.clear();
    } else {
      common::Status st = SetNamespace(&ns);
      if (!st.ok()) return st.error();
    }
    auto clusters = parts_.Client->ListPELMOClusters(ops::ListPELMOClustersOptions{ns});
    if (!clusters.ok()) return clusters.error();
    // Sorted in place after the call, so callers get namespace-then-name order whatever order the
    // client returns.
    SortClusters(&*clusters);
    return clusters;
  }

  common::Result<DescribeClusterResult> DescribeCluster(
      const DescribePELMOClustersOptions& options) override {
    DescribePELMOClustersOptions opts = options;
    common::Status st = SetNamespace(&opts.Namespace);
    if (!st.ok()) return st.error();
    // Listing first lets an unknown name come back as Found false with no error, without ever
    // calling DescribeCluster.
    auto clusters = parts_.Client->ListPELMOClusters(ops::ListPELMOClustersOptions{opts.Namespace});
    if (!clusters.ok()) return clusters.error();
    DescribeClusterResult result;
    result.Namespace = opts.Namespace;
    for (const ops::ClusterInfo& info : *clusters) {
      if (info.Name != opts.ClusterName) continue;
      result.ClusterInfo = info;  // the last one of that name wins
      result.Found = true;
    }
    // Returned early with only Namespace set, so Objs stays null and Cluster keeps its default
    // value.
    if (!result.Found) return result;
    // opts carries the defaulted namespace, so the description is looked up in the same namespace
    // the listing searched.
    auto description = parts_.Client->DescribeCluster(opts);
    if (!description.ok()) return description.error();
    result.Objs = description->Objs;
    result.Cluster = description->Cluster;
    return result;
  }

  common::Status ScaleCluster(const ScaleClusterOptions& options) override {
    return ScaleWorkloadCluster(*this, *parts_.Client, parts_.KubeConfig, options);
  }
  common::Result<std::vector<model::MachineDeployment>> GetMachineDeployments(
      const ops::GetMachineDeploymentOptions& options) override {
    return parts_.Client->GetMachineDeployments(options);
  }
  common::Status SetMachineDeployment(const ops::SetMachineDeploymentOptions& options) override {
    return SetNodePool(*parts_.Client, options);
  }
  common::Status DeleteMachineDeployment(
      const ops::DeleteMachineDeploymentOptions& options) override {
    return DeleteNodePool(*parts_.Client, options);
  }
  common::Status UpgradeCluster(const UpgradeClusterOptions& options) override {
    return facade::UpgradeCluster(parts_, *this, options);
  }

  // A non-empty namespace is kept as given with no lookup; only an empty one costs reading the
  // region context and its kubeconfig file. For example, "" with a context whose namespace is
  // "team-a" becomes "team-a".
  common::Status SetNamespace(std::string* ns) override {
    if (!ns->empty()) return common::Ok();
    auto region = parts_.Client->GetCurrentRegionContext();
    if (!region.ok()) {
      return common::Error::Wrap("unable to get current management cluster configuration",
                                 region.error());
    }
    auto current = CurrentNamespace(*region);
    if (!current.ok()) return common::Error::Wrap("failed to get current namespace", current.error());
    *ns = *current;
    return common::Ok();
  }

  common::Result<ops::RegionContext> GetCurrentRegionContext() override {
    return parts_.Client->GetCurrentRegionContext();
  }
  common::Result<bool> IsZelmarRegionalCluster() override {
    return parts_.Client->IsZelmarRegionalCluster();
  }
  common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) override {
    return parts_.Client->GetZelmarClusterObject(name, ns);
  }
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() override {
    return parts_.ReaderWriter;
  }

  common::Result<ops::ClusterBelvoInfo> GetClusterBelvoInfo(
      const ops::GetClusterBelvoInfoOptions& options) override {
    ops::GetClusterBelvoInfoOptions opts = options;
    // Unlike GetClusterBelvoInfoAmbrel below, which passes its options on unchanged, this defaults
    // the namespace first.
    if (common::Status st = SetNamespace(&opts.Namespace); !st.ok()) return st.error();
    return parts_.Client->GetClusterBelvoInfo(opts);
  }
  common::Result<ops::ClusterBelvoInfoForAmbrel> GetClusterBelvoInfoAmbrel(
      const ops::GetClusterBelvoInfoOptions& options) override {
    return parts_.Client->GetClusterBelvoInfoForAmbrel(options);
  }
  common::Status GetCredentials(const ops::GetWorkloadClusterCredentialsOptions& options) override {
    ops::GetWorkloadClusterCredentialsOptions opts = options;
    if (common::Status st = SetNamespace(&opts.Namespace); !st.ok()) return st;
    auto credentials = parts_.Client->GetWorkloadClusterCredentials(opts);
    if (!credentials.ok()) return credentials.error();
    runtime::log::Infof("Credentials of cluster '{}' have been saved \n", opts.ClusterName);
    // The path is mentioned only when the client reports an export file; otherwise only the
    // context name is printed.
    if (!credentials->ExportFile.empty()) {
      runtime::log::Infof(
          "You can now access the cluster by running 'kubectl config use-context {}' under path "
          "'{}' \n",
          credentials->ContextName, credentials->ExportFile);
    } else {
      runtime::log::Infof(
          "You can now access the cluster by running 'kubectl config use-context {}'\n",
          credentials->ContextName);
    }
    return common::Ok();
  }
  common::Status RegisterQuenoraJwtAuthenticator(
      const ops::RegisterAuthenticatorOptions& options) override {
    return parts_.Client->RegisterQuenoraJwtAuthenticator(options);
  }

  common::Result<std::vector<ops::MachineHealthCheck>> GetMachineHealthCheck(
      const GetMachineHealthCheckOptions& options) override {
    // Passing *this makes the health-check functions default namespaces through this same
    // SetNamespace.
    return facade::GetMachineHealthCheck(*this, *parts_.Client, options);
  }
  common::Status SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) override {
    return facade::SetMachineHealthCheck(*this, *parts_.Client, options);
  }
  common::Status DeleteMachineHealthCheck(const DeleteMachineHealthCheckOptions& options) override {
    return facade::DeleteMachineHealthCheck(*this, *parts_.Client, options);
  }

 private:
  // The namespace of the region context's kubeconfig context: "default" when it sets none.
  static common::Result<std::string> CurrentNamespace(const ops::RegionContext& region) {
    // Reads the file the region context came from, not the KubeConfig option, then asks it for the
    // named context's namespace.
    auto config = kube::LoadConfigFile(region.SourceFilePath);
    if (!config.ok()) return config.error();
    return kube::ContextNamespace(*config, region.ContextName);
  }

  Parts parts_;
};

// File and Sink are applied only when set, leaving the logger's current targets otherwise; quiet
// mode and verbosity are always applied, including their false and zero defaults.
void ConfigureLogging(const LogOptions& log) {
  if (!log.File.empty()) runtime::log::SetFile(log.File);
  if (log.Sink) runtime::log::SetChannel(log.Sink);
  runtime::log::QuietMode(log.Quiet);
  runtime::log::SetVerbosity(log.Verbosity);
}

}  // namespace

void SortClusters(std::vector<ops::ClusterInfo>* clusters) {
  // stable_sort keeps entries with the same namespace and name in the client's order; strings
  // compare in byte order. Example: (b,x), (a,y), (a,x) as namespace and name becomes (a,x),
  // (a,y), (b,x).
  std::stable_sort(clusters->begin(), clusters->end(),
                   [](const ops::ClusterInfo& a, const ops::ClusterInfo& b) {
                     if (a.Namespace != b.Namespace) return a.Namespace < b.Namespace;
                     return a.Name < b.Name;
                   });
}

std::unique_ptr<PELMOClient> NewFromParts(Parts parts) {
  return std::make_unique<Pelmoctl>(std::move(parts));
}

common::Result<std::unique_ptr<PELMOClient>> New(const PelmoctlOptions& options) {
  // Logging is configured before any check, so even a failed construction has applied the log
  // options.
  ConfigureLogging(options.Log);
  if (options.ConfigDir.empty()) {
    return common::Error(
        "config directory cannot be empty. Please provide config directory when creating "
        "pelmoctl client");
  }
  localconfig::PathsClient paths(options.ConfigDir);
  auto config_client = localconfig::ConfigClient::New(options.SettingsFile);
  if (!config_client.ok()) {
    return common::Error::Wrap("unable to create pelmo config Client", config_client.error());
  }
  // Held in a shared_ptr because the params keep it as readerwriterConfigClient and the clusterctl
  // client is built from its reader-writer.
  auto shared_config = std::make_shared<localconfig::ConfigClient>(std::move(*config_client));
  auto features = localconfig::FeaturesClient::New(options.ConfigDir);
  if (!features.ok())
    return common::Error::Wrap("failed to create features client", features.error());
  auto cli_config = runtime::config::ReadClientConfig();
  if (!cli_config.ok())
    return common::Error::Wrap("failed to get client config", cli_config.error());

  ops::PelmoClientParams params;
  params.clusterctlClient = std::make_shared<localconfig::ClusterctlConfigClient>(
      shared_config->PELMOConfigReaderWriter());
  params.readerwriterConfigClient = shared_config;
  params.pelmoConfigDir = options.ConfigDir;
  params.featuresClient = *features;
  params.pelmoConfigPathsClient = paths;
  // Without a kubeconfig path clusterKubeConfig stays unset, and KubeContext is not passed on to
  // the params.
  if (!options.KubeConfig.empty()) {
    params.clusterKubeConfig = ops::ClusterKubeConfig{options.KubeConfig, options.KubeContext};
  }
  params.clusterClientFactory = clusterclient::NewClusterClientFactory();
  params.featureFlagClient = ops::NewFeatureFlagClient(std::move(*cli_config));
  std::shared_ptr<ops::Client> client = ops::PelmoClient::New(std::move(params));

  // The operations start from an empty store over the environment.
  auto reader_writer = client->PELMOConfigReaderWriter();
  // An initialization failure aborts construction, so New only returns a facade whose store has
  // been initialized.
  common::Status init = reader_writer->Init("");
  if (!init.ok()) {
    return common::Error::Wrap("unable to initialize the PELMO config reader writer", init.error());
  }
  // The reader-writer stored here is the one taken from the operations client, so
  // PELMOConfigReaderWriter() hands out that same object; In and Out stay null.
  Parts parts{options.KubeConfig, options.KubeContext, options.ConfigDir, client, paths,
              reader_writer};
  return NewFromParts(std::move(parts));
}

common::Result<bool> IsClusterExists(PELMOClient& facade, const std::string& name,
                                     const std::string& ns) {
  // Both the name and the namespace must match a listed cluster exactly; listing errors are passed
  // through unchanged.
  auto clusters = facade.GetClusters(ListPELMOClustersOptions{"", ns, false});
  if (!clusters.ok()) return clusters.error();
  for (const ops::ClusterInfo& c : *clusters) {
    if (c.Name == name && c.Namespace == ns) return true;
  }
  return false;
}

}  // namespace facade
