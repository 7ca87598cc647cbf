/*
 * Keeps every object as serialized JSON, stored without apiVersion, in a map from storage key
 * (group/plural) to a sorted map keyed "ns/name" or "name". One mutex guards that map, the
 * resourceVersion counter, a bounded history, a parsed-document cache, weak watcher references and
 * the type registry. Each write (Create, Update, Patch, Delete) validates, checks the schema,
 * converts to the storage version and runs admission under the lock. It then commits through
 * CommitLocked, which bumps the counter, refreshes caches and history, queues watcher events and
 * collects WriteEvents into a Pending. RunHooks then runs hooks and the change listener with the
 * lock released, so they may write to the store again. Reads convert the stored form to the
 * requested version.
 */
#include "sim/api/store.h"

#include <algorithm>
#include <set>

#include "common/base64.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/admission.h"
#include "sim/api/certs.h"
#include "sim/api/conversion.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/api/patch.h"
#include "sim/api/validation.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

namespace {

// The history keeps the newest 10000 commits, and older ones are dropped from the front.
constexpr size_t kHistoryLimit = 10000;
// A watcher with this many undelivered events is closed rather than queued further.
constexpr size_t kWatchQueueLimit = 50000;
const char* kCrdGroup = "apiextensions.k8s.io";

// Whether the part of an object whose change bumps metadata.generation differs (everything but
// metadata, apiVersion and, with a status subresource, status), compared without copies.
bool GenerationRelevantDiffers(const json& a, const json& b, bool drop_status) {
  auto skipped = [drop_status](const std::string& key) {
    return key == "metadata" || key == "apiVersion" || (drop_status && key == "status");
  };
  // Every kept key of a must exist with an equal value in b, and the kept key counts must then
  // match. For a={spec} and b={spec, foo}, all of a matches but count_a=1 and count_b=2, so they
  // differ.
  size_t count_a = 0, count_b = 0;
  for (auto it = a.begin(); it != a.end(); ++it) {
    if (skipped(it.key())) continue;
    ++count_a;
    auto other = b.find(it.key());
    if (other == b.end() || *other != it.value()) return true;
  }
  for (auto it = b.begin(); it != b.end(); ++it) {
    if (!skipped(it.key())) ++count_b;
  }
  return count_a != count_b;
}

std::string EncodeContinue(int64_t rv, const std::string& key) {
  // The token is base64 of {"rv","start"}, where start is the last key of the page. DecodeContinue
  // uses only start, and rv is not compared.
  return common::Base64Encode(json{{"rv", rv}, {"start", key}}.dump());
}

common::Result<std::string> DecodeContinue(const std::string& token) {
  auto raw = common::Base64Decode(token);
  if (!raw.ok()) return BadRequest("continue key is not valid: " + raw.error().message());
  // Parsing without exceptions yields a discarded value for bad JSON, which then fails the
  // is_object test and becomes a 400.
  json j = json::parse(*raw, nullptr, false);
  if (!j.is_object() || !j.contains("start") || !j["start"].is_string()) {
    return BadRequest("continue key is not valid: invalid continue token");
  }
  return j["start"].get<std::string>();
}

std::string GenerateSuffix() {
  static const char* kAlphabet = "bcdfghjklmnpqrstvwxz2456789";
  auto hex = RandomHex(5);
  std::string out;
  // Each of five random bytes, taken as two hex digits, picks one of the 27 alphabet characters by
  // modulo: 0x1f=31, and 31%27=4, gives 'g'. If RandomHex fails, the indexes 0..4 are used, giving
  // "bcdfg".
  for (size_t i = 0; i < 5; ++i) {
    unsigned v =
        hex.ok() ? static_cast<unsigned>(std::stoul(hex->substr(i * 2, 2), nullptr, 16)) : i;
    out.push_back(kAlphabet[v % 27]);
  }
  return out;
}

}  // namespace

Store::Store(common::Clock& clock) : clock_(clock) {
  auto types = std::make_shared<TypeRegistry>();
  // The registry starts out built from no CRDs.
  types->Rebuild({});
  types_ = types;
  // Lifecycle is the first hook, so it runs before every hook added with AddHook.
  hooks_.push_back(&Store::Lifecycle);
}

std::shared_ptr<const TypeRegistry> Store::Types() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Callers hold a snapshot, which stays usable even after a CRD write replaces types_.
  return types_;
}

std::shared_ptr<const ResourceType> Store::FindType(const std::string& group,
                                                    const std::string& version,
                                                    const std::string& plural) const {
  return Types()->Find(group, version, plural);
}

std::string Store::Key(const ResourceType& t, const std::string& ns, const std::string& name) {
  // Namespaced keys begin with "ns/", which gives each namespace a contiguous range in the sorted
  // map that ListRawLocked scans.
  return t.namespaced ? ns + "/" + name : name;
}

json Store::Parse(const Entry& e, const ResourceType& t) const {
  json obj = json::parse(*e.body);
  // Bodies are stored without apiVersion (CommitLocked erases it), so it is put back as the
  // storage group/version.
  obj["apiVersion"] = t.StorageGroupVersion();
  return obj;
}

namespace {
// At most 4096 parsed documents are cached, and the oldest inserted key is evicted first.
constexpr size_t kParsedLimit = 4096;
}  // namespace

// Callers must hold mu_: this const method changes the cache members. A hit requires the cached rv
// to equal the entry's, so any rewrite forces a fresh parse, and the caller gets a copy it may
// modify.
json Store::ParseCached(const ResourceType& t, const std::string& key, const Entry& e) const {
  std::string ckey = t.StorageKey() + '\0' + key;
  auto it = parsed_.find(ckey);
  if (it != parsed_.end() && it->second.rv == e.rv && it->second.doc) {
    json obj = *it->second.doc;
    obj["apiVersion"] = t.StorageGroupVersion();
    return obj;
  }
  auto doc = std::make_shared<json>(json::parse(*e.body));
  // A key already in the cache keeps its original order slot when its document is refreshed.
  if (it == parsed_.end()) {
    parsed_order_.push_back(ckey);
    if (parsed_order_.size() > kParsedLimit) {
      parsed_.erase(parsed_order_.front());
      parsed_order_.pop_front();
    }
  }
  parsed_[ckey] = {e.rv, doc};
  json obj = *doc;
  obj["apiVersion"] = t.StorageGroupVersion();
  return obj;
}

