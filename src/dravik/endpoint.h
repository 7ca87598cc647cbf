// SOAP calls to one service of the server: the shared connection (TLS, kept-alive handles)
// and, per service, the session cookie the server set at log-in.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dravik/api.h"
#include "dravik/soap.h"
#include "kube/server_url.h"
#include "kube/transport.h"

namespace dravik {

class Connection {
 public:
  // Checks the address ("host[:port]" only: no scheme, path, user information or blanks) and
  // sets up TLS with the given trust.
  static common::Result<std::shared_ptr<Connection>> Open(const ConnectOptions& options);

  kube::Transport& transport() { return *transport_; }
  const kube::ServerUrl& server() const { return transport_->server(); }
  // "host:port", IPv6 in brackets.
  const std::string& host() const { return host_; }

 private:
  std::unique_ptr<kube::Transport> transport_;
  std::string host_;
};

// "malformed answer to <operation>: <cause>".
common::Error MalformedAnswer(std::string_view operation, const common::Error& cause);

// Writes an operation's arguments into its element.
using ArgsWriter = std::function<void(pugi::xml_node)>;

class Endpoint {
 public:
  Endpoint(std::shared_ptr<Connection> connection, std::string path, std::string ns,
           std::string soap_action);

  // Posts the envelope. The answer's envelope comes back for a 200 answer; a fault becomes its
  // Error (soap::FaultError); anything else an error naming the request.
  common::Result<soap::Message> Send(const soap::Envelope& request);
  // Builds <operation xmlns=ns><_this type=T>V</_this>args...</operation> and sends it; the
  // answer is the body's content element (the "...Response").
  // `header` writes into the envelope's Header (security tokens).
  common::Result<soap::Message> Invoke(std::string_view operation, const MoRef& this_ref,
                                       const ArgsWriter& args = {}, const ArgsWriter& header = {});

  // Drops the session cookie (after a log-out).
  void ClearSession();
  const std::shared_ptr<Connection>& connection() const { return connection_; }
  const std::string& ns() const { return ns_; }

 private:
  std::string CookieHeader();
  void KeepCookies(const kube::HttpResponse& response);

  std::shared_ptr<Connection> connection_;
  std::string path_;
  std::string ns_;
  std::string soap_action_;
  std::mutex mu_;
  std::map<std::string, std::string> cookies_;
};

}  // namespace dravik
