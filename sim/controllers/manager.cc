/*
 * Runs registered reconcile functions from a time-ordered work queue that is fed by write hooks on
 * the management store and on each workload cluster's store. Start indexes and queues every
 * existing object, then installs hooks that call OnManagementEvent or OnWorkloadEvent; these turn
 * each write into keys for the kind's controllers, the controllers of its controlling owners,
 * watches and the "gc" controller. Keys live in queued_ (looked up by key) and order_ (sorted by
 * due time, then sequence), both guarded by mu_. RunDue pops the keys that are due, and Process
 * calls the function and requeues the key according to its Outcome. The shared Alive block lets
 * hooks outlive the Manager: they only forward events while self is set.
 */
#include "sim/controllers/manager.h"

#include <cstdio>

#include "fmt/format.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"

namespace sim::controllers {

using common::TimePoint;

namespace {

// Set while this thread runs reconciles, so that the writes they make only queue more keys.
thread_local const Manager* tls_running = nullptr;
// The key being reconciled on this thread.
thread_local const std::string* tls_key = nullptr;

// A key's conflict count above this stops immediate retries and falls back to kErrorBackoff. The
// count resets on Done, Step, or a refused retry.
constexpr int kConflictRetries = 20;
// The delay before retrying any error that is not a quick conflict retry.
constexpr std::chrono::seconds kErrorBackoff{1};
// A drain that never ends is a controller bug; stop it rather than hang the writer.
constexpr size_t kDrainLimit = 5'000'000;

}  // namespace

// alive_ is shared with every installed hook through weak pointers.
Manager::Manager(api::ClusterSet& clusters, common::Clock& clock, ManagerOptions options)
    : clusters_(clusters),
      clock_(clock),
      options_(std::move(options)),
      mgmt_(clusters.Management()->store()),
      alive_(std::make_shared<Alive>()) {
  alive_->self = this;
  server_url_ = options_.server_url;
}

// Stop joins the worker first. The exclusive lock then waits for any hook still forwarding under
// the shared lock, so no event reaches this object after self is cleared.
Manager::~Manager() {
  Stop();
  std::unique_lock<std::shared_mutex> lock(alive_->mu);
  alive_->self = nullptr;
}

// The name is appended on each call, but one event still queues at most one entry per controller,
// because EnqueueAt deduplicates by key.
void Manager::Register(const std::string& controller, const Kind& kind, ReconcileFn fn) {
  controllers_[controller] = std::move(fn);
  by_kind_[kind.StorageKey()].push_back(controller);
}

// Gets no by_kind_ entry, so only explicit Enqueue calls reach it.
void Manager::RegisterKeyed(const std::string& controller, ReconcileFn fn) {
  controllers_[controller] = std::move(fn);
}

void Manager::RegisterWorkload(const std::string& controller, const Kind& kind,
                               WorkloadReconcileFn fn) {
  workload_controllers_[controller] = std::move(fn);
  workload_by_kind_[kind.StorageKey()].push_back(controller);
}

void Manager::Watch(const Kind& source, MapFn fn) {
  watches_[source.StorageKey()].push_back(std::move(fn));
}

// Fields are joined with the 0x1F character. A management key has an empty cluster field, so the
// same controller and object in a workload cluster get a different key.
std::string Manager::KeyOf(const std::string& controller, const std::string& cluster,
                           const std::string& ns, const std::string& name) {
  return controller + '\x1f' + cluster + '\x1f' + ns + '\x1f' + name;
}

void Manager::Start() {
  api::Store& store = clusters_.Management()->store();
  // Index everything first, so the first reconciles see owners and children.
  index_.Clear();
  // Parsing without exceptions marks bad JSON as discarded, and such objects are skipped.
  api::ForEachStoredObject(store, [&](const std::string& storage_key, const std::string& body) {
    nlohmann::json obj = nlohmann::json::parse(body, nullptr, false);
    if (obj.is_discarded()) return;
    index_.Add(storage_key, obj);
    std::string ns = api::MetaString(obj, "namespace");
    std::string name = api::MetaString(obj, "name");
    auto controllers = by_kind_.find(storage_key);
    if (controllers != by_kind_.end()) {
      for (const std::string& c : controllers->second) Enqueue(c, ns, name);
    }
    // An object already marked for deletion goes straight to "gc", whose name field packs the
    // storage key and the name as "storage|name".
    if (!api::MetaString(obj, "deletionTimestamp").empty()) {
      Enqueue("gc", ns, storage_key + "|" + name);
    }
  });
  // A weak pointer means the hook does nothing once the Alive block is gone.
  std::weak_ptr<Alive> alive = alive_;
  store.AddHook([alive](api::Store&, const api::WriteEvent& ev) {
    auto a = alive.lock();
    if (!a) return;
    std::shared_lock<std::shared_mutex> lock(a->mu);
    if (a->self != nullptr) a->self->OnManagementEvent(ev);
  });
  for (const auto& [id, cluster] : clusters_.WorkloadList()) HookWorkload(id, *cluster);
  for (const auto& [id, cluster] : clusters_.WorkloadList()) {
    for (const auto& [skey, ctrls] : workload_by_kind_) {
      // The storage key is split at its first '/' into the two parts that FindAnyVersion takes. A
      // kind that is missing or fails to list is skipped.
      size_t slash = skey.find('/');
      auto types_w = cluster->store().Types();
      auto t = types_w->FindAnyVersion(skey.substr(0, slash), skey.substr(slash + 1));
      if (!t) continue;
      auto items = cluster->store().List(*t, {});
      if (!items.ok()) continue;
      for (const auto& obj : *items) {
        for (const std::string& c : ctrls) {
          EnqueueWorkload(c, id, api::MetaString(obj, "namespace"), api::MetaString(obj, "name"));
        }
      }
    }
  }
  if (options_.thread) {
    thread_ = std::thread([this] { Loop(); });
  }
  // With pace zero, this drains the initial queue on the calling thread before Start returns.
  // Otherwise it wakes the worker.
  AfterEvent();
}

void Manager::Stop() {
  {
    // stop_ is set under mu_ so that Loop cannot check it and then start waiting after the notify
    // has already passed.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Manager::HookWorkload(const std::string& id, api::Cluster& cluster) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // insert fails for a store that is already hooked, so repeated EnsureWorkload calls add one
    // hook per store.
    if (!hooked_workloads_.insert(&cluster.store()).second) return;
  }
  std::weak_ptr<Alive> alive = alive_;
  cluster.store().AddHook([alive, id](api::Store&, const api::WriteEvent& ev) {
    auto a = alive.lock();
    if (!a) return;
    std::shared_lock<std::shared_mutex> lock(a->mu);
    if (a->self != nullptr) a->self->OnWorkloadEvent(id, ev);
  });
}

namespace {

bool IsCachedKind(const std::string& storage_key) {
  return storage_key == kinds::kKubernetesRelease.StorageKey() ||
         storage_key == kinds::kOSImage.StorageKey() ||
         storage_key == kinds::kClusterClass.StorageKey();
}

}  // namespace

// The lookup and the store are done under cache_mu_, but the fetch runs unlocked, so two callers
// may both fetch and the later one wins. Misses and non-cached kinds always go to the store, and a
// missing object is never cached.
std::optional<kube::Object> Manager::Cached(const Kind& kind, const std::string& ns,
                                            const std::string& name) {
  const std::string key = kind.StorageKey() + "|" + ns + "|" + name;
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  }
  auto found = mgmt_.Find(kind, ns, name);
  if (!found.ok()) return std::nullopt;
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (IsCachedKind(kind.StorageKey())) cache_[key] = *found;
  return *found;
}

