// The kinds the controllers read and write: group, version (the one the controllers use), plural
// and kind of each.
#pragma once

#include <string>

namespace sim::controllers {

// An aggregate of four pointers to string literals. The instances below are constexpr, and
// KindByName hands out pointers to them.
struct Kind {
  // Empty for core kinds, which drops the group and its slash from ApiVersion.
  const char* group;
  // Joined to the group by ApiVersion but left out of StorageKey, so the storage key does not
  // change with the version.
  const char* version;
  // Lowercase resource name, combined with the group to form StorageKey.
  const char* plural;
  // The exact, case-sensitive name that KindByName matches.
  const char* kind;

  // Returns "group/version", or just the version when the group is empty: "v1" for every core kind
  // below.
  std::string ApiVersion() const;
  // The store's version-independent key, "group/plural".
  std::string StorageKey() const;
};

namespace kinds {
// Core.
inline constexpr Kind kNamespace{"", "v1", "namespaces", "Namespace"};
// Core kinds have an empty group, so their ApiVersion is "v1" and their StorageKey begins with
// "/".
inline constexpr Kind kSecret{"", "v1", "secrets", "Secret"};
inline constexpr Kind kConfigMap{"", "v1", "configmaps", "ConfigMap"};
inline constexpr Kind kNode{"", "v1", "nodes", "Node"};
// Cluster API.
inline constexpr Kind kCluster{"cluster.x-k8s.io", "v1beta2", "clusters", "Cluster"};
inline constexpr Kind kClusterClass{"cluster.x-k8s.io", "v1beta2", "clusterclasses",
                                    "ClusterClass"};
inline constexpr Kind kMachineDeployment{"cluster.x-k8s.io", "v1beta2", "machinedeployments",
                                         "MachineDeployment"};
inline constexpr Kind kMachineSet{"cluster.x-k8s.io", "v1beta2", "machinesets", "MachineSet"};
inline constexpr Kind kMachine{"cluster.x-k8s.io", "v1beta2", "machines", "Machine"};
inline constexpr Kind kMachineHealthCheck{"cluster.x-k8s.io", "v1beta2", "machinehealthchecks",
                                          "MachineHealthCheck"};
inline constexpr Kind kKubeadmControlPlane{"controlplane.cluster.x-k8s.io", "v1beta2",
                                           "kubeadmcontrolplanes", "KubeadmControlPlane"};
inline constexpr Kind kKubeadmConfig{"bootstrap.cluster.x-k8s.io", "v1beta2", "kubeadmconfigs",
                                     "KubeadmConfig"};
inline constexpr Kind kKubeadmConfigTemplate{"bootstrap.cluster.x-k8s.io", "v1beta2",
                                             "kubeadmconfigtemplates", "KubeadmConfigTemplate"};
// Provider uses a different version from the other kinds in this block. Since StorageKey ignores
// the version, only its ApiVersion differs in form.
inline constexpr Kind kProvider{"clusterctl.cluster.x-k8s.io", "v1alpha3", "providers", "Provider"};
// Virtualization provider.
inline constexpr Kind kFenrowCluster{"corvane.infrastructure.cluster.x-k8s.io", "v1beta1",
                                     "fenrowclusters", "FenrowCluster"};
inline constexpr Kind kFenrowMachine{"corvane.infrastructure.cluster.x-k8s.io", "v1beta1",
                                     "fenrowmachines", "FenrowMachine"};
inline constexpr Kind kFenrowMachineTemplate{"corvane.infrastructure.cluster.x-k8s.io", "v1beta1",
                                             "fenrowmachinetemplates", "FenrowMachineTemplate"};
inline constexpr Kind kVirtualMachine{"vmoperator.corvane.com", "v1alpha2", "virtualmachines",
                                      "VirtualMachine"};
inline constexpr Kind kVirtualMachineClass{"vmoperator.corvane.com", "v1alpha2",
                                           "virtualmachineclasses", "VirtualMachineClass"};
// The platform's own kinds.
inline constexpr Kind kMostriKubernetesCluster{
    "run.quenor.corvane.com", "v1alpha2", "mostrikubernetesclusters", "MostriKubernetesCluster"};
// Same group as the cluster kind above but a different version. Each descriptor carries its own
// version, so kinds of one group need not agree.
inline constexpr Kind kMostriKubernetesRelease{
    "run.quenor.corvane.com", "v1alpha3", "mostrikubernetesreleases", "MostriKubernetesRelease"};
inline constexpr Kind kOSImage{"run.quenor.corvane.com", "v1alpha3", "osimages", "OSImage"};
inline constexpr Kind kClusterBootstrap{"run.quenor.corvane.com", "v1alpha3", "clusterbootstraps",
                                        "ClusterBootstrap"};
inline constexpr Kind kKubernetesRelease{"kubernetes.corvane.com", "v1alpha1", "kubernetesreleases",
                                         "KubernetesRelease"};
// Package's group differs from PackageInstall's below, so their storage keys do not share a group
// prefix.
inline constexpr Kind kPackage{"data.packaging.quenor.corvane.com", "v1alpha1", "packages",
                               "Package"};
inline constexpr Kind kPackageInstall{"packaging.quenor.corvane.com", "v1alpha1", "packageinstalls",
                                      "PackageInstall"};
}  // namespace kinds

// The kind of that name among the ones above (owner references name kinds), or nullptr.
const Kind* KindByName(const std::string& kind);

}  // namespace sim::controllers
