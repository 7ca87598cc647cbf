// Records the operations client hands back: the region context, the listing record of a cluster,
// capacity answers, health checks, authentication info and credentials.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kube/kubeconfig.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "nlohmann/json.hpp"

namespace tree {
struct ObjectTree;
}  // namespace tree

namespace ops {

// The management cluster's kubeconfig file and context ("" = the file's current context).
struct ClusterKubeConfig {
  std::string File;
  std::string Context;
};

// The management cluster the client works on. Serialised keys: name, context, file, status,
// isCurrentContext.
struct RegionContext {
  std::string ClusterName;     // the cluster entry the kubeconfig context points to
  std::string ContextName;     // may be empty: the file's current context
  std::string SourceFilePath;  // kubeconfig file
  std::string Status;          // always empty here
  bool IsCurrentContext = false;
};
nlohmann::ordered_json ToJson(const RegionContext& region);

// Status words of a listed cluster.
inline constexpr char kStatusDeleting[] = "deleting";
inline constexpr char kStatusCreating[] = "creating";
inline constexpr char kStatusCreateStalled[] = "createStalled";
inline constexpr char kStatusUpdating[] = "updating";
inline constexpr char kStatusUpdateStalled[] = "updateStalled";
inline constexpr char kStatusRunning[] = "running";

// One workload cluster as `cluster list` shows it.
struct ClusterInfo {
  std::string Name;
  std::string Namespace;
  std::string Status;             // one of the status words
  std::string ControlPlaneCount;  // "ready/desired", or "" without a complete control plane
  std::string WorkerCount;        // "ready/desired" over the machine deployments, or "0/0"
  std::string K8sVersion;         // the control plane's desired version, or ""
  std::string KR;                 // the release the cluster is labelled with, or ""
  kube::StringMap Labels;
};
// The record with the keys name, namespace, status, controlplane, workers, kubernetes,
// kubernetesrelease and labels, in this order.
nlohmann::ordered_json ToJson(const ClusterInfo& info);

// The answer of a capacity check: when Warn is set, Message must be shown.
struct CapacityWarning {
  bool Warn = false;
  std::string Message;
};

// What the capacity check knows about one node pool.
struct NodePoolVMClass {
  std::string VMClass;
  int32_t Replicas = 0;
  bool IsWindows = false;
  bool Exists = false;
};

// VM-class name -> signed machine count (or change of count).
using VMClassCounts = std::map<std::string, int64_t>;

// A machine health check as the health-check commands show it.
struct MachineHealthCheck {
  std::string Name;
  std::string Namespace;
  kube::Json Spec;
  kube::Json Status;
};

// Authentication info published on the management cluster (config map belvo-info).
struct BelvoInfo {
  std::string ClusterName;
  std::string Issuer;
  std::string IssuerCABundleData;
  std::string OndrelEndpoint;
};

struct ClusterBelvoInfo {
  std::string ClusterName;
  std::string ClusterNamespace;
  kube::NamedEntry ClusterInfo;  // the workload cluster's kubeconfig cluster entry
  std::optional<std::string> ClusterAudience;
  std::shared_ptr<ops::BelvoInfo> BelvoInfo;
  std::vector<std::string> FqdnList;
};

struct ClusterBelvoInfoForAmbrel {
  kube::NamedEntry ClusterInfo;
  model::Cluster CapiCluster;
  std::vector<std::string> FqdnList;
};

// The cluster-endpoint topology variable (JSON key endpointFQDNs).
struct KubernetesVariable {
  std::vector<std::string> EndpointFQDNs;
};

// Where a workload cluster's admin credentials were merged.
struct WorkloadClusterCredentials {
  std::string ContextName;
  std::string ExportFile;
};

// A cluster's object tree and its Cluster object.
struct ClusterDescription {
  std::shared_ptr<tree::ObjectTree> Objs;
  model::Cluster Cluster;
};

}  // namespace ops
