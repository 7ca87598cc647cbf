/*
 * Builds the discovery and OpenAPI v3 documents a Kubernetes client reads from the simulated
 * server, all derived from the TypeRegistry on each call with no cached state. The version
 * endpoint parses the given git version; the group list reuses the per-group document with its
 * type fields removed. Resource lists add scale and status subresources. OpenAPI documents gather,
 * for every kind of a group-version, its collection and item paths with operations whose bodies
 * and responses reference the kind's schema, plus shared ObjectMeta and Patch schemas. The index
 * builds every such document in order to hash it into its URL.
 */
#include "sim/api/discovery.h"

#include <functional>

#include "common/text.h"
#include "fmt/format.h"

namespace sim::api {
namespace {

using nlohmann::json;

// Every kind advertises the same verbs, whatever the kind.
const std::vector<std::string> kVerbs = {"delete", "deletecollection", "get",    "list",
                                         "patch",  "create",           "update", "watch"};

// 16 uppercase hex digits of std::hash; equal inputs give equal text within one run.
std::string Hash(const std::string& s) {
  return fmt::format("{:016X}", std::hash<std::string>{}(s));
}

json GroupVersionEntry(const std::string& group, const std::string& version) {
  return {{"groupVersion", group + "/" + version}, {"version", version}};
}

// "cluster.x-k8s.io" gives "io.x-k8s.cluster"; the empty core group gives "io.k8s.api.core".
std::string ReversedGroup(const std::string& group) {
  if (group.empty()) return "io.k8s.api.core";
  std::vector<std::string> parts = common::Split(group, ".");
  std::reverse(parts.begin(), parts.end());
  return common::Join(parts, ".");
}

// For example, core v1 ConfigMap gives "io.k8s.api.core.v1.ConfigMap", the key used in schemas and
// every $ref.
std::string SchemaName(const ResourceType& t) {
  return ReversedGroup(t.group) + "." + t.version + "." + t.kind;
}

json Param(const std::string& name, const std::string& in, const std::string& description) {
  json p = {{"name", name},
            {"in", in},
            {"description", description},
            {"schema", {{"type", "string"}, {"uniqueItems", true}}}};
  // Path parameters are marked required; query parameters are not.
  if (in == "path") p["required"] = true;
  return p;
}

// The 200 response references the kind's schema for every action, list and delete included.
json Operation(const ResourceType& t, const std::string& action, const std::string& id,
               const std::vector<std::string>& body_types, bool write) {
  json op = {{"operationId", id},
             {"x-kubernetes-action", action},
             {"x-kubernetes-group-version-kind",
              {{"group", t.group}, {"version", t.version}, {"kind", t.kind}}},
             {"responses",
              {{"200",
                {{"description", "OK"},
                 {"content",
                  {{"application/json",
                    {{"schema", {{"$ref", "#/components/schemas/" + SchemaName(t)}}}}}}}}},
               {"401", {{"description", "Unauthorized"}}}}}};
  json params = json::array();
  // Only writes get dryRun, fieldManager and fieldValidation, and only patch gets the boolean
  // force.
  if (write) {
    params.push_back(Param("dryRun", "query",
                           "When present, indicates that modifications should not be persisted."));
    params.push_back(Param("fieldManager", "query",
                           "fieldManager is a name associated with the actor or entity that is "
                           "making these changes."));
    params.push_back(
        Param("fieldValidation", "query",
              "fieldValidation instructs the server on how to handle objects in the request "
              "containing unknown or duplicate fields. Valid values are: Ignore, Warn, Strict."));
  }
  if (action == "patch") {
    json force = Param("force", "query", "Force is going to \"force\" Apply requests.");
    force["schema"] = {{"type", "boolean"}, {"uniqueItems", true}};
    params.push_back(force);
  }
  if (!params.empty()) op["parameters"] = params;
  if (!body_types.empty()) {
    json content = json::object();
    for (const std::string& ct : body_types) {
      // Patch bodies reference the generic Patch schema; create and replace bodies reference the
      // kind itself.
      content[ct] = {
          {"schema",
           action == "patch"
               ? json{{"$ref", "#/components/schemas/io.k8s.apimachinery.pkg.apis.meta.v1.Patch"}}
               : json{{"$ref", "#/components/schemas/" + SchemaName(t)}}}};
    }
    op["requestBody"] = {{"content", content}, {"required", true}};
  }
  return op;
}

void AddPaths(const ResourceType& t, json& paths) {
  // For example, a namespaced kind in group "apps", version v1, plural "deployments" gets coll
  // "/apis/apps/v1/namespaces/{namespace}/deployments". The core group uses "/api/v1" instead.
  std::string base = t.group.empty() ? "/api/" + t.version : "/apis/" + t.group + "/" + t.version;
  std::string coll =
      t.namespaced ? base + "/namespaces/{namespace}/" + t.plural : base + "/" + t.plural;
  std::string item = coll + "/{name}";
  std::vector<std::string> patch_types = {"application/json-patch+json",
                                          "application/merge-patch+json",
                                          "application/apply-patch+yaml"};
  // Strategic merge patch is offered only for builtin kinds.
  if (t.builtin) patch_types.push_back("application/strategic-merge-patch+json");
  std::string id = t.kind;
  // path_params[0] is name; path_params[1] (namespace) exists only for namespaced kinds, and the
  // collection path takes just that one.
  json path_params = json::array({Param("name", "path", "name of the " + t.kind)});
  if (t.namespaced) {
    path_params.push_back(
        Param("namespace", "path", "object name and auth scope, such as for teams and projects"));
  }
  paths[coll] = {
      {"get", Operation(t, "list", "list" + id, {}, false)},
      {"post", Operation(t, "post", "create" + id, {"application/json", "application/yaml"}, true)},
      {"delete", Operation(t, "deletecollection", "deletecollection" + id, {}, false)}};
  if (t.namespaced) {
    paths[coll]["parameters"] = json::array({path_params[1]});
    // Namespaced kinds also get a list across all namespaces at the path without
    // /namespaces/{namespace}.
    paths[base + "/" + t.plural] = {
        {"get", Operation(t, "list", "list" + id + "ForAllNamespaces", {}, false)}};
  }
  paths[item] = {
      {"get", Operation(t, "get", "read" + id, {}, false)},
      {"put", Operation(t, "put", "replace" + id, {"application/json", "application/yaml"}, true)},
      {"patch", Operation(t, "patch", "patch" + id, patch_types, true)},
      {"delete", Operation(t, "delete", "delete" + id, {}, true)},
      {"parameters", path_params}};
  if (t.status_subresource) {
    paths[item + "/status"] = {
        {"get", Operation(t, "get", "read" + id + "Status", {}, false)},
        {"put", Operation(t, "put", "replace" + id + "Status",
                          {"application/json", "application/yaml"}, true)},
        {"patch", Operation(t, "patch", "patch" + id + "Status", patch_types, true)},
        {"parameters", path_params}};
  }
}

json KindSchema(const ResourceType& t) {
  // Kinds without an object schema accept any field.
  json schema = t.schema.is_object()
                    ? t.schema
                    : json{{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}};
  if (t.builtin) {
    // Builtin kinds drop the registry schema entirely. ConfigMap and Secret get their data fields,
    // and any other builtin kind gets open spec and status.
    schema = {
        {"type", "object"},
        {"properties",
         {{"apiVersion", {{"type", "string"}}},
          {"kind", {{"type", "string"}}},
          {"metadata",
           {{"$ref", "#/components/schemas/io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"}}}}}};
    if (t.kind == "ConfigMap") {
      schema["properties"]["data"] = {{"type", "object"},
                                      {"additionalProperties", {{"type", "string"}}}};
      schema["properties"]["binaryData"] = {
          {"type", "object"}, {"additionalProperties", {{"type", "string"}, {"format", "byte"}}}};
      schema["properties"]["immutable"] = {{"type", "boolean"}};
    } else if (t.kind == "Secret") {
      schema["properties"]["data"] = {
          {"type", "object"}, {"additionalProperties", {{"type", "string"}, {"format", "byte"}}}};
      schema["properties"]["stringData"] = {{"type", "object"},
                                            {"additionalProperties", {{"type", "string"}}}};
      schema["properties"]["type"] = {{"type", "string"}};
      schema["properties"]["immutable"] = {{"type", "boolean"}};
    } else {
      schema["properties"]["spec"] = {{"type", "object"},
                                      {"x-kubernetes-preserve-unknown-fields", true}};
      schema["properties"]["status"] = {{"type", "object"},
                                        {"x-kubernetes-preserve-unknown-fields", true}};
    }
  } else {
    // A custom kind keeps its own schema, but metadata is replaced with the shared ObjectMeta
    // reference, creating properties when missing or not an object.
    if (!schema.contains("properties") || !schema["properties"].is_object())
      schema["properties"] = json::object();
    schema["properties"]["metadata"] = {
        {"$ref", "#/components/schemas/io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"}};
  }
  schema["x-kubernetes-group-version-kind"] =
      json::array({{{"group", t.group}, {"version", t.version}, {"kind", t.kind}}});
  return schema;
}

// ownerReferences is a list map keyed by uid and finalizers a set; other fields are typed as plain
// strings, integers or string maps.
json ObjectMetaSchema() {
  json str = {{"type", "string"}};
  json strmap = {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}};
  return {{"type", "object"},
          {"properties",
           {{"name", str},
            {"generateName", str},
            {"namespace", str},
            {"uid", str},
            {"resourceVersion", str},
            {"generation", {{"type", "integer"}, {"format", "int64"}}},
            {"creationTimestamp", {{"type", "string"}, {"format", "date-time"}}},
            {"deletionTimestamp", {{"type", "string"}, {"format", "date-time"}}},
            {"labels", strmap},
            {"annotations", strmap},
            {"finalizers", {{"type", "array"}, {"items", str}, {"x-kubernetes-list-type", "set"}}},
            {"ownerReferences",
             {{"type", "array"},
              {"items", {{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}}},
              {"x-kubernetes-list-map-keys", {"uid"}},
              {"x-kubernetes-list-type", "map"}}},
            {"managedFields",
             {{"type", "array"},
              {"items", {{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}}}}}}}};
}

}  // namespace