common::Status Store::AdmitLocked(const ResourceType& t, const json* old, json& obj,
                                  std::vector<std::string>* warnings) const {
  AdmissionRequest req{t, old, nullptr};
  // Admission reads other objects through this closure. It runs inside Admit while mu_ is already
  // held, so it touches objects_ directly instead of calling Get, which would lock again.
  req.lookup = [this](const std::string& group, const std::string& plural, const std::string& ns,
                      const std::string& name) -> std::optional<json> {
    auto type = types_->FindAnyVersion(group, plural);
    auto objs = objects_.find(group + "/" + plural);
    if (!type || objs == objects_.end()) return std::nullopt;
    auto it = objs->second.find(Key(*type, ns, name));
    if (it == objs->second.end()) return std::nullopt;
    return ParseCached(*type, it->first, it->second);
  };
  return Admit(req, obj, warnings);
}

std::shared_ptr<const ResourceType> Store::StorageTypeLocked(const ResourceType& t) const {
  // The requested version is returned as is when it is the storage version. Otherwise the
  // registry's storage-version type is used, falling back to t when none is registered.
  if (t.version == t.storage_version) return std::make_shared<const ResourceType>(t);
  auto storage = types_->Find(t.group, t.storage_version, t.plural);
  return storage ? storage : std::make_shared<const ResourceType>(t);
}

common::Result<json> Store::ConvertLocked(json obj, const ResourceType& to) const {
  return ConvertObject(*types_, std::move(obj), to);
}

common::Result<json> Store::ToStorageLocked(json obj, const ResourceType& t,
                                            const ResourceType& storage,
                                            const json* old_stored) const {
  // Nothing to convert when the request already uses the storage version, and the schema check
  // below is then skipped too.
  if (t.version == storage.version) return obj;
  auto stored = ConvertLocked(std::move(obj), storage);
  if (!stored.ok()) return stored.error();
  // What is stored must hold at the storage version too (the conversion may make a value the
  // storage version's schema refuses): refused rather than kept where no client can fix it.
  Checked checked = CheckObject(storage, *stored);
  if (old_stored != nullptr) {
    // On an update, the storage-version problems pass through Ratchet with the previous stored
    // object.
    checked.problems = Ratchet(std::move(checked.problems), *old_stored, *stored);
  }
  if (!checked.problems.empty()) {
    return Invalid(storage, MetaString(*stored, "name"), checked.problems);
  }
  return stored;
}

common::Result<json> Store::ReadAs(const ResourceType& t, const std::string& key,
                                   const Entry& e) const {
  json obj = ParseCached(t, key, e);
  // Objects come back in storage form unless another version is asked for, in which case they are
  // converted.
  if (t.version == t.storage_version) return obj;
  return ConvertLocked(std::move(obj), t);
}

std::string Store::Now() const { return common::FormatRFC3339(clock_.Now()); }

std::string Store::NewUid() const {
  auto hex = RandomHex(16);
  // 16 random bytes as 32 hex characters, falling back to 32 zeros if RandomHex fails.
  std::string h = hex.ok() ? *hex : std::string(32, '0');
  // Digit 12 becomes the version digit '4', and digit 16 becomes one of 8, 9, a or b from its own
  // low two bits ('f' is 15, 15&3=3, giving 'b'), before the 8-4-4-4-12 grouping.
  h[12] = '4';
  h[16] = "89ab"[std::stoi(h.substr(16, 1), nullptr, 16) & 3];
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

common::Result<json> Store::Get(const ResourceType& t, const std::string& ns,
                                const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  // A kind with no objects yet has no inner map, which is reported as NotFound just like a missing
  // key.
  auto objs = objects_.find(t.StorageKey());
  if (objs != objects_.end()) {
    auto it = objs->second.find(Key(t, ns, name));
    if (it != objs->second.end()) return ReadAs(t, it->first, it->second);
  }
  return NotFound(t, name);
}

common::Result<RawList> Store::ListRaw(const ResourceType& t, const ListOptions& opts) const {
  std::string start;
  // The token is decoded before locking, and a bad one fails with 400 before any object is read.
  if (!opts.continue_token.empty()) {
    auto s = DecodeContinue(opts.continue_token);
    if (!s.ok()) return s.error();
    start = *s;
  }
  Watcher filter;  // only its selector fields are used
  filter.ns = t.namespaced ? opts.ns : "";
  filter.labels = opts.labels;
  filter.fields = opts.fields;
  RawList out;
  std::shared_ptr<const TypeRegistry> types;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The registry snapshot is taken under the same lock as the listing, so the conversion below
    // uses types consistent with the bodies.
    types = types_;
    ListRawLocked(t, opts, filter, start, &out);
  }
  if (t.version == t.storage_version) return out;
  // Another version than the stored one: each object converted.
  for (auto& body : out.items) {
    json obj = json::parse(*body);
    obj["apiVersion"] = t.StorageGroupVersion();
    auto converted = ConvertObject(*types, std::move(obj), t);
    if (!converted.ok()) return converted.error();
    converted->erase("apiVersion");
    body = std::make_shared<const std::string>(converted->dump());
  }
  return out;
}

