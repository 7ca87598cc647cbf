// The one YAML layer: YAML text to JSON values and back. Objects travel as JSON inside the
// program; files and -o yaml output are YAML. Scalars follow the YAML 1.2 core schema (true,
// false, null, ~, integers, floats); quoted scalars are always strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace common {

// One document. An empty document (or a stream of comments) gives null.
Result<nlohmann::json> YamlToJson(std::string_view text);
Result<nlohmann::ordered_json> YamlToOrderedJson(std::string_view text);
// Every non-empty document of a multi-document stream, in order.
Result<std::vector<nlohmann::json>> YamlDocumentsToJson(std::string_view text);

// Block-style YAML ending with a newline: maps as "key: value", sequences under a key written
// without extra indentation ("- item"), strings quoted only when plain text would read back as
// something else, multi-line strings as literal blocks. Key order is the value's own order.
std::string JsonToYaml(const nlohmann::json& value);
std::string JsonToYaml(const nlohmann::ordered_json& value);

// Messages about a decoded document: the kind of a value ("a mapping", "a list", "a string",
// "a boolean", "a number" or "null"), and "<where>: expected <want>, found <kind>".
const char* YamlKindName(const nlohmann::json& value);
Error YamlMismatch(const std::string& where, const char* want, const nlohmann::json& got);

}  // namespace common
