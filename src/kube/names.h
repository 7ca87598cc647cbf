// The API server's rules for the names that make up a request path. Every namespace, name and
// resource part of a path is checked here before a request is built, so a value that came from
// outside (a flag, a file, a server's answer) can never make a request reach another object.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kube {

// The name rule an API server applies to the objects of one resource.
enum class NameRule {
  kSubdomain,    // DNS-1123 subdomain: most kinds, every custom resource
  kLabel,        // DNS-1123 label: namespaces
  kPathSegment,  // any text but ".", "..", "/" and "%" (RBAC kinds); blanks, controls, "?" and
                 // "#" are refused as well, since they cannot reach the server intact
};

// The rule for a resource of a group ("" for the core group).
NameRule NameRuleFor(std::string_view group, std::string_view resource);

// Each returns a kInvalidInput error that names the refused value, or Ok.
common::Status ValidateNamespace(std::string_view ns);
common::Status ValidateName(std::string_view name, NameRule rule, std::string_view what);
// The group, version, resource and subresource parts of a path (from the registry or from
// discovery and object references).
common::Status ValidateGroup(std::string_view group);
common::Status ValidateVersion(std::string_view version);
common::Status ValidateResource(std::string_view resource, std::string_view what = "resource");
// "group/version", or a bare version of the core group ("v1").
common::Status ValidateGroupVersion(std::string_view group_version);
// An absolute API path of a raw GET ("/apis/group/version"): no empty, "." or ".." segment, and
// no query, fragment, escape, blank or control character.
common::Status ValidateRawPath(std::string_view path);

// A label value (a cluster name in a label selector): empty, or at most 63 letters, digits, '-',
// '_' and '.', beginning and ending with a letter or digit.
common::Status ValidateLabelValue(std::string_view value, std::string_view what);
// A label key: an optional DNS subdomain prefix and "/", then a name of at most 63 letters,
// digits, '-', '_' and '.', beginning and ending with a letter or digit.
common::Status ValidateLabelKey(std::string_view key, std::string_view what);

// Percent-encodes a path segment (RFC 3986 unreserved characters pass unchanged).
std::string PathEscape(std::string_view segment);

}  // namespace kube
