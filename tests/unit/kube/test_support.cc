/*
 * Supplies test doubles for the kube tests. FakeClock keeps time under a mutex; Sleep moves it
 * forward instantly and adds to a running total. TempDir creates a scratch directory and deletes
 * it on destruction. FakeApiServer serves loopback HTTP or HTTPS on a background thread, logs
 * every request under a mutex, and answers through a caller-supplied handler. It starts serving in
 * its constructor and stops in its destructor. Certs generates a test CA and the certificates it
 * signs by running openssl once per test binary.
 */
#include "test_support.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/files.h"

namespace kube::testing {

common::TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

// Returns at once: fake time moves forward and the amount is added to slept_, so a test can assert
// on the total wait.
void FakeClock::Sleep(common::Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += d;
  slept_ += d;
}

// Moves time without counting it in slept_, so only Sleep calls show up in slept().
void FakeClock::Advance(common::Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ += d;
}

common::Duration FakeClock::slept() {
  std::lock_guard<std::mutex> lock(mu_);
  return slept_;
}

TempDir::TempDir() {
  auto dir = common::MakeTempDir("kube-test-");
  if (!dir.ok()) throw std::runtime_error(dir.error().message());
  path_ = *dir;
}

// Removal errors are ignored so the destructor never throws.
TempDir::~TempDir() { (void)common::RemoveAll(path_); }

// Parent directories are created first, so a name such as "a/b.txt" also creates "a". Executable
// files get mode 0755 and all others 0600.
std::string TempDir::Write(const std::string& name, const std::string& content, bool executable) {
  std::string path = common::JoinPath(path_, name);
  (void)common::MakeDirs(common::DirName(path), 0700);
  auto st = common::WriteFileAtomic(path, content, executable ? 0755 : 0600);
  if (!st.ok()) throw std::runtime_error(st.error().message());
  return path;
}

// An absent key and an empty value both come back as an empty string.
std::string Recorded::Header(const std::string& key) const {
  auto it = headers.find(key);
  return it == headers.end() ? std::string() : it->second;
}

std::string Recorded::Param(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

FakeApiServer::FakeApiServer(Handler handler)
    : handler_(std::move(handler)), server_(std::make_unique<httplib::Server>()) {
  Start();
}

// An empty client_ca is passed as nullptr rather than as an empty path.
FakeApiServer::FakeApiServer(Handler handler, const std::string& cert, const std::string& key,
                             const std::string& client_ca)
    : handler_(std::move(handler)),
      server_(std::make_unique<httplib::SSLServer>(
          cert.c_str(), key.c_str(), client_ca.empty() ? nullptr : client_ca.c_str())),
      tls_(true) {
  Start();
}

void FakeApiServer::Start() {
  // The request is logged before the handler runs, and the lock is released first, so a handler
  // may call requests() or last() without deadlocking on mu_.
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.path = req.path;
    r.params = {req.params.begin(), req.params.end()};
    r.headers = req.headers;
    r.body = req.body;
    r.remote_port = req.remote_port;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(r);
    }
    Reply reply = handler_(r);
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  };
  // The ".*" pattern sends every path for these five methods to the same lambda.
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  server_->Put(".*", serve);
  server_->Patch(".*", serve);
  server_->Delete(".*", serve);
  // Binding before listening makes the chosen port known to url() as soon as the constructor
  // returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the fake API server");
  // The constructor then spins until the server reports running, so a test can send requests
  // immediately after construction.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

// stop() ends listen_after_bind, which lets the join return.
FakeApiServer::~FakeApiServer() {
  server_->stop();
  thread_.join();
}

std::string FakeApiServer::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<Recorded> FakeApiServer::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

Recorded FakeApiServer::last() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.empty() ? Recorded{} : requests_.back();
}

// A missing file yields an empty string, since reading from a failed stream adds nothing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Output is discarded, and a non-zero exit status throws with the command text.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate command failed: " + command);
  }
}

// Keys are unencrypted P-256 keys valid for two days. The second CA signs nothing else, and the
// static directory keeps the files until the binary exits.
TestCerts MakeCerts() {
  static TempDir dir;  // lives for the whole test binary
  TestCerts c;
  c.dir = dir.path();
  auto p = [&](const char* name) { return common::JoinPath(c.dir, name); };
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  c.ca_crt = p("ca.crt");
  c.ca_key = p("ca.key");
  c.other_ca_crt = p("other-ca.crt");
  Run("openssl req -x509 " + ec + " -keyout " + c.ca_key + " -out " + c.ca_crt +
      " -subj /CN=test-ca -days 2");
  Run("openssl req -x509 " + ec + " -keyout " + p("other-ca.key") + " -out " + c.other_ca_crt +
      " -subj /CN=other-ca -days 2");
  // Writes the extension file, creates a key and CSR, then signs the CSR with the test CA;
  // -CAcreateserial creates the serial file on first use.
  auto sign = [&](const std::string& name, const std::string& subject, const std::string& ext) {
    std::string ext_file = p((name + ".ext").c_str());
    dir.Write(name + ".ext", ext + "\n");
    Run("openssl req -new " + ec + " -keyout " + p((name + ".key").c_str()) + " -out " +
        p((name + ".csr").c_str()) + " -subj " + subject);
    Run("openssl x509 -req -in " + p((name + ".csr").c_str()) + " -CA " + c.ca_crt + " -CAkey " +
        c.ca_key + " -CAcreateserial -out " + p((name + ".crt").c_str()) + " -days 2 -extfile " +
        ext_file);
  };
  sign("server", "/CN=server", "subjectAltName=IP:127.0.0.1,DNS:localhost");
  sign("named", "/CN=named", "subjectAltName=DNS:api.example.test");
  sign("client", "/CN=admin/O=system:masters", "extendedKeyUsage=clientAuth");
  c.server_crt = p("server.crt");
  c.server_key = p("server.key");
  c.named_crt = p("named.crt");
  c.named_key = p("named.key");
  c.client_crt = p("client.crt");
  c.client_key = p("client.key");
  return c;
}

}  // namespace

// The function-local static is initialised once, so openssl runs at most once per binary. If
// MakeCerts throws, the next call tries again.
const TestCerts& Certs() {
  static const TestCerts certs = MakeCerts();
  return certs;
}

}  // namespace kube::testing
