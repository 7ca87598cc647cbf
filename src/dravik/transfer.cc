/*
 * Sends PUT and GET requests to transfer URLs. Each URL is split into host and path, and the
 * request goes out over the connection's own transport when the host matches the connection's
 * host, or otherwise over a transport that TransportTo builds for that host. Any status outside
 * 2xx becomes an error carrying the method, the URL, the status and up to 512 bytes of the trimmed
 * body.
 */
#include "dravik/transfer.h"

#include "common/http_status.h"
#include "common/text.h"
#include "fmt/format.h"

namespace dravik {
namespace {

using common::Error;
using common::Result;

// Where a transfer URL points: its host ("host:port") and path.
struct Target {
  std::string host;
  std::string path;
};

Result<Target> ParseTransferURL(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (!common::StartsWith(url, kScheme)) {
    return Error(fmt::format("unexpected transfer URL {}", common::Quote(url)));
  }
  const size_t slash = url.find('/', kScheme.size());
  Target t{url.substr(kScheme.size(), slash - kScheme.size()),
           slash == std::string::npos ? std::string("/") : url.substr(slash)};
  if (t.host.empty()) return Error(fmt::format("unexpected transfer URL {}", common::Quote(url)));
  return t;
}

// Sends the request to the URL's server: the management server over the connection itself,
// another machine with the connection's trust settings.
Result<kube::HttpResponse> Send(Connection& connection, const std::string& url,
                                kube::HttpRequest request) {
  auto target = ParseTransferURL(url);
  if (!target.ok()) return target.error();
  request.path = target->path;
  // An exact string comparison with connection.host(); any other spelling goes through
  // TransportTo.
  if (target->host == connection.host()) {
    return connection.transport().Do(request, kube::RequestCredential{});
  }
  auto transport = connection.TransportTo(target->host);
  if (!transport.ok()) return transport.error();
  return (*transport)->Do(request, kube::RequestCredential{});
}

common::Status CheckAnswer(const std::string& method, const std::string& url, long status,
                           const std::string& body) {
  // 404 with the body "  not found\n" gives the method, the quoted URL, 404, its status text and
  // ": not found"; the body is cut to 512 bytes before trimming, and an empty one adds nothing.
  if (status >= 200 && status < 300) return common::Ok();
  std::string detail = common::TrimSpace(body.substr(0, 512));
  return Error(fmt::format("{} {}: {} {}{}", method, common::Quote(url), status,
                           common::HttpStatusText(static_cast<int>(status)),
                           detail.empty() ? "" : ": " + detail));
}

}  // namespace

common::Status PutTransfer(Connection& connection, const std::string& url,
                           const std::string& content) {
  kube::HttpRequest http;
  http.method = "PUT";
  http.content_type = "application/octet-stream";
  http.accept = "";
  http.body = content;
  http.has_body = true;
  auto response = Send(connection, url, std::move(http));
  if (!response.ok()) return response.error();
  return CheckAnswer("Put", url, response->status, response->body);
}

common::Status GetTransfer(Connection& connection, const std::string& url,
                           const std::function<bool(std::string_view)>& sink) {
  kube::HttpRequest http;
  http.accept = "";
  // The body is streamed to the sink as it arrives instead of being collected.
  http.on_body = sink;
  auto response = Send(connection, url, std::move(http));
  if (!response.ok()) return response.error();
  return CheckAnswer("Get", url, response->status, response->body);
}

}  // namespace dravik
