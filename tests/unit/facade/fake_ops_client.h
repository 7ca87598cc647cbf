// A stand-in for the operations client: every operation fails as "not available" unless a test
// sets a handler for it. Records the timeouts it is given.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/client.h"

namespace ops::testing {

// Every handler that a test leaves unset makes its operation fail with a kNotImplemented error
// naming the operation. Some overrides record their input before dispatching: the listed
// namespace, the worker calls and the last scale request. The records are plain vectors that tests
// read after the calls.
class FakeOpsClient : public Client {
 public:
  // Gets the listing options. The namespace is recorded in list_namespaces whether or not this is
  // set.
  std::function<common::Result<std::vector<ClusterInfo>>(const ListPELMOClustersOptions&)> list;
  // Gives the facade the current region context (server, context name, kubeconfig path), from
  // which namespaces are defaulted.
  std::function<common::Result<RegionContext>()> region;
  std::function<common::Result<ClusterDescription>(const DescribePELMOClustersOptions&)> describe;
  std::function<common::Result<ClusterBelvoInfo>(const GetClusterBelvoInfoOptions&)> belvo;
  std::function<common::Result<WorkloadClusterCredentials>(
      const GetWorkloadClusterCredentialsOptions&)>
      credentials;
  std::function<common::Status(const UpgradeClusterOptions&)> upgrade;
  // Gets the cluster name and the namespace, in that order.
  std::function<common::Result<CapacityWarning>(const std::string&, const std::string&)>
      validate_existing;
  std::function<common::Result<std::vector<MachineHealthCheck>>(const MachineHealthCheckOptions&)>
      get_health_checks;
  std::function<common::Status(const SetMachineHealthCheckOptions&)> set_health_check;
  std::function<common::Status(const MachineHealthCheckOptions&)> delete_health_check;
  // Creation and deletion: the options they were called with and what they answer.
  std::function<common::Status(CreateClusterOptions*)> create;
  // Gets the parsed Cluster from the creation file, so a handler can read its namespace.
  std::function<common::Result<CapacityWarning>(const model::Cluster*)> cluster_capacity;
  // Its bool is what the facade reads as the volume annotation; true adds the volume-deletion
  // warning.
  std::function<common::Result<bool>(const DeleteWorkloadClusterOptions&)> annotations;
  std::function<common::Status(const DeleteWorkloadClusterOptions&)> delete_cluster;
  std::vector<common::Duration> timeouts;    // every ConfigureTimeout, in order
  std::vector<std::string> list_namespaces;  // the namespace of every ListPELMOClusters

  // The worker-capacity operations (scale, node-pool set and delete) and their capacity checks:
  // each call is recorded as "<operation> <cluster>/<namespace>" and answered by these handlers
  // (given the operation's name) when set.
  std::function<common::Result<CapacityWarning>(const std::string&)> capacity;
  // Answers the scale and node-pool changes. It gets only the operation's name, so worker_calls is
  // where tests see which cluster was meant.
  std::function<common::Status(const std::string&)> change;
  // One "<operation> <name>/<namespace>" entry per capacity check or change, in call order.
  std::vector<std::string> worker_calls;
  std::optional<ScaleClusterOptions> scaled;  // the last ScaleCluster request

