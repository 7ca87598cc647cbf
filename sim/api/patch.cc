/*
 * Implements three patch formats over JSON values, plus the merging used by server-side apply.
 * JsonPatch runs RFC 6902 operations in order on a copy of the target, resolving RFC 6901 pointers
 * through PointerTokens, Parent and ArrayIndex, and stops at the first failing operation.
 * MergePatch applies null-deletes-member semantics, while StrategicMergePatch recurses through
 * SmpObject and SmpList. SmpList picks a list strategy from a fixed table of dotted paths and
 * honours the $patch, $retainKeys, $setElementOrder and $deleteFromPrimitiveList directives.
 * FieldSet turns an applied document into a tree of "f:" keys, and ApplyMerge uses that tree to
 * drop fields a previous apply named but the new one does not.
 */
#include "sim/api/patch.h"

#include <algorithm>

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/json_util.h"

namespace sim::api {
namespace {

using common::Error;
using nlohmann::json;

// Patch contents that parse but cannot be applied are reported as kInvalid with status 422;
// malformed patch shapes elsewhere use kBadRequest with 400.
Error PatchError(const std::string& text) { return Error(text, common::ErrorKind::kInvalid, 422); }

// Splits an RFC 6901 pointer into unescaped tokens.
common::Result<std::vector<std::string>> PointerTokens(const std::string& ptr) {
  std::vector<std::string> out;
  // The empty pointer addresses the whole document and yields no tokens.
  if (ptr.empty()) return out;
  if (ptr[0] != '/') return PatchError(fmt::format("invalid JSON pointer {}", common::Quote(ptr)));
  for (const std::string& raw : common::Split(ptr.substr(1), "/")) {
    std::string tok;
    for (size_t i = 0; i < raw.size(); ++i) {
      // Only ~0 and ~1 are escapes; any other ~ is kept literally. Example: "a~1b~0" becomes
      // "a/b~".
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        tok.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        tok.push_back(raw[i]);
      }
    }
    out.push_back(tok);
  }
  return out;
}

// Parses a decimal array index into *out. allow_end admits "-" and the value size, both meaning
// append, as add needs; otherwise the index must be below size. Leading zeros and more than nine
// digits are rejected, which also keeps v from overflowing. Example: "3" with size 3 succeeds only
// when allow_end is set.
bool ArrayIndex(const std::string& tok, size_t size, bool allow_end, size_t* out) {
  if (allow_end && tok == "-") {
    *out = size;
    return true;
  }
  if (tok.empty() || tok.size() > 9 || (tok.size() > 1 && tok[0] == '0')) return false;
  size_t v = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<size_t>(c - '0');
  }
  if (v > size || (!allow_end && v == size)) return false;
  *out = v;
  return true;
}