void Store::ListRawLocked(const ResourceType& t, const ListOptions& opts, const Watcher& filter,
                          const std::string& start, RawList* list) const {
  RawList& out = *list;
  // The list's resourceVersion is the store's current counter, even when the kind has no objects.
  out.resource_version = rv_;
  auto objs = objects_.find(t.StorageKey());
  if (objs == objects_.end()) return;
  const Objects& m = objs->second;
  // A name (and namespace) equality selects at most one object.
  const std::string* name = opts.fields.EqualityValue("metadata.name");
  // An equality on metadata.name takes a single lookup when the key can be built (cluster-scoped,
  // or a namespace given) and no continue token is set. Other selectors are still applied through
  // Matches.
  if (name != nullptr && (!t.namespaced || !filter.ns.empty()) && start.empty()) {
    auto it = m.find(Key(t, filter.ns, *name));
    if (it != m.end() && Matches(filter, it->first, it->second))
      out.items.push_back(it->second.body);
    return;
  }
  // With a namespace, scanning starts at the first key with its "ns/" prefix and stops at the
  // first key outside it.
  auto it = filter.ns.empty() ? m.begin() : m.lower_bound(filter.ns + "/");
  // Resuming starts just after max(start, namespace start), so a token never leads back before the
  // namespace's range.
  if (!start.empty()) it = m.upper_bound(std::max(start, it == m.end() ? start : it->first));
  for (; it != m.end(); ++it) {
    if (!filter.ns.empty() && !common::StartsWith(it->first, filter.ns + "/")) break;
    if (!Matches(filter, it->first, it->second)) continue;
    // With keys a/x, a/y and a/z all matching and limit 2, x and y are returned. At z the page is
    // full, so rest becomes 1 and the token carries "a/y"; the next call's upper_bound("a/y") then
    // resumes at a/z.
    if (opts.limit > 0 && static_cast<int64_t>(out.items.size()) >= opts.limit) {
      // Count what is left for remainingItemCount.
      int64_t rest = 0;
      for (auto r = it; r != m.end(); ++r) {
        if (!filter.ns.empty() && !common::StartsWith(r->first, filter.ns + "/")) break;
        if (Matches(filter, r->first, r->second)) ++rest;
      }
      if (rest > 0) {
        out.remaining = rest;
        // The token records the key just before the first unreturned match, so the next page
        // begins exactly at that match. A full page with no match after it carries no token.
        out.continue_token = EncodeContinue(rv_, std::prev(it)->first);
      }
      break;
    }
    out.items.push_back(it->second.body);
  }
}

common::Result<std::vector<json>> Store::List(const ResourceType& t,
                                              const ListOptions& opts) const {
  auto raw = ListRaw(t, opts);
  if (!raw.ok()) return raw.error();
  std::vector<json> out;
  out.reserve(raw->items.size());
  for (const auto& body : raw->items) {
    json obj = json::parse(*body);
    // ListRaw has already converted the bodies, so only the requested apiVersion needs to be set.
    obj["apiVersion"] = t.GroupVersion();
    out.push_back(std::move(obj));
  }
  return out;
}

common::Status Store::CheckNamespaceLocked(const ResourceType& t, const std::string& ns) const {
  if (!t.namespaced) return common::Ok();
  // Namespaces live under storage key "/namespaces", the core group being empty, keyed by bare
  // name.
  auto nss = objects_.find("/namespaces");
  const Entry* e = nullptr;
  if (nss != objects_.end()) {
    auto it = nss->second.find(ns);
    if (it != nss->second.end()) e = &it->second;
  }
  if (e == nullptr) return NamespaceNotFound(ns);
  // A cheap substring test comes first, and only bodies mentioning deletionTimestamp are parsed to
  // see whether the namespace is terminating.
  if (common::Contains(*e->body, "\"deletionTimestamp\"")) {
    json obj = json::parse(*e->body);
    if (!MetaString(obj, "deletionTimestamp").empty()) {
      return Forbidden(
          fmt::format("unable to create new content in namespace {} because it is "
                      "being terminated",
                      ns));
    }
  }
  return common::Ok();
}

