/*
 * Builds the table of served resource types. BuiltIns and FromCRD turn the compiled-in kinds and
 * each CRD object into ResourceType values. Rebuild and Assemble install them into types_ and the
 * by_gvr_ index, with built-ins taking precedence. The lookup methods (Find, FindAnyVersion,
 * Groups, InGroupVersion) read that state, and VersionLess gives the Kubernetes version priority
 * used to order a group's versions. Each Rebuild or Assemble replaces all earlier contents, so
 * lookups reflect only the last call.
 */
#include "sim/api/resource.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "sim/api/json_util.h"

namespace sim::api {
namespace {

using nlohmann::json;

// Parses "v<major>[(alpha|beta)<minor>]": level 2 GA, 1 beta, 0 alpha; false when not of that form.
bool ParseKubeVersion(const std::string& v, int* major, int* level, int* minor) {
  // Anything that does not start with "v" and a digit is rejected before further parsing.
  if (v.size() < 2 || v[0] != 'v' || !std::isdigit(static_cast<unsigned char>(v[1]))) return false;
  size_t i = 1;
  long m = 0;
  while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) {
    m = m * 10 + (v[i] - '0');
    // The cap keeps m from overflowing long, and later int, on long digit runs.
    if (m > 1000000) return false;
    ++i;
  }
  // A major version of zero or with a leading zero, such as "v0" or "v01", is not a Kubernetes
  // version.
  if (v[1] == '0') return false;
  *major = static_cast<int>(m);
  // Example: "v2beta3" parses major 2 here, then the beta branch sets level 1 and minor 3; plain
  // "v1" ends here as GA with minor 0.
  if (i == v.size()) {
    *level = 2;
    *minor = 0;
    return true;
  }
  std::string rest = v.substr(i);
  if (common::StartsWith(rest, "alpha")) {
    *level = 0;
    rest = rest.substr(5);
  } else if (common::StartsWith(rest, "beta")) {
    *level = 1;
    rest = rest.substr(4);
  } else {
    return false;
  }
  // The minor version must be one to six digits with no leading zero, so "v1beta", "v1beta0" and
  // "v1beta01" all fail.
  if (rest.empty() || rest[0] == '0' || rest.size() > 6) return false;
  long n = 0;
  for (char c : rest) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    n = n * 10 + (c - '0');
  }
  *minor = static_cast<int>(n);
  return true;
}

// Non-array input gives an empty list, and non-string elements are skipped.
std::vector<std::string> Strings(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const json& s : v) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

// Missing or non-string values read as empty, which callers below treat as absent.
std::string Str(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Core-group kinds are served and stored only as v1, and their singular is the lowercased kind.
ResourceType Core(const std::string& kind, const std::string& plural, bool namespaced,
                  std::vector<std::string> short_names, bool status) {
  ResourceType t;
  t.group = "";
  t.version = "v1";
  t.storage_version = "v1";
  t.kind = kind;
  t.list_kind = kind + "List";
  t.plural = plural;
  t.singular = common::ToLower(kind);
  t.namespaced = namespaced;
  t.short_names = std::move(short_names);
  t.status_subresource = status;
  t.builtin = true;
  return t;
}

}  // namespace

// Compares level first, then major, then minor, with the higher value first in each case. Example:
// "v1" sorts before "v2beta1" because GA outranks beta, and "v2" sorts before "v1". A parsed
// version sorts before any unparsed one, and two unparsed ones sort lexically.
bool VersionLess(const std::string& a, const std::string& b) {
  int am, al, an, bm, bl, bn;
  bool ka = ParseKubeVersion(a, &am, &al, &an);
  bool kb = ParseKubeVersion(b, &bm, &bl, &bn);
  if (ka && kb) {
    if (al != bl) return al > bl;
    if (am != bm) return am > bm;
    return an > bn;
  }
  if (ka != kb) return ka;
  return a < b;
}

