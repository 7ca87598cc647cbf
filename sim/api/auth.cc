/*
 * Turns a request into an identity, either from a bearer token checked against a token list
 * guarded by `mu_`, or from the client certificate's common name and organizations. The token list
 * is replaced as a whole and converted to and from a {"tokens": [...]} JSON document.
 */
#include "sim/api/auth.h"

#include <openssl/crypto.h>

#include "common/text.h"
#include "sim/api/json_util.h"

namespace sim::api {

void Authenticator::SetTokens(std::vector<TokenEntry> tokens) {
  // The whole list is swapped under the lock, so Authenticate sees either the old list or the new
  // one.
  std::lock_guard<std::mutex> lock(mu_);
  tokens_ = std::move(tokens);
}

std::optional<Identity> Authenticator::Authenticate(const http::Request& req) const {
  std::string auth = req.Header("authorization");
  if (!auth.empty()) {
    // A present Authorization header decides alone: a non-bearer scheme is refused even when a
    // client certificate was sent. "Bearer " is matched case-insensitively.
    if (!common::StartsWith(common::ToLower(auth.substr(0, 7)), "bearer ")) return std::nullopt;
    std::string token = common::TrimSpace(auth.substr(7));
    if (token.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mu_);
    for (const TokenEntry& t : tokens_) {
      if (t.token.size() == token.size() &&
          CRYPTO_memcmp(t.token.data(), token.data(), token.size()) == 0) {
        return Identity{t.user, t.groups};
      }
    }
    return std::nullopt;
  }
  // A certificate counts only without an Authorization header and with a non-empty common name.
  if (req.has_client_cert && !req.client_cn.empty()) {
    return Identity{req.client_cn, req.client_orgs};
  }
  return std::nullopt;
}

common::Result<std::vector<TokenEntry>> Authenticator::ParseTokens(const nlohmann::json& doc) {
  if (!doc.is_object() || !doc.contains("tokens") || !doc["tokens"].is_array()) {
    return common::Error("the token file has no \"tokens\" list");
  }
  std::vector<TokenEntry> out;
  for (const auto& t : doc["tokens"]) {
    // Entries without a string token are skipped silently, as are non-string groups.
    if (!t.is_object() || !t.contains("token") || !t["token"].is_string()) continue;
    TokenEntry e;
    e.token = t["token"].get<std::string>();
    e.user = FieldString(t, "user");
    if (t.contains("groups") && t["groups"].is_array()) {
      for (const auto& g : t["groups"]) {
        if (g.is_string()) e.groups.push_back(g.get<std::string>());
      }
    }
    // Tokens shorter than 16 characters are dropped without an error.
    if (e.token.size() >= 16) out.push_back(std::move(e));
  }
  return out;
}

nlohmann::json Authenticator::TokensToJson(const std::vector<TokenEntry>& tokens) {
  nlohmann::json list = nlohmann::json::array();
  for (const TokenEntry& t : tokens) {
    // Every entry is written as it is, so reading this back through ParseTokens drops tokens
    // shorter than 16 characters.
    list.push_back({{"token", t.token}, {"user", t.user}, {"groups", t.groups}});
  }
  return {{"tokens", list}};
}

}  // namespace sim::api