void Store::CommitLocked(const ResourceType& t, const std::string& key, json obj, EventType type,
                         const json& old, Pending* pending) {
  // The counter is incremented once per commit and written into the object. The same value becomes
  // the entry's rv, the history's rv and the resourceVersion that watchers and callers see.
  ++rv_;
  Meta(obj)["resourceVersion"] = std::to_string(rv_);
  // The stored body omits apiVersion, and the same document seeds the parse cache so the next read
  // does not parse it again.
  json storage = obj;
  storage.erase("apiVersion");
  Entry entry;
  entry.body = std::make_shared<const std::string>(storage.dump());
  entry.rv = rv_;
  entry.labels = LabelsOf(obj);
  {
    std::string ckey = t.StorageKey() + '\0' + key;
    if (type == EventType::kDeleted) {
      parsed_.erase(ckey);  // its slot in parsed_order_ ages out on its own
    } else {
      if (parsed_.count(ckey) == 0) {
        parsed_order_.push_back(ckey);
        if (parsed_order_.size() > kParsedLimit) {
          parsed_.erase(parsed_order_.front());
          parsed_order_.pop_front();
        }
      }
      parsed_[ckey] = {rv_, std::make_shared<const json>(std::move(storage))};
    }
  }
  Objects& objs = objects_[t.StorageKey()];
  Entry previous;
  // The prior entry is copied before it is overwritten or erased, so watchers can test whether it
  // matched their selectors.
  if (auto it = objs.find(key); it != objs.end()) previous = it->second;
  if (type == EventType::kDeleted) {
    objs.erase(key);
  } else {
    objs[key] = entry;
  }
  // A deletion is recorded with the object's final body at the new rv.
  history_.push_back({t.StorageKey(), key, type, rv_, entry});
  if (history_.size() > kHistoryLimit) history_.pop_front();
  // Feed the watchers of this kind, translating selector transitions.
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    // Watchers that have expired or closed are pruned during the same pass.
    auto w = it->lock();
    if (!w || w->closed()) {
      it = watchers_.erase(it);
      continue;
    }
    // The iterator advances before any of the checks below, so their continue statements cannot
    // skip or repeat a watcher.
    ++it;
    if (w->storage_key != t.StorageKey()) continue;
    bool now = Matches(*w, key, entry);
    // An ADDED commit has no prior state to compare against.
    bool before =
        previous.body != nullptr && type != EventType::kAdded && Matches(*w, key, previous);
    EventType sent = type;
    // Selector transitions are translated for each watcher. If a watcher selects app=a and a label
    // changes from app=a to app=b, now is false and before is true, so it receives DELETED; the
    // reverse change sends ADDED, and an object outside the selector before and after sends
    // nothing.
    if (type == EventType::kModified) {
      if (!now && !before) continue;
      if (now && !before) sent = EventType::kAdded;
      if (!now && before) sent = EventType::kDeleted;
    } else if (!now) {
      continue;
    }
    std::lock_guard<std::mutex> wl(w->mu);
    if (w->queue.size() >= kWatchQueueLimit) {
      w->is_closed = true;  // a consumer this slow restarts its watch
    } else {
      w->queue.push_back({sent, entry.body});
    }
    // Consumers are woken even when the watcher was just closed, so a waiting reader sees it
    // closed.
    w->cv.notify_all();
  }
  // A CRD write rebuilds the registry before the event's type is looked up, so later requests see
  // the new or removed kinds.
  if (IsCrdType(t)) RebuildTypesLocked();
  auto storage_type = types_->FindAnyVersion(t.group, t.plural);
  WriteEvent ev{type,
                storage_type ? storage_type : std::make_shared<const ResourceType>(t),
                t.namespaced ? MetaString(obj, "namespace") : "",
                MetaString(obj, "name"),
                old,
                std::move(obj)};
  // When the registry's type for this kind has a different version, the event's objects are
  // relabelled with that group/version; their contents are not converted.
  if (ev.resource->version != t.version) {
    ev.object["apiVersion"] = ev.resource->GroupVersion();
    if (ev.old_object.is_object()) ev.old_object["apiVersion"] = ev.resource->GroupVersion();
  }
  pending->events.push_back(std::move(ev));
}

void Store::RebuildTypesLocked() {
  // Only CRDs written since the last rebuild are read again: their schemas are large.
  std::map<std::string, CrdTypes> kept;
  std::vector<std::shared_ptr<const ResourceType>> all;
  auto it = objects_.find(std::string(kCrdGroup) + "/customresourcedefinitions");
  if (it != objects_.end()) {
    for (const auto& [key, e] : it->second) {
      auto cached = crd_types_.find(key);
      CrdTypes entry;
      // An unchanged rv reuses the ResourceTypes built before; a new or rewritten CRD is parsed
      // again through FromCRD.
      if (cached != crd_types_.end() && cached->second.rv == e.rv) {
        entry = std::move(cached->second);
      } else {
        entry.rv = e.rv;
        for (ResourceType& t : TypeRegistry::FromCRD(json::parse(*e.body))) {
          entry.types.push_back(std::make_shared<const ResourceType>(std::move(t)));
        }
      }
      all.insert(all.end(), entry.types.begin(), entry.types.end());
      kept.emplace(key, std::move(entry));
    }
  }
  crd_types_ = std::move(kept);
  auto types = std::make_shared<TypeRegistry>();
  types->Assemble(all);
  // The old registry is replaced, not modified, so snapshots returned by Types() stay valid.
  types_ = types;
}

// Must be called without mu_ held. Hooks and the listener are copied under the lock and called
// after releasing it, so a hook may write to the store, which takes mu_ again.
void Store::RunHooks(Pending& pending) {
  if (pending.events.empty()) return;
  std::vector<Hook> hooks;
  std::function<void()> on_change;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hooks = hooks_;
    on_change = on_change_;
  }
  for (const WriteEvent& ev : pending.events) {
    // Each event goes to every hook in registration order, and the listener then runs once for the
    // whole batch.
    for (const Hook& h : hooks) h(*this, ev);
  }
  if (on_change) on_change();
}

namespace {

// Library exceptions on client-supplied documents become errors at the store's boundary.
template <typename F>
common::Result<WriteResult> Guarded(F&& f) {
  try {
    // Any std::exception thrown inside f, such as a json exception from client data, becomes a 500
    // instead of leaving the store.
    return f();
  } catch (const std::exception& e) {
    return WithCode(500, std::string("Internal error occurred: ") + e.what());
  }
}

// Fields the schema does not know, pruned from the object: refused under Strict field
// validation, reported as warnings under Warn, dropped silently otherwise.
common::Status CheckUnknownFields(const std::string& mode, const std::vector<std::string>& unknown,
                                  std::vector<std::string>* warnings) {
  // Every unknown field becomes one "unknown field" text. Strict refuses the write with all of
  // them joined, Warn adds each as a warning, and every other mode lets the pruned object through.
  std::vector<std::string> parts;
  for (const auto& f : unknown) parts.push_back("unknown field " + common::Quote(f));
  if (parts.empty()) return common::Ok();
  if (mode == "Strict") return BadRequest("strict decoding error: " + common::Join(parts, ", "));
  if (mode == "Warn") warnings->insert(warnings->end(), parts.begin(), parts.end());
  return common::Ok();
}

}  // namespace

common::Result<WriteResult> Store::Create(const ResourceType& t, const std::string& ns, json obj,
                                          const WriteOptions& opts) {
  Pending pending;
  // Result needs an initial value; the placeholder error is always replaced inside the lock.
  common::Result<WriteResult> r = Error("");
  {
    std::lock_guard<std::mutex> lock(mu_);
    r = Guarded([&] { return CreateLocked(t, ns, std::move(obj), opts, &pending); });
  }
  // Hooks run after the lock is released; a failed write leaves pending empty and RunHooks returns
  // at once.
  RunHooks(pending);
  return r;
}

