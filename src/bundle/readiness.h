// The readiness order of a cluster's virtual machines: the healthiest nodes first, so that they
// fill the first batches of a bundle run and are the first control-plane nodes tried.
//
//   std::vector<vmSortEntry> entries = ...;   // one per powered-on VM
//   sortVMEntries(entries);                   // stable: equal VMs keep their order
#pragma once

#include <string>
#include <vector>

#include "kube/object.h"

namespace bundle {

struct VmConditionEntry {
  std::string Type;
  std::string Status;
  bool operator==(const VmConditionEntry&) const = default;
};

// One virtual machine while the discovery orders them.
struct vmSortEntry {
  kube::Object vm;
  std::string vmid;
  std::string name;
  bool isCP = false;
  std::vector<VmConditionEntry> conditions;  // one per type, sorted by type
};

// The VM's "status.conditions", one entry per type: of several entries of a type the one with
// the latest "lastTransitionTime" is kept (conditionReplacesPrevious); entries that are not
// objects or have no type are ignored. Sorted by type name.
std::vector<VmConditionEntry> extractVMConditions(const kube::Object& vm);

// Whether a later entry of a condition type replaces the one kept so far, given their
// transition times (empty = unknown).
bool conditionReplacesPrevious(const std::string& kept_time, const std::string& later_time);

// Negative when `a` comes before `b`: tools running first, then the ranks ("True" 2, "Unknown"
// 1, else 0) of VirtualMachineTools, Ready and the creation conditions, then name and id.
int compareVMReadiness(const vmSortEntry& a, const vmSortEntry& b);

void sortVMEntries(std::vector<vmSortEntry>& entries);

}  // namespace bundle
