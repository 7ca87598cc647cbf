/*
 * Inspects object documents through their metadata member, treating a missing or non-object
 * metadata as empty so that lookups return empty labels, "" or false instead of throwing.
 */
#include "sim/api/object_meta.h"

namespace sim::api {

using nlohmann::json;

bool IsCrdType(const ResourceType& t) {
  return t.group == "apiextensions.k8s.io" && t.plural == "customresourcedefinitions";
}

// The core group is the empty string, so only an ungrouped namespaces type matches.
bool IsNamespaceType(const ResourceType& t) { return t.group.empty() && t.plural == "namespaces"; }

Labels LabelsOf(const json& obj) {
  Labels out;
  auto meta = obj.find("metadata");
  if (meta == obj.end() || !meta->is_object()) return out;
  auto labels = meta->find("labels");
  if (labels == meta->end() || !labels->is_object()) return out;
  for (auto& [k, v] : labels->items()) {
    // Label values that are not strings are skipped rather than converted.
    if (v.is_string()) out.emplace_back(k, v.get<std::string>());
  }
  return out;
}

json& Meta(json& obj) {
  // A non-object metadata is discarded and replaced, so the returned reference can be indexed as
  // an object.
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = json::object();
  return obj["metadata"];
}

std::string MetaString(const json& obj, const char* key) {
  auto meta = obj.find("metadata");
  if (meta == obj.end() || !meta->is_object()) return "";
  auto it = meta->find(key);
  return it != meta->end() && it->is_string() ? it->get<std::string>() : "";
}

bool HasFinalizers(const json& obj) {
  auto meta = obj.find("metadata");
  if (meta == obj.end() || !meta->is_object()) return false;
  auto f = meta->find("finalizers");
  return f != meta->end() && f->is_array() && !f->empty();
}

}  // namespace sim::api
