// A call to quenor-sim's admin endpoints on its management-server listener (/sim/faults,
// /sim/state, /sim/sessions), with the bearer token of the state directory's tokens.json.
#pragma once

#include <string>

#include "common/error.h"
#include "common/files.h"
#include "fmt/format.h"
#include "kube/transport.h"
#include "nlohmann/json.hpp"

namespace e2e {

// Returns the parsed body only on status 200; any other status becomes an error carrying the
// method, path, status and body, so a failed admin call shows what the server answered.
inline common::Result<nlohmann::json> DravikAdmin(
    const std::string& address, const std::string& ca_file, const std::string& token,
    const std::string& method, const std::string& path, const std::string& body = "") {
  // A new transport is built for each call and trusts only the contents of ca_file; a read or
  // transport failure returns before any request is sent.
  kube::RestConfig config;
  config.host = "https://" + address;
  auto ca = common::ReadFile(ca_file);
  if (!ca.ok()) return ca.error();
  config.ca_data = *ca;
  auto transport = kube::Transport::Create(config);
  if (!transport.ok()) return transport.error();
  kube::HttpRequest request;
  request.method = method;
  request.path = path;
  request.body = body;
  // An empty body is sent as no body at all, so GET calls carry none.
  request.has_body = !body.empty();
  kube::RequestCredential cred;
  cred.authorization = "Bearer " + token;
  auto response = (*transport)->Do(request, cred);
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    return common::Error(
        fmt::format("{} {}: {} {}", method, path, response->status, response->body));
  }
  return nlohmann::json::parse(response->body);
}

}  // namespace e2e