// The container holding the last token, or nullptr.
json* Parent(json& doc, const std::vector<std::string>& toks) {
  // Walks every token except the last; a missing key, an out-of-range index or a scalar along the
  // way yields nullptr. Example: tokens ["a","0","b"] on {"a":[{}]} return the object at a[0].
  json* cur = &doc;
  for (size_t i = 0; i + 1 < toks.size(); ++i) {
    if (cur->is_object()) {
      auto it = cur->find(toks[i]);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else if (cur->is_array()) {
      size_t idx;
      if (!ArrayIndex(toks[i], cur->size(), false, &idx)) return nullptr;
      cur = &(*cur)[idx];
    } else {
      return nullptr;
    }
  }
  return cur;
}

// Returns a copy of the addressed value. An index equal to size, or "-", fails here because end is
// not allowed.
common::Result<json> Get(json& doc, const std::string& path) {
  auto toks = PointerTokens(path);
  if (!toks.ok()) return toks.error();
  if (toks->empty()) return doc;
  json* parent = Parent(doc, *toks);
  const std::string& last = toks->back();
  if (parent != nullptr && parent->is_object()) {
    auto it = parent->find(last);
    if (it != parent->end()) return *it;
  } else if (parent != nullptr && parent->is_array()) {
    size_t idx;
    if (ArrayIndex(last, parent->size(), false, &idx)) return (*parent)[idx];
  }
  return PatchError(fmt::format("doc is missing key: {}: missing value", path));
}

Error NotApply(const std::string& op, const std::string& path) {
  return PatchError(
      fmt::format("{} operation does not apply: doc is missing path: {}: missing value", op, path));
}

// On an object the last token sets or overwrites the member; on an array it inserts before idx,
// shifting later elements, and "-" or size appends. An empty path replaces the whole document. op
// only names the operation in error text.
common::Status Add(json& doc, const std::string& path, json value, const std::string& op) {
  auto toks = PointerTokens(path);
  if (!toks.ok()) return toks.error();
  if (toks->empty()) {
    doc = std::move(value);
    return common::Ok();
  }
  json* parent = Parent(doc, *toks);
  if (parent == nullptr) return NotApply(op, path);
  if (parent->is_object()) {
    (*parent)[toks->back()] = std::move(value);
    return common::Ok();
  }
  if (parent->is_array()) {
    size_t idx;
    if (!ArrayIndex(toks->back(), parent->size(), true, &idx)) {
      return PatchError(fmt::format(
          "{} operation does not apply: doc is missing path: {}: invalid index", op, path));
    }
    parent->insert(parent->begin() + static_cast<long>(idx), std::move(value));
    return common::Ok();
  }
  return NotApply(op, path);
}

// Fails for the root, for absent object members and for indices at or beyond size, naming op in
// the message.
common::Status Remove(json& doc, const std::string& path, const std::string& op) {
  auto toks = PointerTokens(path);
  if (!toks.ok()) return toks.error();
  if (toks->empty())
    return PatchError(fmt::format("{} operation does not apply: cannot remove the root", op));
  json* parent = Parent(doc, *toks);
  if (parent != nullptr && parent->is_object() && parent->contains(toks->back())) {
    parent->erase(toks->back());
    return common::Ok();
  }
  if (parent != nullptr && parent->is_array()) {
    size_t idx;
    if (ArrayIndex(toks->back(), parent->size(), false, &idx)) {
      parent->erase(parent->begin() + static_cast<long>(idx));
      return common::Ok();
    }
  }
  return PatchError(
      fmt::format("{} operation does not apply: doc is missing path: {}: missing value", op, path));
}

// *ok is only ever cleared, never set back, so a caller sharing one flag must stop at the first
// failure, as JsonPatch does.
std::string StrField(const json& op, const char* key, bool* ok) {
  auto it = op.find(key);
  if (it == op.end() || !it->is_string()) {
    *ok = false;
    return "";
  }
  return it->get<std::string>();
}

// --- strategic merge patch -----------------------------------------------------------------

enum class ListStrategy { kReplace, kMergePrimitive, kMergeByKey };

// How SmpList merges a list, and for kMergeByKey the member that identifies its elements.
struct ListMeta {
  ListStrategy strategy = ListStrategy::kReplace;
  std::string key;
};

// The strategy is keyed on the dotted path from the document root; lists at any other path are
// replaced wholesale. Example: "spec.containers" gets kReplace, while "status.conditions" merges
// by "type".
ListMeta MetaFor(const std::string& path) {
  if (path == "metadata.finalizers") return {ListStrategy::kMergePrimitive, ""};
  if (path == "metadata.ownerReferences") return {ListStrategy::kMergeByKey, "uid"};
  if (path == "status.conditions" || path == "status.addresses") {
    return {ListStrategy::kMergeByKey, path == "status.conditions" ? "type" : "address"};
  }
  return {};
}

// Declared ahead because SmpList and SmpObject recurse into each other.
common::Result<json> SmpObject(const json& target, const json& patch, const std::string& path);

common::Result<json> SmpList(const json& target, const json& patch, const std::string& path,
                             const json* order, const json* delete_prims) {
  ListMeta meta = MetaFor(path);
  // A missing or non-array target merges as an empty list.
  json base = target.is_array() ? target : json::array();
  json result;
  if (meta.strategy == ListStrategy::kReplace) {
    result = json::array();
    // Replace keeps the patch's elements in order, dropping any object that carries a $patch
    // directive.
    for (const json& item : patch) {
      if (item.is_object() && item.contains("$patch")) continue;
      result.push_back(item);
    }
  } else if (meta.strategy == ListStrategy::kMergePrimitive) {
    result = base;
    // Appends patch values not already present, keeping the existing order; a value repeated in
    // the patch is added once.
    for (const json& item : patch) {
      if (std::find(result.begin(), result.end(), item) == result.end()) result.push_back(item);
    }
  } else {
    result = base;
    for (const json& item : patch) {
      if (!item.is_object())
        return Error("unable to find merge key " + meta.key, common::ErrorKind::kBadRequest, 400);
      // A replace directive clears everything merged so far, so the elements after it in the patch
      // rebuild the list from empty.
      if (FieldString(item, "$patch") == "replace") {
        result = json::array();
        continue;
      }
      auto key = item.find(meta.key);
      if (key == item.end()) {
        return Error(
            fmt::format("map: {} does not contain declared merge key: {}", item.dump(), meta.key),
            common::ErrorKind::kBadRequest, 400);
      }
      // Matches the first existing element whose merge-key value equals the patch element's.
      auto it = std::find_if(result.begin(), result.end(), [&](const json& e) {
        return e.is_object() && e.contains(meta.key) && e[meta.key] == *key;
      });
      if (FieldString(item, "$patch") == "delete") {
        // Deleting an element whose key is absent is not an error.
        if (it != result.end()) result.erase(it);
        continue;
      }
      if (it == result.end()) {
        // A new element still goes through SmpObject, so its nested directives are applied and its
        // null members dropped.
        auto merged = SmpObject(json::object(), item, path);
        if (!merged.ok()) return merged;
        result.push_back(*merged);
      } else {
        auto merged = SmpObject(*it, item, path);
        if (!merged.ok()) return merged;
        *it = *merged;
      }
    }
  }
  // $deleteFromPrimitiveList removes every element equal to a listed value after merging, whatever
  // the strategy.
  if (delete_prims != nullptr && delete_prims->is_array()) {
    json kept = json::array();
    for (const json& item : result) {
      if (std::find(delete_prims->begin(), delete_prims->end(), item) == delete_prims->end()) {
        kept.push_back(item);
      }
    }
    result = kept;
  }
  // $setElementOrder puts the named elements first in the given order, matching primitives by
  // value and objects by merge key; unnamed elements follow in their current order. Example:
  // result [a,b,c] with order [c,a] gives [c,a,b].
  if (order != nullptr && order->is_array() && meta.strategy != ListStrategy::kReplace) {
    json sorted = json::array();
    json rest = result;
    for (const json& want : *order) {
      for (auto it = rest.begin(); it != rest.end(); ++it) {
        bool same = meta.strategy == ListStrategy::kMergePrimitive
                        ? *it == want
                        : (it->is_object() && want.is_object() && want.contains(meta.key) &&
                           it->value(meta.key, json()) == want[meta.key]);
        if (same) {
          sorted.push_back(*it);
          // erase invalidates it, so the loop must break before advancing.
          rest.erase(it);
          break;
        }
      }
    }
    for (const json& r : rest) sorted.push_back(r);
    result = sorted;
  }
  return result;
}

common::Result<json> SmpObject(const json& target, const json& patch, const std::string& path) {
  // A non-object patch value replaces the target outright.
  if (!patch.is_object()) return patch;
  const json& d = Field(patch, "$patch");
  // A non-string $patch becomes "?" so that it fails the directive check below.
  const std::string directive = d.is_null()     ? std::string()
                                : d.is_string() ? d.get<std::string>()
                                                : std::string("?");
  // delete yields null, which the calling SmpObject treats as removing the key and
  // StrategicMergePatch turns into an empty object.
  if (directive == "delete") return json();
  // replace starts from an empty object, so only the patch's own members survive.
  json base = target.is_object() && directive != "replace" ? target : json::object();
  if (directive != "" && directive != "replace" && directive != "merge" && directive != "delete") {
    return Error(fmt::format("Unknown patch type: {} in map: {}", directive, patch.dump()),
                 common::ErrorKind::kBadRequest, 400);
  }
  // $retainKeys drops every existing member it does not list, before the patch's members are
  // merged in.
  if (auto rk = patch.find("$retainKeys"); rk != patch.end() && rk->is_array()) {
    json kept = json::object();
    for (auto& [k, v] : base.items()) {
      if (std::find(rk->begin(), rk->end(), json(k)) != rk->end()) kept[k] = v;
    }
    base = kept;
  }
  for (auto& [k, v] : patch.items()) {
    // Directive keys are never copied into the result.
    if (k == "$patch" || k == "$retainKeys" || common::StartsWith(k, "$setElementOrder/") ||
        common::StartsWith(k, "$deleteFromPrimitiveList/")) {
      continue;
    }
    // child extends the dotted path that MetaFor matches on; array indices never appear in it.
    std::string child = path.empty() ? k : path + "." + k;
    if (v.is_null()) {
      // A null value deletes the member, as in a JSON merge patch.
      base.erase(k);
    } else if (v.is_object()) {
      auto merged = SmpObject(base.contains(k) ? base[k] : json(), v, child);
      if (!merged.ok()) return merged;
      if (merged->is_null()) {
        base.erase(k);
      } else {
        base[k] = *merged;
      }
    } else if (v.is_array()) {
      const json* order = nullptr;
      const json* dels = nullptr;
      // Directives for this list sit beside it in the same patch object, named by a prefix plus
      // the field name.
      if (auto o = patch.find("$setElementOrder/" + k); o != patch.end()) order = &*o;
      if (auto d = patch.find("$deleteFromPrimitiveList/" + k); d != patch.end()) dels = &*d;
      auto merged = SmpList(base.contains(k) ? base[k] : json(), v, child, order, dels);
      if (!merged.ok()) return merged;
      base[k] = *merged;
    } else {
      base[k] = v;
    }
  }
  // Directives that name a list the patch does not otherwise touch.
  for (auto& [k, v] : patch.items()) {
    for (const char* prefix : {"$setElementOrder/", "$deleteFromPrimitiveList/"}) {
      if (!common::StartsWith(k, prefix)) continue;
      std::string field = k.substr(std::string(prefix).size());
      // Lists the patch already sets were handled above, and a directive naming a field the target
      // lacks is ignored.
      if (patch.contains(field) || !base.contains(field)) continue;
      std::string child = path.empty() ? field : path + "." + field;
      bool is_order = std::string(prefix) == "$setElementOrder/";
      // Runs SmpList with an empty patch list, passing v as the order or the delete list according
      // to the prefix.
      auto merged = SmpList(base[field], json::array(), child, is_order ? &v : nullptr,
                            is_order ? nullptr : &v);
      if (!merged.ok()) return merged;
      base[field] = *merged;
    }
  }
  return base;
}

// Mirrors the key tree of v under "f:"-prefixed names, with empty objects as leaves; arrays,
// scalars and empty objects become leaves. Example: {"spec":{"replicas":3}} yields
// {"f:spec":{"f:replicas":{}}}.
void CollectFields(const json& v, json& out) {
  for (auto& [k, child] : v.items()) {
    json& slot = out["f:" + k];
    if (!slot.is_object()) slot = json::object();
    if (child.is_object() && !child.empty()) CollectFields(child, slot);
  }
}

// Removes from `obj` the fields of `prev` that `now` does not name.
void RemoveDropped(json& obj, const json& prev, const json& now) {
  // Walks prev's field tree: a key absent from now is erased from obj, and a key present in both
  // with children recurses. Keys obj no longer has are skipped. Example: prev {"f:a":{},"f:b":{}}
  // and now {"f:a":{}} erase obj.b.
  if (!obj.is_object() || !prev.is_object()) return;
  for (auto& [fk, sub] : prev.items()) {
    if (!common::StartsWith(fk, "f:")) continue;
    std::string key = fk.substr(2);
    if (!obj.contains(key)) continue;
    auto n = now.is_object() ? now.find(fk) : now.end();
    if (!now.is_object() || n == now.end()) {
      obj.erase(key);
    } else if (sub.is_object() && !sub.empty()) {
      RemoveDropped(obj[key], sub, *n);
    }
  }
}

// Deep-merges objects with applied winning. Arrays and scalars from applied replace live's whole
// value, and live members that applied omits are kept.
json Merge(const json& live, const json& applied) {
  if (!live.is_object() || !applied.is_object()) return applied;
  json out = live;
  for (auto& [k, v] : applied.items()) {
    out[k] = out.contains(k) ? Merge(out[k], v) : v;
  }
  return out;
}

}  // namespace

