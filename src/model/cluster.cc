/*
 * Implements the Cluster API Cluster accessors as reads and writes on paths of the underlying JSON
 * document, so nothing is copied out into separate fields. Machine-deployment entries are reached
 * through views that hold a pointer to one element of spec.topology.workers.machineDeployments;
 * the writable view adds setters on that same element. Named lists, the cluster-wide topology
 * variables and the per-pool overrides, are searched through FindNamed, which returns the first
 * object entry whose name matches. The Cluster getters build fresh view vectors on every call, so
 * views must be rebuilt after any write that changes a list's length.
 */
#include "model/cluster.h"

#include "common/text.h"
#include "model/fields.h"
#include "model/labels.h"

namespace model {
namespace {

// IsWindows matches these as substrings of the annotation value, so either text anywhere in it is
// enough; the order only decides which one is tried first.
constexpr std::string_view kWindowsSelectors[] = {"os-type=windows", "os-name=windows"};

// Returns the first object entry of a JSON array whose name field equals the given name. Anything
// that is not an array, and entries that are not objects, give no match, and later duplicates are
// never returned.
const kube::Json* FindNamed(const kube::Json& list, std::string_view name) {
  if (!list.is_array()) return nullptr;
  for (const kube::Json& entry : list) {
    if (entry.is_object() && StringField(&entry, {"name"}) == name) return &entry;
  }
  return nullptr;
}

}  // namespace

// --- MachineDeploymentTopologyView

std::string MachineDeploymentTopologyView::Name() const { return StringField(entry_, {"name"}); }
std::string MachineDeploymentTopologyView::Class() const { return StringField(entry_, {"class"}); }
// Empty optional when the field yields no 32-bit value, so callers can tell an unset count from a
// count of 0.
std::optional<int32_t> MachineDeploymentTopologyView::Replicas() const {
  return Int32Field(entry_, {"replicas"});
}
std::string MachineDeploymentTopologyView::FailureDomain() const {
  return StringField(entry_, {"failureDomain"});
}
kube::StringMap MachineDeploymentTopologyView::Labels() const {
  return kube::ToStringMap(FindField(entry_, {"metadata", "labels"}));
}
kube::StringMap MachineDeploymentTopologyView::Annotations() const {
  return kube::ToStringMap(FindField(entry_, {"metadata", "annotations"}));
}
// Only a string value counts: a missing key, or a number, object or null under it, gives nullopt
// rather than empty text.
std::optional<std::string> MachineDeploymentTopologyView::Annotation(const std::string& key) const {
  const kube::Json* v = FindField(entry_, {"metadata", "annotations", key});
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Finds the first override entry of that name and returns a pointer to its value field inside the
// document; nullptr when no entry matches or the matching entry has no value.
const kube::Json* MachineDeploymentTopologyView::Override(std::string_view name) const {
  const kube::Json* found = FindNamed(ArrayOrEmpty(entry_, {"variables", "overrides"}), name);
  return found == nullptr ? nullptr : FindField(found, {"value"});
}

// True for an overrides array even when it is empty; a missing field or a field of another type
// gives false.
bool MachineDeploymentTopologyView::HasOverrides() const {
  const kube::Json* v = FindField(entry_, {"variables", "overrides"});
  return v != nullptr && v->is_array();
}

const kube::Json* MachineDeploymentTopologyView::HealthCheck() const {
  return FindField(entry_, {"healthCheck"});
}

// Example: an annotation value "os-name=windows,arch=amd64" contains "os-name=windows" and gives
// true; a pool without the annotation gives false.
bool MachineDeploymentTopologyView::IsWindows() const {
  std::optional<std::string> selector = Annotation(kResolveOSImageAnnotation);
  if (!selector) return false;
  for (std::string_view s : kWindowsSelectors) {
    if (common::Contains(*selector, s)) return true;
  }
  return false;
}

// --- MachineDeploymentTopology

void MachineDeploymentTopology::SetName(const std::string& name) {
  SetField(entry_, {"name"}, name);
}
void MachineDeploymentTopology::SetClass(const std::string& cls) {
  SetField(entry_, {"class"}, cls);
}
void MachineDeploymentTopology::SetReplicas(int32_t replicas) {
  SetField(entry_, {"replicas"}, replicas);
}
void MachineDeploymentTopology::SetFailureDomain(const std::string& domain) {
  SetField(entry_, {"failureDomain"}, domain);
}
void MachineDeploymentTopology::SetAnnotation(const std::string& key, const std::string& value) {
  SetField(entry_, {"metadata", "annotations", key}, value);
}
kube::Json& MachineDeploymentTopology::MutableOverrides() {
  return ArrayField(entry_, {"variables", "overrides"});
}

// Only the first entry with a matching name is updated, its whole value replaced; when none
// matches, a new {name, value} object is appended at the end. Goes through MutableOverrides, so
// the overrides array is created even on the first set.
void MachineDeploymentTopology::SetOverride(const std::string& name, kube::Json value) {
  kube::Json& overrides = MutableOverrides();
  for (kube::Json& entry : overrides) {
    if (entry.is_object() && StringField(&entry, {"name"}) == name) {
      entry["value"] = std::move(value);
      return;
    }
  }
  overrides.push_back(kube::Json{{"name", name}, {"value", std::move(value)}});
}

// Removes every entry with that name, not just the first, by rebuilding the array from the moved
// survivors in their original order. A missing or non-array overrides field is left as it is and
// is not created. Pointers into the old entries are stale afterwards.
void MachineDeploymentTopology::RemoveOverride(std::string_view name) {
  kube::Json* overrides = FindMutableField(entry_, {"variables", "overrides"});
  if (overrides == nullptr || !overrides->is_array()) return;
  kube::Json kept = kube::Json::array();
  for (kube::Json& entry : *overrides) {
    if (entry.is_object() && StringField(&entry, {"name"}) == name) continue;
    kept.push_back(std::move(entry));
  }
  *overrides = std::move(kept);
}

// Replaces the whole section; nothing of a previous health check is merged in.
void MachineDeploymentTopology::SetHealthCheck(kube::Json section) {
  SetField(entry_, {"healthCheck"}, std::move(section));
}
void MachineDeploymentTopology::RemoveHealthCheck() { RemoveField(entry_, {"healthCheck"}); }

// --- Cluster

bool Cluster::HasTopology() const {
  // An object is required: a topology that is null or of another type counts as absent.
  const kube::Json* t = Find({"spec", "topology"});
  return t != nullptr && t->is_object();
}
std::string Cluster::ClassRefName() const {
  return GetString({"spec", "topology", "classRef", "name"});
}
std::string Cluster::ClassRefNamespace() const {
  return GetString({"spec", "topology", "classRef", "namespace"});
}
std::string Cluster::TopologyClass() const { return GetString({"spec", "topology", "class"}); }

// Only classRef.name is checked, so a topology that names its class only through the older
// spec.topology.class does not count. An owner of the older cluster kind rules the cluster out
// whatever its topology holds.
bool Cluster::IsClusterClassBased() const {
  return HasTopology() && !ClassRefName().empty() && !IsOwnedByKind(kMostriKubernetesClusterKind);
}

// Scans every ownerReferences entry and compares only the kind, ignoring apiVersion and name; a
// missing or non-array list means not owned.
bool Cluster::IsOwnedByKind(std::string_view kind) const {
  const kube::Json* owners = Find({"metadata", "ownerReferences"});
  if (owners == nullptr || !owners->is_array()) return false;
  for (const kube::Json& owner : *owners) {
    if (StringField(&owner, {"kind"}) == kind) return true;
  }
  return false;
}

std::string Cluster::TopologyVersion() const { return GetString({"spec", "topology", "version"}); }
void Cluster::SetTopologyVersion(const std::string& version) {
  Set({"spec", "topology", "version"}, version);
}

std::optional<int32_t> Cluster::ControlPlaneReplicas() const {
  return Int32Field(&json(), {"spec", "topology", "controlPlane", "replicas"});
}
void Cluster::SetControlPlaneReplicas(int32_t replicas) {
  Set({"spec", "topology", "controlPlane", "replicas"}, replicas);
}
const kube::Json* Cluster::ControlPlaneHealthCheck() const {
  return Find({"spec", "topology", "controlPlane", "healthCheck"});
}
void Cluster::SetControlPlaneHealthCheck(kube::Json section) {
  Set({"spec", "topology", "controlPlane", "healthCheck"}, std::move(section));
}
void Cluster::RemoveControlPlaneHealthCheck() {
  Remove({"spec", "topology", "controlPlane", "healthCheck"});
}

// Example: replicas 1 with an empty or missing machineDeployments list gives true; replicas 3, or
// replicas 1 with any pool, gives false; absent replicas gives false.
bool Cluster::IsSingleNodeCluster() const {
  std::optional<int32_t> replicas = ControlPlaneReplicas();
  return replicas && *replicas == 1 && MachineDeployments().empty();
}

// Each view points into the current list; any later append to or removal from that list makes all
// of them stale, so rebuild them after such writes.
std::vector<MachineDeploymentTopologyView> Cluster::MachineDeployments() const {
  std::vector<MachineDeploymentTopologyView> out;
  for (const kube::Json& entry :
       ArrayOrEmpty(&json(), {"spec", "topology", "workers", "machineDeployments"})) {
    out.emplace_back(&entry);
  }
  return out;
}

// Unlike MutableMachineDeploymentList, a missing list is not created here; the result is just
// empty.
std::vector<MachineDeploymentTopology> Cluster::MutableMachineDeployments() {
  std::vector<MachineDeploymentTopology> out;
  kube::Json* list =
      FindMutableField(&json(), {"spec", "topology", "workers", "machineDeployments"});
  if (list == nullptr || !list->is_array()) return out;
  for (kube::Json& entry : *list) out.emplace_back(&entry);
  return out;
}

// Returns a copy of the view for the first entry whose name matches; the copy still points into
// the document.
std::optional<MachineDeploymentTopologyView> Cluster::FindMachineDeployment(
    std::string_view name) const {
  for (const MachineDeploymentTopologyView& md : MachineDeployments()) {
    if (md.Name() == name) return md;
  }
  return std::nullopt;
}

kube::Json& Cluster::MutableMachineDeploymentList() {
  return ArrayField(&json(), {"spec", "topology", "workers", "machineDeployments"});
}

// push_back may move the list's elements, so views taken before this call are invalid; the
// returned view points at the new last element.
MachineDeploymentTopology Cluster::AppendMachineDeployment(kube::Json entry) {
  kube::Json& list = MutableMachineDeploymentList();
  list.push_back(std::move(entry));
  return MachineDeploymentTopology(&list.back());
}

// Same lookup as Override but on the cluster-wide list: the first entry of that name, then its
// value field.
const kube::Json* Cluster::Variable(std::string_view name) const {
  const kube::Json* found =
      FindNamed(ArrayOrEmpty(&json(), {"spec", "topology", "variables"}), name);
  return found == nullptr ? nullptr : FindField(found, {"value"});
}

kube::Json& Cluster::MutableVariables() {
  return ArrayField(&json(), {"spec", "topology", "variables"});
}

// The current label takes precedence; the older label is consulted only when Label gives nothing
// for the current one.
std::optional<std::string> Cluster::ReleaseName() const {
  if (std::optional<std::string> v = Label(kReleaseLabel)) return v;
  return Label(kLegacyReleaseLabel);
}

std::string Cluster::Phase() const { return GetString({"status", "phase"}); }
// Empty optional when the status field is absent, which lets callers tell a cluster that does not
// report yet from one that reports false.
std::optional<bool> Cluster::InfrastructureProvisioned() const {
  return BoolField(&json(), {"status", "initialization", "infrastructureProvisioned"});
}
std::optional<bool> Cluster::ControlPlaneInitialized() const {
  return BoolField(&json(), {"status", "initialization", "controlPlaneInitialized"});
}

}  // namespace model
