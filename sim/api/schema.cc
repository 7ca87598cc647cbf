/*
 * Walks a JSON value alongside an OpenAPI v3 schema and appends every finding, tagged with its
 * dotted path, to a SchemaOutcome: type mismatches, enum misses, numeric bounds, string lengths,
 * patterns and date-times, object and list sizes, required fields and duplicate list entries. The
 * walk also changes the value it checks. Absent properties receive their schema default before
 * being checked. Null properties not marked nullable are removed, and keys the schema does not
 * allow are removed and listed in unknown_fields. CheckAgainstSchema enters through Walker::Root,
 * which leaves apiVersion, kind and metadata untouched, and CheckValueAgainstSchema enters through
 * Walker::Value with the caller's path.
 */
#include "sim/api/schema.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/clock.h"
#include "common/text.h"
#include "fmt/format.h"
#include "re2/re2.h"
#include "sim/api/json_util.h"

namespace sim::api {
namespace {

using nlohmann::json;

// Spells a value's JSON type as the messages print it: signed and unsigned integers both read
// "integer", floats read "number", and every other type falls to "null".
std::string TypeName(const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer";
    case json::value_t::number_float:
      return "number";
    default:
      return "null";
  }
}

// An empty or unrecognised type name accepts any value. "integer" also accepts a float with no
// fractional part: 3.0 truncates to 3 and compares equal, so it passes, while 3.5 truncates to 3
// and fails.
bool TypeMatches(const std::string& want, const json& v) {
  if (want.empty()) return true;
  if (want == "object") return v.is_object();
  if (want == "array") return v.is_array();
  if (want == "string") return v.is_string();
  if (want == "boolean") return v.is_boolean();
  if (want == "number") return v.is_number();
  if (want == "integer") {
    if (v.is_number_integer()) return true;
    if (v.is_number_float()) {
      double d = v.get<double>();
      return d == static_cast<double>(static_cast<long long>(d));
    }
    return false;
  }
  return true;
}

// At the root the key stands alone, so "spec" and then "spec.replicas"; array indexes are appended
// by Array as "[i]".
std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

// How a value reads in "Invalid value: ..." details: strings quoted, numbers as they are.
std::string ValueText(const json& v) {
  if (v.is_string()) return common::Quote(v.get<std::string>());
  return v.dump();
}

// Go's %#v of a decoded JSON value, as the server prints duplicate list entries.
std::string GoValue(const json& v) {
  if (v.is_string()) return common::Quote(v.get<std::string>());
  if (v.is_object()) {
    std::vector<std::string> parts;
    // Object members come out in the order json iterates them, with each key passed through
    // common::Quote and each value rendered recursively.
    for (const auto& [k, item] : v.items()) parts.push_back(common::Quote(k) + ":" + GoValue(item));
    return "map[string]interface {}{" + common::Join(parts, ", ") + "}";
  }
  if (v.is_array()) {
    std::vector<std::string> parts;
    for (const json& item : v) parts.push_back(GoValue(item));
    return "[]interface {}{" + common::Join(parts, ", ") + "}";
  }
  return v.dump();
}

// Compiled patterns, shared by every schema (CRD schemas are few and long-lived).
const RE2* Pattern(const std::string& pattern) {
  // Walkers can run on several threads, so the shared map is guarded by this mutex for both lookup
  // and insertion.
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<RE2>> compiled;
  std::lock_guard<std::mutex> lock(mu);
  auto it = compiled.find(pattern);
  if (it == compiled.end()) {
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_unique<RE2>(pattern, opts);
    // A pattern that does not compile is cached as nullptr, so it is not compiled again on each
    // call, and String then skips the pattern rule for it.
    it = compiled.emplace(pattern, re->ok() ? std::move(re) : nullptr).first;
  }
  return it->second.get();
}

// Characters of a UTF-8 string (what minLength and maxLength count).
size_t RuneCount(const std::string& s) {
  size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes long,
  // counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Holds only the outcome pointer. Value dispatches to Object or Array, and those call Value again
// on each child with a longer path, so the problems come out in the order the walk reaches them.
class Walker {
 public:
  explicit Walker(SchemaOutcome* out) : out_(out) {}

  void Value(const json& schema, json& value, const std::string& path) {
    // A schema that is not an object imposes nothing, so the value passes unchecked.
    if (!schema.is_object()) return;
    // int-or-string accepts strings and integer JSON numbers only, so 1.5 or true is reported.
    // Either way, no enum or bound rules apply below it.
    if (FieldBool(schema, "x-kubernetes-int-or-string")) {
      if (!value.is_string() && !value.is_number_integer()) {
        Problem(path,
                fmt::format("Invalid value: {}: {} in body must be of type integer,string: {}",
                            common::Quote(TypeName(value)), path, common::Quote(TypeName(value))));
      }
      return;
    }
    std::string type = FieldString(schema, "type");
    // A mismatch stops the walk here, so the type-specific checks never see a value of the wrong
    // kind; String's get_ref would throw on a non-string.
    if (!TypeMatches(type, value)) {
      Problem(path, fmt::format("Invalid value: {}: {} in body must be of type {}: {}",
                                common::Quote(TypeName(value)), path, type,
                                common::Quote(TypeName(value))));
      return;
    }
    // Enum applies whatever the type. Exactly one of the following branches then runs, matching
    // the value's JSON type.
    Enum(schema, value, path);
    if (value.is_number()) Number(schema, value, path);
    if (value.is_string()) String(schema, value, path);
    if (value.is_object()) Object(schema, value, path);
    if (value.is_array()) Array(schema, value, path);
  }

  // The root: apiVersion, kind and metadata are left to the metadata rules.
  void Root(const json& schema, json& object) {
    const json& props = Field(schema, "properties");
    bool preserve = FieldBool(schema, "x-kubernetes-preserve-unknown-fields");
    std::vector<std::string> drop;
    // Defaults go in before the loop, so a defaulted property is checked exactly like one the
    // client sent.
    ApplyDefaults(props, object, {"apiVersion", "kind", "metadata"});
    for (auto& [k, v] : object.items()) {
      if (k == "apiVersion" || k == "kind" || k == "metadata") continue;
      if (props.is_object() && props.contains(k)) {
        // A null sent for a property that is not nullable is pruned rather than reported. Because
        // the key is present, ApplyDefaults skipped it, so it gets no default either.
        if (v.is_null() && !FieldBool(props[k], "nullable")) {
          drop.push_back(k);
          continue;
        }
        Value(props[k], v, k);
      } else if (!preserve) {
        out_->unknown_fields.push_back(k);
        drop.push_back(k);
      }
    }
    // Erasing only after the loop keeps the items() iteration valid. A required property just
    // dropped as null is then reported missing by Required.
    for (const std::string& k : drop) object.erase(k);
    Required(schema, object, "");
  }

 private:
  void Problem(const std::string& path, std::string detail) {
    out_->problems.push_back({path, std::move(detail)});
  }

  void Enum(const json& schema, const json& value, const std::string& path) {
    auto e = schema.find("enum");
    if (e == schema.end() || !e->is_array()) return;
    std::vector<std::string> allowed;
    bool found = false;
    for (const json& a : *e) {
      // Comparison uses json equality. Allowed values are listed in their dump form, in schema
      // order, for the message.
      found = found || a == value;
      allowed.push_back(a.dump());
    }
    if (!found) {
      Problem(path, fmt::format("Unsupported value: {}: supported values: {}", value.dump(),
                                common::Join(allowed, ", ")));
    }
  }

  void Number(const json& schema, const json& value, const std::string& path) {
    // All bounds compare as doubles.
    double v = value.get<double>();
    // The int32 range check applies only to integer-typed values: 2147483648 fails it, while
    // 2147483648.0 is never checked against it.
    if (FieldString(schema, "format") == "int32" && value.is_number_integer() &&
        (v > 2147483647.0 || v < -2147483648.0)) {
      Problem(path, fmt::format("Invalid value: {}: {} in body must be of type int32: {}",
                                value.dump(), path, common::Quote(value.dump())));
    }
    if (const json& min = Field(schema, "minimum"); min.is_number()) {
      // Boolean exclusive flags: with minimum 0, a value of 0 fails only when exclusiveMinimum is
      // true, while -1 fails either way.
      bool exclusive = FieldBool(schema, "exclusiveMinimum");
      if (exclusive ? v <= min.get<double>() : v < min.get<double>()) {
        Problem(path, fmt::format("Invalid value: {}: {} in body should be greater than {}{}",
                                  value.dump(), path, exclusive ? "" : "or equal to ", min.dump()));
      }
    }
    if (const json& max = Field(schema, "maximum"); max.is_number()) {
      bool exclusive = FieldBool(schema, "exclusiveMaximum");
      if (exclusive ? v >= max.get<double>() : v > max.get<double>()) {
        Problem(path, fmt::format("Invalid value: {}: {} in body should be less than {}{}",
                                  value.dump(), path, exclusive ? "" : "or equal to ", max.dump()));
      }
    }
  }

  void String(const json& schema, const json& value, const std::string& path) {
    const std::string& s = value.get_ref<const std::string&>();
    // Lengths count characters, not bytes, and bounds apply only when written as integer JSON
    // numbers.
    if (const json& max = Field(schema, "maxLength"); max.is_number_integer()) {
      if (RuneCount(s) > max.get<size_t>()) {
        Problem(path, fmt::format("Too long: may not be longer than {}", max.dump()));
      }
    }
    if (const json& min = Field(schema, "minLength"); min.is_number_integer()) {
      if (RuneCount(s) < min.get<size_t>()) {
        Problem(path, fmt::format("Invalid value: {}: {} in body should be at least {} chars long",
                                  ValueText(value), path, min.dump()));
      }
    }
    if (std::string pattern = FieldString(schema, "pattern"); !pattern.empty()) {
      const RE2* re = Pattern(pattern);
      // PartialMatch is unanchored, so the pattern "a" accepts "cat". A schema must use ^ and $ to
      // constrain the whole string.
      if (re != nullptr && !RE2::PartialMatch(s, *re)) {
        Problem(path, fmt::format("Invalid value: {}: {} in body should match '{}'",
                                  ValueText(value), path, pattern));
      }
    }
    // date-time strings must parse with common::ParseRFC3339.
    if (FieldString(schema, "format") == "date-time" && !common::ParseRFC3339(s).ok()) {
      Problem(path, fmt::format("Invalid value: {}: {} in body must be of type date-time: {}",
                                ValueText(value), path, ValueText(value)));
    }
  }

  // Defaults of absent properties, as the server fills them while decoding.
  void ApplyDefaults(const json& props, json& value, const std::set<std::string>& skip = {}) {
    if (!props.is_object()) return;
    for (const auto& [k, prop] : props.items()) {
      // Only absent keys get a default; a key present with null keeps its null. The default is
      // copied in before the walk, so it is itself checked against the property schema.
      if (skip.count(k) > 0 || value.contains(k)) continue;
      if (auto d = prop.find("default"); d != prop.end()) value[k] = *d;
    }
  }

  void Object(const json& schema, json& value, const std::string& path) {
    const json& props = Field(schema, "properties");
    const json& additional = Field(schema, "additionalProperties");
    bool preserve = FieldBool(schema, "x-kubernetes-preserve-unknown-fields");
    // Defaults are filled first, so they take part in the property checks, in Required and in the
    // property count below.
    ApplyDefaults(props, value);
    std::vector<std::string> drop;
    for (auto& [k, v] : value.items()) {
      std::string child = Join(path, k);
      // Each key takes one of three routes. A listed property gets its own schema. Otherwise a
      // schema-valued additionalProperties applies. Otherwise the key is pruned and reported,
      // unless preserve-unknown-fields is set or additionalProperties is true.
      if (props.is_object() && props.contains(k)) {
        if (v.is_null() && !FieldBool(props[k], "nullable")) {
          drop.push_back(k);
          continue;
        }
        Value(props[k], v, child);
      } else if (additional.is_object()) {
        Value(additional, v, child);
      } else if (!preserve && !(additional.is_boolean() && additional.get<bool>())) {
        out_->unknown_fields.push_back(child);
        drop.push_back(k);
      }
    }
    for (const std::string& k : drop) value.erase(k);
    // Required and Size run after pruning, so they see only the keys that stay.
    Required(schema, value, path);
    Size(schema, "maxProperties", "minProperties", "properties", value.size(), path);
  }

  // The bounds of an object's or a list's size.
  void Size(const json& schema, const char* max_key, const char* min_key, const char* unit,
            size_t size, const std::string& path) {
    if (const json& max = Field(schema, max_key); max.is_number_integer()) {
      if (size > max.get<size_t>()) {
        // The "Too many" wording says "items" whether it counts list entries or object properties;
        // unit is used only by the minimum message.
        Problem(path, fmt::format("Too many: {}: must have at most {} items", size, max.dump()));
      }
    }
    if (const json& min = Field(schema, min_key); min.is_number_integer()) {
      if (size < min.get<size_t>()) {
        Problem(path, fmt::format("Invalid value: {}: {} in body should have at least {} {}", size,
                                  path, min.dump(), unit));
      }
    }
  }

  void Required(const json& schema, const json& value, const std::string& path) {
    auto req = schema.find("required");
    if (req == schema.end() || !req->is_array()) return;
    // Non-string entries in required are ignored. Missing "replicas" under path "spec" is reported
    // at "spec.replicas", and at the root just "replicas".
    for (const json& r : *req) {
      if (r.is_string() && !value.contains(r.get<std::string>())) {
        Problem(Join(path, r.get<std::string>()), "Required value");
      }
    }
  }

  void Array(const json& schema, json& value, const std::string& path) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i) {
        // Element paths read "spec.ports[2]". Defaults filled into elements here are visible to
        // the uniqueness check that follows.
        Value(*items, value[i], fmt::format("{}[{}]", path, i));
      }
    }
    Size(schema, "maxItems", "minItems", "items", value.size(), path);
    Unique(schema, value, path);
  }

  // x-kubernetes-list-type: a set holds each value once, a map each combination of its keys.
  void Unique(const json& schema, const json& value, const std::string& path) {
    std::string list_type = FieldString(schema, "x-kubernetes-list-type");
    if (list_type != "set" && list_type != "map") return;
    const json& keys = Field(schema, "x-kubernetes-list-map-keys");
    std::set<std::string> seen;
    for (size_t i = 0; i < value.size(); ++i) {
      // For a set, or a map list whose element is not an object or whose keys are not an array, an
      // entry's identity is the whole element.
      json id = value[i];
      // For a map list, the identity keeps only the key fields present. With keys ["name"],
      // {"name":"a","port":1} and {"name":"a","port":2} both reduce to {"name":"a"}, and the
      // second is reported at path[1]. Two elements lacking every key both reduce to {} and also
      // collide.
      if (list_type == "map" && keys.is_array() && value[i].is_object()) {
        id = json::object();
        for (const json& k : keys) {
          if (k.is_string() && value[i].contains(k.get<std::string>()))
            id[k.get<std::string>()] = value[i][k.get<std::string>()];
        }
      }
      // Identities compare by their dump text, which is identical for equal json values.
      if (!seen.insert(id.dump()).second) {
        Problem(fmt::format("{}[{}]", path, i), "Duplicate value: " + GoValue(id));
      }
    }
  }

  SchemaOutcome* out_;
};

}  // namespace

void CheckAgainstSchema(const json& schema, json& object, SchemaOutcome* out) {
  // When either side is not an object, nothing is checked and the outcome is left untouched.
  if (!schema.is_object() || !object.is_object()) return;
  Walker(out).Root(schema, object);
}

void CheckValueAgainstSchema(const json& schema, json& value, const std::string& path,
                             SchemaOutcome* out) {
  // A schema that is not an object makes Value return at once, leaving the value unchecked.
  Walker(out).Value(schema, value, path);
}

}  // namespace sim::api
