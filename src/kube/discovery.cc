/*
 * Reads the API server's discovery endpoints into plain structs. GetJson fetches a path through
 * the RestClient and requires a JSON object. Str and Strings read fields leniently, turning
 * missing or wrongly typed values into empty strings or skipping them. Groups combines /api and
 * /apis. PreferredVersions and GroupsAndResources build on it, the latter sending one request per
 * group version.
 */
#include "kube/discovery.h"

#include "kube/names.h"

#include "common/text.h"
#include "fmt/format.h"

namespace kube {
namespace {

using common::Error;
using common::Result;

Result<Json> GetJson(RestClient& rest, const std::string& path) {
  auto body = rest.RawGet(path);
  if (!body.ok()) return body.error();
  // With exceptions off, bad JSON yields a discarded value. A valid array or scalar is refused
  // too, so callers can look up keys in the result as an object.
  Json doc = Json::parse(*body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error(fmt::format("decoding the answer to GET {}: the body is not a JSON object", path));
  }
  return doc;
}

std::string Str(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::string> Strings(const Json& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return out;
  for (const Json& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Result<ServerVersion> Discovery::Version() {
  auto doc = GetJson(rest_, "/version");
  if (!doc.ok()) return doc.error();
  return ServerVersion{Str(*doc, "major"), Str(*doc, "minor"), Str(*doc, "gitVersion"),
                       Str(*doc, "platform")};
}

Result<std::vector<APIGroup>> Discovery::Groups() {
  std::vector<APIGroup> groups;
  auto core = GetJson(rest_, "/api");
  if (!core.ok()) return core.error();
  APIGroup legacy;
  legacy.versions = Strings(*core, "versions");
  // The core group has no preferredVersion field, so its first listed version is taken. If /api
  // lists no versions, the core group is left out entirely.
  if (!legacy.versions.empty()) {
    legacy.preferred_version = legacy.versions.front();
    groups.push_back(std::move(legacy));
  }
  auto list = GetJson(rest_, "/apis");
  if (!list.ok()) return list.error();
  auto items = list->find("groups");
  if (items == list->end() || !items->is_array()) return groups;
  for (const Json& g : *items) {
    if (!g.is_object()) continue;
    APIGroup group;
    group.name = Str(g, "name");
    if (auto v = g.find("versions"); v != g.end() && v->is_array()) {
      for (const Json& gv : *v) {
        if (gv.is_object()) group.versions.push_back(Str(gv, "groupVersion"));
      }
    }
    if (auto p = g.find("preferredVersion"); p != g.end() && p->is_object()) {
      group.preferred_version = Str(*p, "groupVersion");
    }
    // Fallback when preferredVersion is absent or empty: versions [cluster.x-k8s.io/v1beta2,
    // cluster.x-k8s.io/v1beta1] give cluster.x-k8s.io/v1beta2.
    if (group.preferred_version.empty() && !group.versions.empty()) {
      group.preferred_version = group.versions.front();
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

Result<APIResourceList> Discovery::ResourcesFor(const std::string& group_version) {
  if (auto ok = ValidateGroupVersion(group_version); !ok.ok()) return ok.error();
  // A group version without a slash is the core group: "v1" maps to /api/v1 and "apps/v1" maps to
  // /apis/apps/v1.
  std::string path = group_version.find('/') == std::string::npos ? "/api/" + group_version
                                                                  : "/apis/" + group_version;
  auto doc = GetJson(rest_, path);
  if (!doc.ok()) return doc.error();
  APIResourceList out;
  out.group_version = Str(*doc, "groupVersion");
  // Falls back to the requested group version when the answer omits it.
  if (out.group_version.empty()) out.group_version = group_version;
  auto items = doc->find("resources");
  if (items == doc->end() || !items->is_array()) return out;
  for (const Json& r : *items) {
    if (!r.is_object()) continue;
    APIResource res;
    res.name = Str(r, "name");
    res.singular_name = Str(r, "singularName");
    res.kind = Str(r, "kind");
    auto ns = r.find("namespaced");
    // Anything but a JSON true, including a missing field, counts as cluster-scoped.
    res.namespaced = ns != r.end() && ns->is_boolean() && ns->get<bool>();
    res.verbs = Strings(r, "verbs");
    res.short_names = Strings(r, "shortNames");
    out.resources.push_back(std::move(res));
  }
  return out;
}

Result<std::vector<std::string>> Discovery::PreferredVersions() {
  auto groups = Groups();
  if (!groups.ok()) return groups.error();
  std::vector<std::string> out;
  // A group from /apis that lists no versions contributes an empty string here.
  for (const APIGroup& g : *groups) out.push_back(g.preferred_version);
  return out;
}

Result<std::vector<APIResourceList>> Discovery::GroupsAndResources() {
  auto groups = Groups();
  if (!groups.ok()) return groups.error();
  std::vector<APIResourceList> out;
  for (const APIGroup& g : *groups) {
    for (const std::string& gv : g.versions) {
      auto list = ResourcesFor(gv);
      // One failing group version aborts the whole walk, and the resource lists already gathered
      // are dropped.
      if (!list.ok()) {
        return Error::Wrap(fmt::format("unable to retrieve the resources of {}", gv), list.error());
      }
      out.push_back(std::move(*list));
    }
  }
  return out;
}

}  // namespace kube