std::vector<kube::Object> Manager::CachedList(const Kind& kind) {
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    if (auto it = list_cache_.find(kind.StorageKey()); it != list_cache_.end()) return it->second;
  }
  auto all = mgmt_.List(kind, "");
  // A failed list returns empty, which cannot be told apart from a kind with no objects.
  if (!all.ok()) return {};
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (IsCachedKind(kind.StorageKey())) list_cache_[kind.StorageKey()] = *all;
  return *all;
}

void Manager::OnManagementEvent(const api::WriteEvent& ev) {
  // The index is updated first, so the Dependents, Find and Exists queries below already see this
  // write.
  index_.Apply(ev);
  const std::string skey = ev.resource->StorageKey();
  if (IsCachedKind(skey)) {
    std::lock_guard<std::mutex> lock(cache_mu_);
    // Any write of a cached kind drops every cached object and list, not only the entry that
    // changed.
    cache_.clear();
    list_cache_.clear();
  }
  if (auto it = by_kind_.find(skey); it != by_kind_.end()) {
    for (const std::string& c : it->second) {
      // A reconcile's writes to its own object do not queue it again: it finished what it could
      // in one pass, and a step asks for its next run itself.
      if (tls_running == this && tls_key != nullptr && *tls_key == KeyOf(c, "", ev.ns, ev.name))
        continue;
      Enqueue(c, ev.ns, ev.name);
    }
  }
  // A child's change wakes its controller.
  for (const OwnerRef& o : OwnerRefsOf(ev.object)) {
    // Only the controlling owner reference wakes a controller, and only when its kind name
    // resolves. The owner is queued under the child's namespace.
    if (!o.controller) continue;
    const Kind* k = KindByName(o.kind);
    if (k == nullptr) continue;
    if (auto it = by_kind_.find(k->StorageKey()); it != by_kind_.end()) {
      for (const std::string& c : it->second) Enqueue(c, ev.ns, o.name);
    }
  }
  if (auto it = watches_.find(skey); it != watches_.end()) {
    for (const MapFn& fn : it->second) fn(*this, ev);
  }
  // The garbage collector: dependents of a deleted object may be orphans now; an owner waiting
  // in foreground deletion may be free once a dependent went; a new orphan or foreground
  // finalizer needs handling.
  const std::string uid = api::MetaString(ev.object, "uid");
  if (ev.type == api::EventType::kDeleted) {
    // A deleted object's dependents may now be orphans, and its owners may be waiting in
    // foreground deletion.
    for (const ObjectRef& d : index_.Dependents(uid)) {
      Enqueue("gc", d.ns, d.storage_key + "|" + d.name);
    }
    for (const OwnerRef& o : OwnerRefsOf(ev.object)) {
      if (auto owner = index_.Find(o.uid)) {
        Enqueue("gc", owner->ns, owner->storage_key + "|" + owner->name);
      }
    }
  } else {
    auto owners = [](const nlohmann::json& obj) {
      std::set<std::string> uids;
      for (const OwnerRef& o : OwnerRefsOf(obj)) uids.insert(o.uid);
      return uids;
    };
    bool deleting = !api::MetaString(ev.object, "deletionTimestamp").empty();
    bool orphaned = false;
    if (!deleting) {
      auto now_owners = owners(ev.object);
      // Owner existence is checked only when the set of owner uids changed. One owner missing from
      // the index is enough to queue the object.
      if (now_owners != owners(ev.old_object)) {
        // Only an owner that does not exist makes work for the collector.
        for (const std::string& uid : now_owners) orphaned = orphaned || !index_.Exists(uid);
      }
    }
    if (deleting || orphaned) Enqueue("gc", ev.ns, skey + "|" + ev.name);
  }
  AfterEvent();
}

