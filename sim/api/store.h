// The object store of one cluster: typed access to every served kind with the server's rules
// (validation, resourceVersion and generation, finalizers, status subresource, patches), list
// and watch, and hooks that see every committed write.
//
// Lock discipline: one mutex guards the objects and the kinds. Hooks run after it is released,
// on the writer's thread, in registration order; a hook may call any public method (its writes
// run their own hooks in turn). Watchers are fed under the lock and never call back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/resource.h"
#include "sim/api/selector.h"

namespace sim::api {

enum class EventType { kAdded, kModified, kDeleted };
const char* EventName(EventType t);

// A committed write. For kDeleted, `object` is the last state.
struct WriteEvent {
  EventType type;
  std::shared_ptr<const ResourceType> resource;  // the storage version
  std::string ns;
  std::string name;
  nlohmann::json old_object;  // null for kAdded
  nlohmann::json object;
};

enum class PatchType { kJson, kMerge, kStrategic, kApply };

struct WriteOptions {
  bool dry_run = false;
  std::string field_manager;
  std::string subresource;       // "" or "status"
  std::string field_validation;  // "Strict", "Warn" or "Ignore" (default)
  bool force = false;
};

struct WriteResult {
  nlohmann::json object;
  bool created = false;
  std::vector<std::string> warnings;
};

struct DeleteOptions {
  std::string uid;               // precondition, when not empty
  std::string resource_version;  // precondition, when not empty
  bool dry_run = false;
  // "Background" (default), "Foreground" (the object waits, with the foregroundDeletion
  // finalizer, until the garbage collector removed its blocking dependents) or "Orphan" (the
  // orphan finalizer: dependents lose their owner reference and stay).
  std::string propagation_policy;
};

struct ListOptions {
  std::string ns;  // "" = all namespaces
  LabelSelector labels;
  FieldSelector fields;
  int64_t limit = 0;
  std::string continue_token;
};

// Serialized objects of a list, without their apiVersion (see WithApiVersion).
struct RawList {
  int64_t resource_version = 0;
  std::vector<std::shared_ptr<const std::string>> items;
  std::string continue_token;
  int64_t remaining = 0;
};

// "{"apiVersion":"<gv>",<rest of body>}" for a body stored without apiVersion.
std::string WithApiVersion(const std::string& body, const std::string& group_version);

class Watcher {
 public:
  struct Event {
    EventType type;
    std::shared_ptr<const std::string> body;  // without apiVersion
  };
  // Waits up to `wait` for events and moves them to `out`. False once closed (after the
  // remaining events were handed out).
  bool Next(std::vector<Event>* out, std::chrono::milliseconds wait);
  void Close();
  bool closed() const;

 private:
  friend class Store;
  std::string storage_key;
  std::string ns;
  LabelSelector labels;
  FieldSelector fields;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Event> queue;
  bool is_closed = false;
  // Turns a stored body into the watched version's (null when they are the same).
  std::function<std::shared_ptr<const std::string>(const std::shared_ptr<const std::string>&)>
      convert;
};

class Store {
 public:
  explicit Store(common::Clock& clock);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- kinds ---
  std::shared_ptr<const TypeRegistry> Types() const;
  std::shared_ptr<const ResourceType> FindType(const std::string& group, const std::string& version,
                                               const std::string& plural) const;

  // --- objects; results carry the apiVersion of `t` ---
  common::Result<nlohmann::json> Get(const ResourceType& t, const std::string& ns,
                                     const std::string& name) const;
  common::Result<RawList> ListRaw(const ResourceType& t, const ListOptions& opts) const;
  common::Result<std::vector<nlohmann::json>> List(const ResourceType& t,
                                                   const ListOptions& opts) const;
  common::Result<WriteResult> Create(const ResourceType& t, const std::string& ns,
                                     nlohmann::json obj, const WriteOptions& opts = {});
  common::Result<WriteResult> Update(const ResourceType& t, const std::string& ns,
                                     const std::string& name, nlohmann::json obj,
                                     const WriteOptions& opts = {});
  // `body` is the patch document as sent (JSON, or YAML for apply).
  common::Result<WriteResult> Patch(const ResourceType& t, const std::string& ns,
                                    const std::string& name, PatchType type,
                                    const std::string& body, const WriteOptions& opts = {});
  common::Result<WriteResult> Delete(const ResourceType& t, const std::string& ns,
                                     const std::string& name, const DeleteOptions& opts = {});

  // --- watch: resource_version "" or "0" starts with ADDED events for the current objects ---
  common::Result<std::shared_ptr<Watcher>> Watch(const ResourceType& t, const ListOptions& opts,
                                                 const std::string& resource_version);

  using Hook = std::function<void(Store&, const WriteEvent&)>;
  void AddHook(Hook hook);
  // Called after every committed write (outside the lock), e.g. to schedule persistence.
  void SetChangeListener(std::function<void()> listener);

  // --- bulk import (seeding many objects at once) ---
  // Reserves `n` resourceVersions and returns the first.
  int64_t ReserveResourceVersions(int64_t n);
  // Stores an object as given: `body` is its JSON without apiVersion, carrying `rv` as its
  // resourceVersion. No validation, no hooks, no events; FinishImport() rebuilds the kinds.
  void Import(const std::string& storage_key, const std::string& ns, const std::string& name,
              Labels labels, std::string body, int64_t rv);
  void FinishImport();

