// The controller runtime: a work queue of (controller, cluster, namespace, name) keys fed by the
// stores' write hooks, reconcile functions registered per kind, and the pace at which they move.
//
// Pace: a reconcile that makes a step of progress (a machine boots, a node joins) returns
// Outcome::Step(); its key then waits one pace before it runs again, whatever events arrive in
// between. With pace 0 every step follows at once: the writer's thread drains the queue inside
// the store hook, so a write returns only after everything it set off has settled.
//
// Time comes from the injected clock. Without the worker thread (tests), RunDue() runs every key
// that is due now; a test moves its clock by a pace and calls it again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "sim/api/certs.h"
#include "sim/api/clusters.h"
#include "sim/controllers/api.h"
#include "sim/controllers/index.h"
#include "sim/controllers/kinds.h"

namespace sim::controllers {

struct Outcome {
  enum class Type { kDone, kStep, kRetry };
  Type type = Type::kDone;
  std::string error;  // for kRetry
  // The server refused a write as invalid: trying again changes nothing until the object
  // changes (which wakes the controller anyway), so the key waits for that.
  bool refused = false;

  static Outcome Done() { return {}; }
  static Outcome Step() { return {Type::kStep, ""}; }
  static Outcome Retry(const common::Error& e) {
    return {Type::kRetry, e.message(),
            e.Is(common::ErrorKind::kInvalid) || e.Is(common::ErrorKind::kBadRequest)};
  }
};

struct ManagerOptions {
  common::Duration pace{0};
  // Runs due keys on a thread of its own (a server); tests leave it off and call RunDue().
  bool thread = false;
  // Where workload clusters are served ("https://127.0.0.1:PORT"), for kubeconfig secrets.
  std::string server_url;
  // Signs the client certificates of the kubeconfig secrets.
  api::CertKey ca;
  // Error lines of failed reconciles go here ("" when they should be dropped).
  bool log_errors = true;
};

class Manager;
using ReconcileFn =
    std::function<Outcome(Manager&, const std::string& ns, const std::string& name)>;
// For kinds of workload clusters: the cluster the object lives in comes first.
using WorkloadReconcileFn = std::function<Outcome(Manager&, api::Cluster& cluster,
                                                  const std::string& ns, const std::string& name)>;
// Turns a management-cluster write into keys of other controllers (calls Enqueue).
using MapFn = std::function<void(Manager&, const api::WriteEvent&)>;

class Manager {
 public:
  Manager(api::ClusterSet& clusters, common::Clock& clock, ManagerOptions options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // --- set-up, before Start ---
  // A controller of a management-cluster kind: runs for every write of the kind and for every
  // write of an object the kind's objects control (a controller owner reference).
  void Register(const std::string& controller, const Kind& kind, ReconcileFn fn);
  // A controller fed only by Enqueue (the garbage collector).
  void RegisterKeyed(const std::string& controller, ReconcileFn fn);
  void RegisterWorkload(const std::string& controller, const Kind& kind, WorkloadReconcileFn fn);
  void Watch(const Kind& source, MapFn fn);

  // Hooks the stores, indexes what exists and queues every object once (a restart resumes
  // where the objects stopped).
  void Start();
  // Ends the worker thread; hooks stay inert from then on.
  void Stop();

  // --- the queue ---
  void Enqueue(const std::string& controller, const std::string& ns, const std::string& name);
  void EnqueueWorkload(const std::string& controller, const std::string& cluster,
                       const std::string& ns, const std::string& name);
  // Runs every key that is due now, until none is (keys a step sends one pace ahead wait).
  void RunDue();
  // The earliest time a queued key is due, or nullopt when the queue is empty.
  std::optional<common::TimePoint> NextDue() const;
  size_t QueueLength() const;

  // --- what reconcilers use ---
  Api& mgmt() { return mgmt_; }
  Index& index() { return index_; }
  common::Clock& clock() { return clock_; }
  common::Duration pace() const { return options_.pace; }
  api::ClusterSet& clusters() { return clusters_; }
  std::string server_url() const;
  void SetServerUrl(const std::string& url);
  const api::CertKey& ca() const { return options_.ca; }
  // The workload cluster of a Cluster, created (and hooked) when missing.
  common::Result<std::shared_ptr<api::Cluster>> EnsureWorkload(const std::string& ns,
                                                               const std::string& name);
  std::shared_ptr<api::Cluster> Workload(const std::string& ns, const std::string& name);
  void RemoveWorkload(const std::string& ns, const std::string& name);
  std::string Now();  // RFC 3339

  // Reads of the platform's slowly changing kinds (releases, OS images, cluster classes) served
  // from memory; a write of the kind drops what was kept.
  std::optional<kube::Object> Cached(const Kind& kind, const std::string& ns,
                                     const std::string& name);
  std::vector<kube::Object> CachedList(const Kind& kind);

 private:
  struct Entry {
    std::string controller;
    std::string cluster;  // "" = management, else "ns/name" of a workload cluster
    std::string ns;
    std::string name;
    common::TimePoint due;
    uint64_t seq = 0;
  };
  static std::string KeyOf(const std::string& controller, const std::string& cluster,
                           const std::string& ns, const std::string& name);
  void EnqueueAt(const std::string& controller, const std::string& cluster, const std::string& ns,
                 const std::string& name, common::TimePoint due);
  void OnManagementEvent(const api::WriteEvent& ev);
  void OnWorkloadEvent(const std::string& cluster, const api::WriteEvent& ev);
  void HookWorkload(const std::string& id, api::Cluster& cluster);
  void Process(const Entry& e);
  void AfterEvent();
  void Loop();

  api::ClusterSet& clusters_;
  common::Clock& clock_;
  ManagerOptions options_;
  Api mgmt_;
  Index index_;

  std::map<std::string, ReconcileFn> controllers_;
  std::map<std::string, WorkloadReconcileFn> workload_controllers_;
  std::map<std::string, std::vector<std::string>> by_kind_;           // storage key -> controllers
  std::map<std::string, std::vector<std::string>> workload_by_kind_;  // storage key -> controllers
  std::map<std::string, std::vector<MapFn>> watches_;

  mutable std::mutex mu_;  // queue, gates, server url
  std::condition_variable cv_;
  std::map<std::string, Entry> queued_;
  std::set<std::pair<std::pair<common::TimePoint, uint64_t>, std::string>> order_;
  std::map<std::string, common::TimePoint> gates_;
  std::map<std::string, int> conflicts_;
  uint64_t seq_ = 0;
  std::string server_url_;

  std::mutex cache_mu_;
  std::map<std::string, std::optional<kube::Object>> cache_;     // "storage|ns|name"
  std::map<std::string, std::vector<kube::Object>> list_cache_;  // storage key

  std::recursive_mutex run_mu_;  // one reconcile at a time
  struct Alive {
    std::shared_mutex mu;
    Manager* self = nullptr;
  };
  std::shared_ptr<Alive> alive_;
  std::set<const api::Store*> hooked_workloads_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace sim::controllers
