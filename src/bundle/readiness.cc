/*
 * Orders virtual machines by readiness. extractVMConditions reduces a VM's status.conditions to
 * one entry per type, keeping the newest by transition time through conditionReplacesPrevious.
 * compareVMReadiness ranks two entries on those conditions, and sortVMEntries sorts with it.
 * Conditions are found by linear search in each entry's list, and status strings are compared
 * case-insensitively.
 */
#include "bundle/readiness.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/clock.h"
#include "common/text.h"

namespace bundle {
namespace {

// The conditions compared after VirtualMachineTools, in order.
const char* const kRankedConditions[] = {
    "Ready",
    "GuestBootstrap",
    "GuestCustomization",
    "VirtualMachineBootstrapReady",
    "VirtualMachineClassConfigurationSynced",
    "VirtualMachineClassReady",
    "VirtualMachineConditionPlacementReady",
    "VirtualMachineConditionVMSetResourcePolicyReady",
    "VirtualMachineCreated",
    "VirtualMachineImageReady",
    "VirtualMachineNetworkReady",
    "VirtualMachineReconcileReady",
    "VirtualMachineStorageReady",
};

std::optional<common::TimePoint> TransitionTime(const std::string& text) {
  // Empty and unparsable times both count as unknown.
  if (text.empty()) return std::nullopt;
  auto t = common::ParseRFC3339(text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

const VmConditionEntry* FindCondition(const vmSortEntry& e, const std::string& type) {
  for (const VmConditionEntry& c : e.conditions) {
    if (c.Type == type) return &c;
  }
  return nullptr;
}

bool IsTrue(const VmConditionEntry* c) {
  return c != nullptr && common::ToLower(c->Status) == "true";
}

int Rank(const vmSortEntry& e, const std::string& type) {
  const VmConditionEntry* c = FindCondition(e, type);
  if (c == nullptr) return 0;
  const std::string status = common::ToLower(c->Status);
  // True or TRUE gives 2, Unknown gives 1, and False, any other value or a missing condition gives
  // 0.
  return status == "true" ? 2 : status == "unknown" ? 1 : 0;
}

bool ToolsRunning(const vmSortEntry& e) {
  const VmConditionEntry* running = FindCondition(e, "VirtualMachineToolsRunning");
  // When VirtualMachineToolsRunning is present it decides alone, even if it is not true.
  // VirtualMachineTools is consulted only when it is absent.
  if (running != nullptr) return IsTrue(running);
  return IsTrue(FindCondition(e, "VirtualMachineTools"));
}

}  // namespace

bool conditionReplacesPrevious(const std::string& kept_time, const std::string& later_time) {
  const auto kept = TransitionTime(kept_time);
  const auto later = TransitionTime(later_time);
  // Ties go to the later entry. A known kept time beats an unknown later one, and with both
  // unknown the later entry wins, so the last one listed is kept.
  if (kept && later) return *later >= *kept;
  if (!kept && later) return true;
  return !kept && !later;
}

std::vector<VmConditionEntry> extractVMConditions(const kube::Object& vm) {
  struct Kept {
    VmConditionEntry entry;
    std::string time;
  };
  // Keying a std::map by type gives one entry per type and returns them sorted by type name.
  std::map<std::string, Kept> by_type;
  const kube::Json* list = vm.Find({"status", "conditions"});
  if (list == nullptr || !list->is_array()) return {};
  for (const kube::Json& item : *list) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string() || type->get<std::string>().empty()) continue;
    auto status = item.find("status");
    auto time = item.find("lastTransitionTime");
    // A missing or non-string status or time becomes empty, and an empty time counts as unknown in
    // conditionReplacesPrevious.
    Kept next{{type->get<std::string>(),
               status != item.end() && status->is_string() ? status->get<std::string>() : ""},
              time != item.end() && time->is_string() ? time->get<std::string>() : ""};
    auto it = by_type.find(next.entry.Type);
    if (it == by_type.end()) {
      by_type.emplace(next.entry.Type, std::move(next));
    } else if (conditionReplacesPrevious(it->second.time, next.time)) {
      it->second = std::move(next);
    }
  }
  std::vector<VmConditionEntry> out;
  for (auto& [type, kept] : by_type) out.push_back(std::move(kept.entry));
  return out;
}

int compareVMReadiness(const vmSortEntry& a, const vmSortEntry& b) {
  const bool tools_a = ToolsRunning(a), tools_b = ToolsRunning(b);
  if (tools_a != tools_b) return tools_a ? -1 : 1;
  // The result is b's rank minus a's: a True (2) and b Unknown (1) give -1, so a sorts first. Only
  // the sign matters.
  if (int d = Rank(b, "VirtualMachineTools") - Rank(a, "VirtualMachineTools"); d != 0) return d;
  for (const char* type : kRankedConditions) {
    if (int d = Rank(b, type) - Rank(a, type); d != 0) return d;
  }
  // Name and then id break the remaining ties, so the result is zero only when both names and ids
  // are equal.
  if (int c = a.name.compare(b.name); c != 0) return c;
  return a.vmid.compare(b.vmid);
}

void sortVMEntries(std::vector<vmSortEntry>& entries) {
  // stable_sort keeps the input order only among entries whose name and id are equal.
  std::stable_sort(entries.begin(), entries.end(), [](const vmSortEntry& a, const vmSortEntry& b) {
    return compareVMReadiness(a, b) < 0;
  });
}

}  // namespace bundle
