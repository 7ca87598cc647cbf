/*
 * Renders doubles and JSON values in the text Go's %v verb produces. FormatFloat takes the
 * shortest round-trip digits from std::to_chars in scientific form, splits them into a digit
 * string and a decimal exponent, and lays them out in exponent or positional form. Text recurses
 * over a JSON value and uses FormatFloat for every double.
 */
#include "common/valuetext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

namespace common {

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero keeps its sign: -0.0 prints as "-0".
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // The shortest round-trip digits, e.g. "-1.2345e+06".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e + 1);
  bool exp_negative = exp_text.front() == '-';
  // to_chars writes a sign after the 'e', so parsing starts one character in and the sign is
  // applied separately.
  std::from_chars(exp_text.data() + 1, exp_text.data() + exp_text.size(), exp);
  if (exp_negative) exp = -exp;

  std::string out = negative ? "-" : "";
  // Example: 1234500 gives digits 12345 and exponent 6, printed as 1.2345e+06; the exponent is
  // padded to at least two digits.
  if (exp < -4 || exp >= 6) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int abs_exp = exp < 0 ? -exp : exp;
    out += exp < 0 ? "e-" : "e+";
    if (abs_exp < 10) out += "0";
    out += std::to_string(abs_exp);
    return out;
  }
  if (exp < 0) {
    // 0.00012 has digits 12 and exponent -4, so three zeros follow the point before the digits.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // 100 has digits 1 and exponent 2, so it is padded with zeros to three integer places; 2.5 has
  // digits 25 and one integer digit, so it is split into 2.5.
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0');
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

namespace {

template <typename Json>
std::string Text(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "<nil>";
    case nlohmann::json::value_t::boolean:
      return value.template get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
      return std::to_string(value.template get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return std::to_string(value.template get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return FormatFloat(value.template get<double>());
    case nlohmann::json::value_t::string:
      return value.template get<std::string>();
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += " ";
        first = false;
        out += Text(item);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::vector<std::string> keys;
      for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
      // Keys are sorted, so json and ordered_json print the same text whatever the insertion
      // order.
      std::sort(keys.begin(), keys.end());
      std::string out = "map[";
      for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) out += " ";
        out += keys[i] + ":" + Text(value.at(keys[i]));
      }
      return out + "]";
    }
    // Binary values print as their bytes in decimal, like a Go byte slice.
    case nlohmann::json::value_t::binary: {
      std::string out = "[";
      const auto& bytes = value.get_binary();
      for (size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) out += " ";
        out += std::to_string(bytes[i]);
      }
      return out + "]";
    }
  }
  return "";
}

}  // namespace

std::string ValueText(const nlohmann::json& value) { return Text(value); }
std::string ValueText(const nlohmann::ordered_json& value) { return Text(value); }

}  // namespace common
