#include "kube/transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/curl_api.h"
#include "kube/limits.h"

namespace kube {
namespace {

using common::Error;
using common::ErrorKind;

constexpr size_t kMaxIdleHandles = 8;

common::Result<std::string> ReadPem(const std::string& inline_data, const std::string& file,
                                    const char* what) {
  if (!inline_data.empty() || file.empty()) return inline_data;
  auto data = common::ReadFileLimited(file, kMaxCredentialFileBytes, /*allow_streams=*/false);
  if (!data.ok()) return Error::Wrap(fmt::format("unable to read {}", what), data.error());
  return *data;
}

// "Get", "Post", ...: the method as Go's HTTP client names it in errors.
std::string MethodWord(const std::string& method) {
  std::string lower = common::ToLower(method);
  if (!lower.empty())
    lower[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(lower[0])));
  return lower;
}

// Where a response body goes: at most `limit` bytes (counted after decompression, so a
// compressed bomb is caught too); a longer body, or a Content-Length above the limit, aborts the
// transfer before the memory is taken. A body of announced length is written into a buffer of
// that size; one of unknown length (chunked, compressed) is collected in blocks and joined once
// at the end, so a body that grows until the limit never holds more than the limit (a growing
// string would hold its old and new buffers at once when it moves).
struct BodySink {
  std::string* body = nullptr;
  size_t limit = 0;
  std::vector<std::pair<std::string, std::string>>* headers = nullptr;
  bool too_large = false;
  bool announced = false;  // the Content-Length was given (and reserved)
  size_t total = 0;
  std::vector<std::string> blocks;

  void Append(const char* data, size_t len) {
    total += len;
    if (announced && body->size() + len <= body->capacity()) {
      body->append(data, len);
      return;
    }
    if (announced) {
      // More than announced (a compressed body is longer once decompressed): what came so far
      // becomes the first block.
      announced = false;
      blocks.push_back(std::move(*body));
      *body = std::string();
    }
    constexpr size_t kFirstBlock = 64 << 10, kMaxBlock = 8 << 20;
    while (len > 0) {
      if (blocks.empty() || blocks.back().size() == blocks.back().capacity()) {
        size_t next = blocks.empty() ? kFirstBlock : std::min(kMaxBlock, blocks.back().size() * 2);
        blocks.emplace_back().reserve(next);
      }
      std::string& block = blocks.back();
      size_t take = std::min(len, block.capacity() - block.size());
      block.append(data, take);
      data += take;
      len -= take;
    }
  }

  // Moves what was collected into the body.
  void Finish() {
    if (announced || blocks.empty()) return;
    if (blocks.size() == 1) {
      *body = std::move(blocks.front());
    } else {
      body->reserve(total);
      for (std::string& b : blocks) {
        body->append(b);
        std::string().swap(b);
      }
    }
    blocks.clear();
  }
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  size_t len = size * n;
  if (len > sink->limit - std::min(sink->limit, sink->total)) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->Append(data, len);
  return len;
}

// A Content-Length value: decimal digits only; nullopt for anything else, and for a value too
// large for 64 bits (which is above any limit anyway: UINT64_MAX stands for it).
std::optional<uint64_t> ParseContentLength(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// Reserves the body buffer once the length is known, so large lists are not copied while the
// string grows; refuses a length above the limit.
size_t ReadHeader(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  std::string_view line(data, size * n);
  if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    sink->headers->emplace_back(common::ToLower(line.substr(0, colon)),
                                common::TrimSpace(line.substr(colon + 1)));
  }
  constexpr std::string_view kLength = "content-length:";
  if (line.size() > kLength.size() && common::ToLower(line.substr(0, kLength.size())) == kLength) {
    const std::string value = common::TrimSpace(line.substr(kLength.size()));
    std::optional<uint64_t> len = ParseContentLength(value);
    if (len && *len > sink->limit) {
      sink->too_large = true;
      return 0;  // aborts the transfer
    }
    if (len && *len > 0 && sink->total == 0) {
      sink->body->reserve(static_cast<size_t>(*len));
      sink->announced = true;
    }
  }
  return size * n;
}

std::string SizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

struct HeaderList {
  curl_slist* list = nullptr;
  void Add(const std::string& h) { list = curl::slist_append(list, h.c_str()); }
  ~HeaderList() { curl::slist_free_all(list); }
};

Error TransferError(CURL* h, CURLcode code, const char* errbuf, const std::string& method,
                    const std::string& url, const ServerUrl& server) {
  long os_errno = 0;
  curl::easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  std::string detail;
  ErrorKind kind = ErrorKind::kUnavailable;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      detail = fmt::format("dial tcp: lookup {}: no such host", server.host);
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      detail = "proxyconnect tcp: the proxy host could not be resolved";
      break;
    case CURLE_COULDNT_CONNECT:
      detail = fmt::format("dial tcp {}: connect: {}", server.HostPort(),
                           common::ToLower(os_errno != 0 ? std::strerror(static_cast<int>(os_errno))
                                                         : "connection refused"));
      break;
    case CURLE_OPERATION_TIMEDOUT:
      kind = ErrorKind::kTimeout;
      detail = "the request timed out (client timeout exceeded)";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      detail = fmt::format("tls: failed to verify the server certificate: {}",
                           errbuf[0] != '\0' ? errbuf : curl::easy_strerror(code));
      break;
    default:
      detail = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl::easy_strerror(code));
      break;
  }
  return Error(fmt::format("{} {}: {}", MethodWord(method), common::Quote(url), detail), kind);
}

}  // namespace

