#include "sim/api/schema.h"

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/json_util.h"

namespace sim::api {
namespace {

using nlohmann::json;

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

std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

void Walk(const json& schema, json& value, const std::string& path, SchemaOutcome* out) {
  if (!schema.is_object()) return;
  bool preserve = FieldBool(schema, "x-kubernetes-preserve-unknown-fields");
  bool int_or_string = FieldBool(schema, "x-kubernetes-int-or-string");
  std::string type = schema.contains("type") && schema["type"].is_string()
                         ? schema["type"].get<std::string>()
                         : "";
  if (int_or_string) {
    if (!value.is_string() && !value.is_number_integer()) {
      out->problems.push_back(
          {path,
           fmt::format("Invalid value: {}: {} in body must be of type integer,string: {}",
                       common::Quote(TypeName(value)), path, common::Quote(TypeName(value)))});
    }
    return;
  }
  if (!TypeMatches(type, value)) {
    out->problems.push_back(
        {path,
         fmt::format("Invalid value: {}: {} in body must be of type {}: {}",
                     common::Quote(TypeName(value)), path, type, common::Quote(TypeName(value)))});
    return;
  }
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    bool found = false;
    std::vector<std::string> allowed;
    for (const json& a : *e) {
      found = found || a == value;
      allowed.push_back(a.dump());
    }
    if (!found) {
      out->problems.push_back({path, fmt::format("Unsupported value: {}: supported values: {}",
                                                 value.dump(), common::Join(allowed, ", "))});
    }
  }
  if (value.is_object()) {
    const json& props = Field(schema, "properties");
    const json& additional = Field(schema, "additionalProperties");
    std::vector<std::string> drop;
    for (auto& [k, v] : value.items()) {
      std::string child = Join(path, k);
      if (props.is_object() && props.contains(k)) {
        if (v.is_null() && !FieldBool(props[k], "nullable")) {
          drop.push_back(k);
          continue;
        }
        Walk(props[k], v, child, out);
      } else if (additional.is_object()) {
        Walk(additional, v, child, out);
      } else if (!preserve && !(additional.is_boolean() && additional.get<bool>())) {
        out->unknown_fields.push_back(child);
        drop.push_back(k);
      }
    }
    for (const std::string& k : drop) value.erase(k);
    if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
      for (const json& r : *req) {
        if (r.is_string() && !value.contains(r.get<std::string>())) {
          out->problems.push_back({Join(path, r.get<std::string>()), "Required value"});
        }
      }
    }
  } else if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i) {
        Walk(*items, value[i], fmt::format("{}[{}]", path, i), out);
      }
    }
  }
}

}  // namespace

void CheckAgainstSchema(const json& schema, json& object, SchemaOutcome* out) {
  if (!schema.is_object() || !object.is_object()) return;
  const json& props = Field(schema, "properties");
  bool preserve = FieldBool(schema, "x-kubernetes-preserve-unknown-fields");
  std::vector<std::string> drop;
  for (auto& [k, v] : object.items()) {
    if (k == "apiVersion" || k == "kind" || k == "metadata") continue;
    if (props.is_object() && props.contains(k)) {
      if (v.is_null()) {
        drop.push_back(k);
        continue;
      }
      Walk(props[k], v, k, out);
    } else if (!preserve) {
      out->unknown_fields.push_back(k);
      drop.push_back(k);
    }
  }
  for (const std::string& k : drop) object.erase(k);
  if (auto req = schema.find("required"); req != schema.end() && req->is_array()) {
    for (const json& r : *req) {
      if (r.is_string() && !object.contains(r.get<std::string>())) {
        out->problems.push_back({r.get<std::string>(), "Required value"});
      }
    }
  }
}

}  // namespace sim::api
