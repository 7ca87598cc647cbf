/*
 * Holds the transport to one server and the SOAP calls to each of its services. Connection::Open
 * checks the bare host[:port], builds an https transport config and keeps the normalized
 * host:port. An Endpoint shares that Connection and adds a path, a namespace, a SOAPAction and its
 * own cookie jar. Invoke wraps the arguments in an operation element and calls Send. Send posts
 * the envelope, stores the Set-Cookie values and turns a fault or an HTTP error into an Error. mu_
 * guards only the cookies, so one Endpoint can be used from several threads.
 */
#include "dravik/endpoint.h"

#include "common/http_status.h"
#include "common/text.h"
#include "fmt/format.h"

namespace dravik {

using common::Error;

Error MalformedAnswer(std::string_view operation, const Error& cause) {
  return Error::Wrap(fmt::format("malformed answer to {}", operation), cause);
}

common::Result<std::shared_ptr<Connection>> Connection::Open(const ConnectOptions& options) {
  const std::string& host = options.host;
  auto invalid = [&](std::string_view why) {
    return Error(fmt::format("invalid server address {}: {}", common::Quote(host), why),
                 common::ErrorKind::kInvalidInput);
  };
  if (host.empty()) return invalid("no host");
  for (unsigned char c : host) {
    // Refuses space, control bytes and DEL. Bytes of 0x80 and above pass, leaving them to
    // ParseServerUrl.
    if (c < 0x21 || c == 0x7f) return invalid("blanks and control characters are not allowed");
  }
  if (host.find("://") != std::string::npos || host.find('/') != std::string::npos) {
    return invalid("give a host name or address with an optional port, without scheme or path");
  }
  auto url = kube::ParseServerUrl("https://" + host);
  if (!url.ok()) return invalid(url.error().message());
  kube::RestConfig config;
  config.host = "https://" + url->HostPort();
  config.insecure = options.insecure;
  // CA data is passed only when certificates are verified.
  if (!options.insecure) config.ca_data = options.ca_pem;
  config.connect_timeout = options.connect_timeout;
  config.idle_timeout = options.idle_timeout;
  auto transport = kube::Transport::Create(config);
  if (!transport.ok()) return transport.error();
  auto c = std::make_shared<Connection>();
  c->transport_ = std::move(*transport);
  c->host_ = url->HostPort();
  return c;
}

Endpoint::Endpoint(std::shared_ptr<Connection> connection, std::string path, std::string ns,
                   std::string soap_action)
    : connection_(std::move(connection)),
      path_(std::move(path)),
      ns_(std::move(ns)),
      soap_action_(std::move(soap_action)) {}

// std::map keeps the pairs sorted by name, for example "Cookie: a=1; b=2". The result is "" when
// there are no cookies.
std::string Endpoint::CookieHeader() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> pairs;
  for (const auto& [name, value] : cookies_) pairs.push_back(name + "=" + value);
  return pairs.empty() ? "" : "Cookie: " + common::Join(pairs, "; ");
}

// Only "name=value" before the first ';' is kept, so Path, Expires and other attributes are
// ignored. A later cookie with the same name replaces the earlier one, and it stays until
// ClearSession. Pairs without '=' or with an empty name are skipped.
void Endpoint::KeepCookies(const kube::HttpResponse& response) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const std::string& set : response.HeaderValues("set-cookie")) {
    const std::string pair = set.substr(0, set.find(';'));
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    cookies_[common::TrimSpace(pair.substr(0, eq))] = common::TrimSpace(pair.substr(eq + 1));
  }
}

void Endpoint::ClearSession() {
  std::lock_guard<std::mutex> lock(mu_);
  cookies_.clear();
}

common::Result<soap::Message> Endpoint::Send(const soap::Envelope& request) {
  kube::HttpRequest http;
  http.method = "POST";
  http.path = path_;
  http.content_type = "text/xml; charset=utf-8";
  http.accept = "text/xml";
  http.body = request.Serialize();
  http.has_body = true;
  http.headers.push_back("SOAPAction: \"" + soap_action_ + "\"");
  // CookieHeader takes and releases the lock, so the mutex is not held during the network call.
  if (std::string cookie = CookieHeader(); !cookie.empty()) http.headers.push_back(cookie);
  auto response = connection_->transport().Do(http, kube::RequestCredential{});
  if (!response.ok()) return response.error();
  // Cookies are stored even from failed answers.
  KeepCookies(*response);
  const std::string where =
      fmt::format("Post {}", common::Quote(connection_->server().Base() + path_));
  auto message = soap::Message::Parse(response->body);
  // A parsed fault takes precedence over any HTTP status. A non-200 answer without a fault gives a
  // status error, and 5xx maps to kUnavailable. A 200 answer whose body fails to parse returns the
  // parse error wrapped with the request.
  if (message.ok()) {
    if (auto fault = message->GetFault()) return soap::FaultError(*fault);
    if (response->status == 200) return message;
  }
  if (response->status != 200) {
    return Error(
        fmt::format("{}: {} {}", where, response->status,
                    common::HttpStatusText(static_cast<int>(response->status))),
        response->status >= 500 ? common::ErrorKind::kUnavailable : common::ErrorKind::kGeneric);
  }
  return Error::Wrap(where, message.error());
}

common::Result<soap::Message> Endpoint::Invoke(std::string_view operation, const MoRef& this_ref,
                                               const ArgsWriter& args, const ArgsWriter& header) {
  soap::Envelope request;
  if (header) header(request.Header());
  pugi::xml_node op = request.AddBodyElement(operation, ns_);
  soap::AddRef(op, "_this", this_ref);
  if (args) args(op);
  auto answer = Send(request);
  if (!answer.ok()) return answer.error();
  const std::string want = std::string(operation) + "Response";
  // Only the local name is compared. For example, Invoke("Login", ...) requires the content
  // element to be "LoginResponse", whatever its prefix.
  if (soap::LocalName(answer->Content()) != want) {
    return Error(
        fmt::format("malformed SOAP message: the answer to {} is not {}", operation, want));
  }
  return answer;
}

}  // namespace dravik
