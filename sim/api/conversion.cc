/*
 * Converts stored objects between the API versions of a kind through a hub and spokes: each kind's
 * converter names a hub version and field maps that move values between hub paths and spoke paths.
 * ConvertObject goes from the source version to the hub and then on to the target, with each leg
 * done by Convert. A converter's custom function replaces the legs, and a kind with no converter
 * only gets a new apiVersion. Convert reads and writes an annotation of conversion data, so fields
 * one version cannot hold are put back on the return trip; RestoreLost finds those fields by
 * converting there and back and diffing the results. Each leg's output is pruned by the target
 * version's schema.
 */
#include "sim/api/conversion.h"

#include <map>
#include <optional>

#include "common/duration.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/object.h"
#include "model/conversion.h"
#include "sim/api/conversion_maps.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"
#include "sim/api/schema.h"

namespace sim::api {

using nlohmann::json;

namespace conversion {
namespace {

// A step of a concrete path: an object key, or an index when `index` >= 0.
struct Step {
  std::string key;
  long index = -1;
};
using Path = std::vector<Step>;

// Turns "spec.items[].name" into ["spec","items","[]","name"]; a part that is only "[]" adds just
// the list step.
std::vector<std::string> Pattern(const std::string& dotted) {
  std::vector<std::string> out;
  for (const std::string& part : common::Split(dotted, ".")) {
    std::string p = part;
    bool list = common::EndsWith(p, "[]");
    if (list) p = p.substr(0, p.size() - 2);
    if (!p.empty()) out.push_back(p);
    if (list) out.push_back("[]");
  }
  return out;
}

// Every concrete path of `src` matching the pattern, as the indices its "[]" steps took.
void Expand(const json& node, const std::vector<std::string>& pattern, size_t at,
            std::vector<long>& indices, std::vector<std::vector<long>>* out) {
  // `indices` works as a shared stack: each list step pushes its index before recursing and pops
  // it afterwards, so each complete match records one vector. A missing key or a wrong type ends
  // that branch quietly. For example, pattern ["a","[]"] on {"a":[x,y]} gives {0} and {1}.
  if (at == pattern.size()) {
    out->push_back(indices);
    return;
  }
  if (pattern[at] == "[]") {
    if (!node.is_array()) return;
    for (size_t i = 0; i < node.size(); ++i) {
      indices.push_back(static_cast<long>(i));
      Expand(node[i], pattern, at + 1, indices, out);
      indices.pop_back();
    }
    return;
  }
  if (!node.is_object()) return;
  auto it = node.find(pattern[at]);
  if (it == node.end()) return;
  Expand(*it, pattern, at + 1, indices, out);
}

// Fills the pattern's list steps with the recorded indices in order; for example, ["a","[]","b"]
// with {1} gives a, #1, b. If the target pattern has more list steps than were matched, the extra
// steps use index 0.
Path Concrete(const std::vector<std::string>& pattern, const std::vector<long>& indices) {
  Path p;
  size_t next = 0;
  for (const std::string& step : pattern) {
    if (step == "[]") {
      p.push_back({"", next < indices.size() ? indices[next++] : 0});
    } else {
      p.push_back({step});
    }
  }
  return p;
}

// Returns null when any step is missing or meets the wrong type.
const json* At(const json& root, const Path& path) {
  const json* cur = &root;
  for (const Step& s : path) {
    if (s.index >= 0) {
      if (!cur->is_array() || static_cast<size_t>(s.index) >= cur->size()) return nullptr;
      cur = &(*cur)[static_cast<size_t>(s.index)];
    } else {
      if (!cur->is_object()) return nullptr;
      auto it = cur->find(s.key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    }
  }
  return cur;
}

// Removes the value at `path`, and then every object the removal left empty.
void Erase(json& root, const Path& path) {
  // chain[i] is the container reached after i steps. Once the leaf key is erased, the loop walks
  // back up and removes each object that became empty. It stops at the first non-empty object or
  // at one held in a list, so erasing a.b from {a:{b:1}} leaves {}. A leaf that is a list index is
  // left in place.
  if (path.empty()) return;
  std::vector<json*> chain = {&root};
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    json* cur = chain.back();
    const Step& s = path[i];
    if (s.index >= 0) {
      if (!cur->is_array() || static_cast<size_t>(s.index) >= cur->size()) return;
      chain.push_back(&(*cur)[static_cast<size_t>(s.index)]);
    } else {
      if (!cur->is_object() || !cur->contains(s.key)) return;
      chain.push_back(&(*cur)[s.key]);
    }
  }
  json* parent = chain.back();
  const Step& last = path.back();
  if (last.index >= 0 || !parent->is_object() || parent->erase(last.key) == 0) return;
  for (size_t i = path.size() - 1; i > 0; --i) {
    json* node = chain[i];
    if (!node->is_object() || !node->empty() || path[i - 1].index >= 0) return;
    chain[i - 1]->erase(path[i - 1].key);
  }
}

// Sets the value at `path`, making the objects on the way; a list element must exist.
bool Put(json& root, const Path& path, json value) {
  // A null on the way becomes an object, so putting a.b into {} gives {a:{b:v}}. List steps never
  // grow a list, and a type clash returns false.
  json* cur = &root;
  for (const Step& s : path) {
    if (s.index >= 0) {
      if (!cur->is_array() || static_cast<size_t>(s.index) >= cur->size()) return false;
      cur = &(*cur)[static_cast<size_t>(s.index)];
    } else {
      if (cur->is_null()) *cur = json::object();
      if (!cur->is_object()) return false;
      cur = &(*cur)[s.key];
    }
  }
  *cur = std::move(value);
  return true;
}

}  // namespace

// All matches are gathered from src first. Next, every source path is erased from the copy, and
// then each value, read from the unchanged src, is written to its target. Erasing before writing
// means one map's write is never removed by another map's erase. Nested maps run on the matched
// value with their own relative paths; otherwise the direction's transform runs, and failing both
// the value is copied. For example, hub "spec.a" and spoke "spec.b", going to the spoke, turn
// {spec:{a:1}} into {spec:{b:1}}.
common::Result<json> ApplyFieldMaps(const std::vector<FieldMap>& maps, const json& src,
                                    bool to_spoke, const Context& ctx) {
  json dst = src;
  struct Move {
    const FieldMap* map;
    Path from;
    Path to;
  };
  std::vector<Move> moves;
  for (const FieldMap& m : maps) {
    std::vector<std::string> from = Pattern(to_spoke ? m.hub : m.spoke);
    std::vector<std::string> to = Pattern(to_spoke ? m.spoke : m.hub);
    std::vector<std::vector<long>> found;
    std::vector<long> indices;
    Expand(src, from, 0, indices, &found);
    for (const auto& idx : found) moves.push_back({&m, Concrete(from, idx), Concrete(to, idx)});
  }
  for (const Move& mv : moves) Erase(dst, mv.from);
  for (const Move& mv : moves) {
    const json* value = At(src, mv.from);
    if (value == nullptr) continue;
    json out = *value;
    if (mv.map->nested != nullptr) {
      auto r = ApplyFieldMaps(*mv.map->nested, *value, to_spoke, ctx);
      if (!r.ok()) return r.error();
      out = std::move(*r);
    } else if (const Transform& t = to_spoke ? mv.map->to_spoke : mv.map->to_hub; t) {
      auto r = t(*value, ctx);
      if (!r.ok()) return r.error();
      out = std::move(*r);
    }
    Put(dst, mv.to, std::move(out));
  }
  return dst;
}

// Non-integers pass through unchanged; an integer number of seconds becomes the text
// FormatDuration gives.
Transform SecondsToDuration() {
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_number_integer()) return v;
    return json(common::FormatDuration(std::chrono::seconds(v.get<int64_t>())));
  };
}

