// What the server does on its own after some writes: a terminating namespace loses its content
// and goes away; a deleted CRD takes its objects with it.
#include "common/text.h"
#include "nlohmann/json.hpp"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/api/store.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

// The first hook of every store: a namespace that starts terminating is purged (at once, or a
// moment later on the purge thread), a namespaced delete may finish a terminating namespace, and
// a deleted CRD takes its objects with it.
void Store::Lifecycle(Store& store, const WriteEvent& ev) {
  // For a namespace, only a kModified event whose old state had no deletionTimestamp and whose new
  // state has one starts the purge. On kAdded the old object is null, so `was` is false there.
  // Every other namespace event returns here without reaching the namespaced and CRD checks below.
  if (IsNamespaceType(*ev.resource)) {
    bool was = !MetaString(ev.old_object, "deletionTimestamp").empty();
    bool is = !MetaString(ev.object, "deletionTimestamp").empty();
    if (ev.type == EventType::kModified && is && !was) {
      // purge_mu_ guards the delay, the queue and the purge thread. The thread is started only by
      // the first delayed purge, captures the store by reference and is joined in the destructor.
      std::unique_lock<std::mutex> lock(store.purge_mu_);
      if (store.purge_delay_.count() > 0) {
        store.purges_.emplace_back(std::chrono::steady_clock::now() + store.purge_delay_, ev.name);
        if (!store.purge_thread_.joinable()) {
          store.purge_thread_ = std::thread([&store] { store.PurgeLoop(); });
        }
        store.purge_cv_.notify_all();
        return;
      }
      // The lock is released before purging because the purge issues ordinary deletes, and their
      // hooks run Lifecycle again on this thread.
      lock.unlock();
      store.PurgeNamespace(ev.name);
      // Objects held back by finalizers keep the namespace alive here. The delete of the last of
      // them finishes it through the check at the next branch.
      store.FinishNamespaceIfEmpty(ev.name);
    }
    return;
  }
  // Each namespaced delete re-checks its namespace, so a terminating namespace disappears as soon
  // as its last object is really gone.
  if (ev.type == EventType::kDeleted && ev.resource->namespaced) {
    store.FinishNamespaceIfEmpty(ev.ns);
  }
  // The CRD's storage key is rebuilt from its spec as "group/plural", the form used as the key of
  // objects_.
  if (ev.type == EventType::kDeleted && IsCrdType(*ev.resource)) {
    const json& spec = Field(ev.object, "spec");
    std::string plural = FieldString(Field(spec, "names"), "plural");
    store.DropCustomResources(FieldString(spec, "group") + "/" + plural);
  }
}

// The stop flag is set under purge_mu_ and then the loop is woken, so PurgeLoop sees it and
// returns. Purges that were not yet due are dropped.
Store::~Store() {
  {
    std::lock_guard<std::mutex> lock(purge_mu_);
    purge_stop_ = true;
  }
  purge_cv_.notify_all();
  if (purge_thread_.joinable()) purge_thread_.join();
}

void Store::SetNamespacePurgeDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(purge_mu_);
  purge_delay_ = delay;
}

// Waits only on the front entry, whose due time is the enqueue time plus the delay. purge_mu_ is
// released during each purge so Lifecycle can queue more namespaces meanwhile.
void Store::PurgeLoop() {
  std::unique_lock<std::mutex> lock(purge_mu_);
  while (!purge_stop_) {
    if (purges_.empty()) {
      purge_cv_.wait(lock);
      continue;
    }
    // The front is copied; the entry stays queued until it is due.
    auto [when, ns] = purges_.front();
    if (std::chrono::steady_clock::now() < when) {
      purge_cv_.wait_until(lock, when);
      continue;
    }
    purges_.pop_front();
    lock.unlock();
    PurgeNamespace(ns);
    FinishNamespaceIfEmpty(ns);
    lock.lock();
  }
}

