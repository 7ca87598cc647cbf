/*
 * Reads the Cluster API machine kinds by fixed field paths. Counts go through Int32Field, so a
 * missing, non-integer or out-of-range value comes back as nullopt and the caller applies its own
 * default.
 */
#include "model/machines.h"

#include "model/fields.h"
#include "model/labels.h"

namespace model {
namespace {

// Shared by control planes and machine deployments, which keep the same four status counters; each
// absent counter stays nullopt on its own.
ReplicaStatus ReadReplicaStatus(const kube::Json& doc) {
  ReplicaStatus s;
  s.Replicas = Int32Field(&doc, {"status", "replicas"});
  s.ReadyReplicas = Int32Field(&doc, {"status", "readyReplicas"});
  s.AvailableReplicas = Int32Field(&doc, {"status", "availableReplicas"});
  s.UpToDateReplicas = Int32Field(&doc, {"status", "upToDateReplicas"});
  return s;
}

}  // namespace

std::optional<int32_t> KubeadmControlPlane::Replicas() const {
  return Int32Field(&json(), {"spec", "replicas"});
}
std::string KubeadmControlPlane::Version() const { return GetString({"spec", "version"}); }
ReplicaStatus KubeadmControlPlane::Status() const { return ReadReplicaStatus(json()); }
const kube::Json* KubeadmControlPlane::InfrastructureRef() const {
  return Find({"spec", "machineTemplate", "infrastructureRef"});
}

std::string MachineDeployment::ClusterName() const { return GetString({"spec", "clusterName"}); }
std::optional<int32_t> MachineDeployment::Replicas() const {
  return Int32Field(&json(), {"spec", "replicas"});
}
ReplicaStatus MachineDeployment::Status() const { return ReadReplicaStatus(json()); }
std::string MachineDeployment::Phase() const { return GetString({"status", "phase"}); }
std::optional<std::string> MachineDeployment::TemplateLabel(const std::string& key) const {
  const kube::Json* v = Find({"spec", "template", "metadata", "labels", key});
  // A label that is present but not a string reads the same as a missing one.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string Machine::Version() const { return GetString({"spec", "version"}); }
std::string Machine::NodeRefName() const { return GetString({"status", "nodeRef", "name"}); }
std::string Machine::Phase() const { return GetString({"status", "phase"}); }
// Only the key's presence is checked, so an empty label value still marks a control-plane machine.
bool Machine::IsControlPlane() const { return Has({"metadata", "labels", kControlPlaneLabel}); }

std::string Provider::Type() const { return GetString({"type"}); }

}  // namespace model