// Non-strings pass through unchanged. An unparsable string is an error naming the quoted text, and
// a parsed duration is truncated to whole seconds.
Transform DurationToSeconds() {
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_string()) return v;
    auto d = common::ParseDuration(v.get<std::string>());
    if (!d.ok()) {
      return common::Error(
          fmt::format("time: invalid duration {}", common::Quote(v.get<std::string>())));
    }
    return json(std::chrono::duration_cast<std::chrono::seconds>(*d).count());
  };
}

}  // namespace conversion

namespace {

using conversion::DataPolicy;
using conversion::KindConverter;

// The map is built once from both converter lists and keyed "group/kind"; an entry from the later
// list replaces an earlier one with the same key. It holds pointers into the lists, which is why
// the lists are taken by reference.
const KindConverter* FindConverter(const std::string& group, const std::string& kind) {
  static const std::map<std::string, const KindConverter*> by_kind = [] {
    std::map<std::string, const KindConverter*> m;
    for (const auto* list : {&conversion::CapiConverters(), &conversion::RunConverters()}) {
      for (const KindConverter& c : *list) m[c.group + "/" + c.kind] = &c;
    }
    return m;
  }();
  auto it = by_kind.find(group + "/" + kind);
  return it == by_kind.end() ? nullptr : it->second;
}

// "group/v1beta1" gives "v1beta1"; a core apiVersion without a slash, such as "v1", is returned
// whole.
std::string VersionOf(const json& obj) {
  std::string api = FieldString(obj, "apiVersion");
  size_t slash = api.rfind('/');
  return slash == std::string::npos ? api : api.substr(slash + 1);
}

// What a schema keeps of a value (a conversion's output is pruned as the server prunes it).
void Prune(const TypeRegistry& types, const ResourceType& t, const std::string& version,
           json& obj) {
  // CheckAgainstSchema is called only for its effect on obj, and its outcome is discarded. A
  // version with no registered type or no object schema leaves obj unchanged.
  auto at = types.Find(t.group, version, t.plural);
  if (!at || !at->schema.is_object()) return;
  SchemaOutcome ignored;
  CheckAgainstSchema(at->schema, obj, &ignored);
}

// Paths of `full` (objects' keys and list elements) that `kept` lacks.
void Missing(const json& full, const json& kept, std::vector<std::string>& prefix,
             std::vector<std::vector<std::string>>* out) {
  // Records each path as a list of keys, with list indices written as "#<i>". For example, full
  // {spec:{a:1,b:2}} and kept {spec:{a:1}} yield [["spec","b"]]. Values of differing type, and
  // scalars, are not compared.
  if (full.is_object() && kept.is_object()) {
    for (const auto& [k, v] : full.items()) {
      prefix.push_back(k);
      auto it = kept.find(k);
      if (it == kept.end()) {
        out->push_back(prefix);
      } else {
        Missing(v, *it, prefix, out);
      }
      prefix.pop_back();
    }
  } else if (full.is_array() && kept.is_array()) {
    for (size_t i = 0; i < full.size(); ++i) {
      prefix.push_back("#" + std::to_string(i));
      if (i >= kept.size()) {
        out->push_back(prefix);
      } else {
        Missing(full[i], kept[i], prefix, out);
      }
      prefix.pop_back();
    }
  }
}

// Copies from `restored` the fields that converting it to the other version and back loses: the
// fields the converted object could not hold.
common::Status RestoreLost(const TypeRegistry& types, const ResourceType& t, const KindConverter& c,
                           const std::string& version, const std::string& other,
                           const conversion::Context& ctx, const json& restored, json& dst);

// One step between the hub and a spoke, without annotations.
common::Result<json> Step(const TypeRegistry& types, const ResourceType& t, const KindConverter& c,
                          const json& src, const std::string& to, const conversion::Context& ctx) {
  // Any target other than the hub is a spoke, so the maps run from hub to spoke. apiVersion is set
  // before pruning so the result is pruned by the target version's schema.
  bool to_spoke = to != c.hub;
  auto out = conversion::ApplyFieldMaps(*c.fields, src, to_spoke, ctx);
  if (!out.ok()) return out.error();
  (*out)["apiVersion"] = t.group + "/" + to;
  Prune(types, t, to, *out);
  return out;
}

common::Status RestoreLost(const TypeRegistry& types, const ResourceType& t, const KindConverter& c,
                           const std::string& version, const std::string& other,
                           const conversion::Context& ctx, const json& restored, json& dst) {
  // Sets the saved object to the version it was saved from, prunes it, sends it to the other
  // version and back, and copies into dst each path that was present before and absent after.
  // metadata, apiVersion and kind are never copied, and neither is a path ending in a list index.
  // Copying gives up on a path when a container in dst has another type or a list is too short; a
  // missing object on the way is created.
  json full = restored;
  full["apiVersion"] = t.group + "/" + version;
  Prune(types, t, version, full);
  auto there = Step(types, t, c, full, other, ctx);
  if (!there.ok()) return there.error();
  auto back = Step(types, t, c, *there, version, ctx);
  if (!back.ok()) return back.error();
  std::vector<std::vector<std::string>> lost;
  std::vector<std::string> prefix;
  Missing(full, *back, prefix, &lost);
  for (const auto& path : lost) {
    if (path.empty() || path[0] == "metadata" || path[0] == "apiVersion" || path[0] == "kind")
      continue;
    const json* value = &full;
    json* into = &dst;
    bool ok = true;
    for (size_t i = 0; ok && i < path.size(); ++i) {
      const std::string& step = path[i];
      bool last = i + 1 == path.size();
      if (step[0] == '#') {
        size_t idx = std::stoul(step.substr(1));
        value = &(*value)[idx];
        if (!into->is_array() || idx >= into->size()) {
          ok = false;
          break;
        }
        if (!last) into = &(*into)[idx];
      } else {
        value = &(*value)[step];
        if (into->is_null()) *into = json::object();
        if (!into->is_object()) {
          ok = false;
          break;
        }
        if (!last) into = &(*into)[step];
      }
    }
    if (!ok) continue;
    const std::string& leaf = path.back();
    if (leaf[0] != '#') (*into)[leaf] = *value;
  }
  return common::Ok();
}

// Converts between the hub and one spoke, with the kind's conversion-data policy.
common::Result<json> Convert(const TypeRegistry& types, const ResourceType& t,
                             const KindConverter& c, json src, const std::string& to) {
  // `spoke` is whichever side is not the hub. The context carries it, plus the object's namespace
  // for namespaced kinds.
  const std::string from = VersionOf(src);
  const std::string spoke = from == c.hub ? to : from;
  conversion::Context ctx{types, spoke,
                          t.namespaced ? FieldString(Field(src, "metadata"), "namespace") : ""};
  kube::Object source(std::move(src));
  kube::Object restored;
  bool has_restored = false;
  // Conversion data is read when the kind keeps it both ways or when the source is a spoke;
  // otherwise the annotation is removed from the source.
  bool reads_data = c.policy == DataPolicy::kBothWays || from != c.hub;
  if (reads_data) {
    auto found = model::UnmarshalData(source, &restored, c.annotation);
    if (!found.ok()) return found.error();
    has_restored = *found;
  } else {
    source.RemoveAnnotation(c.annotation);
  }
  // Without its conversion data an object may have no annotations left: no empty map either.
  if (json& meta = source.json()["metadata"];
      meta.is_object() && meta.contains("annotations") && meta["annotations"].empty()) {
    meta.erase("annotations");
  }
  auto out = Step(types, t, c, source.json(), to, ctx);
  if (!out.ok()) return out.error();
  // Only data actually found in the annotation can put lost fields back.
  if (has_restored) {
    if (auto st = RestoreLost(types, t, c, to, from, ctx, restored.json(), *out); !st.ok())
      return st.error();
  }
  kube::Object dst(std::move(*out));
  // The annotation is written on the result for both-way kinds or for a spoke target, using the
  // source object.
  if (c.policy == DataPolicy::kBothWays || to != c.hub) {
    if (auto st = model::MarshalData(source, dst, c.annotation); !st.ok()) return st.error();
  }
  return std::move(dst.json());
}

}  // namespace

