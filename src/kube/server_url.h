// The API server address of a kubeconfig cluster: scheme, host, port and path prefix.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace kube {

struct ServerUrl {
  std::string scheme;  // "https" or "http"
  std::string host;    // without brackets for IPv6 literals
  int port = 0;        // the scheme's default when the URL names none
  std::string prefix;  // path prefix without trailing slash ("" or "/clusters/ns/name")

  // "host:port", IPv6 literals in brackets.
  std::string HostPort() const;
  // "scheme://host:port" followed by the prefix.
  std::string Base() const;
  bool IsLoopback() const;
};

// Accepts "https://host[:port][/prefix]" and "http://...". A bare "host:port" is taken as
// https, as kubectl does.
common::Result<ServerUrl> ParseServerUrl(std::string_view text);

// Percent-encodes a query parameter value (RFC 3986 unreserved characters stay).
std::string QueryEscape(std::string_view s);

}  // namespace kube
