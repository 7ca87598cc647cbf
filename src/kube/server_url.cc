/*
 * Parses an API server address into a ServerUrl, formats it back for requests, tells whether its
 * host is a loopback address, and percent-encodes query values. ParseServerUrl sets every field,
 * defaulting the scheme to https and the port to the scheme's default. It strips trailing slashes
 * from the prefix, so Base() followed by a path starting with "/" has one slash between them.
 * HostPort puts back the IPv6 brackets that parsing removed.
 */
#include "kube/server_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "common/text.h"
#include "fmt/format.h"

namespace kube {

std::string ServerUrl::HostPort() const {
  // Any colon in the host marks an IPv6 literal, since parsing strips the brackets: "::1" with
  // port 6443 gives "[::1]:6443".
  bool v6 = host.find(':') != std::string::npos;
  return fmt::format("{}{}{}:{}", v6 ? "[" : "", host, v6 ? "]" : "", port);
}

std::string ServerUrl::Base() const { return scheme + "://" + HostPort() + prefix; }

bool ServerUrl::IsLoopback() const {
  // No name is resolved here: only "localhost" in any case and literal addresses count.
  if (common::ToLower(host) == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // ::ffff:127.x.y.z
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

common::Result<ServerUrl> ParseServerUrl(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return common::Error(fmt::format("invalid server address {}: {}", common::Quote(text), why));
  };
  ServerUrl url;
  std::string_view rest = text;
  size_t sep = rest.find("://");
  if (sep == std::string_view::npos) {
    url.scheme = "https";
  } else {
    url.scheme = common::ToLower(rest.substr(0, sep));
    rest.remove_prefix(sep + 3);
  }
  if (url.scheme != "https" && url.scheme != "http") return bad("the scheme must be https or http");
  // These characters are refused anywhere after the scheme, in the path as well as in the
  // authority.
  if (rest.find_first_of("?#@") != std::string_view::npos) {
    return bad("user information, queries and fragments are not allowed");
  }
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  std::string_view port_text;
  // "[::1]:6443" gives host "::1" and port text "6443"; "[::1]" alone leaves the port text empty.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("unterminated IPv6 address");
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad("unexpected text after the IPv6 address");
      port_text = after.substr(1);
    }
  } else {
    // The last colon separates the port: "h:6443" gives host "h" and port text "6443". With no
    // colon the whole authority is the host, and "h:" leaves an empty port text, so the default
    // port is used.
    size_t colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (url.host.empty()) return bad("no host");
  if (url.host.find_first_of(" \t\r\n") != std::string::npos) return bad("blank in the host");
  url.port = url.scheme == "https" ? 443 : 80;
  if (!port_text.empty()) {
    auto port = common::ParseInt(port_text, 32);
    // "0", "70000" and non-numeric text are all refused.
    if (!port.ok() || *port <= 0 || *port > 65535) return bad("invalid port");
    url.port = static_cast<int>(*port);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  url.prefix = std::string(path);
  return url;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Each byte is tested as unsigned, so bytes of 0x80 and above are escaped too. Escaped bytes use
  // uppercase hex from the high and low nibbles: a space becomes "%20" and "a/b" becomes "a%2Fb".
  for (unsigned char c : s) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace kube
