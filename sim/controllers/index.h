// An in-memory index of the management cluster's objects, fed by the store's write hook: who
// owns whom (for the garbage collector and for mapping a child's change to its controller) and
// which objects carry a cluster-name label. The objects themselves stay in the store.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "nlohmann/json.hpp"
#include "sim/api/store.h"

namespace sim::controllers {

struct ObjectRef {
  std::string storage_key;  // "group/plural"
  std::string ns;
  std::string name;
};

struct OwnerRef {
  std::string uid;
  std::string kind;
  std::string name;
  bool controller = false;
  bool block_owner_deletion = false;
};

// The owner references of an object document (entries without a uid are skipped).
std::vector<OwnerRef> OwnerRefsOf(const nlohmann::json& obj);

class Index {
 public:
  void Apply(const api::WriteEvent& ev);
  void Add(const std::string& storage_key, const nlohmann::json& obj);
  void Clear();

  bool Exists(const std::string& uid) const;
  std::optional<ObjectRef> Find(const std::string& uid) const;
  // The objects naming `uid` among their owners.
  std::vector<ObjectRef> Dependents(const std::string& uid) const;
  // Names of the objects of a kind in a namespace labelled for the cluster.
  std::vector<std::string> ByCluster(const std::string& storage_key, const std::string& ns,
                                     const std::string& cluster) const;

 private:
  struct Info {
    ObjectRef ref;
    std::vector<std::string> owners;
    std::string cluster;
  };
  void RemoveLocked(const std::string& uid);
  static std::string ClusterKey(const std::string& storage_key, const std::string& ns,
                                const std::string& cluster);

  mutable std::mutex mu_;
  std::unordered_map<std::string, Info> by_uid_;
  std::unordered_map<std::string, std::set<std::string>> dependents_;  // owner uid -> uids
  std::unordered_map<std::string, std::set<std::string>> by_cluster_;  // key -> names
};

}  // namespace sim::controllers