std::vector<std::string> HttpResponse::HeaderValues(std::string_view lower_name) const {
  std::vector<std::string> values;
  for (const auto& [name, value] : headers) {
    if (name == lower_name) values.push_back(value);
  }
  return values;
}

common::Result<std::unique_ptr<Transport>> Transport::Create(const RestConfig& config) {
  if (common::Status loaded = curl::Load(); !loaded.ok()) return loaded.error();
  auto server = ParseServerUrl(config.host);
  if (!server.ok()) return server.error();
  std::unique_ptr<Transport> t(new Transport());
  t->server_ = *server;
  t->request_base_ = server->scheme + "://" + server->HostPort();
  if (!config.tls_server_name.empty() && server->scheme == "https") {
    // The name is checked against the certificate and sent as SNI, while the connection goes
    // to the configured address and the Host header keeps naming it.
    ServerUrl named = *server;
    named.host = config.tls_server_name;
    t->request_base_ = named.scheme + "://" + named.HostPort();
    t->connect_to_ = fmt::format(
        "{}:{}:{}:{}", config.tls_server_name, server->port,
        server->host.find(':') != std::string::npos ? "[" + server->host + "]" : server->host,
        server->port);
    t->host_header_ = "Host: " + server->HostPort();
  }
  t->insecure_ = config.insecure;
  t->max_response_bytes_ = config.max_response_bytes;
  auto ca = ReadPem(config.ca_data, config.ca_file, "the certificate authority file");
  if (!ca.ok()) return ca.error();
  auto cert = ReadPem(config.cert_data, config.cert_file, "the client certificate file");
  if (!cert.ok()) return cert.error();
  auto key = ReadPem(config.key_data, config.key_file, "the client key file");
  if (!key.ok()) return key.error();
  t->ca_pem_ = *ca;
  t->cert_pem_ = *cert;
  t->key_pem_ = *key;
  if (!config.proxy_url.empty()) {
    std::string scheme = common::ToLower(config.proxy_url.substr(0, config.proxy_url.find("://")));
    if (config.proxy_url.find("://") == std::string::npos ||
        (scheme != "http" && scheme != "https" && scheme != "socks5")) {
      return Error(fmt::format("proxy-url {} must use http, https or socks5",
                               common::Quote(config.proxy_url)));
    }
    t->proxy_ = scheme == "socks5" ? "socks5h" + config.proxy_url.substr(6) : config.proxy_url;
  }
  t->user_agent_ = config.user_agent.empty() ? DefaultUserAgent() : config.user_agent;
  t->connect_timeout_ms_ = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(config.connect_timeout).count());
  t->timeout_ms_ = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(config.timeout).count());
  if (config.idle_timeout.count() > 0) {
    t->idle_timeout_s_ = std::max<long>(
        1, static_cast<long>(
               std::chrono::duration_cast<std::chrono::seconds>(config.idle_timeout).count()));
  }
  return t;
}

Transport::~Transport() {
  for (void* h : idle_) curl::easy_cleanup(static_cast<CURL*>(h));
}

void* Transport::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  CURL* h = curl::easy_init();
  if (h != nullptr) Configure(h);
  return h;
}

void Transport::Release(void* handle) {
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kMaxIdleHandles) {
    idle_.push_back(handle);
  } else {
    curl::easy_cleanup(static_cast<CURL*>(handle));
  }
}