// The drain is triggered only when some workload controller handles the kind.
void Manager::OnWorkloadEvent(const std::string& cluster, const api::WriteEvent& ev) {
  if (auto it = workload_by_kind_.find(ev.resource->StorageKey()); it != workload_by_kind_.end()) {
    for (const std::string& c : it->second) EnqueueWorkload(c, cluster, ev.ns, ev.name);
    AfterEvent();
  }
}

void Manager::AfterEvent() {
  // A write made inside a reconcile on this thread only queues keys, which the enclosing RunDue
  // loop picks up. With a pace set, the worker thread does all the running.
  if (options_.pace.count() == 0 && tls_running != this) {
    RunDue();
  } else {
    cv_.notify_all();
  }
}

void Manager::Enqueue(const std::string& controller, const std::string& ns,
                      const std::string& name) {
  EnqueueAt(controller, "", ns, name, clock_.Now());
}

void Manager::EnqueueWorkload(const std::string& controller, const std::string& cluster,
                              const std::string& ns, const std::string& name) {
  EnqueueAt(controller, cluster, ns, name, clock_.Now());
}

void Manager::EnqueueAt(const std::string& controller, const std::string& cluster,
                        const std::string& ns, const std::string& name, TimePoint due) {
  std::string key = KeyOf(controller, cluster, ns, name);
  std::lock_guard<std::mutex> lock(mu_);
  // A gate left by a Step pushes the key to no earlier than the gate time. For example, with the
  // gate at 12s, an event at 10s queues the key for 12s.
  if (auto g = gates_.find(key); g != gates_.end() && g->second > due) due = g->second;
  auto it = queued_.find(key);
  if (it != queued_.end()) {
    // An entry that is already queued moves only to an earlier time and keeps its seq. For
    // example, queued for 12s, an enqueue for 10s moves it to 10s, while one for 15s is ignored.
    if (it->second.due <= due) return;
    order_.erase({{it->second.due, it->second.seq}, key});
    it->second.due = due;
    order_.insert({{due, it->second.seq}, key});
    return;
  }
  Entry e{controller, cluster, ns, name, due, ++seq_};
  order_.insert({{due, e.seq}, key});
  queued_.emplace(key, std::move(e));
}

