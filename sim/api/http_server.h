// A small HTTP/1.1 server over TLS: one thread per connection, keep-alive, request bodies with a
// size limit, optional client certificates, and chunked streaming responses for watches.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.h"

namespace sim::http {

// Header names are stored lower-cased.
using Headers = std::multimap<std::string, std::string>;

struct Request {
  std::string method;
  std::string target;                             // as sent: path and query
  std::string path;                               // percent-decoded path
  std::string raw_query;                          // after '?', undecoded
  std::multimap<std::string, std::string> query;  // decoded parameters
  Headers headers;
  std::string body;
  // The peer's client certificate, when it sent one (the handshake has already verified it
  // against the client CA).
  bool has_client_cert = false;
  std::string client_cn;
  std::vector<std::string> client_orgs;

  std::string Header(const std::string& lower_name) const;
  // The first value of a query parameter, or "".
  std::string Query(const std::string& name) const;
  bool HasQuery(const std::string& name) const;
};

// The handler writes exactly one response: either Send, or StartStream followed by WriteChunk
// calls (the stream ends when the handler returns).
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual void Send(int status, const Headers& headers, const std::string& body) = 0;
  virtual bool StartStream(int status, const Headers& headers) = 0;
  // False when the peer is gone or the server is stopping.
  virtual bool WriteChunk(const std::string& data) = 0;
  // True when the client has closed the connection (or the server is stopping).
  virtual bool PeerClosed() = 0;
};

using Handler = std::function<void(const Request&, ResponseWriter&)>;

struct TlsConfig {
  std::string cert_pem;
  std::string key_pem;
  std::string client_ca_pem;  // empty: no client certificates requested
};

struct ServerLimits {
  size_t max_body = 3 * 1024 * 1024;
  size_t max_header_bytes = 1024 * 1024;
  int idle_timeout_seconds = 120;
  int max_connections = 512;
};

class Server {
 public:
  Server(TlsConfig tls, ServerLimits limits, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens. The address must be a numeric IPv4 or IPv6 address; port 0 picks one.
  common::Status Listen(const std::string& address, int port);
  int port() const { return port_; }
  // Accepts connections until Shutdown; returns after every connection thread has ended.
  void Serve();
  // Safe from any thread (not from a signal handler).
  void Shutdown();
  bool stopping() const { return stopping_.load(); }

 private:
  void HandleConnection(int fd);

  TlsConfig tls_;
  ServerLimits limits_;
  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int active_ = 0;
  std::vector<int> open_fds_;
};

// Percent-decoding of a path or query component ('+' is a space only in queries).
std::string PercentDecode(const std::string& s, bool plus_is_space);
// Splits "a=b&c=d" into decoded pairs.
std::multimap<std::string, std::string> ParseQuery(const std::string& raw);
// "200 OK"-style reason phrases.
const char* ReasonPhrase(int status);

}  // namespace sim::http
