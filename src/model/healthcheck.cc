/*
 * Reads and writes the shared health-check section shape through plain pointers into an object's
 * JSON rather than copies, so writes through a HealthCheckSection change the owning object.
 * Readers return nullopt or nullptr for missing fields. MachineHealthCheck hands out its spec as
 * such a section, making an empty spec object first when writing. ClusterClass only locates the
 * control-plane and per-worker-class sections, which callers wrap in a view.
 */
#include "model/healthcheck.h"

#include "model/fields.h"

namespace model {

std::optional<bool> HealthCheckSectionView::Enabled() const {
  return BoolField(section_, {"enabled"});
}

std::optional<int32_t> HealthCheckSectionView::NodeStartupTimeoutSeconds() const {
  return Int32Field(section_, {"checks", "nodeStartupTimeoutSeconds"});
}

std::vector<UnhealthyNodeCondition> HealthCheckSectionView::UnhealthyNodeConditions() const {
  std::vector<UnhealthyNodeCondition> out;
  for (const kube::Json& entry : ArrayOrEmpty(section_, {"checks", "unhealthyNodeConditions"})) {
    if (!entry.is_object()) continue;
    // Entries that are not objects are skipped; a missing or out-of-range timeoutSeconds reads as
    // 0, the same as an explicit 0.
    out.push_back({StringField(&entry, {"type"}), StringField(&entry, {"status"}),
                   Int32Field(&entry, {"timeoutSeconds"}).value_or(0)});
  }
  return out;
}

const kube::Json* HealthCheckSectionView::UnhealthyLessThanOrEqualTo() const {
  return FindField(section_, {"remediation", "triggerIf", "unhealthyLessThanOrEqualTo"});
}

void HealthCheckSection::SetEnabled(bool enabled) { SetField(section_, {"enabled"}, enabled); }

void HealthCheckSection::SetNodeStartupTimeoutSeconds(int32_t seconds) {
  SetField(section_, {"checks", "nodeStartupTimeoutSeconds"}, seconds);
}

int HealthCheckSection::SetUnhealthyNodeConditionTimeout(const std::string& type,
                                                         const std::string& status,
                                                         int32_t seconds) {
  kube::Json* list = FindMutableField(section_, {"checks", "unhealthyNodeConditions"});
  // Only existing entries are updated: with no list nothing is created and 0 is returned, after
  // which AppendUnhealthyNodeCondition can add the entry.
  if (list == nullptr || !list->is_array()) return 0;
  int matched = 0;
  // The loop does not stop at the first match, so duplicates all get the timeout; two {Ready,
  // False} entries return 2.
  for (kube::Json& entry : *list) {
    if (entry.is_object() && StringField(&entry, {"type"}) == type &&
        StringField(&entry, {"status"}) == status) {
      entry["timeoutSeconds"] = seconds;
      ++matched;
    }
  }
  return matched;
}

void HealthCheckSection::AppendUnhealthyNodeCondition(const UnhealthyNodeCondition& condition) {
  // ArrayField creates the list, or replaces a non-array value, before appending; an equal entry
  // that already exists does not stop the append.
  ArrayField(section_, {"checks", "unhealthyNodeConditions"})
      .push_back(kube::Json{{"type", condition.Type},
                            {"status", condition.Status},
                            {"timeoutSeconds", condition.TimeoutSeconds}});
}

void HealthCheckSection::SetUnhealthyLessThanOrEqualTo(kube::Json value) {
  SetField(section_, {"remediation", "triggerIf", "unhealthyLessThanOrEqualTo"}, std::move(value));
}

std::string MachineHealthCheck::ClusterName() const { return GetString({"spec", "clusterName"}); }
void MachineHealthCheck::SetClusterName(const std::string& name) {
  Set({"spec", "clusterName"}, name);
}
kube::StringMap MachineHealthCheck::MatchLabels() const {
  return kube::ToStringMap(Find({"spec", "selector", "matchLabels"}));
}
void MachineHealthCheck::SetMatchLabel(const std::string& key, const std::string& value) {
  Set({"spec", "selector", "matchLabels", key}, value);
}
HealthCheckSectionView MachineHealthCheck::Spec() const {
  return HealthCheckSectionView(Find({"spec"}));
}
HealthCheckSection MachineHealthCheck::MutableSpec() {
  kube::Json* spec = FindMutableField(&json(), {"spec"});
  // A missing or non-object spec is replaced by an empty object so the section pointer is never
  // null, and the lookup is repeated after Set because the first one found nothing usable.
  if (spec == nullptr || !spec->is_object()) {
    Set({"spec"}, kube::Json::object());
    spec = FindMutableField(&json(), {"spec"});
  }
  return HealthCheckSection(spec);
}

const kube::Json* ClusterClass::ControlPlaneHealthCheck() const {
  return Find({"spec", "controlPlane", "healthCheck"});
}

const kube::Json* ClusterClass::WorkerHealthCheck(const std::string& cls) const {
  const kube::Json* match = nullptr;
  for (const kube::Json& entry : ArrayOrEmpty(&json(), {"spec", "workers", "machineDeployments"})) {
    // The scan runs to the end of the list, so the last entry whose class matches wins; entries
    // that are not objects are skipped.
    if (entry.is_object() && StringField(&entry, {"class"}) == cls) match = &entry;
  }
  // nullptr both when no class matched and when the matching entry has no healthCheck.
  return match == nullptr ? nullptr : FindField(match, {"healthCheck"});
}

}  // namespace model
