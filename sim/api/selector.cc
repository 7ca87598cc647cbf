/*
 * Parses label-selector query text with a small lexer that skips whitespace before every token.
 * Each requirement's key and values are validated against the label rules, and Matches requires
 * every requirement to hold. Field selectors are split on commas into equality and inequality
 * terms, limited to metadata.name, metadata.namespace and the kind's supported fields. Parse
 * failures become 400 Bad Request errors. The label key and value checks and the DNS-1123 checks
 * return the server's message text, or "" when the input is valid.
 */
#include "sim/api/selector.h"

#include <cctype>

#include "common/text.h"
#include "fmt/format.h"

namespace sim::api {
namespace {

using common::Error;

// Casting to unsigned char keeps std::isalnum defined for bytes above 127. IsLowerAlnum accepts
// ASCII lowercase letters and digits only.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [A-Za-z0-9]([-A-Za-z0-9_.]*[A-Za-z0-9])?
bool IsQualifiedNamePart(const std::string& s) {
  // 1 to 63 characters, alphanumeric at both ends, with '-', '_' and '.' allowed inside: "a.b_c-d"
  // passes, "-a" and "a_" fail.
  if (s.empty() || s.size() > 63) return false;
  if (!IsAlnum(s.front()) || !IsAlnum(s.back())) return false;
  for (char c : s) {
    if (!IsAlnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// max is the caller's length limit. Uppercase letters and '.' are refused.
bool IsDnsLabel(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max) return false;
  if (!IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!IsLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

bool IsDnsSubdomain(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  for (const std::string& part : common::Split(s, ".")) {
    // Each dot-separated part is checked as a label with 253 as its limit, so only the whole
    // name's 253 bounds a part's length. An empty part, as in "a..b", fails IsDnsLabel.
    if (!IsDnsLabel(part, 253)) return false;
  }
  return true;
}

Error ParseError(const std::string& detail) {
  return Error("unable to parse requirement: " + detail, common::ErrorKind::kBadRequest, 400);
}

// A tiny lexer over the selector text.
class Lexer {
 public:
  // Keeps a reference to the text, which must outlive the lexer; in Parse it is the function's
  // parameter.
  explicit Lexer(const std::string& s) : s_(s) {}
  void SkipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool AtEnd() {
    SkipSpace();
    return pos_ >= s_.size();
  }
  char Peek() {
    SkipSpace();
    return pos_ < s_.size() ? s_[pos_] : '\0';
  }
  // Matches tok as a literal prefix at the current position after skipping spaces, and advances
  // past it only on a match.
  bool Consume(const std::string& tok) {
    SkipSpace();
    if (s_.compare(pos_, tok.size(), tok) == 0) {
      pos_ += tok.size();
      return true;
    }
    return false;
  }
  // A run of characters that are not separators or operators.
  std::string Word() {
    // A word ends at whitespace or any of , = ! ( ) < >, so "a!=b" reads the key "a" and leaves
    // "!=" for the operator. An empty result means the next character is one of those, or the text
    // has ended.
    SkipSpace();
    size_t start = pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '=' || c == '!' ||
          c == '(' || c == ')' || c == '<' || c == '>') {
        break;
      }
      ++pos_;
    }
    return s_.substr(start, pos_ - start);
  }
  size_t pos() const { return pos_; }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::string CheckLabelKey(const std::string& key) {
  std::string name = key;
  // Splits at the first slash only. "example.com/app" has prefix "example.com" and name "app", and
  // a second slash stays in the name, where the character check refuses it.
  size_t slash = key.find('/');
  if (slash != std::string::npos) {
    std::string prefix = key.substr(0, slash);
    name = key.substr(slash + 1);
    // "/app" has an empty prefix and fails here before the name is looked at.
    if (prefix.empty() || !IsDnsSubdomain(prefix)) {
      return "prefix part a lowercase RFC 1123 subdomain must consist of lower case alphanumeric "
             "characters, '-' or '.', and must start and end with an alphanumeric character "
             "(e.g. 'example.com', regex used for validation is "
             "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
    }
  }
  if (name.empty()) return "name part must be non-empty";
  if (name.size() > 63) return "name part must be no more than 63 characters";
  if (!IsQualifiedNamePart(name)) {
    return "name part must consist of alphanumeric characters, '-', '_' or '.', and must start "
           "and end with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or "
           "'123-abc', regex used for validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";
  }
  return "";
}

std::string CheckLabelValue(const std::string& value) {
  // An empty value is a valid label value.
  if (value.empty()) return "";
  if (value.size() > 63) return "must be no more than 63 characters";
  if (!IsQualifiedNamePart(value)) {
    return "a valid label must be an empty string or consist of alphanumeric characters, '-', "
           "'_' or '.', and must start and end with an alphanumeric character (e.g. 'MyValue',  "
           "or 'my_value',  or '12345', regex used for validation is "
           "'(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')";
  }
  return "";
}

std::string CheckDns1123Subdomain(const std::string& name) {
  // The length message is reported alone, so a 300-character name never gets the character rules
  // message. An empty name fails IsDnsSubdomain.
  if (name.size() > 253) return "must be no more than 253 characters";
  if (!IsDnsSubdomain(name)) {
    return "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, "
           "'-' or '.', and must start and end with an alphanumeric character (e.g. "
           "'example.com', regex used for validation is "
           "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')";
  }
  return "";
}

std::string CheckDns1123Label(const std::string& name) {
  // The length test runs first for the same reason; IsDnsLabel would also refuse the name, but
  // with the general message.
  if (name.size() > 63) return "must be no more than 63 characters";
  if (!IsDnsLabel(name, 63)) {
    return "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or "
           "'-', and must start and end with an alphanumeric character (e.g. 'my-name',  or "
           "'123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')";
  }
  return "";
}

common::Result<LabelSelector> LabelSelector::Parse(const std::string& text) {
  LabelSelector sel;
  Lexer lx(text);
  // Text that is empty or only whitespace yields no requirements, and that selector matches every
  // label set.
  if (lx.AtEnd()) return sel;
  for (;;) {
    Requirement r;
    // "!key" means the key must be absent. Any operator after it is left unread, so "!a=b" fails
    // at the comma-or-end check below.
    bool negated = lx.Consume("!");
    r.key = lx.Word();
    // The message quotes the character where a key was expected, e.g. "=b" reports found '='.
    if (r.key.empty())
      return ParseError(fmt::format("found '{}', expected: identifier",
                                    lx.AtEnd() ? std::string("") : std::string(1, lx.Peek())));
    if (std::string why = CheckLabelKey(r.key); !why.empty()) {
      return ParseError(fmt::format("key: Invalid value: {}: {}", common::Quote(r.key), why));
    }
    if (negated) {
      r.op = Op::kNotExists;
    } else if (lx.AtEnd() || lx.Peek() == ',') {
      r.op = Op::kExists;
    } else if (lx.Consume("==") || lx.Consume("=")) {
      r.op = Op::kEquals;
    } else if (lx.Consume("!=")) {
      r.op = Op::kNotEquals;
    } else if (lx.Consume(">")) {
      r.op = Op::kGreater;
    } else if (lx.Consume("<")) {
      r.op = Op::kLess;
    } else {
      // Only a word here can be "in" or "notin"; anything else, such as "a foo b", is refused with
      // the found word.
      std::string word = lx.Word();
      if (word == "in") {
        r.op = Op::kIn;
      } else if (word == "notin") {
        r.op = Op::kNotIn;
      } else {
        return ParseError(fmt::format("found '{}', expected: in, notin, =, ==, !=, gt, lt", word));
      }
    }
    if (r.op == Op::kIn || r.op == Op::kNotIn) {
      if (!lx.Consume("(")) return ParseError("found '', expected: '('");
      // Values are read until ")": "env in (a, b)" gives [a, b], and "env in ()" gives one empty
      // value, which is a valid label value.
      for (;;) {
        std::string v = lx.Word();
        r.values.push_back(v);
        if (lx.Consume(")")) break;
        if (!lx.Consume(",")) return ParseError("found '', expected: ',' or ')'");
      }
    } else if (r.op != Op::kExists && r.op != Op::kNotExists) {
      // One value for =, ==, !=, > and <. It may be empty: "a=" selects labels a whose value is
      // "".
      r.values.push_back(lx.Word());
    }
    // gt and lt values must parse as 64-bit integers, and every other value must pass the label
    // value rule.
    for (const std::string& v : r.values) {
      if (r.op == Op::kGreater || r.op == Op::kLess) {
        if (!common::ParseInt(v, 64).ok()) {
          return ParseError(fmt::format("for 'Gt', 'Lt' operators, the value must be an integer"));
        }
      } else if (std::string why = CheckLabelValue(v); !why.empty()) {
        return ParseError(
            fmt::format("values[0][{}]: Invalid value: {}: {}", r.key, common::Quote(v), why));
      }
    }
    sel.reqs_.push_back(std::move(r));
    // After each requirement only the end or a comma may follow.
    if (lx.AtEnd()) break;
    if (!lx.Consume(","))
      return ParseError(
          fmt::format("found '{}', expected: ',' or 'end of string'", std::string(1, lx.Peek())));
  }
  return sel;
}

bool LabelSelector::Matches(const Labels& labels) const {
  // Requirements are ANDed. The label list is scanned for each requirement, and when a key
  // repeats, the last occurrence wins.
  for (const Requirement& r : reqs_) {
    const std::string* value = nullptr;
    for (const auto& [k, v] : labels) {
      if (k == r.key) value = &v;
    }
    switch (r.op) {
      case Op::kExists:
        if (value == nullptr) return false;
        break;
      case Op::kNotExists:
        if (value != nullptr) return false;
        break;
      case Op::kEquals:
      case Op::kIn: {
        if (value == nullptr) return false;
        bool found = false;
        for (const std::string& v : r.values) found = found || v == *value;
        if (!found) return false;
        break;
      }
      case Op::kNotEquals:
      case Op::kNotIn: {
        // Inequality and notin hold when the label is absent, so "env!=prod" also selects objects
        // with no env label.
        if (value == nullptr) break;
        for (const std::string& v : r.values) {
          if (v == *value) return false;
        }
        break;
      }
      case Op::kGreater:
      case Op::kLess: {
        if (value == nullptr) return false;
        // Both sides parse as integers: "replicas>3" matches replicas=5. A non-integer label
        // value, like "abc", makes the requirement fail instead of raising an error.
        auto have = common::ParseInt(*value, 64);
        auto want = common::ParseInt(r.values[0], 64);
        if (!have.ok() || !want.ok()) return false;
        if (r.op == Op::kGreater ? !(*have > *want) : !(*have < *want)) return false;
        break;
      }
    }
  }
  return true;
}

common::Result<FieldSelector> FieldSelector::Parse(const std::string& text,
                                                   const std::vector<std::string>& supported) {
  FieldSelector sel;
  // Whitespace-only text gives an empty selector, which matches every object.
  if (common::TrimSpace(text).empty()) return sel;
  // A plain comma split, so values cannot contain commas. An empty part, as after a trailing
  // comma, has no '=' and is refused with "can't understand ''".
  for (const std::string& raw : common::Split(text, ",")) {
    std::string part = common::TrimSpace(raw);
    Term t;
    size_t pos;
    // "!=" is looked for before "==" and "=", so "a!=b" is not read as field "a!" equal to "b".
    if ((pos = part.find("!=")) != std::string::npos) {
      t.field = part.substr(0, pos);
      t.value = part.substr(pos + 2);
      t.equal = false;
    } else if ((pos = part.find("==")) != std::string::npos) {
      t.field = part.substr(0, pos);
      t.value = part.substr(pos + 2);
      t.equal = true;
    } else if ((pos = part.find('=')) != std::string::npos) {
      t.field = part.substr(0, pos);
      t.value = part.substr(pos + 1);
      t.equal = true;
    } else {
      return Error(fmt::format("invalid selector: '{}'; can't understand '{}'", text, part),
                   common::ErrorKind::kBadRequest, 400);
    }
    t.field = common::TrimSpace(t.field);
    t.value = common::TrimSpace(t.value);
    // metadata.name and metadata.namespace are always accepted; other fields only when listed in
    // supported. Values are not validated.
    bool known = t.field == "metadata.name" || t.field == "metadata.namespace";
    for (const std::string& f : supported) known = known || f == t.field;
    if (!known) {
      return Error(fmt::format("field label not supported: {}", t.field),
                   common::ErrorKind::kBadRequest, 400);
    }
    sel.terms_.push_back(std::move(t));
  }
  return sel;
}

const std::string* FieldSelector::EqualityValue(const std::string& field) const {
  for (const Term& t : terms_) {
    // Only equality terms count. The first one for the field wins, and the pointer stays valid
    // while the selector lives.
    if (t.equal && t.field == field) return &t.value;
  }
  return nullptr;
}

}  // namespace sim::api
