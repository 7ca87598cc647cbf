/*
 * Typed accessors for the legacy cluster's topology records. TopologySettingsView reads one record
 * by paths relative to its pointer, and TopologySettings writes through the same pointer. The
 * cluster hands out its control-plane record and its node-pool entries as pointers into its own
 * JSON, so edits made through them change the cluster object directly. The mutable control-plane
 * accessor creates the record when it is absent, but the mutable node-pool accessor never creates
 * the list; MutableNodePoolList does.
 */
#include "model/mkc.h"

#include "model/fields.h"

namespace model {

std::string TopologySettingsView::Name() const { return StringField(record_, {"name"}); }
kube::StringMap TopologySettingsView::Labels() const {
  return kube::ToStringMap(FindField(record_, {"labels"}));
}
const kube::Json* TopologySettingsView::Taints() const { return FindField(record_, {"taints"}); }
std::optional<int32_t> TopologySettingsView::Replicas() const {
  return Int32Field(record_, {"replicas"});
}
std::string TopologySettingsView::VMClass() const { return StringField(record_, {"vmClass"}); }
std::string TopologySettingsView::StorageClass() const {
  return StringField(record_, {"storageClass"});
}
const kube::Json* TopologySettingsView::Volumes() const { return FindField(record_, {"volumes"}); }
std::string TopologySettingsView::ReleaseReferenceName() const {
  // Only the name inside mkr.reference is read; any other fields of the reference are not returned
  // here.
  return StringField(record_, {"mkr", "reference", "name"});
}
std::string TopologySettingsView::NodeDrainTimeout() const {
  return StringField(record_, {"nodeDrainTimeout"});
}

void TopologySettings::SetName(const std::string& name) { SetField(record_, {"name"}, name); }
void TopologySettings::SetLabels(const kube::StringMap& labels) {
  SetField(record_, {"labels"}, kube::Json(labels));
}
void TopologySettings::SetTaints(kube::Json taints) {
  SetField(record_, {"taints"}, std::move(taints));
}
void TopologySettings::SetReplicas(int32_t replicas) { SetField(record_, {"replicas"}, replicas); }
void TopologySettings::SetVMClass(const std::string& vm_class) {
  SetField(record_, {"vmClass"}, vm_class);
}
void TopologySettings::SetStorageClass(const std::string& storage_class) {
  SetField(record_, {"storageClass"}, storage_class);
}
void TopologySettings::SetVolumes(kube::Json volumes) {
  SetField(record_, {"volumes"}, std::move(volumes));
}
void TopologySettings::SetReleaseReference(kube::Json reference) {
  SetField(record_, {"mkr", "reference"}, std::move(reference));
}
void TopologySettings::SetNodeDrainTimeout(const std::string& duration) {
  SetField(record_, {"nodeDrainTimeout"}, duration);
}

TopologySettingsView MostriKubernetesCluster::ControlPlane() const {
  return TopologySettingsView(Find({"spec", "topology", "controlPlane"}));
}

TopologySettings MostriKubernetesCluster::MutableControlPlane() {
  kube::Json* cp = FindMutableField(&json(), {"spec", "topology", "controlPlane"});
  // A missing or non-object record is replaced by an empty object so TopologySettings always gets
  // a non-null pointer; the second lookup is needed because the first found nothing usable.
  if (cp == nullptr || !cp->is_object()) {
    Set({"spec", "topology", "controlPlane"}, kube::Json::object());
    cp = FindMutableField(&json(), {"spec", "topology", "controlPlane"});
  }
  return TopologySettings(cp);
}

std::vector<TopologySettingsView> MostriKubernetesCluster::NodePools() const {
  std::vector<TopologySettingsView> out;
  for (const kube::Json& entry : ArrayOrEmpty(&json(), {"spec", "topology", "nodePools"})) {
    // Unlike UnhealthyNodeConditions, entries are not filtered: each element, object or not, gets
    // a view pointing at it.
    out.emplace_back(&entry);
  }
  return out;
}

std::vector<TopologySettings> MostriKubernetesCluster::MutableNodePools() {
  std::vector<TopologySettings> out;
  kube::Json* list = FindMutableField(&json(), {"spec", "topology", "nodePools"});
  // An empty vector is returned rather than creating the list; MutableNodePoolList is the accessor
  // that creates it.
  if (list == nullptr || !list->is_array()) return out;
  // The settings point at the array's current elements, so a fresh set should be taken after the
  // list is resized through MutableNodePoolList.
  for (kube::Json& entry : *list) out.emplace_back(&entry);
  return out;
}

kube::Json& MostriKubernetesCluster::MutableNodePoolList() {
  // ArrayField creates an empty list when it is missing, or replaces a value that is not an array.
  return ArrayField(&json(), {"spec", "topology", "nodePools"});
}

std::string MostriKubernetesCluster::DistributionFullVersion() const {
  return GetString({"spec", "distribution", "fullVersion"});
}
std::string MostriKubernetesCluster::DistributionVersion() const {
  return GetString({"spec", "distribution", "version"});
}
std::string MostriKubernetesCluster::Phase() const { return GetString({"status", "phase"}); }
std::string MostriKubernetesCluster::StatusVersion() const {
  return GetString({"status", "version"});
}
std::optional<int32_t> MostriKubernetesCluster::TotalWorkerReplicas() const {
  return Int32Field(&json(), {"status", "totalWorkerReplicas"});
}

}  // namespace model
