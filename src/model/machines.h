// Views of the Cluster API kinds that make up a cluster's machines: KubeadmControlPlane
// (controlplane.cluster.x-k8s.io/v1beta2), MachineDeployment, Machine (cluster.x-k8s.io/v1beta2)
// and the installed providers (clusterctl.cluster.x-k8s.io/v1alpha3 Provider).
// Counts are optional: callers apply the defaults their rule names (absent desired replicas
// mean 1, absent status counts mean 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kube/object.h"

namespace model {

// Replica counts in the status of control planes and machine deployments.
struct ReplicaStatus {
  std::optional<int32_t> Replicas;
  std::optional<int32_t> ReadyReplicas;
  std::optional<int32_t> AvailableReplicas;
  std::optional<int32_t> UpToDateReplicas;
};

class KubeadmControlPlane : public kube::Object {
 public:
  KubeadmControlPlane() = default;
  explicit KubeadmControlPlane(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::optional<int32_t> Replicas() const;  // spec.replicas
  std::string Version() const;              // spec.version
  ReplicaStatus Status() const;
  // spec.machineTemplate.infrastructureRef, or nullptr.
  const kube::Json* InfrastructureRef() const;
};

class MachineDeployment : public kube::Object {
 public:
  MachineDeployment() = default;
  explicit MachineDeployment(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string ClusterName() const;          // spec.clusterName
  std::optional<int32_t> Replicas() const;  // spec.replicas
  ReplicaStatus Status() const;
  std::string Phase() const;  // status.phase
  // A label of the machine template (spec.template.metadata.labels), e.g. the topology
  // deployment name.
  std::optional<std::string> TemplateLabel(const std::string& key) const;
};

class Machine : public kube::Object {
 public:
  Machine() = default;
  explicit Machine(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string Version() const;      // spec.version, the node's Kubernetes version
  std::string NodeRefName() const;  // status.nodeRef.name, "" until the node exists
  std::string Phase() const;        // status.phase
  // Carries the control-plane label (any value).
  bool IsControlPlane() const;
};

inline constexpr char kCoreProvider[] = "CoreProvider";
inline constexpr char kBootstrapProvider[] = "BootstrapProvider";
inline constexpr char kInfrastructureProvider[] = "InfrastructureProvider";
inline constexpr char kControlPlaneProvider[] = "ControlPlaneProvider";

class Provider : public kube::Object {
 public:
  Provider() = default;
  explicit Provider(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string Type() const;  // type (top level)
};

}  // namespace model
