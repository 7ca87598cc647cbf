/*
 * Reads object members without throwing: each accessor checks the stored type first and returns an
 * empty string or the caller's fallback when the member is missing or has another type.
 */
#include "sim/api/json_util.h"

namespace sim::api {

const nlohmann::json& Field(const nlohmann::json& v, const std::string& key) {
  // One shared null is returned by reference, so a miss needs no allocation and the reference
  // stays valid for the caller.
  static const nlohmann::json kNull;
  if (!v.is_object()) return kNull;
  auto it = v.find(key);
  return it == v.end() ? kNull : *it;
}

std::string FieldString(const nlohmann::json& v, const std::string& key) {
  const nlohmann::json& f = Field(v, key);
  return f.is_string() ? f.get<std::string>() : "";
}

bool FieldBool(const nlohmann::json& v, const std::string& key, bool fallback) {
  const nlohmann::json& f = Field(v, key);
  return f.is_boolean() ? f.get<bool>() : fallback;
}

int64_t FieldInt(const nlohmann::json& v, const std::string& key, int64_t fallback) {
  const nlohmann::json& f = Field(v, key);
  return f.is_number_integer() ? f.get<int64_t>() : fallback;
}

}  // namespace sim::api