// Victims are collected under mu_ and deleted afterwards, since Delete takes mu_ itself and runs
// hooks. Keys "ns/name" of one namespace are contiguous in each sorted map: for ns "a" the scan
// covers "a/x" and "a/y" and stops before "ab/z".
void Store::PurgeNamespace(const std::string& ns) {
  std::vector<std::pair<std::shared_ptr<const ResourceType>, std::string>> victims;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [skey, objs] : objects_) {
      size_t slash = skey.find('/');
      // Storage keys are "group/plural", with an empty group for core kinds. Kinds without a
      // served type and cluster-scoped kinds are skipped.
      auto t = types_->FindAnyVersion(skey.substr(0, slash), skey.substr(slash + 1));
      if (!t || !t->namespaced) continue;
      for (auto it = objs.lower_bound(ns + "/");
           it != objs.end() && common::StartsWith(it->first, ns + "/"); ++it) {
        victims.emplace_back(t, it->first.substr(ns.size() + 1));
      }
    }
  }
  for (const auto& [t, name] : victims) {
    (void)Delete(*t, ns, name, {});
  }
}

// Commits the namespace's deletion only when it exists, is terminating and no other storage holds
// a key under "ns/". Hooks run after mu_ is released.
void Store::FinishNamespaceIfEmpty(const std::string& ns) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto nss = objects_.find("/namespaces");
    if (nss == objects_.end()) return;
    auto it = nss->second.find(ns);
    if (it == nss->second.end()) return;
    json obj = json::parse(*it->second.body);
    if (MetaString(obj, "deletionTimestamp").empty()) return;
    // Every storage is checked, including those whose kind is not served any more.
    for (const auto& [skey, objs] : objects_) {
      if (skey == "/namespaces") continue;
      auto o = objs.lower_bound(ns + "/");
      if (o != objs.end() && common::StartsWith(o->first, ns + "/")) return;
    }
    auto t = types_->Find("", "v1", "namespaces");
    json old = Parse(it->second, *t);
    // The last state serves as both object and old_object of the kDeleted event.
    CommitLocked(*t, ns, old, EventType::kDeleted, old, &pending);
  }
  RunHooks(pending);
}

// The CRD's kinds may already be gone from the registry, so a throwaway type is built from the
// storage key, with a fixed version and each object's own kind.
void Store::DropCustomResources(const std::string& storage_key) {
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto objs = objects_.find(storage_key);
    if (objs == objects_.end()) return;
    size_t slash = storage_key.find('/');
    ResourceType gone;
    gone.group = storage_key.substr(0, slash);
    gone.plural = storage_key.substr(slash + 1);
    gone.version = "v1";
    // Keys are copied first because committing a kDeleted removes the entry from the map being
    // walked.
    std::vector<std::string> keys;
    for (const auto& [key, e] : objs->second) keys.push_back(key);
    for (const std::string& key : keys) {
      const Entry& e = objects_[storage_key][key];
      json obj = json::parse(*e.body);
      gone.kind = FieldString(obj, "kind");
      gone.namespaced = key.find('/') != std::string::npos;
      CommitLocked(gone, key, obj, EventType::kDeleted, obj, &pending);
    }
    // Drops the storage entry that the deletes have just emptied.
    objects_.erase(storage_key);
  }
  RunHooks(pending);
}

// Names are gathered under mu_. Each one is then purged and finished inline, whatever purge delay
// is set.
void Store::ResumeNamespaceTermination() {
  std::vector<std::string> terminating;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto nss = objects_.find("/namespaces");
    if (nss == objects_.end()) return;
    for (const auto& [name, e] : nss->second) {
      if (!MetaString(json::parse(*e.body), "deletionTimestamp").empty())
        terminating.push_back(name);
    }
  }
  for (const std::string& ns : terminating) {
    PurgeNamespace(ns);
    FinishNamespaceIfEmpty(ns);
  }
}

}  // namespace sim::api
