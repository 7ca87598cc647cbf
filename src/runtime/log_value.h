// Key/value lists of log entries and the body they flatten into.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace runtime::log {

// One element of a key/value list: any value JSON can hold, or an error.
class Value {
 public:
  Value(const common::Error& error) : data_(error) {}  // NOLINT(google-explicit-constructor)
  Value(const char* text)                              // NOLINT(google-explicit-constructor)
      : data_(text != nullptr ? nlohmann::json(text) : nlohmann::json(nullptr)) {}
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, Value> &&
           !std::is_same_v<std::remove_cvref_t<T>, common::Error> &&
           !std::is_convertible_v<T, const char*> && std::is_constructible_v<nlohmann::json, T>)
      Value(T&& value)  // NOLINT(google-explicit-constructor)
      : data_(nlohmann::json(std::forward<T>(value))) {}

  bool is_string() const;
  bool is_error() const { return std::holds_alternative<common::Error>(data_); }
  const std::string* string() const;
  const common::Error* error() const { return std::get_if<common::Error>(&data_); }
  // Default text form (an error's message).
  std::string Text() const;
  // JSON text (an error as its message string); "Failed to marshal <value>" for values JSON
  // cannot carry (NaN, infinities).
  std::string Encoded() const;

 private:
  std::variant<nlohmann::json, common::Error> data_;
};

using KeyValues = std::vector<Value>;

// Builds an entry's body from the name prefix and the key/value list (which carries "msg" and,
// when present, "error"): "[prefix] " when a prefix is set, the message, ": " and the error's
// text when there is an error (without ": " when the message is empty), then " key=<json>" for
// every other key in first-seen order with its last value, and a final newline unless the body
// ends with one. A malformed list is an error whose text is the warning to log instead.
common::Result<std::string> Flatten(std::string_view prefix, const KeyValues& list);

}  // namespace runtime::log
