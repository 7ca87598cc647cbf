/*
 * Serves HTTP/1.1 over TLS. Server::Listen builds the TLS context and binds the socket, Serve
 * accepts connections and runs each one on its own detached thread, and Shutdown stops both. Each
 * thread completes the handshake, reads the client certificate names and hands a Connection to the
 * handler. Connection parses requests from its buffer, with Content-Length or chunked bodies kept
 * within ServerLimits, writes fixed-length or chunked responses, and keeps the connection open
 * between requests unless told to close. The stopping_ flag, the wake pipe and the open_fds_ list
 * under mu_ let Shutdown interrupt polls and blocking reads. active_ and cv_ let Serve wait until
 * every connection thread has ended.
 */
#include "sim/api/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/http_status.h"
#include "common/text.h"
#include "fmt/format.h"

namespace sim::http {

// ReadRequest stores header names lowercased, so callers must pass lowercase names. A missing
// header and an empty one both give "".
std::string Request::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string Request::Query(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

// HasQuery separates an absent parameter from one given with an empty value, which Query cannot
// do.
bool Request::HasQuery(const std::string& name) const { return query.count(name) > 0; }

namespace {

// -1 marks a character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reports the oldest queued OpenSSL error and clears the rest of the queue, so later calls do not
// see stale errors.
std::string OpenSslError() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unknown TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace

// A '%' not followed by two hex digits is kept literally, so "%zz" stays "%zz". plus_is_space is
// true only for query parts, so a '+' in a path is kept.
std::string PercentDecode(const std::string& s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// "a=1&b&a=2" gives a→1, b→"" and a→2. Repeated keys are all kept, and empty parts such as those
// from "&&" are skipped.
std::multimap<std::string, std::string> ParseQuery(const std::string& raw) {
  std::multimap<std::string, std::string> out;
  if (raw.empty()) return out;
  for (const std::string& part : common::Split(raw, "&")) {
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string key = PercentDecode(part.substr(0, eq), true);
    std::string value = eq == std::string::npos ? "" : PercentDecode(part.substr(eq + 1), true);
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

namespace {

// A Status body for the few errors this layer answers by itself.
std::string StatusBody(int code, const std::string& reason, const std::string& message) {
  // Only quotes and backslashes are escaped; the reason is inserted unchanged.
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return fmt::format(
      R"({{"kind":"Status","apiVersion":"v1","metadata":{{}},"status":"Failure","message":"{}","reason":"{}","code":{}}})",
      escaped, reason, code);
}

// One Connection serves one TLS connection and is used only by its own thread. responded_ limits
// each request to a single response, whether fixed-length or streamed.
class Connection : public ResponseWriter {
 public:
  struct Peer {
    bool has_cert = false;
    std::string cn;
    std::vector<std::string> orgs;
  };

  Connection(int fd, SSL* ssl, const ServerLimits& limits, const std::atomic<bool>& stopping,
             Peer peer)
      : fd_(fd), ssl_(ssl), limits_(limits), stopping_(stopping), peer_(std::move(peer)) {}

  // Serves requests until the connection ends.
  void Run(const Handler& handler) {
    for (;;) {
      Request req;
      ReadResult r = ReadRequest(req);
      if (r == ReadResult::kClosed) return;
      // After an error answer the connection ends, because the rest of the buffer cannot be
      // trusted to start a new request.
      if (r == ReadResult::kAnswered) return;  // an error was sent, the connection is closed
      req.has_client_cert = peer_.has_cert;
      req.client_cn = peer_.cn;
      req.client_orgs = peer_.orgs;
      responded_ = false;
      streaming_ = false;
      std::string conn = common::ToLower(req.Header("connection"));
      // While the server is stopping, every response carries Connection: close, so keep-alive ends
      // after the current request.
      close_after_ = conn == "close" || stopping_.load();
      handler(req, *this);
      if (streaming_) {
        // The zero-length terminating chunk is written here after the handler returns, so a
        // streaming handler must not write it itself.
        WriteRaw("0\r\n\r\n");
        if (close_after_ || broken_) return;
        continue;
      }
      // A handler that neither sends nor streams still produces a 500 answer, which keeps the
      // connection in step for the next request.
      if (!responded_) Send(500, {}, StatusBody(500, "InternalError", "no response"));
      if (close_after_ || broken_) return;
    }
  }

  // A second call for the same request is ignored. Content-Length is always computed from the
  // body, so callers must not pass it in headers.
  void Send(int status, const Headers& headers, const std::string& body) override {
    if (responded_) return;
    responded_ = true;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, common::HttpStatusText(status));
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += fmt::format("Content-Length: {}\r\n", body.size());
    if (close_after_) head += "Connection: close\r\n";
    head += "\r\n";
    if (!WriteRaw(head)) return;
    WriteRaw(body);
  }

  // Returns false if a response has already started, and also when writing the head fails.
  // Streamed responses use chunked encoding instead of a length.
  bool StartStream(int status, const Headers& headers) override {
    if (responded_) return false;
    responded_ = true;
    streaming_ = true;
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status, common::HttpStatusText(status));
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "Transfer-Encoding: chunked\r\n\r\n";
    return WriteRaw(head);
  }

  bool WriteChunk(const std::string& data) override {
    if (!streaming_ || broken_ || stopping_.load()) return false;
    if (data.empty()) return true;
    // Sizes are written in hex, so a 26-byte chunk is framed as "1a\r\n" followed by the data and
    // "\r\n". Empty data is skipped, because a zero-size chunk would end the stream. A false
    // result tells the handler to stop streaming.
    return WriteRaw(fmt::format("{:x}\r\n", data.size()) + data + "\r\n");
  }

  bool PeerClosed() override {
    if (broken_ || stopping_.load()) return true;
    // A zero timeout makes this a non-blocking check for hang-up or error on the socket.
    pollfd p{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    return false;
  }

  // Sends an error and marks the connection for closing (used before a handler runs).
  void SendErrorAndClose(int code, const std::string& reason, const std::string& message) {
    // Clearing responded_ lets the error go out even before any handler has run for this request.
    close_after_ = true;
    responded_ = false;
    Send(code, {{"Content-Type", "application/json"}}, StatusBody(code, reason, message));
  }

 private:
  enum class ReadResult { kOk, kClosed, kAnswered };

  bool WriteRaw(const std::string& data) {
    size_t off = 0;
    while (off < data.size() && !broken_) {
      // Each SSL_write is capped at 1 MiB because it takes an int length. After one failure
      // broken_ stays set, so every later write fails at once.
      int chunk = static_cast<int>(std::min<size_t>(data.size() - off, 1 << 20));
      int n = SSL_write(ssl_, data.data() + off, chunk);
      if (n <= 0) {
        broken_ = true;
        ERR_clear_error();
        return false;
      }
      off += static_cast<size_t>(n);
    }
    return !broken_;
  }

  // Reads more bytes into buf_. False on end of stream, error, idle timeout or shutdown.
  bool Fill(int timeout_seconds) {
    // Decrypted bytes already held by OpenSSL do not show up in poll on the descriptor, so they
    // are read without waiting.
    if (SSL_pending(ssl_) <= 0) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
      for (;;) {
        if (stopping_.load()) return false;
        pollfd p{fd_, POLLIN, 0};
        // Polling in 250 ms slices lets the loop see stopping_ within a quarter second. The
        // timeout counts from the start of this call.
        int rc = ::poll(&p, 1, 250);
        if (rc > 0) break;
        if (rc < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
      }
    }
    char tmp[16384];
    int n = SSL_read(ssl_, tmp, sizeof tmp);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  ReadResult ReadRequest(Request& req) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      // The size limit is checked only while the header terminator is missing. The idle timeout
      // applies only between requests; once bytes of a request have arrived, each wait is 30
      // seconds.
      if (buf_.size() > limits_.max_header_bytes) {
        SendErrorAndClose(431, "RequestHeaderFieldsTooLarge", "request header fields too large");
        return ReadResult::kAnswered;
      }
      if (!Fill(buf_.empty() ? limits_.idle_timeout_seconds : 30)) return ReadResult::kClosed;
    }
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::vector<std::string> lines = common::Split(head, "\r\n");
    std::vector<std::string> first = common::Split(lines[0], " ");
    // The request line must have exactly three space-separated fields, for example "GET /api
    // HTTP/1.1".
    if (first.size() != 3 || !common::StartsWith(first[2], "HTTP/1.")) {
      SendErrorAndClose(400, "BadRequest", "malformed HTTP request line");
      return ReadResult::kAnswered;
    }
    req.method = first[0];
    req.target = first[1];
    for (size_t i = 1; i < lines.size(); ++i) {
      size_t colon = lines[i].find(':');
      if (colon == std::string::npos || colon == 0) {
        SendErrorAndClose(400, "BadRequest", "malformed HTTP header");
        return ReadResult::kAnswered;
      }
      // Header names are lowercased and values trimmed. A line without a colon, or one starting
      // with a colon, rejects the whole request.
      req.headers.emplace(common::ToLower(lines[i].substr(0, colon)),
                          common::TrimSpace(lines[i].substr(colon + 1)));
    }
    size_t q = req.target.find('?');
    std::string raw_path = req.target.substr(0, q);
    req.raw_query = q == std::string::npos ? "" : req.target.substr(q + 1);
    // Only the path is percent-decoded here; raw_query keeps the undecoded text, and query holds
    // the decoded pairs.
    req.path = PercentDecode(raw_path, false);
    req.query = ParseQuery(req.raw_query);
    if (req.path.empty() || req.path[0] != '/') {
      SendErrorAndClose(400, "BadRequest", "request path must start with /");
      return ReadResult::kAnswered;
    }
    if (common::ToLower(req.Header("expect")) == "100-continue") {
      // The interim 100 Continue is sent before any body bytes are read, so clients that wait for
      // it go on sending.
      WriteRaw("HTTP/1.1 100 Continue\r\n\r\n");
    }
    std::string te = common::ToLower(req.Header("transfer-encoding"));
    std::string too_large = fmt::format("Request entity too large: limit is {}", limits_.max_body);
    // A chunked Transfer-Encoding takes precedence over any Content-Length header.
    if (common::Contains(te, "chunked")) return ReadChunkedBody(req, too_large);
    std::string cl = req.Header("content-length");
    if (cl.empty()) return ReadResult::kOk;
    auto len = common::ParseInt(cl, 64);
    if (!len.ok() || *len < 0) {
      SendErrorAndClose(400, "BadRequest", "invalid Content-Length");
      return ReadResult::kAnswered;
    }
    // The declared length is checked against max_body before any body bytes are buffered.
    if (static_cast<uint64_t>(*len) > limits_.max_body) {
      SendErrorAndClose(413, "RequestEntityTooLarge", too_large);
      return ReadResult::kAnswered;
    }
    size_t want = static_cast<size_t>(*len);
    while (buf_.size() < want) {
      if (!Fill(30)) return ReadResult::kClosed;
    }
    req.body = buf_.substr(0, want);
    buf_.erase(0, want);
    return ReadResult::kOk;
  }

  ReadResult ReadChunkedBody(Request& req, const std::string& too_large) {
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        // A size line still without CRLF after 64 buffered bytes is rejected rather than read
        // without bound.
        if (buf_.size() > 64) {
          SendErrorAndClose(400, "BadRequest", "malformed chunked body");
          return ReadResult::kAnswered;
        }
        if (!Fill(30)) return ReadResult::kClosed;
      }
      std::string size_line = buf_.substr(0, eol);
      size_t semi = size_line.find(';');
      if (semi != std::string::npos) size_line.resize(semi);
      size_line = common::TrimSpace(size_line);
      // Chunk extensions after ';' are dropped. At most 8 hex digits are allowed, so a single
      // chunk is at most 0xFFFFFFFF bytes.
      if (size_line.empty() || size_line.size() > 8) {
        SendErrorAndClose(400, "BadRequest", "malformed chunked body");
        return ReadResult::kAnswered;
      }
      size_t size = 0;
      for (char c : size_line) {
        int v = HexValue(c);
        if (v < 0) {
          SendErrorAndClose(400, "BadRequest", "malformed chunked body");
          return ReadResult::kAnswered;
        }
        size = size * 16 + static_cast<size_t>(v);
      }
      buf_.erase(0, eol + 2);
      // The running total is checked before waiting for the chunk's data.
      if (req.body.size() + size > limits_.max_body) {
        SendErrorAndClose(413, "RequestEntityTooLarge", too_large);
        return ReadResult::kAnswered;
      }
      // Waits for the chunk data plus its two trailing bytes; for the final size-0 chunk that
      // means two bytes.
      while (buf_.size() < size + 2) {
        if (!Fill(30)) return ReadResult::kClosed;
      }
      if (size == 0) {
        // Trailers are not used by clients of this server; skip up to the blank line.
        size_t end;
        // Waits until some CRLF is buffered, then drops everything up to and including the first
        // one. With no trailers, that is the blank line ending the body.
        while ((end = buf_.find("\r\n")) != 0 && end == std::string::npos) {
          if (!Fill(30)) return ReadResult::kClosed;
        }
        buf_.erase(0, buf_.find("\r\n") + 2);
        return ReadResult::kOk;
      }
      req.body.append(buf_, 0, size);
      // The two bytes after the chunk data are dropped as its CRLF.
      buf_.erase(0, size + 2);
    }
  }

  int fd_;
  SSL* ssl_;
  // These refer to Server members. Serve waits for active_ to reach zero before returning, so they
  // stay valid while connection threads run.
  const ServerLimits& limits_;
  const std::atomic<bool>& stopping_;
  Peer peer_;
  std::string buf_;
  bool responded_ = false;
  bool streaming_ = false;
  bool close_after_ = false;
  bool broken_ = false;
};

// Reads one PEM object of each kind from memory.
X509* ReadCert(const std::string& pem) {
  // Only the first PEM object is read. A null return means parsing failed, and the caller owns and
  // frees any result.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// *last is the entry index to search after, starting at -1, so repeated calls walk the entries of
// one kind in order. The function returns "" when none remain or when conversion fails.
std::string NameEntry(X509_NAME* name, int nid, int* last) {
  int idx = X509_NAME_get_index_by_NID(name, nid, *last);
  if (idx < 0) return "";
  *last = idx;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, data);
  if (len < 0) return "";
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace

Server::Server(TlsConfig tls, ServerLimits limits, Handler handler)
    : tls_(std::move(tls)), limits_(limits), handler_(std::move(handler)) {}

Server::~Server() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Descriptors below zero are skipped, so a Server that never listened is destroyed without
  // closing anything.
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

common::Status Server::Listen(const std::string& address, int port) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) return common::Error("cannot create TLS context: " + OpenSslError());
  // TLS versions older than 1.2 are refused.
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  X509* cert = ReadCert(tls_.cert_pem);
  EVP_PKEY* key = ReadKey(tls_.key_pem);
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx_, key) == 1 && SSL_CTX_check_private_key(ctx_) == 1;
  // Both objects are freed here whatever the outcome; the context keeps its own references to what
  // it loaded.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return common::Error("cannot load the serving certificate: " + OpenSslError());
  // Without a client CA no certificate is requested, so every peer has has_cert false.
  if (!tls_.client_ca_pem.empty()) {
    X509* ca = ReadCert(tls_.client_ca_pem);
    if (ca == nullptr) return common::Error("cannot load the client CA: " + OpenSslError());
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca)));
    // The CA's subject name is advertised to clients so they can pick a matching certificate.
    SSL_CTX_set_client_CA_list(ctx_, names);
    X509_free(ca);
    // Ask for a certificate; a client without one may still use a token. A certificate that
    // does not verify ends the handshake.
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }

  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  // The address must be a literal IPv4 or IPv6 address; host names are rejected.
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else {
    return common::Error(fmt::format("invalid listen address {}", common::Quote(address)));
  }
  listen_fd_ = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return common::Error(fmt::format("socket: {}", std::strerror(errno)));
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    return common::Error(
        fmt::format("cannot listen on {} port {}: {}", address, port,
                    err == EADDRINUSE ? "address already in use" : std::strerror(err)));
  }
  if (::listen(listen_fd_, 128) != 0) {
    return common::Error(fmt::format("listen: {}", std::strerror(errno)));
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &blen);
  // Reading back the bound address makes port 0 work: port_ records the port the kernel chose.
  port_ = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                     : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  // Shutdown writes to this pipe to wake Serve's poll.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    return common::Error(fmt::format("pipe: {}", std::strerror(errno)));
  }
  return common::Ok();
}

