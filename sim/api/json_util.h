// Reading fields of JSON documents that come from clients without ever throwing: a field of the
// wrong type reads as absent.
#pragma once

#include <cstdint>
#include <string>

#include "nlohmann/json.hpp"

namespace sim::api {

// The member `key` of an object, or a null value when `v` is not an object or has no such key.
const nlohmann::json& Field(const nlohmann::json& v, const std::string& key);
// The member as a string / boolean / integer, or the fallback when absent or of another type.
std::string FieldString(const nlohmann::json& v, const std::string& key);
bool FieldBool(const nlohmann::json& v, const std::string& key, bool fallback = false);
int64_t FieldInt(const nlohmann::json& v, const std::string& key, int64_t fallback = 0);

}  // namespace sim::api
