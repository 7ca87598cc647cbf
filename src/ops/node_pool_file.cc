/*
 * Decodes a node-pool YAML document into a NodePool record. It converts the document to JSON and
 * walks each mapping with a Mapping, which hands out one key at a time, checks its type and
 * remembers every key asked for. Keys that need more than a type check have their own Decode
 * helper, and nested mappings get their own Mapping whose path prefix makes errors point at the
 * key, e.g. "fenrow.numCPUs". A mapping's unknown keys are reported only after all its readers
 * succeeded, and the name check comes last. So a type error is reported before an unknown key, and
 * an unknown key before a missing name.
 */
#include "ops/node_pool_file.h"

#include <limits>
#include <set>

#include "common/quantity.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using kube::Json;

// Joins a mapping's path and a key: ("fenrow", "numCPUs") gives "fenrow.numCPUs", while the top
// level, whose path is "", gives the bare key.
std::string KeyPath(const std::string& where, const std::string& key) {
  return where.empty() ? key : where + "." + key;
}

// The keys of one mapping of the file. Each reader takes the key's value when present and not
// null; Finish reports the first key no reader asked for.
class Mapping {
 public:
  // Holds obj_ by reference, so the JSON value must outlive the Mapping; each helper builds one
  // over a value of the document it was handed.
  Mapping(const Json& obj, std::string where) : obj_(obj), where_(std::move(where)) {}

  // The value of `key` when present and not null, or nullptr.
  const Json* Take(const char* key) {
    // The key counts as read before the lookup, so an absent or null key is never flagged by
    // Finish: a null value acts exactly like leaving the key out, and *out keeps its default.
    read_.insert(key);
    auto it = obj_.find(key);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }
  std::string Where(const char* key) const { return KeyPath(where_, key); }

  Status Text(const char* key, std::string* out) {
    const Json* v = Take(key);
    if (v == nullptr) return common::Ok();
    if (!v->is_string()) return common::YamlMismatch(Where(key), "a string", *v);
    *out = v->get<std::string>();
    return common::Ok();
  }

  template <typename Int>
  Status Integer(const char* key, Int* out) {
    const Json* v = Take(key);
    if (v == nullptr) return common::Ok();
    if (!v->is_number_integer()) return common::YamlMismatch(Where(key), "an integer", *v);
    // Unsigned JSON integers are checked only against the upper bound, signed ones against both
    // bounds; e.g. numCPUs: 3000000000 exceeds the int32 maximum 2147483647 and fails as
    // "fenrow.numCPUs: 3000000000 is out of range for 32 bits". Once a value passes, reading it as
    // int64_t below is exact.
    bool fits = v->is_number_unsigned()
                    ? v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max())
                    : v->get<int64_t>() >= std::numeric_limits<Int>::min() &&
                          v->get<int64_t>() <= std::numeric_limits<Int>::max();
    if (!fits) {
      return Error(fmt::format("{}: {} is out of range for {} bits", Where(key), v->dump(),
                               sizeof(Int) * 8));
    }
    *out = static_cast<Int>(v->get<int64_t>());
    return common::Ok();
  }

  Status TextList(const char* key, std::vector<std::string>* out) {
    const Json* v = Take(key);
    if (v == nullptr) return common::Ok();
    if (!v->is_array()) return common::YamlMismatch(Where(key), "a list", *v);
    // Items are appended to *out, and a bad item's error path names its index, e.g.
    // "fenrow.nameservers[2]".
    for (size_t i = 0; i < v->size(); ++i) {
      const Json& item = (*v)[i];
      if (!item.is_string())
        return common::YamlMismatch(fmt::format("{}[{}]", Where(key), i), "a string", item);
      out->push_back(item.get<std::string>());
    }
    return common::Ok();
  }

  Status TextMap(const char* key, std::optional<kube::StringMap>* out) {
    const Json* v = Take(key);
    if (v == nullptr) return common::Ok();
    if (!v->is_object()) return common::YamlMismatch(Where(key), "a mapping", *v);
    // The map is built aside and stored only after every value proved a string, so a bad entry
    // leaves *out nullopt; a present empty mapping yields an empty map, unlike an absent key.
    kube::StringMap map;
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it->is_string())
        return common::YamlMismatch(KeyPath(Where(key), it.key()), "a string", *it);
      map[it.key()] = it->get<std::string>();
    }
    *out = std::move(map);
    return common::Ok();
  }

  // Reports only the first unread key in the object's iteration order, with its full path, e.g.
  // "fenrow.numCPU" for a misspelt key inside fenrow.
  Status Finish() const {
    for (auto it = obj_.begin(); it != obj_.end(); ++it) {
      if (read_.count(it.key()) == 0) {
        return Error(fmt::format("unknown key {}", common::Quote(KeyPath(where_, it.key()))));
      }
    }
    return common::Ok();
  }

 private:
  const Json& obj_;
  std::string where_;
  std::set<std::string> read_;
};