void Server::Serve() {
  while (!stopping_.load()) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // The 1-second poll timeout makes the loop recheck stopping_ even if no wake byte arrives.
    int rc = ::poll(fds, 2, 1000);
    if (rc <= 0) continue;
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Over the connection limit, or during shutdown, the socket is closed without any response.
      if (active_ >= limits_.max_connections || stopping_.load()) {
        ::close(fd);
        continue;
      }
      ++active_;
      open_fds_.push_back(fd);
    }
    // The thread is detached; HandleConnection itself decrements active_ and signals cv_.
    std::thread([this, fd] { HandleConnection(fd); }).detach();
  }
  std::unique_lock<std::mutex> lock(mu_);
  // The loop has ended, so remaining sockets are shut down fully, and Serve blocks until every
  // connection thread has finished.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  cv_.wait(lock, [this] { return active_ == 0; });
}

void Server::Shutdown() {
  // Setting the flag first ensures that Serve and every Fill poll loop see it once they wake.
  stopping_.store(true);
  if (wake_pipe_[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &c, 1);
  }
  std::lock_guard<std::mutex> lock(mu_);
  // SHUT_RD makes blocked reads return end of stream while the socket can still send.
  for (int fd : open_fds_) ::shutdown(fd, SHUT_RD);
}

void Server::HandleConnection(int fd) {
  // Writing to a peer that went away must give an error on this thread, not kill the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Sends time out after 30 seconds, and the handshake must complete within 10 seconds.
  timeval tv{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  timeval handshake{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &handshake, sizeof handshake);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    // Reads only start once poll saw data, but a peer that stalls inside a TLS record must not
    // hold the thread forever.
    timeval stall{limits_.idle_timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof stall);
    X509* cert = SSL_get1_peer_certificate(ssl);
    Connection::Peer peer;
    // A certificate counts only when verification succeeded.
    peer.has_cert = cert != nullptr && SSL_get_verify_result(ssl) == X509_V_OK;
    if (peer.has_cert) {
      X509_NAME* subject = X509_get_subject_name(cert);
      int last = -1;
      // Only the first common name is kept. The loop below collects every organization entry and
      // stops at the first empty one.
      peer.cn = NameEntry(subject, NID_commonName, &last);
      last = -1;
      for (;;) {
        std::string org = NameEntry(subject, NID_organizationName, &last);
        if (org.empty()) break;
        peer.orgs.push_back(org);
      }
    }
    X509_free(cert);
    Connection conn(fd, ssl, limits_, stopping_, std::move(peer));
    conn.Run(handler_);
    // Sends the TLS close notification without waiting for the peer's reply.
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Removing the descriptor and closing it under mu_ keeps Serve and Shutdown from calling
    // shutdown on a descriptor that is closed or reused.
    open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    ::close(fd);
    --active_;
  }
  // Wakes Serve, which may be waiting for active_ to reach zero.
  cv_.notify_all();
}

}  // namespace sim::http