common::Result<WriteResult> Store::CreateLocked(const ResourceType& t, const std::string& ns,
                                                json obj, const WriteOptions& opts,
                                                Pending* pending) {
  if (auto st = CheckDecodable(t, obj); !st.ok()) return st.error();
  json& meta = Meta(obj);
  if (t.namespaced) {
    std::string body_ns = MetaString(obj, "namespace");
    // A namespace in the body must equal the URL's, and is then filled in from the URL.
    // Cluster-scoped kinds lose any namespace sent.
    if (!body_ns.empty() && body_ns != ns) {
      return BadRequest(
          "the namespace of the provided object does not match the namespace sent "
          "on the request");
    }
    meta["namespace"] = ns;
  } else {
    meta.erase("namespace");
  }
  if (!MetaString(obj, "resourceVersion").empty()) {
    return BadRequest("resourceVersion should not be set on objects to be created");
  }
  std::string name = MetaString(obj, "name");
  // generateName "web-" becomes a name like "web-x7k2q". The result is only tested for collision
  // further down, where a clash returns AlreadyExists.
  if (name.empty() && !MetaString(obj, "generateName").empty()) {
    name = MetaString(obj, "generateName") + GenerateSuffix();
    meta["name"] = name;
  }
  if (name.empty()) {
    return Invalid(t, "", {{"metadata.name", "Required value: name or generateName is required"}});
  }
  // Server-owned fields.
  meta.erase("deletionTimestamp");
  meta.erase("deletionGracePeriodSeconds");
  meta.erase("resourceVersion");
  meta.erase("selfLink");
  meta["uid"] = NewUid();
  meta["creationTimestamp"] = Now();
  // Generation starts at 1 for custom kinds and for CRDs themselves; other built-in kinds carry
  // none.
  if (!t.builtin || IsCrdType(t)) {
    meta["generation"] = 1;
  } else {
    meta.erase("generation");
  }
  // A custom kind with a status subresource drops any status sent on create, so status can only be
  // set through that subresource.
  if (t.status_subresource && !t.builtin) obj.erase("status");
  obj["apiVersion"] = t.GroupVersion();
  obj["kind"] = t.kind;
  // The schema check and the unknown-field policy run before the namespace test, so an invalid
  // object sent to a missing namespace is reported as Invalid first.
  Checked checked = CheckObject(t, obj);
  if (!checked.problems.empty()) return Invalid(t, name, checked.problems);
  WriteResult result;
  if (common::Status st =
          CheckUnknownFields(opts.field_validation, checked.unknown_fields, &result.warnings);
      !st.ok()) {
    return st.error();
  }
  if (auto st = CheckNamespaceLocked(t, ns); !st.ok()) return st.error();
  std::string key = Key(t, ns, name);
  auto& objs = objects_[t.StorageKey()];
  if (objs.count(key) > 0) return AlreadyExists(t, name);
  if (opts.field_manager.size() > 128) {
    return Invalid(t, name,
                   {{"metadata.managedFields.manager", "Too long: may not be longer than 128"}});
  }
  auto storage = StorageTypeLocked(t);
  auto stored = ToStorageLocked(std::move(obj), t, *storage);
  if (!stored.ok()) return stored.error();
  // Admission sees the object in storage form, after conversion and its storage schema check.
  if (auto st = AdmitLocked(*storage, nullptr, *stored, &result.warnings); !st.ok()) {
    return st.error();
  }
  result.created = true;
  // A dry run returns the object as it would be stored, with uid and creationTimestamp filled,
  // converted to the caller's version and never committed.
  if (opts.dry_run) {
    auto shown = ConvertLocked(std::move(*stored), t);
    if (!shown.ok()) return shown.error();
    result.object = std::move(*shown);
    return result;
  }
  CommitLocked(*storage, key, std::move(*stored), EventType::kAdded, json(), pending);
  // The reply is taken from the committed event, which carries the new resourceVersion.
  auto shown = ConvertLocked(pending->events.back().object, t);
  if (!shown.ok()) return shown.error();
  result.object = std::move(*shown);
  return result;
}

common::Result<WriteResult> Store::Update(const ResourceType& t, const std::string& ns,
                                          const std::string& name, json obj,
                                          const WriteOptions& opts) {
  Pending pending;
  common::Result<WriteResult> r = Error("");
  {
    std::lock_guard<std::mutex> lock(mu_);
    r = Guarded([&] { return UpdateLocked(t, ns, name, std::move(obj), opts, false, &pending); });
  }
  RunHooks(pending);
  return r;
}

