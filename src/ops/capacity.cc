// VM-class capacity arithmetic: counting worker machines per class and comparing the totals
// with the minimum.
#include "ops/capacity.h"

#include <algorithm>
#include <limits>
#include <map>

#include "common/quantity.h"
#include "common/text.h"
#include "fmt/format.h"

namespace ops {
namespace {

using common::Error;
using common::Result;

// One name serves both the cluster-level variable and each machine deployment's override.
inline constexpr char kVMClassVariable[] = "vmClass";

// a * b + c, stopping at the largest value instead of overflowing (all values are >= 0).
int64_t SaturatingMulAdd(int64_t a, int64_t b, int64_t c) {
  // For example, (2, 4, 3) gives 11. Once a total reaches the int64 maximum, every later call that
  // adds a positive product overflows again and returns the maximum, so the total stays there.
  int64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
    return std::numeric_limits<int64_t>::max();
  }
  return sum;
}

// The cluster-wide "vmClass" value (nullptr when absent).
const kube::Json* ClusterVMClassVariable(const model::Cluster& cluster) {
  // A vmClass entry without a "value" member counts as absent, which decodes to "" rather than to
  // an error.
  const kube::Json* variables = cluster.Find({"spec", "topology", "variables"});
  if (variables == nullptr) return nullptr;
  const kube::Json* entry = getClusterVariableByName(kVMClassVariable, *variables);
  if (entry == nullptr) return nullptr;
  auto value = entry->find("value");
  return value == entry->end() ? nullptr : &*value;
}

}  // namespace

Result<std::string> decodeVMClass(const kube::Json* variable) {
  if (variable == nullptr) return std::string();
  // A JSON null decodes to the empty name, like an empty string.
  if (!variable->is_string() && !variable->is_null()) {
    return Error::Wrap(
        "invalid vmClass value",
        Error(fmt::format("json: cannot unmarshal {} into a string", variable->type_name())));
  }
  std::string name = variable->is_string() ? variable->get<std::string>() : std::string();
  // The empty name is therefore allowed only for a missing variable; an explicit "" or null fails
  // here.
  if (name.empty()) return Error("vmClass must not be empty");
  return name;
}

const kube::Json* getClusterVariableByName(const std::string& name, const kube::Json& variables) {
  if (!variables.is_array()) return nullptr;
  // The first match wins; entries that are not objects, or whose name is not a string, are
  // skipped.
  for (const kube::Json& v : variables) {
    if (!v.is_object()) continue;
    auto n = v.find("name");
    if (n != v.end() && n->is_string() && n->get<std::string>() == name) return &v;
  }
  return nullptr;
}

Result<std::string> MachineDeploymentVMClass(const model::MachineDeploymentTopologyView& md,
                                             const std::string& cluster_class) {
  // An override that is present but invalid fails with the deployment's name, and there is no
  // fallback to the cluster class.
  if (const kube::Json* override_value = md.Override(kVMClassVariable)) {
    Result<std::string> own = decodeVMClass(override_value);
    if (!own.ok()) {
      return Error::Wrap(fmt::format("machineDeployment {}", common::Quote(md.Name())),
                         own.error());
    }
    return own;
  }
  // cluster_class is empty only when there is no cluster-level variable, because decodeVMClass
  // rejects an explicit empty one.
  if (cluster_class.empty()) {
    return Error(
        fmt::format("machineDeployment {} has no vmClass override and no cluster-level "
                    "vmClass",
                    common::Quote(md.Name())));
  }
  return cluster_class;
}

Result<VMClassCounts> ExtractWorkerVMClassReplicas(const model::Cluster* cluster) {
  if (cluster == nullptr) return Error("cluster is nil");
  // The cluster-level class is decoded once, before any deployment is read. An invalid
  // cluster-level value fails even when every deployment has its own override.
  Result<std::string> cluster_class = decodeVMClass(ClusterVMClassVariable(*cluster));
  if (!cluster_class.ok()) return cluster_class.error();
  VMClassCounts counts;
  for (const model::MachineDeploymentTopologyView& md : cluster->MachineDeployments()) {
    if (md.IsWindows()) continue;
    // For example, deployment a with 3 replicas and deployment b with none, both of class "small",
    // give {"small": 4}.
    int32_t replicas = md.Replicas().value_or(1);
    Result<std::string> cls = MachineDeploymentVMClass(md, *cluster_class);
    if (!cls.ok()) return cls.error();
    counts[*cls] += replicas;
  }
  return counts;
}

