/*
 * Converts YAML text to nlohmann JSON values and writes JSON values back as block-style YAML.
 * Parsing runs CheckYamlLoadable on the text first, then yaml-cpp's LoadAll, then NodeToJson,
 * which resolves each untagged plain scalar to null, boolean, integer, float or string in
 * ScalarToJson, while quoted scalars stay strings. Emitting goes from ToYaml through the mutually
 * recursive Emit and EmitAfterIndicator, which append to one output string and choose indentation
 * from each value's shape. ScalarText picks, for every string and key, the plainest form that
 * still reads back as the same string.
 */
#include "common/yaml.h"

#include <yaml-cpp/yaml.h>

#include <cmath>

#include "common/text.h"
#include "common/yaml_guard.h"
#include "fmt/format.h"
#include "re2/re2.h"

namespace common {
namespace {

// The empty plain scalar counts as null too.
bool IsNullWord(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool IsTrueWord(std::string_view s) { return s == "true" || s == "True" || s == "TRUE"; }
bool IsFalseWord(std::string_view s) { return s == "false" || s == "False" || s == "FALSE"; }

// Integer forms of the core schema: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
bool ParseYamlInt(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  std::string_view digits = s;
  int base = 10;
  // A 0x or 0o prefix selects the base; a sign is accepted only on decimal forms, so "-0x1" is not
  // an integer here.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    base = s[1] == 'x' ? 16 : 8;
    digits = s.substr(2);
  } else if (s[0] == '-' || s[0] == '+') {
    digits = s.substr(1);
  }
  if (digits.empty()) return false;
  for (char c : digits) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : (c >= '0' && c <= (base == 8 ? '7' : '9'));
    if (!ok) return false;
  }
  try {
    size_t used = 0;
    // Decimal text keeps its sign for stoll, while prefixed text passes only the digits. stoll
    // throws past 64 bits, which returns false, so "99999999999999999999" falls through to
    // ParseYamlFloat and becomes 1e20.
    std::string text(base == 10 ? s : digits);
    long long v = std::stoll(text, &used, base);
    if (used != text.size()) return false;
    *out = v;
    return true;
  } catch (...) {
    return false;
  }
}

// Float forms: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, .inf, .nan.
bool ParseYamlFloat(std::string_view s, double* out) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    *out = negative ? -INFINITY : INFINITY;
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    *out = NAN;
    return true;
  }
  // The syntax is checked by hand because std::stod alone would also take forms that are not YAML
  // floats, such as hex floats, "inf" or leading white space, and would stop silently at trailing
  // text.
  size_t i = 0, n = body.size();
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
  }
  // At least one digit is needed before or after the point: ".5" and "5." are floats, "." is not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < n && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  if (i != n) return false;
  try {
    *out = std::stod(std::string(s));
    return true;
  } catch (...) {
    return false;
  }
}

template <typename Json>
Json ScalarToJson(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  // yaml-cpp tags quoted scalars "!"; those and an explicit !!str stay strings.
  if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return Json(text);
  // Only untagged plain scalars ("?") are resolved, in the order null, boolean, integer, float, so
  // "1" becomes an integer and "1.0" a double; scalars with any other tag keep their text.
  if (node.Tag() == "?") {
    if (IsNullWord(text)) return Json(nullptr);
    if (IsTrueWord(text)) return Json(true);
    if (IsFalseWord(text)) return Json(false);
    int64_t i;
    if (ParseYamlInt(text, &i)) return Json(i);
    double d;
    if (ParseYamlFloat(text, &d)) return Json(d);
  }
  return Json(text);
}