common::Result<WriteResult> Store::UpdateLocked(const ResourceType& t, const std::string& ns,
                                                const std::string& name, json obj,
                                                const WriteOptions& opts, bool from_patch,
                                                Pending* pending) {
  if (auto st = CheckDecodable(t, obj); !st.ok()) return st.error();
  std::string body_name = MetaString(obj, "name");
  // The body's name must equal the URL's name; an empty name in the body is refused too.
  if (body_name != name) {
    return BadRequest(fmt::format(
        "the name of the object ({}) does not match the name on the URL ({})", body_name, name));
  }
  if (t.namespaced) {
    std::string body_ns = MetaString(obj, "namespace");
    if (!body_ns.empty() && body_ns != ns) {
      return BadRequest(
          "the namespace of the provided object does not match the namespace sent "
          "on the request");
    }
  }
  std::string key = Key(t, ns, name);
  auto& objs = objects_[t.StorageKey()];
  auto it = objs.find(key);
  if (it == objs.end()) return NotFound(t, name);
  // old_stored is the storage form, used for Ratchet, admission, generation and the no-change
  // test. old is the caller's version, used to merge server-owned fields.
  const json old_stored = ParseCached(t, key, it->second);
  json old = old_stored;
  if (t.version != t.storage_version) {
    auto converted = ConvertLocked(old_stored, t);
    if (!converted.ok()) return converted.error();
    old = std::move(*converted);
  }
  std::string want_rv = MetaString(obj, "resourceVersion");
  // A PUT on a custom kind must name a resourceVersion. Patches are exempt because PatchImpl fills
  // in the current one.
  if (want_rv.empty() && !from_patch && !t.builtin) {
    return Invalid(
        t, name,
        {{"metadata.resourceVersion", "Invalid value: 0x0: must be specified for an update"}});
  }
  if (!want_rv.empty() && want_rv != std::to_string(it->second.rv)) {
    return ModifiedConflict(t, name);
  }
  json result;
  // A status write keeps everything from the old object and takes only status from the body; a
  // body without status removes it.
  if (opts.subresource == "status") {
    result = old;
    if (obj.contains("status")) {
      result["status"] = obj["status"];
    } else {
      result.erase("status");
    }
  } else {
    result = obj;
    json& meta = Meta(result);
    const json& old_meta = old["metadata"];
    // Server-owned metadata always comes from the old object, and a field absent there is removed
    // from the body too.
    for (const char* k : {"uid", "creationTimestamp", "deletionTimestamp",
                          "deletionGracePeriodSeconds", "generation"}) {
      if (old_meta.contains(k)) {
        meta[k] = old_meta[k];
      } else {
        meta.erase(k);
      }
    }
    if (!meta.contains("managedFields") && old_meta.contains("managedFields")) {
      meta["managedFields"] = old_meta["managedFields"];
    }
    // With a status subresource, a main-resource write cannot change status; the old status is
    // kept.
    if (t.status_subresource) {
      if (old.contains("status")) {
        result["status"] = old["status"];
      } else {
        result.erase("status");
      }
    }
  }
  json& meta = Meta(result);
  meta["name"] = name;
  if (t.namespaced) meta["namespace"] = ns;
  // Setting the current rv lets an unchanged write compare equal to old_stored below. A real
  // commit replaces it with the new rv.
  meta["resourceVersion"] = std::to_string(it->second.rv);
  result["apiVersion"] = t.GroupVersion();
  result["kind"] = t.kind;
  // No new finalizers once deletion has started.
  if (!MetaString(old, "deletionTimestamp").empty() && meta.contains("finalizers") &&
      meta["finalizers"].is_array()) {
    // Only additions are refused. With old ["a"] and new ["a","b"] during deletion, "b" is
    // reported in dump form, while dropping finalizers is allowed.
    json before = Field(old["metadata"], "finalizers");
    if (!before.is_array()) before = json::array();
    std::vector<std::string> added;
    for (const json& f : meta["finalizers"]) {
      if (std::find(before.begin(), before.end(), f) == before.end()) added.push_back(f.dump());
    }
    if (!added.empty()) {
      return Invalid(t, name,
                     {{"metadata.finalizers",
                       fmt::format("Forbidden: no new finalizers can be added if the "
                                   "object is being deleted, found new finalizers []string{{{}}}",
                                   common::Join(added, ", "))}});
    }
  }
  Checked checked = CheckObject(t, result);
  // Problems pass through Ratchet with the old object before the decision to refuse.
  checked.problems = Ratchet(std::move(checked.problems), old, result);
  if (!checked.problems.empty()) return Invalid(t, name, checked.problems);
  WriteResult wr;
  if (common::Status st =
          CheckUnknownFields(opts.field_validation, checked.unknown_fields, &wr.warnings);
      !st.ok()) {
    return st.error();
  }
  auto storage = StorageTypeLocked(t);
  auto converted = ToStorageLocked(std::move(result), t, *storage, &old_stored);
  if (!converted.ok()) return converted.error();
  json stored = std::move(*converted);
  // Status writes skip admission.
  if (opts.subresource != "status") {
    if (auto st = AdmitLocked(*storage, &old_stored, stored, &wr.warnings); !st.ok()) {
      return st.error();
    }
  }
  json& stored_meta = Meta(stored);
  if (stored_meta.contains("generation") && stored_meta["generation"].is_number_integer()) {
    bool drop_status = t.status_subresource;
    // Generation is compared in storage form, ignoring metadata and apiVersion. Status is ignored
    // only when it is a subresource, so a spec change moves 3 to 4 while a label change keeps 3.
    if (GenerationRelevantDiffers(stored, old_stored, drop_status)) {
      stored_meta["generation"] = stored_meta["generation"].get<int64_t>() + 1;
    }
  }
  // Generation is settled before this comparison, so a write that changes nothing gets no new
  // resourceVersion, no history entry and no event.
  if (stored == old_stored) {
    wr.object = old;
    return wr;  // nothing changed: no new resourceVersion, no event
  }
  if (opts.dry_run) {
    auto shown = ConvertLocked(std::move(stored), t);
    if (!shown.ok()) return shown.error();
    wr.object = std::move(*shown);
    return wr;
  }
  // Once deletion has started and the last finalizer is gone, the write commits as DELETED and
  // removes the object.
  bool finished = !MetaString(stored, "deletionTimestamp").empty() && !HasFinalizers(stored);
  CommitLocked(*storage, key, std::move(stored),
               finished ? EventType::kDeleted : EventType::kModified, old_stored, pending);
  auto shown = ConvertLocked(pending->events.back().object, t);
  if (!shown.ok()) return shown.error();
  wr.object = std::move(*shown);
  return wr;
}

common::Result<WriteResult> Store::Patch(const ResourceType& t, const std::string& ns,
                                         const std::string& name, PatchType type,
                                         const std::string& body, const WriteOptions& opts) {
  // No lock is taken here. PatchImpl decodes the body first and locks only around the read, merge
  // and write.
  return Guarded([&] { return PatchImpl(t, ns, name, type, body, opts); });
}

