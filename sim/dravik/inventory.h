// The virtual machines of the simulated management server: one per VirtualMachine object of
// the management cluster that has a `status.uniqueID`, which is its managed-object value. The
// index follows every write of the management cluster's store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "kube/object.h"
#include "sim/api/store.h"

namespace sim::dravik {

// The built-in administrator of the Windows node images, the guest account of Windows nodes.
inline constexpr char kWindowsAdministrator[] = "Administrator";

// Whether the VM runs a Windows image (its image name says so).
bool IsWindowsVm(const kube::Object& vm);

class Inventory {
 public:
  // Indexes the store's virtual machines and keeps following its writes.
  explicit Inventory(api::Store& mgmt);

  // The VirtualMachine object whose uniqueID is `unique_id`, as stored now.
  std::optional<kube::Object> FindVm(const std::string& unique_id);
  // The password of the node account of the VM's cluster (from the "<cluster>-ssh-password"
  // secret of its namespace); nullopt when the cluster keeps none.
  std::optional<std::string> NodePassword(const kube::Object& vm);

 private:
  void Track(const nlohmann::json& old_object, const nlohmann::json& object);

  api::Store& mgmt_;
  std::mutex mu_;
  std::map<std::string, std::string> by_id_;   // uniqueID -> "namespace/name"
  std::map<std::string, std::string> by_key_;  // "namespace/name" -> uniqueID
};

}  // namespace sim::dravik
