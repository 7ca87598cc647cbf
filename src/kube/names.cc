/*
 * Checks each part of an API request path against the server's naming rules, and percent-encodes
 * path segments. Private helpers test DNS labels, DNS subdomains, label values and bytes that
 * cannot travel in a path. The public Validate functions pick one of these helpers; on failure,
 * Refused builds a kInvalidInput error that quotes the value and states the rule it broke.
 * NameRuleFor picks which rule ValidateName applies to a given group and resource. PathEscape
 * works on its own, apart from the checks.
 */
#include "kube/names.h"

#include <cctype>

#include "common/text.h"
#include "fmt/format.h"

namespace kube {
namespace {

// 63 bounds one DNS label, a label value and the name part of a label key; 253 bounds a whole
// subdomain (group, resource, label-key prefix) and a path-segment name.
constexpr size_t kMaxLabel = 63;
constexpr size_t kMaxSubdomain = 253;

// Only ASCII lowercase letters and digits pass, so "Default" is refused as a namespace.
bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Characters that never reach a server intact in a path segment or change what a URL means.
bool IsUnsafeInPath(unsigned char c) {
  // Bytes 0x80 and above pass, so names in the path-segment rule may hold UTF-8 text.
  return c < 0x20 || c == 0x7f || c == ' ' || c == '/' || c == '%' || c == '?' || c == '#' ||
         c == '\\';
}

bool IsDnsLabel(std::string_view s) {
  if (s.empty() || s.size() > kMaxLabel) return false;
  // Testing both ends rejects "-a" and "a-"; a one-character name such as "a" is its own front and
  // back and passes.
  if (!IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back())) return false;
  for (char c : s) {
    if (!IsLowerAlnum(c) && c != '-') return false;
  }
  return true;
}

bool IsDnsSubdomain(std::string_view s) {
  // The 253 limit counts the dots, and a single part has no length limit of its own beyond it.
  if (s.empty() || s.size() > kMaxSubdomain) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    // With no dot left, the rest of the string is the last part; "a..b", ".a" and "a." each
    // produce an empty part and fail.
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Each dot-separated part follows the label rule apart from its length.
    if (part.empty() || !IsLowerAlnum(part.front()) || !IsLowerAlnum(part.back())) return false;
    for (char c : part) {
      if (!IsLowerAlnum(c) && c != '-') return false;
    }
    // Example: "apps.k8s.io" gives the parts "apps", "k8s" and "io", and returns true after "io".
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Message shape: "invalid <what> <quoted value>: <why>".
common::Error Refused(std::string_view what, std::string_view value, std::string_view why) {
  return common::Error(fmt::format("invalid {} {}: {}", what, common::Quote(value), why),
                       common::ErrorKind::kInvalidInput);
}

constexpr char kLabelRule[] =
    "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', "
    "must start and end with an alphanumeric character and be at most 63 characters long";
constexpr char kSubdomainRule[] =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or "
    "'.', must start and end with an alphanumeric character and be at most 253 characters long";

// Empty, or at most 63 letters, digits, '-', '_' and '.' that begin and end with a letter or digit.
bool IsLabelValue(std::string_view value) {
  // The cast to unsigned char keeps bytes above 0x7f from reaching std::isalnum as negative
  // values; uppercase letters pass here, unlike in IsLowerAlnum.
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (value.size() > kMaxLabel) return false;
  // An empty value skips both the end checks and the loop, so it is valid.
  if (!value.empty() && (!alnum(value.front()) || !alnum(value.back()))) return false;
  for (char c : value) {
    if (!alnum(c) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

NameRule NameRuleFor(std::string_view group, std::string_view resource) {
  // The label rule covers only core-group namespaces, and every resource of the RBAC group uses
  // the path-segment rule; all others, custom resources included, fall to the subdomain rule.
  if (group.empty() && resource == "namespaces") return NameRule::kLabel;
  if (group == "rbac.authorization.k8s.io") return NameRule::kPathSegment;
  return NameRule::kSubdomain;
}

common::Status ValidateNamespace(std::string_view ns) {
  if (!IsDnsLabel(ns)) return Refused("namespace", ns, kLabelRule);
  return common::Ok();
}

common::Status ValidateName(std::string_view name, NameRule rule, std::string_view what) {
  switch (rule) {
    case NameRule::kLabel:
      if (!IsDnsLabel(name)) return Refused(what, name, kLabelRule);
      break;
    case NameRule::kSubdomain:
      if (!IsDnsSubdomain(name)) return Refused(what, name, kSubdomainRule);
      break;
    case NameRule::kPathSegment:
      // "." and ".." would be read as path navigation; the length is still capped at 253.
      if (name.empty() || name == "." || name == ".." || name.size() > kMaxSubdomain) {
        return Refused(what, name, "it may not be empty, \".\" or \"..\"");
      }
      // Read as unsigned, so the comparisons in IsUnsafeInPath see bytes above 0x7f as large
      // values.
      for (unsigned char c : name) {
        if (IsUnsafeInPath(c)) {
          return Refused(what, name,
                         "it may not contain \"/\", \"%\", \"?\", \"#\", blanks or control "
                         "characters");
        }
      }
      break;
  }
  return common::Ok();
}

common::Status ValidateGroup(std::string_view group) {
  // An empty group is the core group and is accepted.
  if (!group.empty() && !IsDnsSubdomain(group)) return Refused("API group", group, kSubdomainRule);
  return common::Ok();
}

common::Status ValidateVersion(std::string_view version) {
  if (!IsDnsLabel(version)) return Refused("API version", version, kLabelRule);
  return common::Ok();
}

common::Status ValidateResource(std::string_view resource, std::string_view what) {
  if (!IsDnsSubdomain(resource)) return Refused(what, resource, kSubdomainRule);
  return common::Ok();
}

common::Status ValidateGroupVersion(std::string_view group_version) {
  size_t slash = group_version.find('/');
  if (slash == std::string_view::npos) return ValidateVersion(group_version);
  // ValidateGroup accepts "", so "/v1" must be refused here or its empty group would pass.
  if (group_version.substr(0, slash).empty()) {
    return Refused("API group", group_version, kSubdomainRule);
  }
  if (auto ok = ValidateGroup(group_version.substr(0, slash)); !ok.ok()) return ok;
  // Everything after the first slash is the version, so "a/b/c" yields the version "b/c", which
  // fails the label rule.
  return ValidateVersion(group_version.substr(slash + 1));
}

common::Status ValidateRawPath(std::string_view path) {
  auto bad = [&] {
    return Refused("API path", path,
                   "it must be absolute, without empty, \".\" or \"..\" segments, queries, "
                   "escapes, blanks or control characters");
  };
  // A relative path and a lone "/" are refused; at least one character must follow the leading
  // slash.
  if (path.size() < 2 || path.front() != '/') return bad();
  size_t start = 1;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // A trailing slash ("/api/") or a double slash gives an empty segment and is refused.
    if (part.empty() || part == "." || part == "..") return bad();
    for (unsigned char c : part) {
      if (IsUnsafeInPath(c)) return bad();
    }
    if (slash == std::string_view::npos) return common::Ok();
    start = slash + 1;
  }
}

common::Status ValidateLabelValue(std::string_view value, std::string_view what) {
  if (!IsLabelValue(value)) {
    return Refused(what, value,
                   "a valid label value must be an empty string or consist of at most 63 "
                   "alphanumeric characters, '-', '_' or '.', and must start and end with an "
                   "alphanumeric character");
  }
  return common::Ok();
}

common::Status ValidateLabelKey(std::string_view key, std::string_view what) {
  // Only the first slash splits the key, so in "a/b/c" the name is "b/c", which fails because '/'
  // is not a label-value character.
  size_t slash = key.find('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  bool ok = !name.empty() && IsLabelValue(name);
  // A key of the form "/x" has an empty prefix, which IsDnsSubdomain refuses.
  if (slash != std::string_view::npos && !IsDnsSubdomain(key.substr(0, slash))) ok = false;
  if (!ok) {
    return Refused(what, key,
                   "a valid label key must be a name of at most 63 alphanumeric characters, '-', "
                   "'_' or '.' that starts and ends with an alphanumeric character, optionally "
                   "prefixed by a DNS subdomain and '/'");
  }
  return common::Ok();
}

std::string PathEscape(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    // Uppercase letters are added here because IsLowerAlnum covers only lowercase letters and
    // digits.
    bool unreserved = IsLowerAlnum(static_cast<char>(c)) || (c >= 'A' && c <= 'Z') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // High nibble first, then low: ' ' (0x20) becomes "%20" and '/' (0x2F) becomes "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace kube