common::Result<WriteResult> Store::PatchImpl(const ResourceType& t, const std::string& ns,
                                             const std::string& name, PatchType type,
                                             const std::string& body, const WriteOptions& opts) {
  json patch;
  // Apply bodies are decoded as YAML into an object and need a fieldManager; JSON patch bodies may
  // be arrays, but merge and strategic ones must be objects.
  if (type == PatchType::kApply) {
    auto parsed = common::YamlToJson(body);
    if (!parsed.ok()) return BadRequest("error decoding YAML: " + parsed.error().message());
    patch = *parsed;
    if (!patch.is_object()) {
      return BadRequest("error decoding YAML: the applied configuration must be an object");
    }
    if (opts.field_manager.empty()) {
      return BadRequest("PATCH, application/apply-patch+yaml requires fieldManager parameter");
    }
  } else {
    patch = json::parse(body, nullptr, false);
    if (patch.is_discarded()) return BadRequest("error decoding patch: invalid JSON document");
    if ((type == PatchType::kMerge || type == PatchType::kStrategic) && !patch.is_object()) {
      return BadRequest("error decoding patch: the patch must be a JSON object");
    }
  }
  Pending pending;
  common::Result<WriteResult> r = Error("");
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& objs = objects_[t.StorageKey()];
    auto it = objs.find(Key(t, ns, name));
    if (it == objs.end()) {
      // Only apply can create: the applied configuration's metadata.name must equal the URL's
      // name. The new object records one Apply managedFields entry holding the applied field set.
      if (type != PatchType::kApply) return NotFound(t, name);
      std::string applied_name = FieldString(Field(patch, "metadata"), "name");
      if (applied_name != name) {
        return BadRequest(
            fmt::format("the name of the object ({}) does not match the name on the URL ({})",
                        applied_name, name));
      }
      json created = patch;
      json& meta = Meta(created);
      meta["managedFields"] = json::array({{{"manager", opts.field_manager},
                                            {"operation", "Apply"},
                                            {"apiVersion", t.GroupVersion()},
                                            {"time", Now()},
                                            {"fieldsType", "FieldsV1"},
                                            {"fieldsV1", FieldSet(patch)}}});
      // The result is stored rather than returned, so hooks for the creation still run after the
      // lock is released.
      r = CreateLocked(t, ns, created, opts, &pending);
    } else {
      auto read = ReadAs(t, it->first, it->second);
      if (!read.ok()) return read.error();
      json old = std::move(*read);
      common::Result<json> patched = Error("");
      switch (type) {
        case PatchType::kMerge:
          patched = MergePatch(old, patch);
          break;
        case PatchType::kJson: {
          patched = JsonPatch(old, patch);
          if (!patched.ok() && patched.error().kind() == common::ErrorKind::kInvalid) {
            // Worded as the server words patch failures it cannot tie to a field.
            patched = Error("the server rejected our request due to an error in our request",
                            common::ErrorKind::kGeneric, 422);
          }
          break;
        }
        case PatchType::kStrategic:
          patched = StrategicMergePatch(old, patch);
          break;
        case PatchType::kApply: {
          json managed = Field(old["metadata"], "managedFields");
          if (!managed.is_array()) managed = json::array();
          json previous = json::object();
          json entries = json::array();
          // This manager's earlier Apply entry is removed and its fieldsV1 is passed to ApplyMerge
          // as previous. Entries of other managers and other operations are kept in order.
          for (const json& m : managed) {
            if (FieldString(m, "manager") == opts.field_manager &&
                FieldString(m, "operation") == "Apply") {
              previous = Field(m, "fieldsV1");
            } else {
              entries.push_back(m);
            }
          }
          json applied = patch;
          // On the status subresource, only the status part of the applied configuration is used,
          // and the entry is marked with that subresource.
          if (opts.subresource == "status") {
            json status_only = json::object();
            if (applied.contains("status")) status_only["status"] = applied["status"];
            applied = status_only;
          }
          json merged = ApplyMerge(old, applied, previous);
          entries.push_back({{"manager", opts.field_manager},
                             {"operation", "Apply"},
                             {"apiVersion", t.GroupVersion()},
                             {"time", Now()},
                             {"fieldsType", "FieldsV1"},
                             {"fieldsV1", FieldSet(applied)}});
          if (opts.subresource == "status") entries.back()["subresource"] = "status";
          // The no-op test compares without managedFields. When the content is unchanged and this
          // manager's field set is the same, old is returned as is, and UpdateLocked then finds
          // nothing changed and commits nothing.
          json unchanged_check = merged;
          json old_check = old;
          unchanged_check["metadata"].erase("managedFields");
          old_check["metadata"].erase("managedFields");
          merged["metadata"]["managedFields"] = entries;
          // Keeping the old rv makes UpdateLocked's precondition pass, since old was read under
          // this same lock.
          merged["metadata"]["resourceVersion"] = old["metadata"]["resourceVersion"];
          // Applying what is already there changes nothing, not even the managed fields' time.
          patched = unchanged_check == old_check && previous == FieldSet(applied) ? old : merged;
          break;
        }
      }
      if (!patched.ok()) return patched.error();
      if (!patched->is_object()) return BadRequest("the patched object must be a JSON object");
      if (!patched->contains("metadata") || !(*patched)["metadata"].is_object()) {
        (*patched)["metadata"] = json::object();
      }
      // A patch that names a resourceVersion makes it a precondition; otherwise the current one.
      if (MetaString(*patched, "resourceVersion").empty()) {
        (*patched)["metadata"]["resourceVersion"] = std::to_string(it->second.rv);
      }
      // A patch may not rename the object, and a patch that removes metadata.name is refused the
      // same way.
      if (MetaString(*patched, "name") != name) {
        return BadRequest(
            fmt::format("the name of the object ({}) does not match the name on the URL ({})",
                        MetaString(*patched, "name"), name));
      }
      // A status patch changes only the status; kept from the patched document.
      r = UpdateLocked(t, ns, name, std::move(*patched), opts, true, &pending);
    }
  }
  RunHooks(pending);
  return r;
}

