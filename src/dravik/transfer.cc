#include "dravik/transfer.h"

#include "common/http_status.h"
#include "common/text.h"
#include "fmt/format.h"

namespace dravik {
namespace {

using common::Error;
using common::Result;

// The path of a transfer URL on the connection's server. Another host is refused: the
// connection's trust settings are the management server's, and the transfer is meant for it.
Result<std::string> TransferPath(const Connection& connection, const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (!common::StartsWith(url, kScheme)) {
    return Error(fmt::format("unexpected transfer URL {}", common::Quote(url)));
  }
  const size_t slash = url.find('/', kScheme.size());
  const std::string authority = url.substr(kScheme.size(), slash - kScheme.size());
  if (authority != connection.host()) {
    return Error(fmt::format("transfer URL {} is not on the management server {}",
                             common::Quote(url), common::Quote(connection.host())));
  }
  return slash == std::string::npos ? std::string("/") : url.substr(slash);
}

common::Status CheckAnswer(const std::string& method, const std::string& url, long status,
                           const std::string& body) {
  if (status >= 200 && status < 300) return common::Ok();
  std::string detail = common::TrimSpace(body.substr(0, 512));
  return Error(fmt::format("{} {}: {} {}{}", method, common::Quote(url), status,
                           common::HttpStatusText(static_cast<int>(status)),
                           detail.empty() ? "" : ": " + detail));
}

}  // namespace

common::Status PutTransfer(Connection& connection, const std::string& url,
                           const std::string& content) {
  auto path = TransferPath(connection, url);
  if (!path.ok()) return path.error();
  kube::HttpRequest http;
  http.method = "PUT";
  http.path = *path;
  http.content_type = "application/octet-stream";
  http.accept = "";
  http.body = content;
  http.has_body = true;
  auto response = connection.transport().Do(http, kube::RequestCredential{});
  if (!response.ok()) return response.error();
  return CheckAnswer("Put", url, response->status, response->body);
}

common::Status GetTransfer(Connection& connection, const std::string& url,
                           const std::function<bool(std::string_view)>& sink) {
  auto path = TransferPath(connection, url);
  if (!path.ok()) return path.error();
  kube::HttpRequest http;
  http.path = *path;
  http.accept = "";
  http.on_body = sink;
  auto response = connection.transport().Do(http, kube::RequestCredential{});
  if (!response.ok()) return response.error();
  return CheckAnswer("Get", url, response->status, response->body);
}

}  // namespace dravik