template <typename Json>
Json NodeToJson(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Json(nullptr);
    case YAML::NodeType::Scalar:
      return ScalarToJson<Json>(node);
    case YAML::NodeType::Sequence: {
      Json arr = Json::array();
      for (const auto& item : node) arr.push_back(NodeToJson<Json>(item));
      return arr;
    }
    case YAML::NodeType::Map: {
      Json obj = Json::object();
      for (const auto& kv : node) {
        // A complex key, such as a sequence, is written out as YAML text to serve as the JSON key.
        // A key repeated in one mapping keeps its last value.
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        obj[key] = NodeToJson<Json>(kv.second);
      }
      return obj;
    }
  }
  return Json(nullptr);
}

Error ParseError(const YAML::Exception& e) {
  // yaml-cpp reports 0-based positions; people count lines from 1.
  if (e.mark.is_null()) return Error("yaml: " + e.msg);
  return Error(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg));
}

template <typename Json>
Result<Json> ParseOne(std::string_view text) {
  // The check must pass before yaml-cpp sees the text; its error is returned as it is.
  if (Status loadable = CheckYamlLoadable(text); !loadable.ok()) return loadable.error();
  try {
    std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
    // An empty stream gives null. Only the first document is converted; later ones are still
    // parsed, so their syntax errors fail the call, but their values are dropped.
    if (docs.empty()) return Json(nullptr);
    return NodeToJson<Json>(docs.front());
  } catch (const YAML::Exception& e) {
    return ParseError(e);
  }
}

// ---- emitting ----

// Strings that a YAML reader of either version (1.1 or 1.2) would take for something else when
// written plain: null, booleans (y, yes, on, ...), integers in any base and with underscores,
// sexagesimal numbers (190:20:30), floats (1e3, .5, .inf), dates and times, and the merge and
// value keys. The patterns are a little wider than the schemas: quoting a string that needed no
// quotes costs nothing, leaving one plain that needed them changes what is read back.
bool ResolvesToNonString(std::string_view s) {
  // An empty string would read back as null.
  if (s.empty()) return true;
  static constexpr std::string_view kFirst = "-+.0123456789~<=nNyYtTfFoO";
  // Every pattern below starts with one of these characters, so other strings skip the regex.
  if (kFirst.find(s.front()) == std::string_view::npos) return false;
  static const RE2 kImplicit(
      "~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|[-+]?0[bB][01_]+|[-+]?0[oO][0-7_]+|[-+]?0[xX][0-9a-fA-F_]+"
      "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])*(\\.[0-9_]*)?([eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9_]*([eE][-+]?[0-9]+)?"
      "|[-+]?\\.(inf|Inf|INF|nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "(([Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*)?"
      "([ \t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?)?"
      "|<<|=");
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), kImplicit);
}

// Characters a YAML document cannot carry as they are, or that a YAML 1.1 reader takes for a
// line break; -1 stands for a byte that is not UTF-8. Such strings are written double-quoted,
// with escapes, which also keeps terminal controls out of -o yaml output.
bool NeedsEscape(int32_t r) {
  // Tab and newline may stay in a YAML scalar. Each other C0 control, DEL, the C1 controls, the
  // line and paragraph separators, the byte order mark and U+FFFE and U+FFFF cannot. An invalid
  // byte (-1) falls under r < 0x20.
  if (r == '\t' || r == '\n') return false;
  return r < 0x20 || r == 0x7F || (r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 ||
         r == 0xFEFF || r == 0xFFFE || r == 0xFFFF;
}

bool HasUnprintable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Printable ASCII needs no decoding.
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    auto [r, len] = DecodeRune(s, i);
    if (NeedsEscape(r)) return true;
    i += len;
  }
  return false;
}