common::Result<WriteResult> Store::Delete(const ResourceType& t, const std::string& ns,
                                          const std::string& name, const DeleteOptions& opts) {
  return Guarded([&] { return DeleteImpl(t, ns, name, opts); });
}

common::Result<WriteResult> Store::DeleteImpl(const ResourceType& t, const std::string& ns,
                                              const std::string& name, const DeleteOptions& opts) {
  Pending pending;
  WriteResult result;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::string key = Key(t, ns, name);
    auto& objs = objects_[t.StorageKey()];
    auto it = objs.find(key);
    if (it == objs.end()) return NotFound(t, name);
    json old = ParseCached(t, key, it->second);
    auto storage = StorageTypeLocked(t);
    // The deleted object as the caller's version shows it.
    auto shown = [&](json obj) -> common::Result<WriteResult> {
      auto converted = ConvertLocked(std::move(obj), t);
      if (!converted.ok()) return converted.error();
      WriteResult r;
      r.object = std::move(*converted);
      return r;
    };
    // The uid and resourceVersion preconditions, when given, must equal the stored ones, or the
    // delete fails with a Conflict.
    if (!opts.uid.empty() && opts.uid != MetaString(old, "uid")) {
      return Conflict(
          t, name,
          fmt::format("Precondition failed: UID in precondition: {}, UID in object meta: {}",
                      opts.uid, MetaString(old, "uid")));
    }
    if (!opts.resource_version.empty() && opts.resource_version != std::to_string(it->second.rv)) {
      return Conflict(t, name,
                      fmt::format("Precondition failed: ResourceVersion in precondition: {}, "
                                  "ResourceVersion in object meta: {}",
                                  opts.resource_version, it->second.rv));
    }
    const std::string& policy = opts.propagation_policy;
    if (!policy.empty() && policy != "Background" && policy != "Foreground" && policy != "Orphan") {
      return Invalid(t, name,
                     {{"propagationPolicy",
                       fmt::format("Unsupported value: {}: supported values: \"Foreground\", "
                                   "\"Background\", \"Orphan\"",
                                   common::Quote(policy))}});
    }
    // Foreground and orphan deletions hand the object to the garbage collector through a
    // finalizer (only while the object is not already being deleted).
    std::string gc_finalizer = policy == "Foreground" ? "foregroundDeletion"
                               : policy == "Orphan"   ? "orphan"
                                                      : "";
    // The delete is graceful when the object has finalizers, is a namespace, or the policy is
    // Foreground or Orphan. Background and unset policies on an object without finalizers delete
    // it at once.
    bool graceful = HasFinalizers(old) || IsNamespaceType(t) || !gc_finalizer.empty();
    if (graceful) {
      json obj = old;
      // Only the first delete marks the object, adding the collector's finalizer once, setting
      // deletionTimestamp and grace 0, and moving generation forward. A repeat delete returns the
      // object unchanged without a commit.
      if (MetaString(old, "deletionTimestamp").empty()) {
        if (!gc_finalizer.empty()) {
          json& fin = obj["metadata"]["finalizers"];
          if (!fin.is_array()) fin = json::array();
          if (std::find(fin.begin(), fin.end(), json(gc_finalizer)) == fin.end())
            fin.push_back(gc_finalizer);
        }
        obj["metadata"]["deletionTimestamp"] = Now();
        obj["metadata"]["deletionGracePeriodSeconds"] = 0;
        if (obj["metadata"].contains("generation")) {
          obj["metadata"]["generation"] = obj["metadata"]["generation"].get<int64_t>() + 1;
        }
        // A namespace moves to Terminating, which CheckNamespaceLocked sees through its
        // deletionTimestamp and uses to refuse new content.
        if (IsNamespaceType(t)) obj["status"]["phase"] = "Terminating";
        if (opts.dry_run) return shown(std::move(obj));
        CommitLocked(*storage, key, obj, EventType::kModified, old, &pending);
        result.object = pending.events.back().object;
      } else {
        result.object = old;
      }
    } else {
      if (opts.dry_run) return shown(std::move(old));
      // An immediate delete commits the old body as DELETED, so watchers and hooks receive the
      // final state at a new resourceVersion.
      CommitLocked(*storage, key, old, EventType::kDeleted, old, &pending);
      result.object = pending.events.back().object;
    }
    // Every branch leaves a storage-form object in result, so the reply is converted once here.
    auto converted = shown(std::move(result.object));
    if (!converted.ok()) return converted.error();
    result = std::move(*converted);
  }
  RunHooks(pending);
  return result;
}

void Store::AddHook(Hook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // RunHooks copies the list each time, so a new hook applies from the next write onward and runs
  // after the hooks already registered.
  hooks_.push_back(std::move(hook));
}

void Store::SetChangeListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  on_change_ = std::move(listener);
}

int64_t Store::ResourceVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rv_;
}

size_t Store::ObjectCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  // Counts objects across every kind, including objects that are being deleted but still have
  // finalizers.
  for (const auto& [k, objs] : objects_) n += objs.size();
  return n;
}

void ForEachStoredObject(
    const Store& store,
    const std::function<void(const std::string& storage_key, const std::string& body)>& fn) {
  auto types = store.Types();
  std::set<std::string> seen;
  for (const auto& t : types->All()) {
    // Several versions of a kind share one storage key, so each storage key is listed only once.
    if (!seen.insert(t->StorageKey()).second) continue;
    auto storage = types->FindAnyVersion(t->group, t->plural);
    if (!storage) continue;
    // Listing goes through the type FindAnyVersion returns, with default options. A kind whose
    // listing fails is skipped, and fn runs without the store's lock held.
    auto raw = store.ListRaw(*storage, {});
    if (!raw.ok()) continue;
    for (const auto& body : raw->items) fn(t->StorageKey(), *body);
  }
}

}  // namespace sim::api
