// HTTP(S) to one API server over libcurl: TLS settings, proxy, timeouts and User-Agent are
// fixed when the transport is made; each request brings its credential. Connections are kept
// alive: every easy handle stays open between requests, and concurrent callers each take a
// handle of their own from a small pool.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "kube/credentials.h"
#include "kube/rest_config.h"
#include "kube/server_url.h"

namespace kube {

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, PATCH, DELETE
  std::string path;            // absolute API path with query, e.g. "/api/v1/namespaces?limit=5"
  std::string content_type;    // for a body
  std::string accept = "application/json";
  std::string body;
  bool has_body = false;
  std::vector<std::string> headers;  // further header lines, "Name: value"
};

struct HttpResponse {
  long status = 0;
  std::string content_type;
  std::string body;
  // Every header of the answer: the name lower-cased, the value without surrounding blanks.
  std::vector<std::pair<std::string, std::string>> headers;

  // The values of one header (name in lower case), in the order sent.
  std::vector<std::string> HeaderValues(std::string_view lower_name) const;
};

class Transport {
 public:
  // Reads CA, certificate and key files and checks the proxy address. Errors name the file.
  static common::Result<std::unique_ptr<Transport>> Create(const RestConfig& config);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request. Only failures to get an answer are errors (kind kUnavailable, or
  // kTimeout for the client's own time limit), written as `Get "https://host/path": reason`;
  // every HTTP status is a response.
  common::Result<HttpResponse> Do(const HttpRequest& request, const RequestCredential& cred);

  const ServerUrl& server() const { return server_; }

 private:
  Transport() = default;
  void* Acquire();  // a CURL easy handle
  void Release(void* handle);
  void Configure(void* handle) const;

  ServerUrl server_;
  std::string request_base_;  // scheme://host:port of request URLs (the TLS name when set)
  std::string connect_to_;    // curl CONNECT_TO entry when a TLS server name is set
  std::string host_header_;
  bool insecure_ = false;
  std::string ca_pem_, cert_pem_, key_pem_;
  std::string proxy_;
  std::string user_agent_;
  long connect_timeout_ms_ = 0;
  long timeout_ms_ = 0;
  long idle_timeout_s_ = 0;
  size_t max_response_bytes_ = 0;

  std::mutex mu_;
  std::vector<void*> idle_;
};

}  // namespace kube