// A null value deletes a member, objects merge recursively, and anything else replaces. When the
// patch is an object, a non-object target is treated as {}.
json MergePatch(const json& target, const json& patch) {
  if (!patch.is_object()) return patch;
  json result = target.is_object() ? target : json::object();
  for (auto& [k, v] : patch.items()) {
    if (v.is_null()) {
      result.erase(k);
    } else {
      result[k] = MergePatch(result.contains(k) ? result[k] : json(), v);
    }
  }
  return result;
}

// Operations apply to a copy and the first failure returns its error, so the target is never
// partly patched.
common::Result<json> JsonPatch(const json& target, const json& ops) {
  if (!ops.is_array()) {
    return Error("json: cannot unmarshal object into Go value of type jsonpatch.Patch",
                 common::ErrorKind::kBadRequest, 400);
  }
  json doc = target;
  for (const json& op : ops) {
    if (!op.is_object()) {
      return Error("json: cannot unmarshal into Go value of type jsonpatch.Operation",
                   common::ErrorKind::kBadRequest, 400);
    }
    bool ok = true;
    std::string kind = StrField(op, "op", &ok);
    if (!ok) return PatchError("Unexpected kind: unknown");
    std::string path = StrField(op, "path", &ok);
    if (!ok) return PatchError(fmt::format("{} operation missing path", kind));
    common::Status st;
    if (kind == "add" || kind == "replace" || kind == "test") {
      if (!op.contains("value")) return PatchError(fmt::format("{} operation missing value", kind));
    }
    if (kind == "add") {
      st = Add(doc, path, op["value"], "add");
    } else if (kind == "remove") {
      st = Remove(doc, path, "remove");
    } else if (kind == "replace") {
      // replace requires the path to exist, then removes and re-adds; for an array index this puts
      // the value back at the same position.
      auto cur = Get(doc, path);
      if (!cur.ok()) {
        st = PatchError(fmt::format(
            "replace operation does not apply: doc is missing key: {}: missing value", path));
      } else {
        st = Remove(doc, path, "replace");
        if (st.ok()) st = Add(doc, path, op["value"], "replace");
      }
    } else if (kind == "move" || kind == "copy") {
      std::string from = StrField(op, "from", &ok);
      if (!ok) return PatchError(fmt::format("{} operation missing from", kind));
      auto value = Get(doc, from);
      if (!value.ok()) {
        st = PatchError(
            fmt::format("{} operation does not apply: doc is missing from path: {}: missing value",
                        kind, from));
      } else {
        if (kind == "move") {
          // A value cannot be moved into its own subtree; the trailing slash keeps "/ab" from
          // counting as a child of "/a".
          if (common::StartsWith(path, from + "/")) {
            return PatchError(fmt::format(
                "move operation does not apply: cannot move {} into its own child {}", from, path));
          }
          // from is removed before the add, so path is resolved against the document without it;
          // for arrays this shifts later indices.
          st = Remove(doc, from, "move");
        }
        if (st.ok()) st = Add(doc, path, *value, kind);
      }
    } else if (kind == "test") {
      auto cur = Get(doc, path);
      // Comparison uses JSON value equality, so the order of object keys does not matter.
      if (!cur.ok() || *cur != op["value"]) {
        st = PatchError(fmt::format("testing value {} failed: test failed", path));
      }
    } else {
      return PatchError(fmt::format("Unexpected kind: {}", kind));
    }
    if (!st.ok()) return st.error();
  }
  return doc;
}

