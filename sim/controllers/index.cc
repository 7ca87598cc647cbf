/*
 * Keeps three maps under one mutex. The first maps a uid to the object's reference, its owner uids
 * and its cluster-name label. The second maps an owner uid to the set of its dependents' uids. The
 * third maps a "storage_key|ns|cluster" key to object names. Add first removes any earlier entry
 * for the same uid, so a changed owner list or label leaves no stale links. Apply sends deletion
 * events to removal and every other event to Add. Queries copy their results out under the lock,
 * so callers hold no reference into the maps.
 */
#include "sim/controllers/index.h"

#include "model/labels.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"

namespace sim::controllers {

using nlohmann::json;

// Reads metadata.ownerReferences. A missing or non-array field gives an empty list. Entries
// without a uid are skipped, so they never become owner links in the index.
std::vector<OwnerRef> OwnerRefsOf(const json& obj) {
  std::vector<OwnerRef> out;
  const json& refs = api::Field(api::Field(obj, "metadata"), "ownerReferences");
  if (!refs.is_array()) return out;
  for (const json& r : refs) {
    OwnerRef o;
    o.uid = api::FieldString(r, "uid");
    if (o.uid.empty()) continue;
    o.kind = api::FieldString(r, "kind");
    o.name = api::FieldString(r, "name");
    o.controller = api::FieldBool(r, "controller");
    o.block_owner_deletion = api::FieldBool(r, "blockOwnerDeletion");
    out.push_back(std::move(o));
  }
  return out;
}

// For example, ("cluster.x-k8s.io/machines", "default", "c1") gives
// "cluster.x-k8s.io/machines|default|c1".
std::string Index::ClusterKey(const std::string& storage_key, const std::string& ns,
                              const std::string& cluster) {
  return storage_key + "|" + ns + "|" + cluster;
}

// The caller must hold mu_. Takes the uid out of each owner's dependent set and out of its cluster
// bucket, and drops any set left empty so no empty entries stay behind. An unknown uid does
// nothing.
void Index::RemoveLocked(const std::string& uid) {
  auto it = by_uid_.find(uid);
  if (it == by_uid_.end()) return;
  for (const std::string& owner : it->second.owners) {
    auto d = dependents_.find(owner);
    if (d == dependents_.end()) continue;
    d->second.erase(uid);
    if (d->second.empty()) dependents_.erase(d);
  }
  if (!it->second.cluster.empty()) {
    std::string key = ClusterKey(it->second.ref.storage_key, it->second.ref.ns, it->second.cluster);
    auto c = by_cluster_.find(key);
    if (c != by_cluster_.end()) {
      c->second.erase(it->second.ref.name);
      if (c->second.empty()) by_cluster_.erase(c);
    }
  }
  by_uid_.erase(it);
}

void Index::Add(const std::string& storage_key, const json& obj) {
  std::string uid = api::MetaString(obj, "uid");
  // Objects without a uid are not indexed.
  if (uid.empty()) return;
  Info info;
  info.ref = {storage_key, api::MetaString(obj, "namespace"), api::MetaString(obj, "name")};
  for (const OwnerRef& o : OwnerRefsOf(obj)) info.owners.push_back(o.uid);
  info.cluster =
      api::FieldString(api::Field(api::Field(obj, "metadata"), "labels"), model::kClusterNameLabel);
  // The Info is built before locking, so the lock covers only the map changes. The removal and the
  // re-adding happen under one lock, so no reader sees the object missing in between.
  std::lock_guard<std::mutex> lock(mu_);
  RemoveLocked(uid);
  // Dependent links are keyed by the owner's uid even when the owner itself is not in by_uid_.
  for (const std::string& owner : info.owners) dependents_[owner].insert(uid);
  if (!info.cluster.empty()) {
    by_cluster_[ClusterKey(storage_key, info.ref.ns, info.cluster)].insert(info.ref.name);
  }
  by_uid_[uid] = std::move(info);
}

void Index::Apply(const api::WriteEvent& ev) {
  // A deletion is removed by uid alone, so the event's storage key plays no part.
  if (ev.type == api::EventType::kDeleted) {
    std::string uid = api::MetaString(ev.object, "uid");
    std::lock_guard<std::mutex> lock(mu_);
    RemoveLocked(uid);
    return;
  }
  Add(ev.resource->StorageKey(), ev.object);
}

void Index::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  by_uid_.clear();
  dependents_.clear();
  by_cluster_.clear();
}

bool Index::Exists(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(mu_);
  return by_uid_.count(uid) > 0;
}

std::optional<ObjectRef> Index::Find(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_uid_.find(uid);
  if (it == by_uid_.end()) return std::nullopt;
  return it->second.ref;
}

// Only dependents that are still in by_uid_ are returned, in the uid order of the set.
std::vector<ObjectRef> Index::Dependents(const std::string& uid) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ObjectRef> out;
  auto it = dependents_.find(uid);
  if (it == dependents_.end()) return out;
  for (const std::string& d : it->second) {
    auto info = by_uid_.find(d);
    if (info != by_uid_.end()) out.push_back(info->second.ref);
  }
  return out;
}

// Names come back sorted, because each bucket is a std::set.
std::vector<std::string> Index::ByCluster(const std::string& storage_key, const std::string& ns,
                                          const std::string& cluster) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_cluster_.find(ClusterKey(storage_key, ns, cluster));
  if (it == by_cluster_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

}  // namespace sim::controllers
