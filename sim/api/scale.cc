/*
 * Presents an object's replica count as an autoscaling/v1 Scale and writes a changed Scale back
 * onto that object. The ResourceType's scale_spec_path, scale_status_path and scale_selector_path
 * say where in the object the values live. ScaleOf reads them; WriteScale builds the current
 * Scale, replaces or patches it, checks spec.replicas, and copies only that value into a full
 * Update of the stored object. The result returned is the Scale of the object the store wrote.
 */
#include "sim/api/scale.h"

#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"
#include "sim/api/patch.h"
#include "sim/api/table.h"

namespace sim::api {
namespace {

using nlohmann::json;

// ".spec.replicas" as a JSON pointer "/spec/replicas".
json::json_pointer Pointer(const std::string& path) {
  // For example, ".spec.replicas" becomes "/spec/replicas"; a path without the leading dot maps
  // the same way.
  std::string p = path;
  if (common::StartsWith(p, ".")) p = p.substr(1);
  return json::json_pointer("/" + common::ReplaceAll(p, ".", "/"));
}

}  // namespace

json ScaleOf(const ResourceType& t, const json& obj) {
  const json& meta = Field(obj, "metadata");
  json scale_meta = json::object();
  // Only these metadata keys are copied; labels and annotations are left out.
  for (const char* k : {"name", "namespace", "uid", "resourceVersion", "creationTimestamp"}) {
    if (meta.contains(k)) scale_meta[k] = meta[k];
  }
  json status = json::object();
  auto replicas = EvalJsonPath(obj, t.scale_status_path);
  // A missing or non-integer count shows as 0, the same as spec below. The selector appears only
  // when it is a string.
  status["replicas"] = replicas && replicas->is_number_integer() ? *replicas : json(0);
  if (!t.scale_selector_path.empty()) {
    auto selector = EvalJsonPath(obj, t.scale_selector_path);
    if (selector && selector->is_string()) status["selector"] = *selector;
  }
  auto spec = EvalJsonPath(obj, t.scale_spec_path);
  return {{"kind", "Scale"},
          {"apiVersion", "autoscaling/v1"},
          {"metadata", scale_meta},
          {"spec", {{"replicas", spec && spec->is_number_integer() ? *spec : json(0)}}},
          {"status", status}};
}

common::Result<json> WriteScale(Store& store, const ResourceType& t, const std::string& ns,
                                const std::string& name, const std::string& method,
                                PatchType patch_type, const std::string& body,
                                const WriteOptions& opts) {
  auto current = store.Get(t, ns, name);
  if (!current.ok()) return current.error();
  json scale = ScaleOf(t, *current);
  json wanted;
  if (method == "PUT") {
    wanted = json::parse(body, nullptr, false);
    if (!wanted.is_object()) return BadRequest("the body of the request is not a valid Scale");
  } else {
    // Apply patches are YAML and go through YamlToJson. The others are parsed as JSON, and a bad
    // body becomes a discarded value that fails the check below.
    json patch = patch_type == PatchType::kApply ? json() : json::parse(body, nullptr, false);
    if (patch_type == PatchType::kApply) {
      auto y = common::YamlToJson(body);
      if (!y.ok()) return BadRequest("error decoding YAML: " + y.error().message());
      patch = *y;
    }
    if (patch.is_discarded()) return BadRequest("error decoding patch: invalid JSON document");
    common::Result<json> patched = json();
    switch (patch_type) {
      case PatchType::kJson:
        patched = JsonPatch(scale, patch);
        break;
      case PatchType::kStrategic:
        patched = StrategicMergePatch(scale, patch);
        break;
      // The default covers merge and apply, so an apply body is used as a merge patch on the
      // Scale.
      default:
        patched = MergePatch(scale, patch);
        break;
    }
    if (!patched.ok()) return patched.error();
    wanted = *patched;
  }
  const json& replicas = Field(Field(wanted, "spec"), "replicas");
  // For example, a replicas value of -1, or "3" given as a string, yields an Invalid error for
  // autoscaling Scale on spec.replicas.
  if (!replicas.is_number_integer() || replicas.get<int64_t>() < 0) {
    ResourceType scale_type;
    scale_type.group = "autoscaling";
    scale_type.kind = "Scale";
    return Invalid(
        scale_type, name,
        {{"spec.replicas",
          fmt::format("Invalid value: {}: must be greater than or equal to 0", replicas.dump())}});
  }
  // A resourceVersion in the Scale body is sent with the update; without one, the stored object's
  // current version is used.
  std::string rv = FieldString(Field(wanted, "metadata"), "resourceVersion");
  json update = *current;
  // Only the replica count is copied; any other change made to the Scale is ignored.
  update[Pointer(t.scale_spec_path)] = replicas;
  update["metadata"]["resourceVersion"] =
      rv.empty() ? (*current)["metadata"]["resourceVersion"] : json(rv);
  WriteOptions wopts = opts;
  // The update is made on the whole object, not on a subresource.
  wopts.subresource.clear();
  auto r = store.Update(t, ns, name, update, wopts);
  if (!r.ok()) return r.error();
  return ScaleOf(t, r->object);
}

}  // namespace sim::api