// Only an object patch is accepted; a top-level $patch delete yields an empty object rather than
// null.
common::Result<json> StrategicMergePatch(const json& target, const json& patch) {
  if (!patch.is_object()) {
    return Error("invalid JSON document", common::ErrorKind::kBadRequest, 400);
  }
  auto out = SmpObject(target, patch, "");
  if (!out.ok()) return out;
  if (out->is_null()) return json::object();
  return out;
}

// apiVersion, kind, and metadata name, namespace, resourceVersion and managedFields are left out,
// and metadata is dropped when nothing else remains in it, so none of these ever appear in the
// field set.
json FieldSet(const json& applied) {
  json out = json::object();
  if (!applied.is_object()) return out;
  json copy = applied;
  copy.erase("apiVersion");
  copy.erase("kind");
  if (copy.contains("metadata") && copy["metadata"].is_object()) {
    copy["metadata"].erase("name");
    copy["metadata"].erase("namespace");
    copy["metadata"].erase("resourceVersion");
    copy["metadata"].erase("managedFields");
    if (copy["metadata"].empty()) copy.erase("metadata");
  }
  CollectFields(copy, out);
  return out;
}

// Merges the applied document over live, then removes the fields that previous, a FieldSet-shaped
// tree, named but the new applied document no longer does. Example: previous names
// f:spec.f:replicas and applied keeps spec but omits replicas, so live's spec.replicas is erased.
json ApplyMerge(const json& live, const json& applied, const json& previous) {
  json merged = Merge(live, applied);
  RemoveDropped(merged, previous, FieldSet(applied));
  return merged;
}

}  // namespace sim::api