  common::Status ActivateMostriKubernetesReleases(const std::string&) override {
    return Unavailable("ActivateMostriKubernetesReleases");
  }
  common::Status CreateAddonInstall(const AddonOptions&) override {
    return Unavailable("CreateAddonInstall");
  }
  // Reports the creation as attempted only when a handler is set, so without one the facade sees a
  // call that never started. The middle flag is ignored.
  common::Status CreateCluster(CreateClusterOptions* options, bool, bool* attempted) override {
    *attempted = create != nullptr;
    if (create) return create(options);
    return Unavailable("CreateCluster");
  }
  common::Status DeactivateMostriKubernetesReleases(const std::string&) override {
    return Unavailable("DeactivateMostriKubernetesReleases");
  }
  common::Status DeleteAddonRepository(const AddonOptions&) override {
    return Unavailable("DeleteAddonRepository");
  }
  common::Status DeleteInstalledAddon(const AddonOptions&) override {
    return Unavailable("DeleteInstalledAddon");
  }
  // Delete, set and scale of worker nodes all go through Change and are recorded the same way.
  common::Status DeleteMachineDeployment(const DeleteMachineDeploymentOptions& o) override {
    return Change("DeleteMachineDeployment", o.ClusterName, o.Namespace);
  }
  common::Status DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) override {
    if (delete_health_check) return delete_health_check(options);
    return Unavailable("DeleteMachineHealthCheck");
  }
  common::Status DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) override {
    if (delete_cluster) return delete_cluster(options);
    return Unavailable("DeleteWorkloadCluster");
  }
  common::Result<std::vector<kube::Object>> DescribeAddonRepository(const AddonOptions&) override {
    return Unavailable("DescribeAddonRepository");
  }
  common::Result<std::vector<kube::Object>> DescribeAvalAddon(const AddonOptions&) override {
    return Unavailable("DescribeAvalAddon");
  }
  common::Result<std::vector<kube::Object>> DescribeInstalledAddon(const AddonOptions&) override {
    return Unavailable("DescribeInstalledAddon");
  }
  common::Result<std::vector<kube::Object>> DescribeInstalledRepo(const AddonOptions&) override {
    return Unavailable("DescribeInstalledRepo");
  }
  common::Result<ClusterBelvoInfo> GetClusterBelvoInfo(
      const GetClusterBelvoInfoOptions& options) override {
    if (belvo) return belvo(options);
    return Unavailable("GetClusterBelvoInfo");
  }
  common::Result<ClusterBelvoInfoForAmbrel> GetClusterBelvoInfoForAmbrel(
      const GetClusterBelvoInfoOptions&) override {
    return Unavailable("GetClusterBelvoInfoForAmbrel");
  }
  common::Result<std::vector<model::MachineDeployment>> GetMachineDeployments(
      const GetMachineDeploymentOptions&) override {
    return Unavailable("GetMachineDeployments");
  }
  common::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecks(
      const MachineHealthCheckOptions& options) override {
    if (get_health_checks) return get_health_checks(options);
    return Unavailable("GetMachineHealthChecks");
  }
  common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string&, const std::string&) override {
    return Unavailable("GetZelmarClusterObject");
  }
  common::Result<std::vector<model::MachineDeployment>> GetZelmarMachineDeployments(
      const GetMachineDeploymentOptions&) override {
    return Unavailable("GetZelmarMachineDeployments");
  }
  common::Result<ClusterBelvoInfoForAmbrel> GetWCClusterBelvoInfoForAmbrel(
      clusterclient::Client*, const RegionContext&, const GetClusterBelvoInfoOptions&) override {
    return Unavailable("GetWCClusterBelvoInfoForAmbrel");
  }
  common::Result<bool> GetWorkloadClusterAnnotations(const DeleteWorkloadClusterOptions& options,
                                                     const std::string&) override {
    if (annotations) return annotations(options);
    return Unavailable("GetWorkloadClusterAnnotations");
  }
  common::Result<WorkloadClusterCredentials> GetWorkloadClusterCredentials(
      const GetWorkloadClusterCredentialsOptions& options) override {
    if (credentials) return credentials(options);
    return Unavailable("GetWorkloadClusterCredentials");
  }
  common::Result<bool> IsZelmarManagementCluster() override {
    return Unavailable("IsZelmarManagementCluster");
  }
  common::Result<bool> IsZelmarRegionalCluster() override {
    return Unavailable("IsZelmarRegionalCluster");
  }
  common::Result<std::vector<kube::Object>> ListAddonObjects(const AddonOptions&) override {
    return Unavailable("ListAddonObjects");
  }
  common::Result<std::vector<kube::Object>> ListAddonRepositories(const AddonOptions&) override {
    return Unavailable("ListAddonRepositories");
  }
  common::Result<std::vector<kube::Object>> ListAvailableAddons(const AddonOptions&) override {
    return Unavailable("ListAvailableAddons");
  }
  common::Result<std::vector<kube::Object>> ListInstalledAddonRepos(const AddonOptions&) override {
    return Unavailable("ListInstalledAddonRepos");
  }
  common::Result<std::vector<kube::Object>> ListInstalledAddons(const AddonOptions&) override {
    return Unavailable("ListInstalledAddons");
  }
  common::Status MigratePackageInstall(const AddonOptions&) override {
    return Unavailable("MigratePackageInstall");
  }
  common::Status RegisterAddonRepository(const AddonOptions&) override {
    return Unavailable("RegisterAddonRepository");
  }
  common::Status RegisterQuenoraJwtAuthenticator(const RegisterAuthenticatorOptions&) override {
    return Unavailable("RegisterQuenoraJwtAuthenticator");
  }
  common::Status ResetRepositoryInstall(const AddonOptions&) override {
    return Unavailable("ResetRepositoryInstall");
  }
  // The request is stored before Change, so scaled is set even when the change then fails.
  common::Status ScaleCluster(const ScaleClusterOptions& o) override {
    scaled = o;
    return Change("ScaleCluster", o.ClusterName, o.Namespace);
  }
  common::Status SetMachineDeployment(const SetMachineDeploymentOptions& o) override {
    return Change("SetMachineDeployment", o.ClusterName, o.Namespace);
  }
  common::Status SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) override {
    if (set_health_check) return set_health_check(options);
    return Unavailable("SetMachineHealthCheck");
  }
  common::Status UpdateAddonInstall(const AddonOptions&) override {
    return Unavailable("UpdateAddonInstall");
  }
  common::Status UpdateRepositoryInstall(const AddonOptions&) override {
    return Unavailable("UpdateRepositoryInstall");
  }
  common::Status UpgradeCluster(const UpgradeClusterOptions& options) override {
    if (upgrade) return upgrade(options);
    return Unavailable("UpgradeCluster");
  }
  common::Result<CapacityWarning> ValidateClusterResourcesForNodePool(
      const SetMachineDeploymentOptions& o) override {
    return Capacity("ValidateClusterResourcesForNodePool", o.ClusterName, o.Namespace);
  }
  common::Result<CapacityWarning> ValidateClusterResourcesForNodePoolDelete(
      const DeleteMachineDeploymentOptions& o) override {
    return Capacity("ValidateClusterResourcesForNodePoolDelete", o.ClusterName, o.Namespace);
  }
  common::Result<CapacityWarning> ValidateClusterResourcesForScale(
      const ScaleClusterOptions& o) override {
    return Capacity("ValidateClusterResourcesForScale", o.ClusterName, o.Namespace);
  }
  common::Result<CapacityWarning> ValidateClusterVmClassResources(
      const model::Cluster* cluster) override {
    if (cluster_capacity) return cluster_capacity(cluster);
    return Unavailable("ValidateClusterVmClassResources");
  }
  common::Result<CapacityWarning> ValidateExistedClusterResources(const std::string& name,
                                                                  const std::string& ns) override {
    if (validate_existing) return validate_existing(name, ns);
    return Unavailable("ValidateExistedClusterResources");
  }

  // The namespace is recorded before dispatch, so a failing or missing handler still leaves an
  // entry.
  common::Result<std::vector<ClusterInfo>> ListPELMOClusters(
      const ListPELMOClustersOptions& options) override {
    list_namespaces.push_back(options.Namespace);
    if (list) return list(options);
    return Unavailable("ListPELMOClusters");
  }
  common::Result<RegionContext> GetCurrentRegionContext() override {
    if (region) return region();
    return Unavailable("GetCurrentRegionContext");
  }
  common::Result<ClusterDescription> DescribeCluster(
      const DescribePELMOClustersOptions& options) override {
    if (describe) return describe(options);
    return Unavailable("DescribeCluster");
  }
  // Only records the value; nothing in the fake depends on it.
  void ConfigureTimeout(common::Duration timeout) override { timeouts.push_back(timeout); }
  // Every feature reads as off.
  bool IsFeatureActivated(const std::string&) override { return false; }
  // There is no config reader or writer, so code calling this gets a null pointer.
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() override {
    return nullptr;
  }

 private:
  // The error kind is kNotImplemented, so an operation the test did not plan for fails visibly.
  static common::Error Unavailable(const std::string& name) {
    return common::Error(name + " is not set in this fake", common::ErrorKind::kNotImplemented);
  }
  // Records the call, then lets the capacity handler answer based on the operation's name alone.
  common::Result<CapacityWarning> Capacity(const std::string& operation, const std::string& name,
                                           const std::string& ns) {
    worker_calls.push_back(operation + " " + name + "/" + ns);
    if (capacity) return capacity(operation);
    return Unavailable(operation);
  }
  // The same as Capacity but for the change itself, answered by the change handler.
  common::Status Change(const std::string& operation, const std::string& name,
                        const std::string& ns) {
    worker_calls.push_back(operation + " " + name + "/" + ns);
    if (change) return change(operation);
    return Unavailable(operation);
  }
};

}  // namespace ops::testing