// The same version returns obj untouched. From one spoke to another takes two Convert calls
// through the hub, while to or from the hub takes one. For example, with hub v1beta2, going from
// v1alpha1 to v1alpha2 passes through v1beta2. Every error, and any exception thrown, is reported
// as a 500 that names the group, the source version and the kind.
common::Result<json> ConvertObject(const TypeRegistry& types, json obj, const ResourceType& to) {
  const std::string from = VersionOf(obj);
  if (from == to.version) return obj;
  const KindConverter* c = FindConverter(to.group, to.kind);
  if (c == nullptr) {
    obj["apiVersion"] = to.GroupVersion();
    return obj;
  }
  auto failed = [&](const common::Error& e) {
    return WithCode(500, fmt::format("conversion webhook for {}/{}, Kind={} failed: {}", to.group,
                                     from, to.kind, e.message()));
  };
  try {
    if (c->custom) {
      auto r = c->custom(std::move(obj), to.version);
      if (!r.ok()) return failed(r.error());
      return r;
    }
    if (from != c->hub) {
      auto hub = Convert(types, to, *c, std::move(obj), c->hub);
      if (!hub.ok()) return failed(hub.error());
      obj = std::move(*hub);
    }
    // A target that is the hub stops after the first leg.
    if (to.version == c->hub) return obj;
    auto spoke = Convert(types, to, *c, std::move(obj), to.version);
    if (!spoke.ok()) return failed(spoke.error());
    return spoke;
  } catch (const std::exception& e) {
    return failed(common::Error(e.what()));
  }
}

}  // namespace sim::api
