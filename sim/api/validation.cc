/*
 * Checks and normalises an object before it is stored, and supports field selectors and validation
 * ratcheting. CheckDecodable rejects shapes that could not be decoded at all, returning a 400
 * status at the first failure. CheckObject prunes unknown metadata and top-level fields, collects
 * every FieldProblem, and rewrites Secrets, Namespaces and CustomResourceDefinitions in place;
 * custom resources go to the schema check instead. Ratchet filters the problems of an update by
 * comparing each problem's field path between the old and new object. ExtraSelectableFields and
 * SelectableFieldValue list the fields a field selector may name and read their string values.
 */
#include "sim/api/validation.h"

#include <set>

#include "common/base64.h"
#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/json_util.h"
#include "sim/api/schema.h"
#include "sim/api/selector.h"

namespace sim::api {
namespace {

using nlohmann::json;

// The keys kept under metadata; CheckMetadata erases any other key and records it as an unknown
// field. The set is built once as a function-local static and returned by reference.
const std::set<std::string>& MetadataFields() {
  static const std::set<std::string> fields = {"name",
                                               "generateName",
                                               "namespace",
                                               "selfLink",
                                               "uid",
                                               "resourceVersion",
                                               "generation",
                                               "creationTimestamp",
                                               "deletionTimestamp",
                                               "deletionGracePeriodSeconds",
                                               "labels",
                                               "annotations",
                                               "ownerReferences",
                                               "finalizers",
                                               "managedFields"};
  return fields;
}

// Top-level keys, besides apiVersion, kind and metadata, that CheckObject keeps for a built-in
// kind. Every kind not listed falls back to spec and status, so a Namespace with a top-level
// "data" key loses it as unknown.
std::set<std::string> BuiltinTopFields(const ResourceType& t) {
  if (t.kind == "ConfigMap") return {"data", "binaryData", "immutable"};
  if (t.kind == "Secret") return {"data", "stringData", "type", "immutable"};
  if (t.kind == "Event") {
    return {"involvedObject",     "reason",           "message", "source",
            "firstTimestamp",     "lastTimestamp",    "count",   "type",
            "eventTime",          "series",           "action",  "related",
            "reportingComponent", "reportingInstance"};
  }
  return {"spec", "status"};
}

// Checks labels when `labels` is true, annotations otherwise. A null map counts as absent, and a
// non-object stops with one problem. Each non-string value is reported and left out of the size
// total. Every key goes through the label-key rule, but values only for labels. Only annotations
// are size-limited, summing key and value bytes: a 10-byte key with a 262135-byte value totals
// 262145 and gives one problem.
void CheckStringMap(const json& m, const std::string& field, bool labels,
                    std::vector<FieldProblem>* problems) {
  if (m.is_null()) return;
  if (!m.is_object()) {
    problems->push_back(
        {field, fmt::format("Invalid value: {}: must be a map of strings", m.dump())});
    return;
  }
  size_t total = 0;
  for (auto& [k, v] : m.items()) {
    if (!v.is_string()) {
      problems->push_back({field, fmt::format("Invalid value: {}: must be a string", v.dump())});
      continue;
    }
    total += k.size() + v.get_ref<const std::string&>().size();
    if (std::string why = CheckLabelKey(k); !why.empty()) {
      problems->push_back({field, fmt::format("Invalid value: {}: {}", common::Quote(k), why)});
    }
    if (labels) {
      if (std::string why = CheckLabelValue(v.get<std::string>()); !why.empty()) {
        problems->push_back({field, fmt::format("Invalid value: {}: {}",
                                                common::Quote(v.get<std::string>()), why)});
      }
    }
  }
  if (!labels && total > 256 * 1024) {
    problems->push_back({field, "Too long: must have at most 262144 bytes"});
  }
}

// Appends to out->problems without stopping at the first failure, so one call can report problems
// in several metadata fields.
void CheckMetadata(const ResourceType& t, json& meta, Checked* out) {
  // erase returns the iterator after the removed key, so the loop advances only when nothing was
  // erased.
  for (auto it = meta.begin(); it != meta.end();) {
    if (MetadataFields().count(it.key()) == 0) {
      out->unknown_fields.push_back("metadata." + it.key());
      it = meta.erase(it);
    } else {
      ++it;
    }
  }
  std::string name = FieldString(meta, "name");
  // A Namespace name must pass the label rule, every other name the subdomain rule; an empty name
  // is never reported here.
  std::string why = t.kind == "Namespace" ? CheckDns1123Label(name) : CheckDns1123Subdomain(name);
  if (t.kind == "CustomResourceDefinition") why.clear();  // checked against the names below
  if (!name.empty() && !why.empty()) {
    out->problems.push_back(
        {"metadata.name", fmt::format("Invalid value: {}: {}", common::Quote(name), why)});
  }
  if (meta.contains("labels"))
    CheckStringMap(meta["labels"], "metadata.labels", true, &out->problems);
  if (meta.contains("annotations")) {
    CheckStringMap(meta["annotations"], "metadata.annotations", false, &out->problems);
  }
  if (meta.contains("finalizers")) {
    const json& f = meta["finalizers"];
    if (!f.is_array()) {
      out->problems.push_back({"metadata.finalizers", "Invalid value: must be a list of strings"});
    } else {
      // A finalizer that is not a string or fails the label-key rule gets a problem naming its
      // index, such as metadata.finalizers[1].
      for (size_t i = 0; i < f.size(); ++i) {
        if (!f[i].is_string() || !CheckLabelKey(f[i].get<std::string>()).empty()) {
          out->problems.push_back({fmt::format("metadata.finalizers[{}]", i),
                                   fmt::format("Invalid value: {}: name part must consist of "
                                               "alphanumeric characters, '-', '_' or '.'",
                                               f[i].dump())});
        }
      }
    }
  }
  if (meta.contains("managedFields")) {
    const json& mf = meta["managedFields"];
    bool ok = mf.is_array();
    // The loop stops at the first non-object entry; an empty array is accepted.
    for (size_t i = 0; ok && i < mf.size(); ++i) ok = mf[i].is_object();
    if (!ok) {
      out->problems.push_back(
          {"metadata.managedFields", "Invalid value: must be a list of managed field entries"});
    }
  }
  if (meta.contains("ownerReferences")) {
    const json& refs = meta["ownerReferences"];
    if (!refs.is_array()) {
      out->problems.push_back({"metadata.ownerReferences", "Invalid value: must be a list"});
    } else {
      for (size_t i = 0; i < refs.size(); ++i) {
        // Each of the four keys that is missing or empty yields its own problem, and an entry that
        // is not an object yields all four.
        for (const char* key : {"apiVersion", "kind", "name", "uid"}) {
          if (!refs[i].is_object() || FieldString(refs[i], key).empty()) {
            out->problems.push_back(
                {fmt::format("metadata.ownerReferences[{}].{}", i, key),
                 "Invalid value: \"\": " + std::string(key) + " must not be empty"});
          }
        }
      }
    }
  }
}

// Base64-encodes each string in stringData into data, overwriting a data key of the same name;
// non-string stringData values are dropped. stringData is then removed even when it is not an
// object, and an absent, non-string or empty type becomes Opaque.
void NormalizeSecret(json& obj) {
  if (obj.contains("stringData") && obj["stringData"].is_object()) {
    // A missing or non-object data is replaced by an empty object before the merge.
    if (!obj.contains("data") || !obj["data"].is_object()) obj["data"] = json::object();
    for (auto& [k, v] : obj["stringData"].items()) {
      if (v.is_string()) obj["data"][k] = common::Base64Encode(v.get<std::string>());
    }
  }
  obj.erase("stringData");
  if (!obj.contains("type") || !obj["type"].is_string() || obj["type"].get<std::string>().empty()) {
    obj["type"] = "Opaque";
  }
}

// Checks group, names, scope, name and versions, then writes a status as if the server had already
// established the CRD. The status is written even when problems were found.
void CheckCRD(json& obj, Checked* out) {
  const json& spec = Field(obj, "spec");
  const json& names = Field(spec, "names");
  std::string group = FieldString(spec, "group");
  std::string plural = FieldString(names, "plural");
  std::string kind = FieldString(names, "kind");
  std::string scope = FieldString(spec, "scope");
  std::string name = FieldString(obj["metadata"], "name");
  if (group.empty()) out->problems.push_back({"spec.group", "Required value"});
  if (plural.empty()) out->problems.push_back({"spec.names.plural", "Required value"});
  if (kind.empty()) out->problems.push_back({"spec.names.kind", "Required value"});
  if (scope != "Namespaced" && scope != "Cluster") {
    out->problems.push_back(
        {"spec.scope",
         fmt::format("Unsupported value: {}: supported values: \"Cluster\", \"Namespaced\"",
                     common::Quote(scope))});
  }
  // Compared only when both parts are present, so a missing group or plural reports just its
  // Required problem. Plural widgets and group example.com require the name widgets.example.com.
  if (!plural.empty() && !group.empty() && name != plural + "." + group) {
    out->problems.push_back(
        {"metadata.name",
         fmt::format("Invalid value: {}: must be spec.names.plural+\".\"+spec.group",
                     common::Quote(name))});
  }
  const json& versions = Field(spec, "versions");
  int storage = 0;
  if (!versions.is_array() || versions.empty()) {
    out->problems.push_back(
        {"spec.versions",
         "Invalid value: null: must have exactly one version marked as storage version"});
  } else {
    for (const json& v : versions) {
      if (FieldBool(v, "storage")) ++storage;
    }
    // Zero or two storage versions both fail, with the whole list echoed in the message.
    if (storage != 1) {
      out->problems.push_back(
          {"spec.versions",
           fmt::format("Invalid value: {}: must have exactly one version marked as storage version",
                       versions.dump())});
    }
  }
  // The server accepts the names at once.
  json& status = obj["status"];
  if (!status.is_object()) status = json::object();
  status["acceptedNames"] = names;
  std::vector<std::string> stored;
  // storedVersions is filled even when the storage count is wrong, so it may hold zero or several
  // names.
  if (versions.is_array()) {
    for (const json& v : versions) {
      if (FieldBool(v, "storage")) stored.push_back(FieldString(v, "name"));
    }
  }
  status["storedVersions"] = stored;
  // The transition time comes from metadata rather than a clock, so the conditions carry whatever
  // creationTimestamp holds when CheckObject runs.
  std::string now = FieldString(obj["metadata"], "creationTimestamp");
  status["conditions"] = json::array({{{"type", "NamesAccepted"},
                                       {"status", "True"},
                                       {"reason", "NoConflicts"},
                                       {"message", "no conflicts found"},
                                       {"lastTransitionTime", now}},
                                      {{"type", "Established"},
                                       {"status", "True"},
                                       {"reason", "InitialNamesAccepted"},
                                       {"message", "the initial names have been accepted"},
                                       {"lastTransitionTime", now}}});
}

}  // namespace

// Returns the first decoding failure in this order: not an object, missing kind, kind mismatch,
// apiVersion mismatch, non-object metadata, then ConfigMap or Secret map fields. An absent
// apiVersion is accepted.
common::Status CheckDecodable(const ResourceType& t, const json& obj) {
  if (!obj.is_object()) {
    return BadRequest(
        fmt::format("the object provided is unrecognized (must be of type {}): "
                    "cannot unmarshal {} into object",
                    t.kind, obj.type_name()));
  }
  std::string kind = FieldString(obj, "kind");
  std::string api_version = FieldString(obj, "apiVersion");
  // A present but non-string kind or apiVersion becomes "?", so it fails the match check instead
  // of counting as missing.
  if (obj.contains("kind") && !obj["kind"].is_string()) kind = "?";
  if (obj.contains("apiVersion") && !obj["apiVersion"].is_string()) api_version = "?";
  if (kind.empty()) {
    return BadRequest(fmt::format("Object 'Kind' is missing in '{}'", obj.dump()));
  }
  if (kind != t.kind) {
    return BadRequest(
        fmt::format("the kind of the object ({}) does not match the expected kind "
                    "({})",
                    kind, t.kind));
  }
  if (!api_version.empty() && api_version != t.GroupVersion()) {
    return BadRequest(
        fmt::format("the API version in the data ({}) does not match the expected "
                    "API version ({})",
                    api_version, t.GroupVersion()));
  }
  // A null metadata passes here; CheckObject later replaces it with an empty object.
  if (obj.contains("metadata") && !obj["metadata"].is_null() && !obj["metadata"].is_object()) {
    return BadRequest(
        fmt::format("{} in version {} cannot be handled as a {}: metadata must be an object",
                    t.kind, common::Quote(t.version), t.kind));
  }
  std::string prefix = fmt::format("{} in version {} cannot be handled as a {}: ", t.kind,
                                   common::Quote(t.version), t.kind);
  // Each of data, stringData and binaryData, when present and not null, must be an object whose
  // values are all strings.
  if (t.builtin && (t.kind == "ConfigMap" || t.kind == "Secret")) {
    for (const char* field : {"data", "stringData", "binaryData"}) {
      if (!obj.contains(field) || obj[field].is_null()) continue;
      if (!obj[field].is_object()) {
        return BadRequest(prefix + fmt::format("json: cannot unmarshal {} into Go struct field "
                                               "{}.{} of type map[string]string",
                                               obj[field].type_name(), t.kind, field));
      }
      for (auto& [k, v] : obj[field].items()) {
        if (!v.is_string()) {
          return BadRequest(prefix + fmt::format("json: cannot unmarshal {} into Go struct field "
                                                 "{}.{} of type string",
                                                 v.type_name(), t.kind, field));
        }
        // Secret data and any binaryData must decode as base64, while ConfigMap data and Secret
        // stringData stay plain strings. The message always names input byte 0, whichever byte
        // failed.
        bool base64 = (t.kind == "Secret" && std::string(field) == "data") ||
                      std::string(field) == "binaryData";
        if (base64 && !common::Base64Decode(v.get<std::string>()).ok()) {
          return BadRequest(prefix + "illegal base64 data at input byte 0");
        }
        (void)k;
      }
    }
  }
  return common::Ok();
}

Checked CheckObject(const ResourceType& t, json& obj) {
  Checked out;
  // Missing or non-object metadata is replaced first, so CheckMetadata and the kind steps below
  // can index it.
  if (!obj.contains("metadata") || !obj["metadata"].is_object()) obj["metadata"] = json::object();
  CheckMetadata(t, obj["metadata"], &out);
  if (t.builtin) {
    std::set<std::string> known = BuiltinTopFields(t);
    for (auto it = obj.begin(); it != obj.end();) {
      const std::string& k = it.key();
      if (k != "apiVersion" && k != "kind" && k != "metadata" && known.count(k) == 0) {
        out.unknown_fields.push_back(k);
        it = obj.erase(it);
      } else {
        ++it;
      }
    }
    if (t.kind == "Secret") NormalizeSecret(obj);
    if (t.kind == "ConfigMap") {
      // Sums key and value bytes over data and binaryData together. Above 1048576 the problem has
      // an empty field, and Ratchet always keeps such problems.
      size_t total = 0;
      for (const char* f : {"data", "binaryData"}) {
        if (!obj.contains(f) || !obj[f].is_object()) continue;
        for (auto& [k, v] : obj[f].items())
          total += k.size() + v.get_ref<const std::string&>().size();
      }
      if (total > 1024 * 1024) {
        out.problems.push_back({"", "Too long: must have at most 1048576 bytes"});
      }
    }
    if (t.kind == "Namespace") {
      if (!obj.contains("spec") || !obj["spec"].is_object()) obj["spec"] = json::object();
      // A namespace without spec.finalizers gets the kubernetes finalizer; an explicit list is
      // kept, even an empty one.
      if (!obj["spec"].contains("finalizers")) obj["spec"]["finalizers"] = {"kubernetes"};
      if (!obj.contains("status") || !obj["status"].is_object()) obj["status"] = json::object();
      bool deleting = obj["metadata"].contains("deletionTimestamp");
      // The phase is recomputed on every check: Terminating once metadata has deletionTimestamp,
      // Active otherwise.
      obj["status"]["phase"] = deleting ? "Terminating" : "Active";
    }
    if (t.kind == "CustomResourceDefinition") CheckCRD(obj, &out);
  } else {
    SchemaOutcome schema;
    CheckAgainstSchema(t.schema, obj, &schema);
    for (auto& p : schema.problems) out.problems.push_back(std::move(p));
    for (auto& u : schema.unknown_fields) out.unknown_fields.push_back(std::move(u));
  }
  return out;
}

namespace {

// The value at a field path such as "spec.template.spec.version" or "spec.items[2].name", or
// nullptr when it is absent.
const json* AtFieldPath(const json& obj, const std::string& path) {
  // Parts are split on dots. A part may end in several [n] suffixes, which are peeled from the
  // right and applied in order after the key lookup: "items[2][0]" looks up items, then element 2,
  // then element 0 of that.
  const json* cur = &obj;
  for (const std::string& part : common::Split(path, ".")) {
    std::string key = part;
    std::vector<size_t> indices;
    while (!key.empty() && key.back() == ']') {
      size_t open = key.rfind('[');
      if (open == std::string::npos) return nullptr;
      // A non-numeric or negative index, or a ']' without a matching '[', makes the whole path
      // absent.
      auto n = common::ParseInt(key.substr(open + 1, key.size() - open - 2), 32);
      if (!n.ok() || *n < 0) return nullptr;
      indices.insert(indices.begin(), static_cast<size_t>(*n));
      key = key.substr(0, open);
    }
    if (!cur->is_object() || !cur->contains(key)) return nullptr;
    cur = &(*cur)[key];
    for (size_t i : indices) {
      if (!cur->is_array() || i >= cur->size()) return nullptr;
      cur = &(*cur)[i];
    }
  }
  return cur;
}

}  // namespace

// Keeps a problem when its field differs between old and now; absent in both counts as unchanged,
// absent in one as changed. A problem on spec.replicas is dropped when both objects hold 5 there.
// Problems with an empty field are always kept.
std::vector<FieldProblem> Ratchet(std::vector<FieldProblem> problems, const json& old,
                                  const json& now) {
  std::vector<FieldProblem> kept;
  for (FieldProblem& p : problems) {
    const json* before = AtFieldPath(old, p.field);
    const json* after = AtFieldPath(now, p.field);
    bool unchanged = before == nullptr ? after == nullptr : after != nullptr && *before == *after;
    if (!unchanged || p.field.empty()) kept.push_back(std::move(p));
  }
  return kept;
}

// Custom resources, and built-in kinds other than these three, get an empty list.
std::vector<std::string> ExtraSelectableFields(const ResourceType& t) {
  if (t.builtin && t.kind == "Secret") return {"type"};
  if (t.builtin && t.kind == "Namespace") return {"status.phase"};
  if (t.builtin && t.kind == "Event") {
    return {"involvedObject.kind",
            "involvedObject.namespace",
            "involvedObject.name",
            "involvedObject.uid",
            "involvedObject.apiVersion",
            "involvedObject.resourceVersion",
            "involvedObject.fieldPath",
            "reason",
            "reportingComponent",
            "source",
            "type"};
  }
  return {};
}

// Follows dot-separated keys, with no index syntax. A missing key, a non-object along the way or a
// non-string end value such as an object all give an empty string.
std::string SelectableFieldValue(const json& obj, const std::string& field) {
  const json* cur = &obj;
  for (const std::string& part : common::Split(field, ".")) {
    if (!cur->is_object()) return "";
    auto it = cur->find(part);
    if (it == cur->end()) return "";
    cur = &*it;
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

}  // namespace sim::api