void Transport::Configure(void* handle) const {
  CURL* h = static_cast<CURL*>(handle);
  curl::easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl::easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl::easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl::easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl::easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl::easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  if (connect_timeout_ms_ > 0) curl::easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
  if (timeout_ms_ > 0) curl::easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms_);
  if (idle_timeout_s_ > 0) {
    curl::easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl::easy_setopt(h, CURLOPT_LOW_SPEED_TIME, idle_timeout_s_);
  }
  if (!proxy_.empty()) {
    curl::easy_setopt(h, CURLOPT_PROXY, proxy_.c_str());
  } else if (server_.IsLoopback()) {
    // A server on this machine is reached directly: the proxy of the environment would see
    // its traffic (and over plain http its credentials).
    curl::easy_setopt(h, CURLOPT_PROXY, "");
  }
  if (insecure_) {
    curl::easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl::easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  } else if (!ca_pem_.empty()) {
    // Only the configured authority is trusted, not the system store.
    curl::easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl::easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_blob blob{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_COPY};
    curl::easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
}

common::Result<HttpResponse> Transport::Do(const HttpRequest& request,
                                           const RequestCredential& cred) {
  CURL* h = static_cast<CURL*>(Acquire());
  if (h == nullptr) return Error("unable to create an HTTP client handle");
  std::string url = request_base_ + server_.prefix + request.path;
  curl::easy_setopt(h, CURLOPT_URL, url.c_str());

  HeaderList headers;
  headers.Add("Expect:");
  if (!request.accept.empty()) headers.Add("Accept: " + request.accept);
  if (request.has_body && !request.content_type.empty()) {
    headers.Add("Content-Type: " + request.content_type);
  }
  if (!cred.authorization.empty()) headers.Add("Authorization: " + cred.authorization);
  if (!host_header_.empty()) headers.Add(host_header_);
  for (const std::string& line : request.headers) headers.Add(line);
  curl::easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_slist* connect_to = nullptr;
  if (!connect_to_.empty()) connect_to = curl::slist_append(nullptr, connect_to_.c_str());
  curl::easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);

  // Client certificate: an exec plug-in's, else the configured one.
  const std::string& cert = cred.client_certificate.empty() ? cert_pem_ : cred.client_certificate;
  const std::string& key = cred.client_certificate.empty() ? key_pem_ : cred.client_key;
  if (!cert.empty()) {
    curl_blob cert_blob{const_cast<char*>(cert.data()), cert.size(), CURL_BLOB_COPY};
    curl_blob key_blob{const_cast<char*>(key.data()), key.size(), CURL_BLOB_COPY};
    curl::easy_setopt(h, CURLOPT_SSLCERT_BLOB, &cert_blob);
    curl::easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl::easy_setopt(h, CURLOPT_SSLKEY_BLOB, &key_blob);
    curl::easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
  } else {
    curl::easy_setopt(h, CURLOPT_SSLCERT_BLOB, nullptr);
    curl::easy_setopt(h, CURLOPT_SSLKEY_BLOB, nullptr);
  }

  curl::easy_setopt(h, CURLOPT_NOBODY, 0L);
  if (request.has_body) {
    curl::easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl::easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl::easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                      request.method == "POST" ? nullptr : request.method.c_str());
  } else {
    curl::easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl::easy_setopt(h, CURLOPT_CUSTOMREQUEST,
                      request.method == "GET" ? nullptr : request.method.c_str());
  }

  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl::easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  BodySink sink{&response.body, max_response_bytes_, &response.headers};
  curl::easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
  curl::easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl::easy_setopt(h, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl::easy_setopt(h, CURLOPT_HEADERDATA, &sink);

  CURLcode code = curl::easy_perform(h);
  common::Result<HttpResponse> result = Error("");
  if (sink.too_large) {
    sink.blocks = {};
    response.body = std::string();  // gives the memory back at once
    result = Error(
        fmt::format("{} {}: the server's answer is larger than {}", MethodWord(request.method),
                    common::Quote(server_.Base() + request.path), SizeText(max_response_bytes_)));
  } else if (code != CURLE_OK) {
    result = TransferError(h, code, errbuf, request.method, server_.Base() + request.path, server_);
  } else {
    curl::easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    curl::easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) response.content_type = type;
    sink.Finish();
    result = std::move(response);
  }
  // Nothing of this request may outlive it on the reused handle.
  curl::easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl::easy_setopt(h, CURLOPT_CONNECT_TO, nullptr);
  curl::easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl::easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl::slist_free_all(connect_to);
  Release(h);
  return result;
}

}  // namespace kube
