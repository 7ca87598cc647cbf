// The store as one JSON document and back.
#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/api/store.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

// Output is {"resourceVersion":N,"objects":[{"store":"group/plural","rv":n,"object":{...}},...]},
// with bodies spliced in as stored, without apiVersion. Storage keys are sorted because objects_
// is unordered; within a storage the std::map gives key order, so equal states give equal text.
std::string Store::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out = fmt::format("{{\"resourceVersion\":{},\"objects\":[", rv_);
  bool first = true;
  std::vector<std::string> keys;
  for (const auto& [skey, objs] : objects_) keys.push_back(skey);
  std::sort(keys.begin(), keys.end());
  for (const std::string& skey : keys) {
    for (const auto& [key, e] : objects_.at(skey)) {
      if (!first) out += ",\n";
      first = false;
      out +=
          fmt::format("{{\"store\":{},\"rv\":{},\"object\":{}}}", json(skey).dump(), e.rv, *e.body);
    }
  }
  out += "]}";
  return out;
}

// With rv_ at 10 and n at 3, the call returns 11 and leaves rv_ at 13, so the caller owns 11, 12
// and 13.
int64_t Store::ReserveResourceVersions(int64_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  int64_t first = rv_ + 1;
  rv_ += n;
  return first;
}

void Store::Import(const std::string& storage_key, const std::string& ns, const std::string& name,
                   Labels labels, std::string body, int64_t rv) {
  Entry e;
  e.body = std::make_shared<const std::string>(std::move(body));
  e.rv = rv;
  e.labels = std::move(labels);
  std::lock_guard<std::mutex> lock(mu_);
  // The object key is "ns/name" or "name". rv_ is raised to keep later writes above every imported
  // version.
  objects_[storage_key][ns.empty() ? name : ns + "/" + name] = std::move(e);
  rv_ = std::max(rv_, rv);
}

// Needed after Import so that imported CRDs become served kinds.
void Store::FinishImport() {
  std::lock_guard<std::mutex> lock(mu_);
  RebuildTypesLocked();
}

// Replaces all state. Clearing history_ makes watches from older versions fail with 410, since the
// floor becomes rv_. Items without an object, a store key or a name are skipped silently.
common::Status Store::Restore(const json& snapshot) {
  if (!snapshot.is_object() || !snapshot.contains("objects") || !snapshot["objects"].is_array()) {
    return Error("state has no object list");
  }
  std::lock_guard<std::mutex> lock(mu_);
  objects_.clear();
  history_.clear();
  parsed_.clear();
  crd_types_.clear();
  parsed_order_.clear();
  rv_ = FieldInt(snapshot, "resourceVersion", 1);
  for (const json& item : snapshot["objects"]) {
    if (!item.is_object() || !item.contains("object") || !item["object"].is_object()) continue;
    std::string skey = FieldString(item, "store");
    const json& obj = item["object"];
    std::string ns = MetaString(obj, "namespace");
    std::string name = MetaString(obj, "name");
    if (skey.empty() || name.empty()) continue;
    Entry e;
    e.body = std::make_shared<const std::string>(obj.dump());
    e.rv = FieldInt(item, "rv");
    e.labels = LabelsOf(obj);
    objects_[skey][ns.empty() ? name : ns + "/" + name] = std::move(e);
    // rv_ ends at least at the highest item rv, even if the saved resourceVersion is lower.
    rv_ = std::max(rv_, FieldInt(item, "rv"));
  }
  RebuildTypesLocked();
  return common::Ok();
}

}  // namespace sim::api