bool PlainIsSafe(std::string_view s) {
  if (s.empty() || ResolvesToNonString(s)) return false;
  // Leading or trailing blanks would be stripped from a plain scalar.
  if (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t') return false;
  static const std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) {
    // "-x", "?x", ":x" are plain when followed by a non-space, except at flow-sensitive starts.
    bool dash_like = s.front() == '-' || s.front() == '?' || s.front() == ':';
    // A lone indicator, or one followed by a space, starts sequence, key or value syntax, while
    // "-x" or ":x" stays plain; "---" alone or before a space would read as a document marker.
    if (!dash_like || s.size() == 1 || s[1] == ' ') return false;
    if (s == "---" || StartsWith(s, "--- ")) return false;
  }
  // ": " would start a mapping value, " #" a comment, and a trailing colon a key.
  if (Contains(s, ": ") || Contains(s, " #") || s.back() == ':') return false;
  if (Contains(s, "\t")) return false;
  return true;
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, len] = DecodeRune(s, i);
    // Common controls get named escapes; an invalid byte (-1) reaches the default case and is
    // written as \x with its raw byte value.
    switch (r) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (r < 0) {
          out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[i]));
        } else if (NeedsEscape(r)) {
          out += r < 0x100 ? fmt::format("\\x{:02X}", r) : fmt::format("\\u{:04X}", r);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

// Inside single quotes the only escape is a doubled quote: it's becomes 'it''s'.
std::string SingleQuoted(std::string_view s) { return "'" + ReplaceAll(s, "'", "''") + "'"; }

// Double quotes are the only style with escapes, so they hold any unprintable text and any text
// that would resolve as a non-string, such as "true" or "0x10". Indicator or separator trouble
// needs only single quotes: "a: b" becomes 'a: b' and "#x" becomes '#x'.
std::string ScalarText(std::string_view s) {
  if (HasUnprintable(s)) return DoubleQuoted(s);
  if (ResolvesToNonString(s)) return DoubleQuoted(s);
  if (PlainIsSafe(s)) return std::string(s);
  return SingleQuoted(s);
}

std::string Pad(int n) { return std::string(static_cast<size_t>(n), ' '); }

// A multi-line string as a literal block, body indented by `indent`. The chomping indicator
// keeps the exact number of trailing newlines.
std::string LiteralBlock(std::string_view s, int indent) {
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  // Chomping: strip for no trailing newline, clip for one, keep for more. Example: "a\n\n" gives
  // |+ with the line a and one empty line, which reads back as a followed by two newlines.
  std::string header = trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  // A first line that starts with a space needs an explicit indentation indicator.
  if (!s.empty() && s.front() == ' ') header.insert(1, "2");
  // One trailing newline is dropped before splitting, because each line, the last included, gets
  // its own newline below; with |+ the newlines that remain become empty lines.
  std::string_view body_text = trailing == 0 ? s : s.substr(0, s.size() - 1);
  std::string body;
  for (const std::string& line : Split(body_text, "\n")) {
    // Empty lines are written without indentation padding.
    body += line.empty() ? "\n" : Pad(indent) + line + "\n";
  }
  return header + "\n" + body;
}

template <typename Json>
std::string NumberText(const Json& v) {
  if (v.is_number_float()) {
    double d = v.template get<double>();
    if (std::isnan(d)) return ".nan";
    // nlohmann's dump writes non-finite doubles as null, so the YAML forms .nan, .inf and -.inf
    // are written instead; all other numbers use dump's text.
    if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  }
  return v.dump();
}

template <typename Json>
void Emit(const Json& v, int indent, std::string* out);

// Writes the value that follows "key:" or "- " on the same line or on the lines below.
template <typename Json>
void EmitAfterIndicator(const Json& v, int indent, bool in_sequence_item, std::string* out) {
  // Non-empty mappings start on the next line, two columns deeper. Non-empty sequences also start
  // on the next line, but deeper only inside a sequence item, because a mapping key's sequence may
  // sit at the key's own column.
  if (v.is_object() && !v.empty()) {
    *out += "\n";
    Emit(v, indent + 2, out);
  } else if (v.is_array() && !v.empty()) {
    *out += "\n";
    // Sequences under a mapping key stay at the key's indentation.
    Emit(v, in_sequence_item ? indent + 2 : indent, out);
  } else if (v.is_string() && Contains(v.template get_ref<const std::string&>(), "\n") &&
             !HasUnprintable(v.template get_ref<const std::string&>())) {
    *out += " " + LiteralBlock(v.template get_ref<const std::string&>(), indent + 2);
  } else {
    *out += " ";
    // Scalars, empty containers ({} or []) and multi-line strings with unprintable characters go
    // on the same line after a space; other multi-line strings above become a literal block two
    // columns past the key.
    Emit(v, indent, out);
  }
}

template <typename Json>
void Emit(const Json& v, int indent, std::string* out) {
  if (v.is_object()) {
    if (v.empty()) {
      *out += "{}\n";
      return;
    }
    bool first = true;
    // After "- " the output does not end in a newline, so the first key goes on that line without
    // padding, and every later key starts a fresh line at indent. Example: [{"a":1,"b":2}] becomes
    // "- a: 1" then "  b: 2".
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The first key of a sequence item continues the "- " line.
      if (!first || out->empty() || out->back() == '\n') *out += Pad(indent);
      first = false;
      *out += ScalarText(it.key()) + ":";
      EmitAfterIndicator(it.value(), indent, false, out);
    }
  } else if (v.is_array()) {
    if (v.empty()) {
      *out += "[]\n";
      return;
    }
    for (const auto& item : v) {
      *out += Pad(indent) + "-";
      // A mapping item starts on the dash line, with indent + 2 so that its later keys line up
      // under the first.
      if (item.is_object() && !item.empty()) {
        *out += " ";
        Emit(item, indent + 2, out);
      } else {
        EmitAfterIndicator(item, indent, true, out);
      }
    }
  } else if (v.is_string()) {
    *out += ScalarText(v.template get_ref<const std::string&>()) + "\n";
  } else if (v.is_null()) {
    *out += "null\n";
  } else if (v.is_boolean()) {
    *out += v.template get<bool>() ? "true\n" : "false\n";
  } else {
    *out += NumberText(v) + "\n";
  }
}

