// Who is calling: bearer tokens issued into the state directory, or a client certificate that
// the TLS handshake verified against the server's CA.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/http_server.h"

namespace sim::api {

struct Identity {
  std::string user;
  std::vector<std::string> groups;
};

struct TokenEntry {
  std::string token;
  std::string user;
  std::vector<std::string> groups;
};

class Authenticator {
 public:
  void SetTokens(std::vector<TokenEntry> tokens);
  // nullopt: no valid credentials (a wrong token is never rescued by a certificate).
  std::optional<Identity> Authenticate(const http::Request& req) const;

  static common::Result<std::vector<TokenEntry>> ParseTokens(const nlohmann::json& doc);
  static nlohmann::json TokensToJson(const std::vector<TokenEntry>& tokens);

 private:
  mutable std::mutex mu_;
  std::vector<TokenEntry> tokens_;
};

}  // namespace sim::api