// Runs the readers in order and stops at the first failure.
Status FirstFailure(std::initializer_list<Status> results) {
  // Every reader in the braced list has already run, left to right, before this loop starts,
  // because they are its arguments; the loop only picks the first failing status in list order.
  // Later readers may have written their outputs, and callers then discard the whole record.
  for (const Status& st : results) {
    if (!st.ok()) return st;
  }
  return common::Ok();
}

Status DecodeFenrow(Mapping& pool, FenrowNodePool* out) {
  const Json* v = pool.Take("fenrow");
  if (v == nullptr) return common::Ok();
  if (!v->is_object()) return common::YamlMismatch(pool.Where("fenrow"), "a mapping", *v);
  Mapping m(*v, pool.Where("fenrow"));
  Status st = FirstFailure({
      m.Text("cloneMode", &out->CloneMode),
      m.Text("datacenter", &out->Datacenter),
      m.Text("datastore", &out->Datastore),
      m.Text("storagePolicyName", &out->StoragePolicyName),
      m.Text("folder", &out->Folder),
      m.Text("network", &out->Network),
      m.TextList("nameservers", &out->Nameservers),
      m.Text("pelmoIPFamily", &out->PELMOIPFamily),
      m.Text("resourcePool", &out->ResourcePool),
      m.Text("dkIP", &out->DKIP),
      m.Text("template", &out->Template),
      m.Integer("memoryMiB", &out->MemoryMiB),
      m.Integer("diskGiB", &out->DiskGiB),
      m.Integer("numCPUs", &out->NumCPUs),
      m.Integer("numCoresPerSocket", &out->NumCoresPerSocket),
  });
  // Unknown fenrow keys are checked only when every reader succeeded, so a type error is reported
  // ahead of a misspelt sibling key.
  return st.ok() ? m.Finish() : st;
}

// A Kubernetes taint: key, value, effect and timeAdded, kept in that field order.
Result<Json> DecodeTaint(const Json& v, const std::string& where) {
  if (!v.is_object()) return common::YamlMismatch(where, "a mapping", v);
  Mapping m(v, where);
  std::string key, value, effect, time_added;
  Status st = FirstFailure({m.Text("key", &key), m.Text("value", &value), m.Text("effect", &effect),
                            m.Text("timeAdded", &time_added)});
  if (st.ok()) st = m.Finish();
  if (!st.ok()) return st.error();
  // key and effect are always written, even as "", while value and timeAdded appear only when
  // non-empty: {key: a, effect: NoSchedule} gives {"key":"a","effect":"NoSchedule"}.
  Json taint = {{"key", key}};
  if (!value.empty()) taint["value"] = value;
  taint["effect"] = effect;
  if (!time_added.empty()) taint["timeAdded"] = time_added;
  return taint;
}

Status DecodeTaints(Mapping& pool, std::optional<Json>* out) {
  const Json* v = pool.Take("taints");
  if (v == nullptr) return common::Ok();
  if (!v->is_array()) return common::YamlMismatch(pool.Where("taints"), "a list", *v);
  // The array replaces *out only after every taint decoded; an empty list gives an empty array,
  // distinct from nullopt for an absent key.
  Json taints = Json::array();
  for (size_t i = 0; i < v->size(); ++i) {
    // The item path is "taints[i]" with no prefix, which matches because the pool mapping is the
    // top level with path "".
    Result<Json> taint = DecodeTaint((*v)[i], fmt::format("taints[{}]", i));
    if (!taint.ok()) return taint.error();
    taints.push_back(std::move(*taint));
  }
  *out = std::move(taints);
  return common::Ok();
}

// Capacity of a volume: resource name -> quantity, written as text or as a plain number.
Status DecodeCapacity(Mapping& volume, kube::StringMap* out) {
  const Json* v = volume.Take("capacity");
  if (v == nullptr) return common::Ok();
  const std::string where = volume.Where("capacity");
  if (!v->is_object()) return common::YamlMismatch(where, "a mapping", *v);
  for (auto it = v->begin(); it != v->end(); ++it) {
    std::string text;
    // A string such as "20Gi" is kept as written and an integer is stored as its JSON text, so
    // storage: 10 becomes "10"; floats and other types are refused as not a quantity.
    if (it->is_string()) {
      text = it->get<std::string>();
    } else if (it->is_number_integer()) {
      text = it->dump();
    } else {
      return common::YamlMismatch(KeyPath(where, it.key()), "a quantity", *it);
    }
    // The parsed value only proves the text is a quantity and is then dropped; the original text
    // is what gets stored.
    if (Result<int64_t> q = common::ParseQuantityCeil(text); !q.ok()) {
      return Error(
          fmt::format("{}: {} is not a quantity", KeyPath(where, it.key()), common::Quote(text)));
    }
    (*out)[it.key()] = text;
  }
  return common::Ok();
}

Result<NodePoolVolume> DecodeVolume(const Json& v, const std::string& where) {
  if (!v.is_object()) return common::YamlMismatch(where, "a mapping", v);
  Mapping m(v, where);
  NodePoolVolume volume;
  Status st = FirstFailure({m.Text("name", &volume.Name), m.Text("mountPath", &volume.MountPath),
                            DecodeCapacity(m, &volume.Capacity),
                            m.Text("storageClass", &volume.StorageClass)});
  if (st.ok()) st = m.Finish();
  if (!st.ok()) return st.error();
  // The volume is created with its storage capacity; without one there is nothing to create.
  if (volume.Capacity.count("storage") == 0) {
    return Error(fmt::format("{}: missing required key \"capacity.storage\"", where));
  }
  return volume;
}

