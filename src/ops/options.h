// Option records the operations client takes, one per operation (or family of operations).
// Plain values; strings may be empty, and an empty namespace means "the current one" where the
// operation says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.h"
#include "kube/object.h"

namespace ops {

struct ListPELMOClustersOptions {
  std::string Namespace;  // "" lists every namespace
};

struct ScaleClusterOptions {
  std::string Kubeconfig;
  std::string ClusterName;
  std::string Namespace;
  std::string NodePoolName;
  int32_t WorkerCount = 0;        // 0 or less leaves the workers unchanged
  int32_t ControlPlaneCount = 0;  // 0 or less leaves the control plane unchanged
};

struct UpgradeClusterOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string KubernetesVersion;
  std::string PELMOVersion;
  std::string KrVersion;
  std::string ClusterClassName;
  std::string Kubeconfig;
  bool SkipAddonUpgrade = false;
  bool SkipPrompt = false;
};

struct MachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::string Namespace;
  std::string MatchLabel;
};

struct SetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::vector<std::string> MatchLables;          // "key:value" each
  std::vector<std::string> UnhealthyConditions;  // "Type:Status:timeout" each
  std::string NodeStartupTimeout;
  std::string MaxUnhealthy;
};

struct DeleteWorkloadClusterOptions {
  std::string ClusterName;
  std::string Namespace;
};

struct GetClusterBelvoInfoOptions {
  std::string ClusterName;
  std::string Namespace;
};

struct GetWorkloadClusterCredentialsOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string ExportFile;  // "" is the default kubeconfig file
};

struct RegisterAuthenticatorOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string Audience;
  std::string Issuer;
  std::string CertificateAuthorityData;  // base64 text, passed on unchanged
};

struct DescribePELMOClustersOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string ShowOtherConditions;
  bool ShowDetails = false;
  bool ShowGroupMembers = false;
  bool ShowV1Beta1 = false;
};

struct GetMachineDeploymentOptions {
  std::string ClusterName;
  std::string Name;
  std::string Namespace;
};

struct DeleteMachineDeploymentOptions {
  std::string ClusterName;
  std::string Name;
  std::string Namespace;
};

// Virtualization settings of a new node pool (YAML key "fenrow").
struct FenrowNodePool {
  std::string CloneMode;
  std::string Datacenter;
  std::string Datastore;
  std::string StoragePolicyName;
  std::string Folder;
  std::string Network;
  std::vector<std::string> Nameservers;
  std::string PELMOIPFamily;  // read, not used
  std::string ResourcePool;
  std::string DKIP;
  std::string Template;  // read, not used
  int64_t MemoryMiB = 0;
  int32_t DiskGiB = 0;
  int32_t NumCPUs = 0;
  int32_t NumCoresPerSocket = 0;
};

// An extra node volume (YAML keys name, mountPath, capacity, storageClass).
struct NodePoolVolume {
  std::string Name;
  std::string MountPath;
  kube::StringMap Capacity;  // resource name ("storage") -> quantity text
  std::string StorageClass;
};

// A node pool as the operator describes it in a YAML file; only Name is required.
struct NodePool {
  std::string Name;
  std::optional<int32_t> Replicas;
  std::string AZ;
  std::string NodeMachineType;
  std::string WorkerClass;
  std::optional<kube::StringMap> Labels;
  FenrowNodePool Fenrow;
  std::optional<kube::Json> Taints;  // list of Kubernetes taints
  std::string VMClass;
  std::string StorageClass;
  std::string KRResolver;
  std::optional<std::vector<NodePoolVolume>> Volumes;
  std::optional<kube::Json> MKR;  // release reference (MostriKubernetesCluster only)
  std::optional<common::Duration> NodeDrainTimeout;
  std::string BaseMachineDeployment;
};

// The node pool's fields plus the cluster it belongs to.
struct SetMachineDeploymentOptions : NodePool {
  std::string ClusterName;
  std::string Namespace;
};

// Creation input. The Cluster API template sources and the template processor that the
// generic cluster-configuration path carries are not part of this record: creation applies
// a finished file of objects.
struct ClusterConfigOptions {
  struct KubeconfigRef {
    std::string Path;
    std::string Context;
  };
  KubeconfigRef Kubeconfig;  // overwritten from the region context
  std::string TargetNamespace;
  std::string ClusterName;
  std::string KubernetesVersion;
  std::optional<int64_t> ControlPlaneMachineCount;
  std::optional<int64_t> WorkerMachineCount;
  bool ListVariablesOnly = false;
};

struct NodeSizeOptions {
  std::string Size;
  std::string ControlPlaneSize;
  std::string WorkerSize;
};

struct CreateClusterOptions : ClusterConfigOptions {
  std::string MKRVersion;
  ops::NodeSizeOptions NodeSizeOptions;
  std::string CniType;
  std::vector<std::string> ClusterOptionsEnableList;
  std::string FenrowControlPlaneEndpoint;
  bool SkipValidation = false;
  bool IsWindowsWorkloadCluster = false;
  std::string ClusterType;
  std::string Edition;
  bool IsInputFileClusterClassBased = false;
  std::string ClusterConfigFile;
};

// Request of the add-on management operations: which add-on or repository, where, and its
// settings.
struct AddonOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string Name;
  std::string Version;
  kube::Json Values;
};

}  // namespace ops
