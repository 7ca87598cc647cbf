/*
 * Keeps a two-way index between VirtualMachine uniqueIDs and "namespace/name" keys. The
 * constructor seeds it from a store listing and installs a write hook that keeps it current
 * through Track. FindVm maps an id to its key under the mutex, then reads the object from the
 * store without holding the mutex, so it answers with the object as stored now. NodePassword and
 * IsWindowsVm read labels, a secret and the image name of a VM they are given.
 */
#include "sim/dravik/inventory.h"

#include "common/base64.h"
#include "common/text.h"
#include "model/labels.h"
#include "sim/controllers/api.h"
#include "sim/controllers/kinds.h"

namespace sim::dravik {

namespace kinds = controllers::kinds;
using nlohmann::json;

namespace {

std::string KeyOf(const json& object) {
  const json& meta = object.value("metadata", json::object());
  return meta.value("namespace", "") + "/" + meta.value("name", "");
}

// Gives "" for an object with no status, a status that is not an object, or a uniqueID that is not
// a string; Track leaves such objects out of the index.
std::string UniqueIdOf(const json& object) {
  const json* status = object.contains("status") ? &object["status"] : nullptr;
  if (status == nullptr || !status->is_object()) return "";
  auto it = status->find("uniqueID");
  return it != status->end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Inventory::Inventory(api::Store& mgmt) : mgmt_(mgmt) {
  // The hook is installed before the initial listing. Track replaces entries by key, so an object
  // seen by both the hook and the listing ends up with one entry.
  mgmt_.AddHook([this](api::Store&, const api::WriteEvent& e) {
    if (e.resource->group != kinds::kVirtualMachine.group ||
        e.resource->plural != kinds::kVirtualMachine.plural) {
      return;
    }
    Track(e.old_object, e.type == api::EventType::kDeleted ? json() : e.object);
  });
  controllers::Api api(mgmt_);
  auto vms = api.List(kinds::kVirtualMachine, "");
  if (vms.ok()) {
    for (const kube::Object& vm : *vms) Track(json(), vm.json());
  }
}

void Inventory::Track(const json& old_object, const json& object) {
  std::lock_guard<std::mutex> lock(mu_);
  const json& any = object.is_null() ? old_object : object;
  const std::string key = KeyOf(any);
  // The key's previous pair is dropped first. A VM whose uniqueID changes from U1 to U2 then no
  // longer answers to U1, and a deleted VM (null object) leaves nothing behind.
  if (auto it = by_key_.find(key); it != by_key_.end()) {
    by_id_.erase(it->second);
    by_key_.erase(it);
  }
  const std::string id = object.is_null() ? "" : UniqueIdOf(object);
  if (id.empty()) return;
  by_id_[id] = key;
  by_key_[key] = id;
}

std::optional<kube::Object> Inventory::FindVm(const std::string& unique_id) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = by_id_.find(unique_id);
    if (it == by_id_.end()) return std::nullopt;
    key = it->second;
  }
  const size_t slash = key.find('/');
  controllers::Api api(mgmt_);
  auto vm = api.Find(kinds::kVirtualMachine, key.substr(0, slash), key.substr(slash + 1));
  if (!vm.ok() || !vm->has_value()) return std::nullopt;
  return **vm;
}

bool IsWindowsVm(const kube::Object& vm) {
  return common::Contains(common::ToLower(vm.GetString({"spec", "imageName"})), "windows");
}

std::optional<std::string> Inventory::NodePassword(const kube::Object& vm) {
  // The CAPF cluster label wins over the CAPW one; with neither label, the VM has no password.
  std::string cluster = vm.Label(model::kCapfClusterNameLabel).value_or("");
  if (cluster.empty()) cluster = vm.Label(model::kCapwClusterNameLabel).value_or("");
  if (cluster.empty()) return std::nullopt;
  controllers::Api api(mgmt_);
  auto secret = api.Find(kinds::kSecret, vm.Namespace(), cluster + "-ssh-password");
  if (!secret.ok() || !secret->has_value()) return std::nullopt;
  // A missing secret, or a value that does not decode as base64, also gives nullopt rather than an
  // error.
  auto decoded = common::Base64Decode((*secret)->GetString({"data", "ssh-passwordkey"}));
  if (!decoded.ok()) return std::nullopt;
  return *decoded;
}

}  // namespace sim::dravik