// The CRD kind is the only built-in outside the core group, so Groups, which leaves the first
// group it meets in place, lists apiextensions.k8s.io first.
std::vector<ResourceType> TypeRegistry::BuiltIns() {
  std::vector<ResourceType> out;
  out.push_back(Core("Namespace", "namespaces", false, {"ns"}, true));
  out.push_back(Core("ConfigMap", "configmaps", true, {"cm"}, false));
  out.push_back(Core("Secret", "secrets", true, {}, false));
  out.push_back(Core("Node", "nodes", false, {"no"}, true));
  out.push_back(Core("Event", "events", true, {"ev"}, false));
  ResourceType crd;
  crd.group = "apiextensions.k8s.io";
  crd.version = "v1";
  crd.storage_version = "v1";
  crd.kind = "CustomResourceDefinition";
  crd.list_kind = "CustomResourceDefinitionList";
  crd.plural = "customresourcedefinitions";
  crd.singular = "customresourcedefinition";
  crd.namespaced = false;
  crd.short_names = {"crd", "crds"};
  crd.categories = {"api-extensions"};
  crd.status_subresource = true;
  crd.builtin = true;
  out.push_back(crd);
  return out;
}

// Returns nothing when the group, plural, kind or versions array is missing; otherwise returns one
// entry per version that is both served and named.
std::vector<ResourceType> TypeRegistry::FromCRD(const json& crd) {
  std::vector<ResourceType> out;
  if (!crd.is_object()) return out;
  const json& spec = Field(crd, "spec");
  const json& names = Field(spec, "names");
  if (!spec.is_object() || !names.is_object()) return out;
  std::string group = Str(spec, "group");
  std::string plural = Str(names, "plural");
  std::string kind = Str(names, "kind");
  if (group.empty() || plural.empty() || kind.empty()) return out;
  std::string storage;
  const json& versions = Field(spec, "versions");
  if (!versions.is_array()) return out;
  // The storage version is found before the loop below so that each served entry can record it. If
  // several versions claim storage the last one wins, and with none each entry uses its own
  // version.
  for (const json& v : versions) {
    if (FieldBool(v, "storage")) storage = Str(v, "name");
  }
  for (const json& v : versions) {
    if (!FieldBool(v, "served") || Str(v, "name").empty()) continue;
    ResourceType t;
    t.group = group;
    t.version = Str(v, "name");
    t.kind = kind;
    t.list_kind = Str(names, "listKind").empty() ? kind + "List" : Str(names, "listKind");
    t.plural = plural;
    t.singular = Str(names, "singular").empty() ? common::ToLower(kind) : Str(names, "singular");
    // A missing scope counts as namespaced; only the exact value "Cluster" makes the kind
    // cluster-scoped.
    t.namespaced = Str(spec, "scope") != "Cluster";
    t.short_names = Strings(Field(names, "shortNames"));
    t.categories = Strings(Field(names, "categories"));
    const json& sub = Field(v, "subresources");
    // Any value under subresources.status enables the subresource, even an empty object.
    t.status_subresource = sub.is_object() && sub.contains("status");
    const json& scale = Field(sub, "scale");
    // An empty specReplicasPath leaves has_scale false, whatever the other two paths hold.
    t.scale_spec_path = FieldString(scale, "specReplicasPath");
    t.scale_status_path = FieldString(scale, "statusReplicasPath");
    t.scale_selector_path = FieldString(scale, "labelSelectorPath");
    t.storage_version = storage.empty() ? t.version : storage;
    const json& cols = Field(v, "additionalPrinterColumns");
    if (cols.is_array()) {
      for (const json& c : cols) {
        if (!c.is_object()) continue;
        PrinterColumn pc;
        pc.name = Str(c, "name");
        pc.type = Str(c, "type");
        pc.format = Str(c, "format");
        pc.description = Str(c, "description");
        pc.json_path = Str(c, "jsonPath");
        pc.priority = static_cast<int>(FieldInt(c, "priority"));
        // A column needs both a name and a JSON path; other columns are dropped.
        if (!pc.name.empty() && !pc.json_path.empty()) t.columns.push_back(pc);
      }
    }
    // Without usable columns, a CRD version still shows an Age column taken from the creation
    // timestamp.
    if (t.columns.empty()) {
      t.columns.push_back({"Age", "date", "", "", ".metadata.creationTimestamp", 0});
    }
    const json& schema = Field(Field(v, "schema"), "openAPIV3Schema");
    // The schema stays null when the version has no object schema.
    if (schema.is_object()) t.schema = schema;
    out.push_back(std::move(t));
  }
  return out;
}