Status DecodeVolumes(Mapping& pool, std::optional<std::vector<NodePoolVolume>>* out) {
  const Json* v = pool.Take("volumes");
  if (v == nullptr) return common::Ok();
  if (!v->is_array()) return common::YamlMismatch(pool.Where("volumes"), "a list", *v);
  std::vector<NodePoolVolume> volumes;
  for (size_t i = 0; i < v->size(); ++i) {
    Result<NodePoolVolume> volume = DecodeVolume((*v)[i], fmt::format("volumes[{}]", i));
    if (!volume.ok()) return volume.error();
    volumes.push_back(std::move(*volume));
  }
  *out = std::move(volumes);
  return common::Ok();
}

// mkr: {reference: {name: ..., ...}}, an object reference to the release of the pool.
Status DecodeRelease(Mapping& pool, std::optional<Json>* out) {
  const Json* v = pool.Take("mkr");
  if (v == nullptr) return common::Ok();
  // The paths are fixed as "mkr" and "mkr.reference", which matches because mkr is read from the
  // top-level mapping whose path is "".
  if (!v->is_object()) return common::YamlMismatch("mkr", "a mapping", *v);
  Mapping mkr(*v, "mkr");
  const Json* ref = mkr.Take("reference");
  // mkr may hold only reference; an mkr without a reference passes and leaves *out nullopt.
  if (Status st = mkr.Finish(); !st.ok()) return st;
  if (ref == nullptr) return common::Ok();
  if (!ref->is_object()) return common::YamlMismatch("mkr.reference", "a mapping", *ref);
  Mapping m(*ref, "mkr.reference");
  Json reference = Json::object();
  for (const char* key :
       {"apiVersion", "kind", "namespace", "name", "uid", "resourceVersion", "fieldPath"}) {
    std::string text;
    if (Status st = m.Text(key, &text); !st.ok()) return st;
    // Empty strings are dropped, so a reference with no non-empty fields still sets *out, to an
    // empty object.
    if (!text.empty()) reference[key] = text;
  }
  if (Status st = m.Finish(); !st.ok()) return st;
  *out = std::move(reference);
  return common::Ok();
}

Status DecodeDrainTimeout(Mapping& pool, std::optional<common::Duration>* out) {
  std::string text;
  if (Status st = pool.Text("nodeDrainTimeout", &text); !st.ok()) return st;
  if (text.empty()) return common::Ok();
  Result<common::Duration> d = common::ParseDuration(text);
  if (!d.ok()) return Error::Wrap("nodeDrainTimeout", d.error());
  *out = *d;
  return common::Ok();
}

Status DecodeReplicas(Mapping& pool, std::optional<int32_t>* out) {
  // This Take only tests presence, and Integer takes the key again, which does no harm because
  // read_ is a set. Absent or null leaves nullopt; 0 is accepted, while -1 is refused.
  if (pool.Take("replicas") == nullptr) return common::Ok();
  int32_t replicas = 0;
  if (Status st = pool.Integer("replicas", &replicas); !st.ok()) return st;
  if (replicas < 0) return Error(fmt::format("replicas: {} is negative", replicas));
  *out = replicas;
  return common::Ok();
}

}  // namespace

Result<NodePool> DecodeNodePool(std::string_view yaml) {
  Result<Json> doc = common::YamlToJson(yaml);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) return Error("the file holds no node pool");
  if (!doc->is_object()) return common::YamlMismatch("the node pool", "a mapping", *doc);
  Mapping m(*doc, "");
  NodePool pool;
  Status st = FirstFailure({
      m.Text("name", &pool.Name),
      DecodeReplicas(m, &pool.Replicas),
      m.Text("az", &pool.AZ),
      m.Text("nodeMachineType", &pool.NodeMachineType),
      m.Text("workerClass", &pool.WorkerClass),
      m.TextMap("labels", &pool.Labels),
      DecodeFenrow(m, &pool.Fenrow),
      DecodeTaints(m, &pool.Taints),
      m.Text("vmClass", &pool.VMClass),
      m.Text("storageClass", &pool.StorageClass),
      m.Text("krResolver", &pool.KRResolver),
      DecodeVolumes(m, &pool.Volumes),
      DecodeRelease(m, &pool.MKR),
      DecodeDrainTimeout(m, &pool.NodeDrainTimeout),
      m.Text("baseMachineDeployment", &pool.BaseMachineDeployment),
  });
  if (st.ok()) st = m.Finish();
  if (!st.ok()) return st.error();
  // Checked last, so a missing name or an explicit name: "" is reported only when no type error or
  // unknown key came first.
  if (pool.Name.empty()) return Error("missing required key \"name\"");
  return pool;
}

}  // namespace ops
