// The operations client: one object that carries out every cluster operation against the
// management (supervisor) cluster. The facade holds it behind the `Client` interface.
//
// Files, one per operation area:
//   client.cc            construction, timeout, feature flags, the configuration store
//   region.cc            the region context and the management-cluster clients
//   cluster.cc           reading one Cluster, telling the two cluster kinds apart
//   workload_cluster.cc  a workload cluster's admin credentials, and a client built from them
//   get_cluster.cc       listing with the combined read, counts and status words
//   describe_cluster.cc  one cluster's object tree (cluster get)
//   input_file.cc        the input file of cluster create: its first Cluster and its class
//   create_cluster.cc    creation: apply, then the waits for the cluster and its packages
//   core_packages.cc     the core packages a new cluster's bootstrap promises, and their waits
//   progress.cc          what a long wait's progress line says about a cluster
//   delete_cluster.cc    deletion: the volume annotation, the delete request
//   capacity.cc          VM-class capacity arithmetic
//   validate.cc          the cluster-name rule, ValidationError and the capacity checks
//   scale.cc             scaling: replica counts of a topology, the legacy kind's control
//                        plane and pools, spreading a worker count over the deployments
//   machine_deployment_cc.cc  node pools of class-based clusters (set, delete, list)
//   zelmar_node_pool.cc  node pools of the legacy MostriKubernetesCluster kind
//   node_pool_file.cc    the node-pool file of `node-pool set`
//   progress.cc          what a long wait's progress line says about a cluster
//   upgrade_cluster.cc   upgrading either cluster kind and waiting for its nodes (upgrade.h)
//   healthcheck.cc       machine health checks: reading them, standalone checks
//   healthcheck_topology.cc  the health-check sections of class-based clusters
//   healthcheck_format.cc    the operator's texts of a health check
//   kubeconfig.cc        kubeconfig files: default and own paths, temporary files, merging
//   belvo_info.cc        what an authentication kubeconfig entry of a workload cluster needs
//   belvo_kubeconfig.cc  the authentication kubeconfig entries themselves
//   authenticator.cc     the JWT authenticator of a workload cluster
//   utils.cc             random ids, release names, temporary files, conditions
//   not_available.cc     operations this build does not carry yet
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/cluster_client.h"
#include "clusterclient/log.h"
#include "common/clock.h"
#include "common/duration.h"
#include "common/error.h"
#include "localconfig/config_client.h"
#include "localconfig/features.h"
#include "localconfig/paths.h"
#include "localconfig/readerwriter.h"
#include "model/cluster.h"
#include "model/machines.h"
#include "model/mkc.h"
#include "ops/options.h"
#include "ops/types.h"
#include "ops/workload_cluster.h"
#include "runtime/config_types.h"
#include "runtime/progress_line.h"

namespace ops {

inline constexpr common::Duration kDefaultTimeout = std::chrono::seconds(30);

// The operations of the client, as the facade sees them.
class Client {
 public:
  virtual ~Client() = default;