std::optional<TimePoint> Manager::NextDue() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (order_.empty()) return std::nullopt;
  return order_.begin()->first.first;
}

size_t Manager::QueueLength() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queued_.size();
}

void Manager::RunDue() {
  // The recursive mutex serialises drains across threads. tls_running is saved and restored so
  // nested drains of other managers unwind correctly.
  std::lock_guard<std::recursive_mutex> run(run_mu_);
  const Manager* previous = tls_running;
  tls_running = this;
  size_t done = 0;
  while (done < kDrainLimit) {
    Entry e;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Stopping ends a drain only in threaded mode, so tests can still drain after Stop.
      if (stop_ && options_.thread) break;
      // order_ is sorted by due time, so the first key that is not yet due ends the drain.
      if (order_.empty() || order_.begin()->first.first > clock_.Now()) break;
      std::string key = order_.begin()->second;
      order_.erase(order_.begin());
      // The entry is removed before Process runs, so the reconcile's own writes or its outcome can
      // queue the same key again.
      e = std::move(queued_.at(key));
      queued_.erase(key);
    }
    Process(e);
    ++done;
  }
  if (done >= kDrainLimit && options_.log_errors) {
    std::fprintf(stderr, "quenor-sim: controllers did not settle; stopping this run\n");
  }
  tls_running = previous;
}

