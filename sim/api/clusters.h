// Several clusters in one server: the management cluster at "/" and workload clusters at
// "/clusters/<namespace>/<name>", each with its own store, kinds and server version.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/store.h"

namespace sim::api {

class Cluster {
 public:
  Cluster(std::string ns, std::string name, common::Clock& clock);

  const std::string& ns() const { return ns_; }
  const std::string& name() const { return name_; }
  bool is_management() const { return name_.empty(); }
  // "/" or "/clusters/<ns>/<name>"
  std::string PathPrefix() const;
  Store& store() { return store_; }
  std::string ServerVersion() const;
  void SetServerVersion(std::string version);

 private:
  std::string ns_;
  std::string name_;
  Store store_;
  mutable std::mutex mu_;
  std::string version_ = "v1.32.0";
};

class ClusterSet {
 public:
  explicit ClusterSet(common::Clock& clock);

  std::shared_ptr<Cluster> Management() const { return management_; }
  // nullptr when there is no such workload cluster.
  std::shared_ptr<Cluster> Workload(const std::string& ns, const std::string& name) const;
  // A new workload cluster with the standard namespaces and its bundled kinds. AlreadyExists
  // when one with that namespace and name exists.
  common::Result<std::shared_ptr<Cluster>> AddWorkload(const std::string& ns,
                                                       const std::string& name);
  // A workload cluster with nothing in it yet, for objects imported in bulk (seeding).
  common::Result<std::shared_ptr<Cluster>> AddEmptyWorkload(const std::string& ns,
                                                            const std::string& name,
                                                            const std::string& server_version);
  common::Status RemoveWorkload(const std::string& ns, const std::string& name);
  std::vector<std::pair<std::string, std::string>> WorkloadNames() const;
  // "namespace/name" and cluster of every workload cluster.
  std::vector<std::pair<std::string, std::shared_ptr<Cluster>>> WorkloadList() const;

  // Seeds the management cluster of a fresh state (namespaces and all bundled kinds).
  common::Status SeedManagement();

  // Whole state as one JSON text, and back.
  std::string Snapshot() const;
  common::Status Restore(const nlohmann::json& doc);

  // Called after any committed write in any cluster, and when clusters come or go.
  void SetChangeListener(std::function<void()> listener);
  void CloseWatchers();
  // See Store::SetNamespacePurgeDelay; applies to every cluster, present and future.
  void SetNamespacePurgeDelay(std::chrono::milliseconds delay);

 private:
  std::shared_ptr<Cluster> NewCluster(const std::string& ns, const std::string& name);
  // Adds a workload cluster under a free name and tells the change listener.
  common::Result<std::shared_ptr<Cluster>> Insert(const std::string& ns, const std::string& name,
                                                  std::shared_ptr<Cluster> c);

  common::Clock& clock_;
  mutable std::mutex mu_;
  std::shared_ptr<Cluster> management_;
  std::map<std::string, std::shared_ptr<Cluster>> workloads_;  // "ns/name"
  std::function<void()> on_change_;
  std::chrono::milliseconds purge_delay_{0};
};

// Creates the standard namespaces and the bundled CRDs of the given groups ("" = all groups).
common::Status SeedCluster(Store& store, bool management);

}  // namespace sim::api