  virtual common::Status ActivateMostriKubernetesReleases(const std::string& release) = 0;
  virtual void ConfigureTimeout(common::Duration timeout) = 0;
  virtual common::Status CreateAddonInstall(const AddonOptions& options) = 0;
  // *attempted is false only when the request failed before anything was sent.
  virtual common::Status CreateCluster(CreateClusterOptions* options, bool wait_for_cluster,
                                       bool* attempted) = 0;
  virtual common::Status DeactivateMostriKubernetesReleases(const std::string& release) = 0;
  virtual common::Status DeleteAddonRepository(const AddonOptions& options) = 0;
  virtual common::Status DeleteInstalledAddon(const AddonOptions& options) = 0;
  virtual common::Status DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) = 0;
  virtual common::Status DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) = 0;
  virtual common::Status DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> DescribeAddonRepository(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> DescribeAvalAddon(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> DescribeInstalledAddon(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> DescribeInstalledRepo(
      const AddonOptions& options) = 0;
  virtual common::Result<ClusterDescription> DescribeCluster(
      const DescribePELMOClustersOptions& options) = 0;
  virtual common::Result<ClusterBelvoInfo> GetClusterBelvoInfo(
      const GetClusterBelvoInfoOptions& options) = 0;
  virtual common::Result<ClusterBelvoInfoForAmbrel> GetClusterBelvoInfoForAmbrel(
      const GetClusterBelvoInfoOptions& options) = 0;
  virtual common::Result<RegionContext> GetCurrentRegionContext() = 0;
  virtual common::Result<std::vector<model::MachineDeployment>> GetMachineDeployments(
      const GetMachineDeploymentOptions& options) = 0;
  virtual common::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecks(
      const MachineHealthCheckOptions& options) = 0;
  virtual common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) = 0;
  virtual common::Result<std::vector<model::MachineDeployment>> GetZelmarMachineDeployments(
      const GetMachineDeploymentOptions& options) = 0;
  virtual common::Result<ClusterBelvoInfoForAmbrel> GetWCClusterBelvoInfoForAmbrel(
      clusterclient::Client* cluster_client, const RegionContext& region,
      const GetClusterBelvoInfoOptions& options) = 0;
  virtual common::Result<bool> GetWorkloadClusterAnnotations(
      const DeleteWorkloadClusterOptions& options, const std::string& annotation) = 0;
  virtual common::Result<WorkloadClusterCredentials> GetWorkloadClusterCredentials(
      const GetWorkloadClusterCredentialsOptions& options) = 0;
  virtual bool IsFeatureActivated(const std::string& feature) = 0;
  virtual common::Result<bool> IsZelmarManagementCluster() = 0;
  virtual common::Result<bool> IsZelmarRegionalCluster() = 0;
  virtual common::Result<std::vector<kube::Object>> ListAddonObjects(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> ListAddonRepositories(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> ListAvailableAddons(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> ListInstalledAddonRepos(
      const AddonOptions& options) = 0;
  virtual common::Result<std::vector<kube::Object>> ListInstalledAddons(
      const AddonOptions& options) = 0;
  // In no particular order; an empty namespace lists every namespace.
  virtual common::Result<std::vector<ClusterInfo>> ListPELMOClusters(
      const ListPELMOClustersOptions& options) = 0;
  virtual common::Status MigratePackageInstall(const AddonOptions& options) = 0;
  virtual common::Status RegisterAddonRepository(const AddonOptions& options) = 0;
  virtual common::Status RegisterQuenoraJwtAuthenticator(
      const RegisterAuthenticatorOptions& options) = 0;
  virtual common::Status ResetRepositoryInstall(const AddonOptions& options) = 0;
  virtual common::Status ScaleCluster(const ScaleClusterOptions& options) = 0;
  virtual common::Status SetMachineDeployment(const SetMachineDeploymentOptions& options) = 0;
  virtual common::Status SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) = 0;
  virtual std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() = 0;
  virtual common::Status UpdateAddonInstall(const AddonOptions& options) = 0;
  virtual common::Status UpdateRepositoryInstall(const AddonOptions& options) = 0;
  virtual common::Status UpgradeCluster(const UpgradeClusterOptions& options) = 0;

  // VM-class capacity checks: a warning to show, never a refusal.
  virtual common::Result<CapacityWarning> ValidateClusterResourcesForNodePool(
      const SetMachineDeploymentOptions& options) = 0;
  virtual common::Result<CapacityWarning> ValidateClusterResourcesForNodePoolDelete(
      const DeleteMachineDeploymentOptions& options) = 0;
  virtual common::Result<CapacityWarning> ValidateClusterResourcesForScale(
      const ScaleClusterOptions& options) = 0;
  virtual common::Result<CapacityWarning> ValidateClusterVmClassResources(
      const model::Cluster* cluster) = 0;
  virtual common::Result<CapacityWarning> ValidateExistedClusterResources(
      const std::string& name, const std::string& ns) = 0;
};

// Answers whether a configuration feature ("features.<plugin>.<feature>") is activated.
class FeatureFlagClient {
 public:
  virtual ~FeatureFlagClient() = default;
  virtual common::Result<bool> IsConfigFeatureActivated(const std::string& feature) const = 0;
};
// The CLI's client configuration as a FeatureFlagClient.
std::shared_ptr<FeatureFlagClient> NewFeatureFlagClient(runtime::config::ClientConfig config);

// The inventory client factory of the management server: carried for callers, never called by
// the cluster operations.
using DkClientFactory = std::function<std::shared_ptr<void>()>;

// What New stores, in the order of the client's record.
struct PelmoClientParams {
  // The Cluster API management tool's configuration; carried, not used by the operations.
  std::shared_ptr<localconfig::ClusterctlConfigClient> clusterctlClient;
  std::shared_ptr<localconfig::ConfigClient> readerwriterConfigClient;
  std::string pelmoConfigDir;
  common::Duration timeout = kDefaultTimeout;
  std::optional<localconfig::FeaturesClient> featuresClient;
  std::optional<localconfig::PathsClient> pelmoConfigPathsClient;
  std::optional<ClusterKubeConfig> clusterKubeConfig;  // none: no management cluster configured
  std::shared_ptr<clusterclient::ClusterClientFactory> clusterClientFactory;
  DkClientFactory dkClientFactory;
  std::shared_ptr<FeatureFlagClient> featureFlagClient;

  // Injected for tests: time (null: the system clock), the operations logger, the
  // directory of temporary workload kubeconfigs ("": the system temporary directory), and the
  // console logger's stream (null: standard output).
  common::Clock* clock = nullptr;
  clusterclient::Log log;
  std::string tempDir;
  std::ostream* console = nullptr;
  // The progress line of the creation wait (null: runtime::ProgressLine::OnStandardError).
  std::function<std::unique_ptr<runtime::ProgressLine>()> progressLine;
};

class PelmoClient : public Client {
 public:
  // Stores the parameters; never fails. A null factory becomes the real one.
  static std::unique_ptr<PelmoClient> New(PelmoClientParams params);

  common::Status ActivateMostriKubernetesReleases(const std::string& release) override;
  void ConfigureTimeout(common::Duration timeout) override { params_.timeout = timeout; }
  common::Status CreateAddonInstall(const AddonOptions& options) override;
  common::Status CreateCluster(CreateClusterOptions* options, bool wait_for_cluster,
                               bool* attempted) override;
  common::Status DeactivateMostriKubernetesReleases(const std::string& release) override;
  common::Status DeleteAddonRepository(const AddonOptions& options) override;
  common::Status DeleteInstalledAddon(const AddonOptions& options) override;
  common::Status DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) override;
  common::Status DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) override;
  common::Status DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) override;
  common::Result<std::vector<kube::Object>> DescribeAddonRepository(
      const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> DescribeAvalAddon(const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> DescribeInstalledAddon(
      const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> DescribeInstalledRepo(
      const AddonOptions& options) override;
  common::Result<ClusterDescription> DescribeCluster(
      const DescribePELMOClustersOptions& options) override;
  common::Result<ClusterBelvoInfo> GetClusterBelvoInfo(
      const GetClusterBelvoInfoOptions& options) override;
  common::Result<ClusterBelvoInfoForAmbrel> GetClusterBelvoInfoForAmbrel(
      const GetClusterBelvoInfoOptions& options) override;
  common::Result<RegionContext> GetCurrentRegionContext() override;
  common::Result<std::vector<model::MachineDeployment>> GetMachineDeployments(
      const GetMachineDeploymentOptions& options) override;
  common::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecks(
      const MachineHealthCheckOptions& options) override;
  common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) override;
  common::Result<std::vector<model::MachineDeployment>> GetZelmarMachineDeployments(
      const GetMachineDeploymentOptions& options) override;
  common::Result<ClusterBelvoInfoForAmbrel> GetWCClusterBelvoInfoForAmbrel(
      clusterclient::Client* cluster_client, const RegionContext& region,
      const GetClusterBelvoInfoOptions& options) override;
  common::Result<bool> GetWorkloadClusterAnnotations(const DeleteWorkloadClusterOptions& options,
                                                     const std::string& annotation) override;
  common::Result<WorkloadClusterCredentials> GetWorkloadClusterCredentials(
      const GetWorkloadClusterCredentialsOptions& options) override;
  bool IsFeatureActivated(const std::string& feature) override;
  common::Result<bool> IsZelmarManagementCluster() override;
  common::Result<bool> IsZelmarRegionalCluster() override;
  common::Result<std::vector<kube::Object>> ListAddonObjects(const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> ListAddonRepositories(
      const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> ListAvailableAddons(
      const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> ListInstalledAddonRepos(
      const AddonOptions& options) override;
  common::Result<std::vector<kube::Object>> ListInstalledAddons(
      const AddonOptions& options) override;
  common::Result<std::vector<ClusterInfo>> ListPELMOClusters(
      const ListPELMOClustersOptions& options) override;
  common::Status MigratePackageInstall(const AddonOptions& options) override;
  common::Status RegisterAddonRepository(const AddonOptions& options) override;
  common::Status RegisterQuenoraJwtAuthenticator(
      const RegisterAuthenticatorOptions& options) override;
  common::Status ResetRepositoryInstall(const AddonOptions& options) override;
  common::Status ScaleCluster(const ScaleClusterOptions& options) override;
  common::Status SetMachineDeployment(const SetMachineDeploymentOptions& options) override;
  common::Status SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) override;
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() override;
  common::Status UpdateAddonInstall(const AddonOptions& options) override;
  common::Status UpdateRepositoryInstall(const AddonOptions& options) override;
  common::Status UpgradeCluster(const UpgradeClusterOptions& options) override;
  common::Result<CapacityWarning> ValidateClusterResourcesForNodePool(
      const SetMachineDeploymentOptions& options) override;
  common::Result<CapacityWarning> ValidateClusterResourcesForNodePoolDelete(
      const DeleteMachineDeploymentOptions& options) override;
  common::Result<CapacityWarning> ValidateClusterResourcesForScale(
      const ScaleClusterOptions& options) override;
  common::Result<CapacityWarning> ValidateClusterVmClassResources(
      const model::Cluster* cluster) override;
  common::Result<CapacityWarning> ValidateExistedClusterResources(const std::string& name,
                                                                  const std::string& ns) override;

  common::Duration timeout() const { return params_.timeout; }
  const std::string& pelmoConfigDir() const { return params_.pelmoConfigDir; }
  const std::optional<localconfig::PathsClient>& pelmoConfigPathsClient() const {
    return params_.pelmoConfigPathsClient;
  }
  const std::optional<localconfig::FeaturesClient>& featuresClient() const {
    return params_.featuresClient;
  }
  const DkClientFactory& dkClientFactory() const { return params_.dkClientFactory; }

  // A cluster client for the management cluster with the standard settings (1 s retry,
  // 3 s to get the client, default operation timeout).
  common::Result<std::unique_ptr<clusterclient::Client>> getClusterClient();
  // The same, failing with "unable to get cluster client".
  common::Result<std::unique_ptr<clusterclient::Client>> getRegionalClusterClient();
  // A client for a workload cluster from its admin kubeconfig; the kubeconfig lives in an
  // owner-only temporary file that goes away with the returned handle.
  common::Result<WorkloadClusterClient> getWorkloadClusterClient(const std::string& name,
                                                                 const std::string& ns);
  // Creation (create_cluster.cc): applies the input file and, with `wait`, waits for the
  // cluster and its core packages (the progress shown on `progress`, which may be null).
  common::Status CreateZelmarCluster(const CreateClusterOptions& options, bool wait);
  common::Status waitForClusterCreation(clusterclient::Client* mgmt,
                                        const CreateClusterOptions& options,
                                        runtime::ProgressLine* progress);
  // The admin kubeconfig once the cluster is initialized.
  common::Result<std::string> WaitForClusterInitializedAndGetKubeConfig(clusterclient::Client* mgmt,
                                                                        const std::string& name,
                                                                        const std::string& ns);
  common::Status WaitForClusterReadyAfterCreate(clusterclient::Client* mgmt,
                                                const std::string& name, const std::string& ns);
  common::Status WaitForAddonsCorePackagesInstallation(clusterclient::Client* mgmt,
                                                       clusterclient::Client* workload,
                                                       const std::string& name,
                                                       const std::string& ns,
                                                       runtime::ProgressLine* progress = nullptr);

  // GetClusterBelvoInfo on an open management-cluster client.
  common::Result<ClusterBelvoInfo> GetWCClusterBelvoInfo(clusterclient::Client* cluster_client,
                                                         const RegionContext& region,
                                                         const GetClusterBelvoInfoOptions& options);

 private:
  explicit PelmoClient(PelmoClientParams params);

  // The management cluster's client from the region context with these client settings;
  // errors unwrapped.
  common::Result<std::unique_ptr<clusterclient::Client>> newClusterClient(
      const RegionContext& region, common::Duration interval, common::Duration get_timeout,
      common::Duration operation_timeout,
      std::function<void(const kube::Object&)> cluster_observer = {});
  // The management cluster with the standard settings: a region-context failure is wrapped as
  // "cannot get current supervisor cluster context", a client failure as `client_failure`.
  common::Result<std::unique_ptr<clusterclient::Client>> openRegionalClient(
      const std::string& client_failure);
  // Opens the management cluster with the standard settings, wrapping a failure with `what`.
  common::Result<std::unique_ptr<clusterclient::Client>> openManagementCluster(
      const std::string& what);
  // What a capacity check of an existing cluster works on: the management cluster (opened as
  // above) and the class-based Cluster of that name; no Cluster when it is of the legacy kind,
  // whose capacity is not checked.
  struct CapacityTarget {
    std::unique_ptr<clusterclient::Client> client;
    std::optional<model::Cluster> cluster;
  };
  common::Result<CapacityTarget> openCapacityTarget(const std::string& what,
                                                    const std::string& name, const std::string& ns);
  common::Clock& clock() const;
  // The management cluster for the authentication-info reads, and its region context.
  common::Result<std::unique_ptr<clusterclient::Client>> openBelvoInfoClient(RegionContext* region);
  // A line of the console logger: information mark and text.
  void consoleInfo(const std::string& text);

  PelmoClientParams params_;
};

// The Cluster API Cluster of that name; an empty namespace is the client's current one.
common::Result<model::Cluster> GetClusterByNameWithClient(clusterclient::Client* client,
                                                          const std::string& name,
                                                          const std::string& ns);
// Built from a cluster class and not owned by a MostriKubernetesCluster.
bool CheckClusterClassBased(const model::Cluster& cluster);

}  // namespace ops
