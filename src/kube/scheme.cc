/*
 * Builds the default kinds table and answers lookups over it by linear scan, each returning a
 * pointer into the scheme's vector or nullptr. Default() builds its table once and never changes
 * it, so pointers into it stay valid for the rest of the process; for any other Scheme they last
 * as long as that Scheme. Every lookup returns the first entry whose fields match, so the order in
 * DefaultKinds decides which of several entries wins. KindInfo formats its group and version as an
 * apiVersion, and SplitAPIVersion takes one apart for ByAPIVersionKind.
 */
#include "kube/scheme.h"

#include "kube/groups.h"

namespace kube {
namespace {

using namespace groups;  // NOLINT(build/namespaces): the table reads better with bare names

// These name the last field of each entry, so the table shows each kind's scope instead of a bare
// true or false.
constexpr bool kNamespaced = true;
constexpr bool kClusterScoped = false;

// In registration order; where a kind is served at several versions or groups, the entry that
// ByKind returns comes first.
std::vector<KindInfo> DefaultKinds() {
  // Order matters to ByKind and ByGroupKind: "MostriKubernetesRelease" resolves to v1alpha3 and
  // "MostriKubernetesCluster" to v1alpha2, since those come first; "Cluster" resolves to v1beta2,
  // not the v1beta1 entry at the end; "VirtualMachine" resolves to v1alpha1. The Fenrow kinds
  // under CorvaneInfrastructureGroup are never returned by ByKind, because the InfrastructureGroup
  // entries of the same names come earlier; ByGroupKind, ByAPIVersionKind or ByResource with that
  // group reach them.
  return {
      // Cluster API core.
      {ClusterGroup, "v1beta2", "Cluster", "clusters", kNamespaced},
      {ClusterGroup, "v1beta2", "MachineDeployment", "machinedeployments", kNamespaced},
      {ClusterGroup, "v1beta2", "MachineSet", "machinesets", kNamespaced},
      {ClusterGroup, "v1beta2", "Machine", "machines", kNamespaced},
      {ClusterGroup, "v1beta2", "MachinePool", "machinepools", kNamespaced},
      {ClusterGroup, "v1beta2", "MachineHealthCheck", "machinehealthchecks", kNamespaced},
      {ClusterGroup, "v1beta2", "ClusterClass", "clusterclasses", kNamespaced},
      // Core.
      {"", "v1", "Secret", "secrets", kNamespaced},
      {"", "v1", "ConfigMap", "configmaps", kNamespaced},
      {"", "v1", "Namespace", "namespaces", kClusterScoped},
      {"", "v1", "Node", "nodes", kClusterScoped},
      {"", "v1", "Pod", "pods", kNamespaced},
      {"", "v1", "Service", "services", kNamespaced},
      {"", "v1", "ServiceAccount", "serviceaccounts", kNamespaced},
      {"", "v1", "Endpoints", "endpoints", kNamespaced},
      {"", "v1", "Event", "events", kNamespaced},
      {"", "v1", "PersistentVolumeClaim", "persistentvolumeclaims", kNamespaced},
      {"", "v1", "PersistentVolume", "persistentvolumes", kClusterScoped},
      {"apps", "v1", "Deployment", "deployments", kNamespaced},
      {"apps", "v1", "DaemonSet", "daemonsets", kNamespaced},
      {"apps", "v1", "StatefulSet", "statefulsets", kNamespaced},
      {"apps", "v1", "ReplicaSet", "replicasets", kNamespaced},
      // Installed Cluster API providers.
      {ClusterctlGroup, "v1alpha3", "Provider", "providers", kNamespaced},
      // Control plane.
      {ControlPlaneGroup, "v1beta2", "KubeadmControlPlane", "kubeadmcontrolplanes", kNamespaced},
      {ControlPlaneGroup, "v1beta2", "KubeadmControlPlaneTemplate", "kubeadmcontrolplanetemplates",
       kNamespaced},
      // The product line's cluster kind and its releases (v1alpha3 is the releases' storage
      // version; the cluster kind is written at v1alpha2).
      {RunGroup, "v1alpha2", "MostriKubernetesCluster", "mostrikubernetesclusters", kNamespaced},
      {RunGroup, "v1alpha3", "MostriKubernetesRelease", "mostrikubernetesreleases", kClusterScoped},
      {RunGroup, "v1alpha2", "MostriKubernetesRelease", "mostrikubernetesreleases", kClusterScoped},
      {RunGroup, "v1alpha1", "MostriKubernetesRelease", "mostrikubernetesreleases", kClusterScoped},
      {RunGroup, "v1alpha1", "MostriKubernetesCluster", "mostrikubernetesclusters", kNamespaced},
      {RunGroup, "v1alpha3", "MostriKubernetesCluster", "mostrikubernetesclusters", kNamespaced},
      {RunGroup, "v1alpha1", "Capability", "capabilities", kNamespaced},
      {RunGroup, "v1alpha3", "OSImage", "osimages", kClusterScoped},
      {RunGroup, "v1alpha3", "ClusterBootstrap", "clusterbootstraps", kNamespaced},
      {RunGroup, "v1alpha3", "ClusterBootstrapTemplate", "clusterbootstraptemplates", kNamespaced},
      {RunGroup, "v1alpha3", "AppControllerConfig", "appcontrollerconfigs", kNamespaced},
      // Virtualization provider infrastructure.
      {InfrastructureGroup, "v1beta1", "FenrowCluster", "fenrowclusters", kNamespaced},
      {InfrastructureGroup, "v1beta1", "FenrowClusterTemplate", "fenrowclustertemplates",
       kNamespaced},
      {InfrastructureGroup, "v1beta1", "FenrowMachine", "fenrowmachines", kNamespaced},
      {InfrastructureGroup, "v1beta1", "FenrowMachineTemplate", "fenrowmachinetemplates",
       kNamespaced},
      {CorvaneInfrastructureGroup, "v1beta1", "FenrowMachine", "fenrowmachines", kNamespaced},
      {CorvaneInfrastructureGroup, "v1beta1", "FenrowCluster", "fenrowclusters", kNamespaced},
      {CorvaneInfrastructureGroup, "v1beta1", "FenrowMachineTemplate", "fenrowmachinetemplates",
       kNamespaced},
      // Bootstrap.
      {BootstrapGroup, "v1beta2", "KubeadmConfig", "kubeadmconfigs", kNamespaced},
      {BootstrapGroup, "v1beta2", "KubeadmConfigTemplate", "kubeadmconfigtemplates", kNamespaced},
      {"batch", "v1", "Job", "jobs", kNamespaced},
      {"batch", "v1", "CronJob", "cronjobs", kNamespaced},
      {"apiextensions.k8s.io", "v1", "CustomResourceDefinition", "customresourcedefinitions",
       kClusterScoped},
      {"rbac.authorization.k8s.io", "v1", "Role", "roles", kNamespaced},
      {"rbac.authorization.k8s.io", "v1", "RoleBinding", "rolebindings", kNamespaced},
      {"rbac.authorization.k8s.io", "v1", "ClusterRole", "clusterroles", kClusterScoped},
      {"rbac.authorization.k8s.io", "v1", "ClusterRoleBinding", "clusterrolebindings",
       kClusterScoped},
      // Cluster API add-ons.
      {ClusterAddonsGroup, "v1beta2", "ClusterResourceSet", "clusterresourcesets", kNamespaced},
      {ClusterAddonsGroup, "v1beta2", "ClusterResourceSetBinding", "clusterresourcesetbindings",
       kNamespaced},
      // Packages.
      {PackagingGroup, "v1alpha1", "PackageInstall", "packageinstalls", kNamespaced},
      {PackagingGroup, "v1alpha1", "PackageRepository", "packagerepositories", kNamespaced},
      {DataPackagingGroup, "v1alpha1", "Package", "packages", kNamespaced},
      {DataPackagingGroup, "v1alpha1", "PackageMetadata", "packagemetadatas", kNamespaced},
      {AppControllerGroup, "v1alpha1", "App", "apps", kNamespaced},
      // Add-on management and the add-on configuration kinds.
      {AddonsGroup, "v1alpha1", "Addon", "addons", kNamespaced},
      {CniGroup, "v1alpha1", "FenrowCNIConfig", "fenrowcniconfigs", kNamespaced},
      {CpiGroup, "v1alpha1", "FenrowCPIConfig", "fenrowcpiconfigs", kNamespaced},
      {CsiGroup, "v1alpha1", "FenrowCSIConfig", "fenrowcsiconfigs", kNamespaced},
      // Kubernetes releases offered by the service.
      {KubernetesGroup, "v1alpha1", "KubernetesRelease", "kubernetesreleases", kClusterScoped},
      // Virtual machines and their classes.
      {VmOperatorGroup, "v1alpha2", "VirtualMachineClass", "virtualmachineclasses", kNamespaced},
      {VmOperatorGroup, "v1alpha1", "VirtualMachine", "virtualmachines", kNamespaced},
      {VmOperatorGroup, "v1alpha2", "VirtualMachine", "virtualmachines", kNamespaced},
      {VmOperatorGroup, "v1alpha2", "VirtualMachineImage", "virtualmachineimages", kNamespaced},
      // Workload-cluster authentication.
      {AuthenticatorGroup, "v1alpha1", "JWTAuthenticator", "jwtauthenticators", kClusterScoped},
      // Older Cluster API version of the cluster kind, read by the support bundle.
      {ClusterGroup, "v1beta1", "Cluster", "clusters", kNamespaced},
  };
}

}  // namespace

// Core group entries have an empty group, so they give the bare version ("v1"); others join group
// and version with a slash ("apps" and "v1" give "apps/v1"). SplitAPIVersion turns either form
// back into the same two fields.
std::string KindInfo::APIVersion() const { return group.empty() ? version : group + "/" + version; }

// Carries group, version, plural resource and scope; the kind name is not part of the result.
GroupVersionResource KindInfo::GVR() const { return {group, version, resource, namespaced}; }

// Splits at the first slash: "apps/v1" gives "apps" and "v1", "v1" gives "" and "v1". With more
// slashes, "a/b/c" gives "a" and "b/c", which no registered version matches. Both outputs are
// overwritten on every call.
void SplitAPIVersion(std::string_view api_version, std::string* group, std::string* version) {
  size_t slash = api_version.find('/');
  if (slash == std::string_view::npos) {
    group->clear();
    *version = std::string(api_version);
  } else {
    *group = std::string(api_version.substr(0, slash));
    *version = std::string(api_version.substr(slash + 1));
  }
}

// A function-local static is initialized once, on the first call, and C++ makes that
// initialization thread-safe; every later call returns the same object.
const Scheme& Scheme::Default() {
  static const Scheme scheme(DefaultKinds());
  return scheme;
}

Scheme::Scheme(std::vector<KindInfo> kinds) : kinds_(std::move(kinds)) {}

// Compares the kind name alone, exactly and case-sensitively, across all groups and versions, so a
// name registered more than once yields its earliest entry.
const KindInfo* Scheme::ByKind(std::string_view kind) const {
  for (const KindInfo& k : kinds_) {
    if (k.kind == kind) return &k;
  }
  return nullptr;
}

// An empty group selects the core group. The version is not compared, so ByGroupKind(RunGroup,
// "MostriKubernetesRelease") yields the v1alpha3 entry.
const KindInfo* Scheme::ByGroupKind(std::string_view group, std::string_view kind) const {
  for (const KindInfo& k : kinds_) {
    if (k.group == group && k.kind == kind) return &k;
  }
  return nullptr;
}

const KindInfo* Scheme::ByAPIVersionKind(std::string_view api_version,
                                         std::string_view kind) const {
  std::string group, version;
  // All three fields must then match: "v1" with "Secret" finds the core entry, while "apps/v1"
  // with "Secret" finds nothing.
  SplitAPIVersion(api_version, &group, &version);
  for (const KindInfo& k : kinds_) {
    if (k.group == group && k.version == version && k.kind == kind) return &k;
  }
  return nullptr;
}

// Matches on the plural resource rather than the kind; the group keeps apart the "apps" resource
// of AppControllerGroup and the entries of the "apps" group.
const KindInfo* Scheme::ByResource(std::string_view group, std::string_view version,
                                   std::string_view resource) const {
  for (const KindInfo& k : kinds_) {
    if (k.group == group && k.version == version && k.resource == resource) return &k;
  }
  return nullptr;
}

}  // namespace kube
