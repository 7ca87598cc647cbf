// The platform's legacy cluster kind, MostriKubernetesCluster (RunGroup v1alpha2, namespaced):
// a topology of one control plane and named node pools, each with the same settings record,
// and a status with v1beta1-style conditions (see conditions.h; "Ready" decides).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/object.h"

namespace model {

// A topology settings record: spec.topology.controlPlane, or one entry of
// spec.topology.nodePools (which adds name, labels and taints). Read side.
class TopologySettingsView {
 public:
  explicit TopologySettingsView(const kube::Json* record) : record_(record) {}

  std::string Name() const;  // node pools only
  kube::StringMap Labels() const;
  const kube::Json* Taints() const;  // list of Kubernetes taints, or nullptr
  std::optional<int32_t> Replicas() const;
  std::string VMClass() const;        // vmClass
  std::string StorageClass() const;   // storageClass
  const kube::Json* Volumes() const;  // list of {name, mountPath, capacity, storageClass}
  // mkr.reference.name: the MostriKubernetesRelease the nodes run.
  std::string ReleaseReferenceName() const;
  std::string NodeDrainTimeout() const;  // duration text, "" when absent

  const kube::Json& json() const { return *record_; }

 private:
  const kube::Json* record_;
};

class TopologySettings : public TopologySettingsView {
 public:
  explicit TopologySettings(kube::Json* record) : TopologySettingsView(record), record_(record) {}

  void SetName(const std::string& name);
  void SetLabels(const kube::StringMap& labels);
  void SetTaints(kube::Json taints);
  void SetReplicas(int32_t replicas);
  void SetVMClass(const std::string& vm_class);
  void SetStorageClass(const std::string& storage_class);
  void SetVolumes(kube::Json volumes);
  // mkr.reference (a Kubernetes object reference).
  void SetReleaseReference(kube::Json reference);
  void SetNodeDrainTimeout(const std::string& duration);

 private:
  kube::Json* record_;
};

class MostriKubernetesCluster : public kube::Object {
 public:
  MostriKubernetesCluster() = default;
  explicit MostriKubernetesCluster(kube::Object obj) : kube::Object(std::move(obj)) {}

  TopologySettingsView ControlPlane() const;
  TopologySettings MutableControlPlane();
  std::vector<TopologySettingsView> NodePools() const;
  std::vector<TopologySettings> MutableNodePools();
  // spec.topology.nodePools, created empty when missing.
  kube::Json& MutableNodePoolList();

  std::string DistributionFullVersion() const;  // spec.distribution.fullVersion
  std::string DistributionVersion() const;      // spec.distribution.version

  std::string Phase() const;                           // status.phase
  std::string StatusVersion() const;                   // status.version
  std::optional<int32_t> TotalWorkerReplicas() const;  // status.totalWorkerReplicas
};

}  // namespace model
