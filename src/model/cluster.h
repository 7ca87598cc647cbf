// The Cluster API Cluster (cluster.x-k8s.io/v1beta2) and its topology, as views over the JSON
// document: every read and write goes to the document, so fields the program does not model
// survive a read-modify-write.
//
// List-entry views point into the document: a view stays valid while the list it lives in
// keeps its size (appending to or removing from that list invalidates earlier views of it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/object.h"
#include "model/conditions.h"

namespace model {

inline constexpr char kClusterKind[] = "Cluster";
inline constexpr char kMostriKubernetesClusterKind[] = "MostriKubernetesCluster";

// One entry of spec.topology.workers.machineDeployments (read side).
class MachineDeploymentTopologyView {
 public:
  explicit MachineDeploymentTopologyView(const kube::Json* entry) : entry_(entry) {}

  std::string Name() const;
  std::string Class() const;
  std::optional<int32_t> Replicas() const;
  std::string FailureDomain() const;
  kube::StringMap Labels() const;       // metadata.labels
  kube::StringMap Annotations() const;  // metadata.annotations
  std::optional<std::string> Annotation(const std::string& key) const;
  // The value of the override variable (variables.overrides[].value) of that name, or nullptr.
  const kube::Json* Override(std::string_view name) const;
  bool HasOverrides() const;
  // The health-check section, or nullptr.
  const kube::Json* HealthCheck() const;
  // A Windows node pool: its resolve-os-image annotation holds "os-type=windows" or
  // "os-name=windows".
  bool IsWindows() const;

  const kube::Json& json() const { return *entry_; }

 private:
  const kube::Json* entry_;
};

// The same entry, writable.
class MachineDeploymentTopology : public MachineDeploymentTopologyView {
 public:
  explicit MachineDeploymentTopology(kube::Json* entry)
      : MachineDeploymentTopologyView(entry), entry_(entry) {}

  void SetName(const std::string& name);
  void SetClass(const std::string& cls);
  void SetReplicas(int32_t replicas);
  void SetFailureDomain(const std::string& domain);
  void SetAnnotation(const std::string& key, const std::string& value);
  // variables.overrides, created empty when missing.
  kube::Json& MutableOverrides();
  // Sets (adding when missing) or removes the override of that name; removal keeps the other
  // overrides in order.
  void SetOverride(const std::string& name, kube::Json value);
  void RemoveOverride(std::string_view name);
  void SetHealthCheck(kube::Json section);
  void RemoveHealthCheck();

  kube::Json& mutable_json() { return *entry_; }

 private:
  kube::Json* entry_;
};

class Cluster : public kube::Object {
 public:
  Cluster() = default;
  explicit Cluster(kube::Object obj) : kube::Object(std::move(obj)) {}
  explicit Cluster(kube::Json doc) : kube::Object(std::move(doc)) {}

  // spec.topology is present (an object).
  bool HasTopology() const;
  std::string ClassRefName() const;       // spec.topology.classRef.name
  std::string ClassRefNamespace() const;  // spec.topology.classRef.namespace
  std::string TopologyClass() const;      // spec.topology.class (older spelling)
  // Built from a cluster class: a topology whose classRef names a class, and no owner of kind
  // MostriKubernetesCluster (those are the older cluster kind).
  bool IsClusterClassBased() const;
  bool IsOwnedByKind(std::string_view kind) const;

  std::string TopologyVersion() const;  // spec.topology.version
  void SetTopologyVersion(const std::string& version);

  std::optional<int32_t> ControlPlaneReplicas() const;  // spec.topology.controlPlane.replicas
  void SetControlPlaneReplicas(int32_t replicas);
  const kube::Json* ControlPlaneHealthCheck() const;
  void SetControlPlaneHealthCheck(kube::Json section);
  void RemoveControlPlaneHealthCheck();
  // Control-plane replicas 1 and no machine-deployment topology (absent replicas: false).
  bool IsSingleNodeCluster() const;

  std::vector<MachineDeploymentTopologyView> MachineDeployments() const;
  std::vector<MachineDeploymentTopology> MutableMachineDeployments();
  // The first entry of that name.
  std::optional<MachineDeploymentTopologyView> FindMachineDeployment(std::string_view name) const;
  // Appends an entry (the list is created when missing) and returns a view of it.
  MachineDeploymentTopology AppendMachineDeployment(kube::Json entry);
  // spec.topology.workers.machineDeployments itself, created empty when missing.
  kube::Json& MutableMachineDeploymentList();

  // The value of the first cluster-wide variable of that name (spec.topology.variables), or
  // nullptr.
  const kube::Json* Variable(std::string_view name) const;
  // spec.topology.variables, created empty when missing.
  kube::Json& MutableVariables();

  // The release the cluster runs (name form): the label under RunGroup "/mkr", else the older
  // "mostriKubernetesRelease" label; nullopt when neither is present.
  std::optional<std::string> ReleaseName() const;

  std::string Phase() const;  // status.phase
  // status.initialization.infrastructureProvisioned / controlPlaneInitialized.
  std::optional<bool> InfrastructureProvisioned() const;
  std::optional<bool> ControlPlaneInitialized() const;
};

}  // namespace model
