/*
 * Reads and writes one machine deployment's topology variable. JSON values are compared by their
 * encoded text to decide whether the deployment needs its own override or can follow the
 * cluster-wide variable.
 */
#include "model/topology.h"

#include "model/fields.h"

namespace model {
namespace {

// The compact encoding of a value; keys come out sorted, so two values that hold the same
// data encode the same.
common::Result<std::string> Encode(const kube::Json& value) {
  try {
    return value.dump();
  } catch (const kube::Json::exception& e) {
    return common::Error::Wrap("marshaling value to JSON", common::Error(e.what()));
  }
}

// The placeholder for a newly created cluster-wide variable. A first SetMDVariable with 5 creates
// {name, value: null}; "5" then differs from "null", so 5 is stored as an override.
kube::Json EmptyLike(const kube::Json& value) {
  if (value.is_object()) return kube::Json::object();
  if (value.is_array()) return kube::Json::array();
  return nullptr;
}

}  // namespace

kube::Json GetMDVariable(const Cluster& cluster, size_t index, std::string_view name) {
  const MachineDeploymentTopologyView entry = cluster.MachineDeployments().at(index);
  if (const kube::Json* own = entry.Override(name)) return *own;
  if (const kube::Json* shared = cluster.Variable(name)) return *shared;
  return nullptr;
}

common::Status SetMDVariable(Cluster* cluster, size_t index, const std::string& name,
                             const kube::Json& value) {
  common::Result<std::string> encoded = Encode(value);
  if (!encoded.ok()) return encoded.error();
  if (cluster->Variable(name) == nullptr) {
    cluster->MutableVariables().push_back(kube::Json{{"name", name}, {"value", EmptyLike(value)}});
  }
  // The variable is looked up again because the push_back above may have just created it.
  common::Result<std::string> shared = Encode(*cluster->Variable(name));
  MachineDeploymentTopology entry = cluster->MutableMachineDeployments().at(index);
  // If encoding the shared value fails, the else branch runs and the override is kept rather than
  // dropped.
  if (shared.ok() && *shared == *encoded) {
    entry.RemoveOverride(name);
  } else {
    entry.SetOverride(name, value);
  }
  return common::Ok();
}

}  // namespace model
