// The garbage collector: objects whose owners are all gone follow them (background
// propagation); an owner deleted in the foreground waits, under the foregroundDeletion
// finalizer, until its blocking dependents are gone; an orphan deletion takes the owner
// reference off its dependents first.
#include "sim/api/json_util.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

namespace {

// Splits a storage key of the form "group/plural" at its first slash and looks the type up under
// any served version. For example, "cluster.x-k8s.io/machines" gives group "cluster.x-k8s.io" and
// plural "machines". A key with no slash gives nullptr.
std::shared_ptr<const api::ResourceType> TypeOf(Manager& m, const std::string& storage_key) {
  size_t slash = storage_key.find('/');
  if (slash == std::string::npos) return nullptr;
  return m.mgmt().store().Types()->FindAnyVersion(storage_key.substr(0, slash),
                                                  storage_key.substr(slash + 1));
}

}  // namespace

// The work key is "storage_key|name", for example "cluster.x-k8s.io/machines|web-1". A key without
// a bar, an unknown type, or an object no longer in the store ends the pass with Done and no
// retry.
Outcome ReconcileGarbage(Manager& m, const std::string& ns, const std::string& key) {
  size_t bar = key.find('|');
  if (bar == std::string::npos) return Outcome::Done();
  std::string storage_key = key.substr(0, bar);
  std::string name = key.substr(bar + 1);
  auto type = TypeOf(m, storage_key);
  if (!type) return Outcome::Done();
  api::Store& store = m.mgmt().store();
  auto got = store.Get(*type, ns, name);
  if (!got.ok()) return Outcome::Done();
  kube::Object obj(std::move(*got));

  // For an owner being deleted, only the orphan and foregroundDeletion finalizers give this
  // controller work. Any other deletion is left to the store.
  if (IsDeleting(obj)) {
    bool orphan = HasFinalizer(obj, "orphan");
    bool foreground = HasFinalizer(obj, "foregroundDeletion");
    if (!orphan && !foreground) return Outcome::Done();
    auto dependents = m.index().Dependents(obj.UID());
    bool blocked = false;
    for (const ObjectRef& d : dependents) {
      auto dt = TypeOf(m, d.storage_key);
      if (!dt) continue;
      auto dep = store.Get(*dt, d.ns, d.name);
      if (!dep.ok()) continue;
      kube::Object dobj(std::move(*dep));
      // Orphan mode keeps every owner reference of the dependent except those carrying this
      // owner's uid, then writes the dependent back. A failed write retries the whole pass.
      if (orphan) {
        kube::Json kept = kube::Json::array();
        for (const kube::Json& r : dobj.json()["metadata"]["ownerReferences"]) {
          if (api::FieldString(r, "uid") != obj.UID()) kept.push_back(r);
        }
        dobj.json()["metadata"]["ownerReferences"] = kept;
        auto r = store.Update(*dt, d.ns, d.name, dobj.json());
        if (!r.ok()) return Outcome::Retry(r.error());
        continue;
      }
      // In foreground mode, any dependent that references this owner with blockOwnerDeletion keeps
      // the owner's foregroundDeletion finalizer in place for this pass.
      for (const OwnerRef& o : OwnerRefsOf(dobj.json())) {
        if (o.uid == obj.UID() && o.block_owner_deletion) blocked = true;
      }
      // Dependents not yet deleting are deleted in the foreground too, so their own dependents go
      // before them. NotFound counts as already gone.
      if (!IsDeleting(dobj)) {
        api::DeleteOptions opts;
        opts.propagation_policy = "Foreground";
        auto r = store.Delete(*dt, d.ns, d.name, opts);
        if (!r.ok() && !r.error().Is(common::ErrorKind::kNotFound))
          return Outcome::Retry(r.error());
      }
    }
    if (foreground && blocked) return Outcome::Done();  // dependents' removal wakes us again
    // The owner is read again so the finalizer update starts from its latest document, not the
    // copy read before the dependents were changed.
    auto fresh = store.Get(*type, ns, name);
    if (!fresh.ok()) return Outcome::Done();
    kube::Object latest(std::move(*fresh));
    bool changed = RemoveFinalizer(latest, "orphan");
    // In orphan mode blocked stays false, so both finalizers come off together. In foreground
    // mode, foregroundDeletion comes off only when no blocking dependent was seen.
    if (!blocked) changed = RemoveFinalizer(latest, "foregroundDeletion") || changed;
    if (changed) {
      auto r = store.Update(*type, ns, name, latest.json());
      if (!r.ok()) return Outcome::Retry(r.error());
    }
    return Outcome::Done();
  }

  // An object that is not deleting is deleted, with default options, only when none of its owners'
  // uids is still in the index. An object with no owner references is never collected here.
  auto owners = OwnerRefsOf(obj.json());
  if (owners.empty()) return Outcome::Done();
  for (const OwnerRef& o : owners) {
    if (m.index().Exists(o.uid)) return Outcome::Done();
  }
  auto r = store.Delete(*type, ns, name, {});
  if (!r.ok() && !r.error().Is(common::ErrorKind::kNotFound)) return Outcome::Retry(r.error());
  return Outcome::Done();
}

}  // namespace sim::controllers