Result<NodePoolVMClass> GetVMClassForNodePool(const model::Cluster* cluster,
                                              const std::string& pool) {
  if (cluster == nullptr) return Error("cluster is nil");
  Result<std::string> cluster_class = decodeVMClass(ClusterVMClassVariable(*cluster));
  if (!cluster_class.ok()) {
    return Error::Wrap("failed to decode cluster-level vmClass", cluster_class.error());
  }
  NodePoolVMClass answer;
  // A missing pool is not an error: Exists stays false, Replicas stays at its default, and VMClass
  // may be "".
  std::optional<model::MachineDeploymentTopologyView> md = cluster->FindMachineDeployment(pool);
  if (!md) {
    answer.VMClass = *cluster_class;
    return answer;
  }
  answer.Exists = true;
  // For a Windows pool, only Exists and IsWindows are set; VMClass and Replicas keep their
  // defaults.
  if (md->IsWindows()) {
    answer.IsWindows = true;
    return answer;
  }
  Result<std::string> cls = MachineDeploymentVMClass(*md, *cluster_class);
  if (!cls.ok()) return cls.error();
  answer.VMClass = *cls;
  answer.Replicas = md->Replicas().value_or(1);
  return answer;
}

Result<VMClassTotals> ComputeTotalVMClassResources(
    const std::vector<model::VirtualMachineClass>& classes, const VMClassCounts& counts) {
  std::map<std::string, const model::VirtualMachineClass*> by_name;
  // emplace keeps the first class when two share a name.
  for (const model::VirtualMachineClass& c : classes) by_name.emplace(c.Name(), &c);
  VMClassTotals totals;
  for (const auto& [name, count] : counts) {
    // Counts of zero or below are skipped before the lookup, so an unknown class with no replicas
    // does not fail.
    if (count <= 0) continue;
    auto it = by_name.find(name);
    if (it == by_name.end()) return Error(fmt::format("vmClass {} not found", name));
    Result<int64_t> memory = it->second->MemoryBytes();
    if (!memory.ok()) return memory.error();
    // A negative size is not a size; it adds nothing.
    totals.CPUs = SaturatingMulAdd(count, std::max<int64_t>(0, it->second->Cpus()), totals.CPUs);
    totals.MemoryBytes = SaturatingMulAdd(count, std::max<int64_t>(0, *memory), totals.MemoryBytes);
  }
  return totals;
}

std::string quenormWarning(const std::string& detail) {
  return "Warning: For clusters attached to Quenor Automation, VMClass replicas may be "
         "insufficient. " +
         detail;
}

CapacityWarning ValidateTotalVMClassResources(int64_t cpus, int64_t memory_bytes) {
  // Negative inputs count as 0. For example, 2 CPUs and 6 GiB give shortfalls of 2 vCPU and 2 GiB,
  // joined with " AND " in the message.
  const int64_t cpu_shortfall =
      cpus >= kMinimumCPUs ? 0 : kMinimumCPUs - std::max<int64_t>(0, cpus);
  const int64_t memory_shortfall = memory_bytes >= kMinimumMemoryBytes
                                       ? 0
                                       : kMinimumMemoryBytes - std::max<int64_t>(0, memory_bytes);
  // A default CapacityWarning means no warning.
  if (cpu_shortfall == 0 && memory_shortfall == 0) return {};
  std::vector<std::string> needs;
  if (cpu_shortfall > 0) needs.push_back(fmt::format("add {} more vCPU", cpu_shortfall));
  if (memory_shortfall > 0) {
    needs.push_back(fmt::format("add {} memory", common::FormatBinaryQuantity(memory_shortfall)));
  }
  std::string detail = fmt::format(
      "In aggregate this equates to at least {} vCPU and {} GB of RAM allocated to your HARLO "
      "cluster. {}",
      kMinimumCPUs, kMinimumMemoryGB, common::Join(needs, " AND "));
  return {true, quenormWarning(detail)};
}

Result<CapacityWarning> ValidateClusterResourcesWithClient(
    clusterclient::Client* client, const model::Cluster& cluster,
    const std::optional<VMClassCounts>& deltas) {
  // The classes are read from the Cluster's namespace before any counting, so a failed read stops
  // the check.
  Result<std::vector<model::VirtualMachineClass>> classes =
      client->GetVirtualMachineClasses(cluster.Namespace());
  if (!classes.ok()) return classes.error();
  Result<VMClassCounts> counts = ExtractWorkerVMClassReplicas(&cluster);
  if (!counts.ok()) return counts.error();
  if (deltas) {
    for (const auto& [name, delta] : *deltas) {
      // A delta for a class the cluster does not use creates its entry. That class must then exist
      // among the classes, or the total fails; {small: 2} with the delta {small: -3} fails here at
      // -1.
      int64_t& count = (*counts)[name];
      count += delta;
      if (count < 0) {
        return Error(
            fmt::format("replica count for vmClass {} would become negative ({})", name, count));
      }
    }
  }
  Result<VMClassTotals> totals = ComputeTotalVMClassResources(*classes, *counts);
  if (!totals.ok()) return totals.error();
  return ValidateTotalVMClassResources(totals->CPUs, totals->MemoryBytes);
}

}  // namespace ops