void Manager::Process(const Entry& e) {
  std::string key = KeyOf(e.controller, e.cluster, e.ns, e.name);
  const std::string* previous_key = tls_key;
  // Points at this local key for the self-write check in OnManagementEvent, and is restored on
  // every return path.
  tls_key = &key;
  Outcome out;
  if (e.cluster.empty()) {
    auto it = controllers_.find(e.controller);
    if (it == controllers_.end()) {
      tls_key = previous_key;
      return;
    }
    out = it->second(*this, e.ns, e.name);
  } else {
    auto it = workload_controllers_.find(e.controller);
    size_t slash = e.cluster.find('/');
    auto cluster =
        it == workload_controllers_.end()
            ? nullptr
            : clusters_.Workload(e.cluster.substr(0, slash), e.cluster.substr(slash + 1));
    // An unknown controller or a cluster that no longer exists drops the key without a retry.
    if (!cluster) {
      tls_key = previous_key;
      return;
    }
    out = it->second(*this, *cluster, e.ns, e.name);
  }
  tls_key = previous_key;
  TimePoint now = clock_.Now();
  switch (out.type) {
    case Outcome::Type::kDone: {
      std::lock_guard<std::mutex> lock(mu_);
      // Clearing the gate lets the next event run the key at once.
      gates_.erase(key);
      conflicts_.erase(key);
      return;
    }
    case Outcome::Type::kStep: {
      // With pace 0 the key is due now and no gate is set, so it runs again within the same drain.
      // With a 2s pace and now at 10s, the gate and the due time are both 12s.
      TimePoint due = now + std::chrono::duration_cast<TimePoint::duration>(options_.pace);
      {
        std::lock_guard<std::mutex> lock(mu_);
        conflicts_.erase(key);
        if (options_.pace.count() > 0) {
          gates_[key] = due;
          // Events of the step's own writes queued the key for now; it waits for the gate.
          if (auto it = queued_.find(key); it != queued_.end()) {
            order_.erase({{it->second.due, it->second.seq}, key});
            // The key is removed here so that EnqueueAt below reinserts it at the gate with a new
            // seq, instead of keeping the earlier due time.
            queued_.erase(it);
          }
        }
      }
      EnqueueAt(e.controller, e.cluster, e.ns, e.name, due);
      return;
    }
    case Outcome::Type::kRetry: {
      int tries = 0;
      {
        std::lock_guard<std::mutex> lock(mu_);
        tries = ++conflicts_[key];
      }
      // Conflicts are races with other writers: try again at once, a few times.
      bool quick = out.error.find("the object has been modified") != std::string::npos &&
                   tries <= kConflictRetries;
      if (!quick && options_.log_errors) {
        std::fprintf(stderr, "quenor-sim: %s %s/%s: %s\n", e.controller.c_str(), e.ns.c_str(),
                     e.name.c_str(), out.error.c_str());
      }
      // A refused write is not requeued. The key waits for a change to its object.
      if (out.refused) {
        std::lock_guard<std::mutex> lock(mu_);
        conflicts_.erase(key);
        return;
      }
      EnqueueAt(e.controller, e.cluster, e.ns, e.name,
                quick ? now : now + std::chrono::duration_cast<TimePoint::duration>(kErrorBackoff));
      return;
    }
  }
}

void Manager::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    if (order_.empty()) {
      // Every path that queues work or sets stop_ calls notify, which ends this wait.
      cv_.wait(lock);
      continue;
    }
    TimePoint due = order_.begin()->first.first;
    TimePoint now = clock_.Now();
    if (due > now) {
      // The wait is truncated to milliseconds, so the extra millisecond keeps the loop from waking
      // just before the key is due and spinning.
      cv_.wait_for(lock, std::chrono::duration_cast<std::chrono::milliseconds>(due - now) +
                             std::chrono::milliseconds(1));
      continue;
    }
    // RunDue takes mu_ itself, so the lock has to be released first.
    lock.unlock();
    RunDue();
    lock.lock();
  }
}

std::string Manager::server_url() const {
  std::lock_guard<std::mutex> lock(mu_);
  return server_url_;
}

void Manager::SetServerUrl(const std::string& url) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    server_url_ = url;
  }
}

common::Result<std::shared_ptr<api::Cluster>> Manager::EnsureWorkload(const std::string& ns,
                                                                      const std::string& name) {
  auto existing = clusters_.Workload(ns, name);
  if (!existing) {
    auto added = clusters_.AddWorkload(ns, name);
    // AlreadyExists is tolerated because another caller may add the cluster in between. The
    // cluster is read again in either case.
    if (!added.ok() && !added.error().Is(common::ErrorKind::kAlreadyExists)) return added.error();
    existing = clusters_.Workload(ns, name);
    if (!existing) return common::Error(fmt::format("workload cluster {}/{} vanished", ns, name));
  }
  HookWorkload(ns + "/" + name, *existing);
  return existing;
}

std::shared_ptr<api::Cluster> Manager::Workload(const std::string& ns, const std::string& name) {
  return clusters_.Workload(ns, name);
}

void Manager::RemoveWorkload(const std::string& ns, const std::string& name) {
  auto c = clusters_.Workload(ns, name);
  if (!c) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Removing the store from the set lets a later cluster be hooked by EnsureWorkload even if its
    // store reuses the same address.
    hooked_workloads_.erase(&c->store());
  }
  (void)clusters_.RemoveWorkload(ns, name);
}

std::string Manager::Now() { return common::FormatRFC3339(clock_.Now()); }

}  // namespace sim::controllers
