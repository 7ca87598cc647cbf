/*
 * Value holds either JSON or an Error. Flatten walks the list in key/value pairs, takes "msg" and
 * "error" out, gathers the other keys, and builds the body line; Encoded gives the JSON text shown
 * for those other keys.
 */
#include "runtime/log_value.h"

#include <cmath>

#include "common/valuetext.h"

namespace runtime::log {
namespace {

// Recurses through arrays and objects, so a NaN nested inside an array also counts as not finite.
bool AllFinite(const nlohmann::json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& item : v) {
      if (!AllFinite(item)) return false;
    }
  }
  return true;
}

}  // namespace

bool Value::is_string() const { return string() != nullptr; }

const std::string* Value::string() const {
  const nlohmann::json* j = std::get_if<nlohmann::json>(&data_);
  if (j == nullptr || !j->is_string()) return nullptr;
  // The pointer refers to the string inside data_ and is valid only while this Value lives and is
  // not changed.
  return &j->get_ref<const std::string&>();
}

std::string Value::Text() const {
  if (const common::Error* e = error()) return e->message();
  return common::ValueText(std::get<nlohmann::json>(data_));
}

std::string Value::Encoded() const {
  if (const common::Error* e = error()) {
    // The replace handler substitutes invalid UTF-8 instead of throwing while dumping.
    return nlohmann::json(e->message())
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  const nlohmann::json& j = std::get<nlohmann::json>(data_);
  // A value holding NaN is written as "Failed to marshal " followed by its Text form, not as JSON.
  if (!AllFinite(j)) return "Failed to marshal " + Text();
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

common::Result<std::string> Flatten(std::string_view prefix, const KeyValues& list) {
  // An odd-length list fails before any key is read.
  if (list.size() % 2 != 0) {
    return common::Error("log entry cannot have odd number off keyAndValues");
  }
  std::string message;
  std::optional<common::Error> error;
  std::vector<std::pair<std::string, const Value*>> others;
  for (size_t i = 0; i < list.size(); i += 2) {
    const Value& key = list[i];
    const Value& value = list[i + 1];
    if (!key.is_string()) return common::Error("WARNING: key is not a string: " + key.Text());
    const std::string& name = *key.string();
    if (name == "msg") {
      if (!value.is_string()) {
        return common::Error("WARNING: the msg value is not of type string: " + value.Text());
      }
      message = *value.string();
    } else if (name == "error") {
      if (!value.is_error()) {
        return common::Error("WARNING: the error value is not of type error: " + value.Text());
      }
      error = *value.error();
    } else {
      // A duplicate key keeps its first position and takes its latest value: ["a", 1, "b", 2, "a",
      // 3] flattens to " a=3 b=2".
      bool seen = false;
      for (auto& [k, v] : others) {
        if (k == name) {
          v = &value;
          seen = true;
        }
      }
      if (!seen) others.emplace_back(name, &value);
    }
  }
  std::string body;
  if (!prefix.empty()) {
    body += "[";
    body += prefix;
    body += "] ";
  }
  body += message;
  if (error.has_value()) {
    // With an empty message and the error "boom", the body is just "boom".
    if (!message.empty()) body += ": ";
    body += error->message();
  }
  for (const auto& [k, v] : others) body += " " + k + "=" + v->Encoded();
  // An entry with no prefix, message, error or keys still becomes "\n".
  if (body.empty() || body.back() != '\n') body += '\n';
  return body;
}

}  // namespace runtime::log
