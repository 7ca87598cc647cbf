// Helpers of the kube unit tests: a fake clock, temporary directories, a small in-process
// HTTP(S) API server that records what it receives, and test certificates.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"

namespace kube::testing {

// A clock whose Sleep advances Now at once and adds up how long callers slept.
class FakeClock : public common::Clock {
 public:
  common::TimePoint Now() override;
  void Sleep(common::Duration d) override;
  void Advance(common::Duration d);
  common::Duration slept();

 private:
  std::mutex mu_;
  common::TimePoint now_ = common::TimePoint(std::chrono::hours(24 * 365 * 50));
  common::Duration slept_{0};
};

// A fresh directory removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  // Writes a file under the directory (mode 0600, or 0755 when executable) and returns its path.
  std::string Write(const std::string& name, const std::string& content, bool executable = false);

 private:
  std::string path_;
};

struct Recorded {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;
  int remote_port = 0;

  std::string Header(const std::string& key) const;
  std::string Param(const std::string& key) const;
};

struct Reply {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
};

// An API server on 127.0.0.1 (plain HTTP, or HTTPS when certificate files are given). Every
// request is recorded and answered by the handler.
class FakeApiServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;
  explicit FakeApiServer(Handler handler);
  FakeApiServer(Handler handler, const std::string& cert, const std::string& key,
                const std::string& client_ca = "");
  ~FakeApiServer();

  std::string url() const;  // "http://127.0.0.1:port" or "https://..."
  int port() const { return port_; }
  std::vector<Recorded> requests();
  Recorded last();

 private:
  void Start();

  Handler handler_;
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Recorded> requests_;
};

// Certificates made once per test binary with the openssl command: a CA, a server certificate
// for 127.0.0.1 and localhost, one for the name "api.example.test" only, a client certificate,
// and a second CA that signed nothing the server uses.
struct TestCerts {
  std::string dir;
  std::string ca_crt, ca_key, other_ca_crt;
  std::string server_crt, server_key;
  std::string named_crt, named_key;
  std::string client_crt, client_key;
};
const TestCerts& Certs();

std::string ReadAll(const std::string& path);

}  // namespace kube::testing