json VersionInfo(const std::string& git_version) {
  // "v1.31.2" gives major "1" and minor "31"; a version without a dot gets minor "0". Every other
  // field is fixed text.
  std::string v = common::StartsWith(git_version, "v") ? git_version.substr(1) : git_version;
  std::vector<std::string> parts = common::Split(v, ".");
  std::string minor = parts.size() > 1 ? parts[1] : "0";
  return {{"major", parts.empty() ? "1" : parts[0]},
          {"minor", minor},
          {"gitVersion", git_version},
          {"gitCommit", "0000000000000000000000000000000000000000"},
          {"gitTreeState", "clean"},
          {"buildDate", "2025-01-01T00:00:00Z"},
          {"goVersion", "go1.23.4"},
          {"compiler", "gc"},
          {"platform", "linux/amd64"}};
}

json ApiVersions(const std::string& server_address) {
  // Only v1 is served, and the one given address is offered to clients from every CIDR.
  return {{"kind", "APIVersions"},
          {"versions", {"v1"}},
          {"serverAddressByClientCIDRs",
           json::array({{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", server_address}}})}};
}

json ResourceList(const TypeRegistry& types, const std::string& group, const std::string& version) {
  json resources = json::array();
  for (const auto& t : types.InGroupVersion(group, version)) {
    json r = {{"name", t->plural},
              {"singularName", t->singular},
              {"namespaced", t->namespaced},
              {"kind", t->kind},
              {"verbs", kVerbs},
              {"storageVersionHash",
               Hash(t->group + "/" + t->storage_version + "/" + t->kind).substr(0, 11)}};
    if (!t->short_names.empty()) r["shortNames"] = t->short_names;
    if (!t->categories.empty()) r["categories"] = t->categories;
    resources.push_back(r);
    if (t->has_scale()) {
      // Scale is listed as autoscaling/v1 Scale rather than the kind itself.
      resources.push_back({{"name", t->plural + "/scale"},
                           {"singularName", ""},
                           {"namespaced", t->namespaced},
                           {"group", "autoscaling"},
                           {"version", "v1"},
                           {"kind", "Scale"},
                           {"verbs", {"get", "patch", "update"}}});
    }
    if (t->status_subresource) {
      resources.push_back({{"name", t->plural + "/status"},
                           {"singularName", ""},
                           {"namespaced", t->namespaced},
                           {"kind", t->kind},
                           {"verbs", {"get", "patch", "update"}}});
    }
  }
  return {{"kind", "APIResourceList"},
          {"apiVersion", "v1"},
          {"groupVersion", group.empty() ? version : group + "/" + version},
          {"resources", resources}};
}

std::optional<json> Group(const TypeRegistry& types, const std::string& group) {
  for (const auto& g : types.Groups()) {
    if (g.name != group) continue;
    json versions = json::array();
    for (const std::string& v : g.versions) versions.push_back(GroupVersionEntry(g.name, v));
    // The group's first version becomes the preferred one.
    return json{{"kind", "APIGroup"},
                {"apiVersion", "v1"},
                {"name", g.name},
                {"versions", versions},
                {"preferredVersion", GroupVersionEntry(g.name, g.versions.front())}};
  }
  return std::nullopt;
}

json GroupList(const TypeRegistry& types) {
  json groups = json::array();
  for (const auto& g : types.Groups()) {
    // Every name comes from Groups(), so Group finds it. kind and apiVersion are dropped, since
    // list entries carry none.
    json entry = *Group(types, g.name);
    entry.erase("kind");
    entry.erase("apiVersion");
    groups.push_back(entry);
  }
  return {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", groups}};
}

bool ServesGroupVersion(const TypeRegistry& types, const std::string& group,
                        const std::string& version) {
  return !types.InGroupVersion(group, version).empty();
}

std::optional<json> OpenApiDocument(const TypeRegistry& types, const std::string& group,
                                    const std::string& version) {
  auto kinds = types.InGroupVersion(group, version);
  // An empty group-version gives no document, so callers can tell that it is not served.
  if (kinds.empty()) return std::nullopt;
  json paths = json::object();
  json schemas = json::object();
  for (const auto& t : kinds) {
    AddPaths(*t, paths);
    schemas[SchemaName(*t)] = KindSchema(*t);
  }
  // Added once per document, for every kind's metadata and patch bodies to reference.
  schemas["io.k8s.apimachinery.pkg.apis.meta.v1.ObjectMeta"] = ObjectMetaSchema();
  schemas["io.k8s.apimachinery.pkg.apis.meta.v1.Patch"] = {
      {"type", "object"},
      {"description",
       "Patch is provided to give a concrete name and type to the Kubernetes PATCH request body."}};
  return json{{"openapi", "3.0.0"},
              {"info", {{"title", "Kubernetes"}, {"version", "v1.32.0"}}},
              {"paths", paths},
              {"components", {{"schemas", schemas}}}};
}

json OpenApiIndex(const TypeRegistry& types) {
  json paths = json::object();
  auto add = [&](const std::string& group, const std::string& version) {
    auto doc = OpenApiDocument(types, group, version);
    if (!doc) return;
    std::string key = group.empty() ? "api/" + version : "apis/" + group + "/" + version;
    paths[key] = {{"serverRelativeURL", "/openapi/v3/" + key + "?hash=" + Hash(doc->dump())}};
  };
  // Core v1 comes first, then each group's versions; group-versions without kinds are skipped. The
  // hash is of the whole dumped document, so any change to a schema or path changes its URL.
  add("", "v1");
  for (const auto& g : types.Groups()) {
    for (const std::string& v : g.versions) add(g.name, v);
  }
  return {{"paths", paths}};
}

}  // namespace sim::api