// Malformed CRDs yield no types from FromCRD and so add nothing.
void TypeRegistry::Rebuild(const std::vector<json>& crds) {
  std::vector<std::shared_ptr<const ResourceType>> crd_types;
  for (const json& crd : crds) {
    for (ResourceType& t : FromCRD(crd)) {
      crd_types.push_back(std::make_shared<const ResourceType>(std::move(t)));
    }
  }
  Assemble(crd_types);
}

// Clears everything first, then adds the built-ins before the CRD types. The first entry for a
// group/version/plural wins, so a CRD cannot shadow a built-in, and of two CRDs declaring the same
// one, the earlier in crd_types is kept.
void TypeRegistry::Assemble(const std::vector<std::shared_ptr<const ResourceType>>& crd_types) {
  types_.clear();
  by_gvr_.clear();
  auto add = [&](std::shared_ptr<const ResourceType> p) {
    std::string key = p->group + "/" + p->version + "/" + p->plural;
    if (by_gvr_.count(key) > 0) return;  // built-ins and earlier CRDs win
    by_gvr_[key] = p;
    types_.push_back(std::move(p));
  };
  for (ResourceType& t : BuiltIns()) add(std::make_shared<const ResourceType>(std::move(t)));
  for (const auto& t : crd_types) add(t);
}

std::shared_ptr<const ResourceType> TypeRegistry::Find(const std::string& group,
                                                       const std::string& version,
                                                       const std::string& plural) const {
  // Only an exact match is found; version strings are not normalized.
  auto it = by_gvr_.find(group + "/" + version + "/" + plural);
  return it == by_gvr_.end() ? nullptr : it->second;
}

// Scans in registration order and prefers the entry whose version equals its storage version.
// Otherwise it returns the first registered match, or null when there is none.
std::shared_ptr<const ResourceType> TypeRegistry::FindAnyVersion(const std::string& group,
                                                                 const std::string& plural) const {
  std::shared_ptr<const ResourceType> any;
  for (const auto& t : types_) {
    if (t->group != group || t->plural != plural) continue;
    if (t->version == t->storage_version) return t;
    if (!any) any = t;
  }
  return any;
}

std::vector<TypeRegistry::GroupInfo> TypeRegistry::Groups() const {
  std::vector<GroupInfo> out;
  // The map of sets collects each group's distinct versions, while order records the groups in
  // order of first appearance.
  std::map<std::string, std::set<std::string>> versions;
  std::vector<std::string> order;
  for (const auto& t : types_) {
    if (t->group.empty()) continue;
    if (versions.count(t->group) == 0) order.push_back(t->group);
    versions[t->group].insert(t->version);
  }
  // Sorting from the second element leaves the first group met in place, which is the built-in
  // apiextensions.k8s.io whenever Assemble built types_; the rest are sorted by name. On an empty
  // list the offset is zero, so nothing is sorted.
  std::stable_sort(order.begin() + std::min<size_t>(order.size(), 1), order.end());
  for (const std::string& g : order) {
    GroupInfo info{g, {versions[g].begin(), versions[g].end()}};
    // Versions end up in VersionLess order, so the first one is the preferred version.
    std::sort(info.versions.begin(), info.versions.end(), VersionLess);
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<std::shared_ptr<const ResourceType>> TypeRegistry::InGroupVersion(
    const std::string& group, const std::string& version) const {
  std::vector<std::shared_ptr<const ResourceType>> out;
  for (const auto& t : types_) {
    if (t->group == group && t->version == version) out.push_back(t);
  }
  // Sorting by plural keeps the resource list in a stable order.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a->plural < b->plural; });
  return out;
}

}  // namespace sim::api