  // --- persistence: a JSON document of every object with its resourceVersion ---
  std::string Snapshot() const;
  common::Status Restore(const nlohmann::json& snapshot);
  // Finishes the deletion of namespaces that were terminating when the state was saved.
  void ResumeNamespaceTermination();
  int64_t ResourceVersion() const;
  size_t ObjectCount() const;
  // Closes every open watch (server shutdown).
  void CloseWatchers();

  // How long after a namespace starts terminating its content is removed. 0 (the default) does
  // it inline, before the delete returns; a server uses a short delay, as a real namespace
  // controller acts a moment later.
  void SetNamespacePurgeDelay(std::chrono::milliseconds delay);

 private:
  struct Entry {
    std::shared_ptr<const std::string> body;  // compact JSON without apiVersion
    int64_t rv = 0;
    Labels labels;
  };
  using Objects = std::map<std::string, Entry>;  // "namespace/name" or "name"

  struct Pending {
    std::vector<WriteEvent> events;
  };

  static std::string Key(const ResourceType& t, const std::string& ns, const std::string& name);
  nlohmann::json Parse(const Entry& e, const ResourceType& t) const;
  // The stored form of an entry (apiVersion of the storage version), through a small cache of
  // recently written or read objects (under mu_): controllers read back what they just wrote
  // many times over.
  nlohmann::json ParseCached(const ResourceType& t, const std::string& key, const Entry& e) const;
  // The entry at the version of `t` (converted from the stored form when they differ).
  common::Result<nlohmann::json> ReadAs(const ResourceType& t, const std::string& key,
                                        const Entry& e) const;
  // The kind's storage version (t itself when it is), and objects converted between versions.
  std::shared_ptr<const ResourceType> StorageTypeLocked(const ResourceType& t) const;
  common::Result<nlohmann::json> ConvertLocked(nlohmann::json obj, const ResourceType& to) const;
  // An object written at `t` in its storage form (checked against the storage schema as well;
  // on update, problems the stored object had already are let through).
  common::Result<nlohmann::json> ToStorageLocked(nlohmann::json obj, const ResourceType& t,
                                                 const ResourceType& storage,
                                                 const nlohmann::json* old_stored = nullptr) const;
  // The platform's admission of a create (old null) or update of the storage form `obj`.
  common::Status AdmitLocked(const ResourceType& t, const nlohmann::json* old, nlohmann::json& obj,
                             std::vector<std::string>* warnings) const;
  std::string Now() const;
  std::string NewUid() const;

  void ListRawLocked(const ResourceType& t, const ListOptions& opts, const Watcher& filter,
                     const std::string& start, RawList* out) const;
  common::Status CheckNamespaceLocked(const ResourceType& t, const std::string& ns) const;
  common::Result<WriteResult> CreateLocked(const ResourceType& t, const std::string& ns,
                                           nlohmann::json obj, const WriteOptions& opts,
                                           Pending* pending);
  common::Result<WriteResult> UpdateLocked(const ResourceType& t, const std::string& ns,
                                           const std::string& name, nlohmann::json obj,
                                           const WriteOptions& opts, bool from_patch,
                                           Pending* pending);
  // Stores `obj` (storage form, apiVersion removed) with a new resourceVersion and feeds
  // watchers. For kDeleted the entry is removed.
  common::Result<WriteResult> PatchImpl(const ResourceType& t, const std::string& ns,
                                        const std::string& name, PatchType type,
                                        const std::string& body, const WriteOptions& opts);
  common::Result<WriteResult> DeleteImpl(const ResourceType& t, const std::string& ns,
                                         const std::string& name, const DeleteOptions& opts);
  void CommitLocked(const ResourceType& t, const std::string& key, nlohmann::json obj,
                    EventType type, const nlohmann::json& old, Pending* pending);
  void RebuildTypesLocked();
  static void Lifecycle(Store& store, const WriteEvent& ev);
  void RunHooks(Pending& pending);
  void PurgeNamespace(const std::string& ns);
  void FinishNamespaceIfEmpty(const std::string& ns);
  void DropCustomResources(const std::string& storage_key);
  bool Matches(const Watcher& w, const std::string& key, const Entry& e) const;

  common::Clock& clock_;
  mutable std::mutex mu_;
  std::shared_ptr<const TypeRegistry> types_;
  // The kinds of each stored CRD (by its key), as of the CRD's resourceVersion.
  struct CrdTypes {
    int64_t rv = 0;
    std::vector<std::shared_ptr<const ResourceType>> types;
  };
  std::map<std::string, CrdTypes> crd_types_;
  std::unordered_map<std::string, Objects> objects_;  // by storage key "group/plural"
  int64_t rv_ = 1;
  struct HistoryEvent {
    std::string storage_key;
    std::string key;
    EventType type;
    int64_t rv;
    Entry entry;
  };
  std::deque<HistoryEvent> history_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
  std::vector<Hook> hooks_;
  struct Parsed {
    int64_t rv = 0;
    std::shared_ptr<const nlohmann::json> doc;  // without apiVersion
  };
  mutable std::unordered_map<std::string, Parsed> parsed_;  // "storage key\0key"
  mutable std::deque<std::string> parsed_order_;
  std::function<void()> on_change_;

  // Deferred namespace purges (when a delay is set).
  void PurgeLoop();
  std::chrono::milliseconds purge_delay_{0};
  std::mutex purge_mu_;
  std::condition_variable purge_cv_;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> purges_;
  bool purge_stop_ = false;
  std::thread purge_thread_;
};

// Calls fn with the storage key and the stored JSON text of every object of the store, each
// storage (one per group and resource, whatever its versions) once.
void ForEachStoredObject(
    const Store& store,
    const std::function<void(const std::string& storage_key, const std::string& body)>& fn);

}  // namespace sim::api