template <typename Json>
std::string ToYaml(const Json& value) {
  std::string out;
  // A top-level multi-line string becomes a literal block with its body indented by two.
  if (value.is_string() && Contains(value.template get_ref<const std::string&>(), "\n")) {
    return LiteralBlock(value.template get_ref<const std::string&>(), 2);
  }
  Emit(value, 0, &out);
  return out;
}

}  // namespace

Result<nlohmann::json> YamlToJson(std::string_view text) { return ParseOne<nlohmann::json>(text); }

Result<nlohmann::ordered_json> YamlToOrderedJson(std::string_view text) {
  return ParseOne<nlohmann::ordered_json>(text);
}

Result<std::vector<nlohmann::json>> YamlDocumentsToJson(std::string_view text) {
  if (Status loadable = CheckYamlLoadable(text); !loadable.ok()) return loadable.error();
  try {
    std::vector<nlohmann::json> out;
    for (const YAML::Node& doc : YAML::LoadAll(std::string(text))) {
      // Null or undefined documents are left out, so the list can be shorter than the number of
      // documents.
      if (doc.IsNull() || !doc.IsDefined()) continue;
      out.push_back(NodeToJson<nlohmann::json>(doc));
    }
    return out;
  } catch (const YAML::Exception& e) {
    return ParseError(e);
  }
}

std::string JsonToYaml(const nlohmann::json& value) { return ToYaml(value); }
std::string JsonToYaml(const nlohmann::ordered_json& value) { return ToYaml(value); }

const char* YamlKindName(const nlohmann::json& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  // Null and every other kind, such as binary or discarded values, report "null".
  return "null";
}

Error YamlMismatch(const std::string& where, const char* want, const nlohmann::json& got) {
  // Example: where "spec.ports", want "a list" and a mapping give "spec.ports: expected a list,
  // found a mapping".
  return Error(fmt::format("{}: expected {}, found {}", where, want, YamlKindName(got)));
}

}  // namespace common
