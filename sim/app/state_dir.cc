/*
 * Sets up and reads a simulator's state directory. Prepare creates and checks the directory, Lock
 * takes an exclusive non-blocking flock on its lock file, and EnsureCredentials loads or generates
 * the CA, serving certificate and tokens; OpenForWriting runs these three in that order and stops
 * at the first failure. Keys and tokens are written atomically with mode 0600 and certificates
 * with 0644. The Read methods are for clients: they read files a server left behind and turn a
 * missing file into an error that says to start the server on the same directory first.
 */
#include "sim/app/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"

namespace sim::app {

using common::Error;

std::string StateDir::File(const std::string& name) const { return common::JoinPath(path_, name); }

common::Status StateDir::Prepare() const {
  auto unusable = [&](const std::string& why) {
    return Error(fmt::format("state directory {} is unusable: {}", path_, why));
  };
  if (path_.empty()) return Error("--state is required");
  // A path that exists but is not a directory is rejected before MakeDirs, which gives a clearer
  // message than the later failure would.
  if (common::PathExists(path_) && !common::IsDirectory(path_)) return unusable("not a directory");
  if (auto st = common::MakeDirs(path_, 0700); !st.ok()) return unusable(st.error().message());
  // chmod also narrows an already existing directory to 0700, not only a newly created one.
  if (::chmod(path_.c_str(), 0700) != 0) return unusable(std::strerror(errno));
  // The directory must be writable and searchable, so that files can be created in it and opened
  // by path.
  if (::access(path_.c_str(), W_OK | X_OK) != 0) return unusable(std::strerror(errno));
  return common::Ok();
}

common::Status StateDir::Lock() {
  std::string file = File("lock");
  // O_CLOEXEC keeps the descriptor out of child processes. The lock lasts as long as this
  // descriptor stays open.
  lock_fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return common::PathError("open", file, errno);
  // LOCK_NB makes the call fail at once instead of waiting. Any flock failure is reported as
  // another server holding the directory.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    return Error(fmt::format("another quenor-sim is already serving state directory {}", path_));
  }
  return common::Ok();
}

common::Result<api::CertKey> StateDir::ReadCa() const {
  auto cert = common::ReadFile(File("ca.crt"));
  if (!cert.ok()) return cert.error();
  auto key = common::ReadFile(File("ca.key"));
  if (!key.ok()) return key.error();
  return api::CertKey{*cert, *key};
}

common::Status StateDir::OpenForWriting() {
  // Prepare must come first because the lock file lives inside the directory. Lock comes before
  // EnsureCredentials, so two servers cannot generate different CAs in the same directory at once.
  if (auto st = Prepare(); !st.ok()) return st;
  if (auto st = Lock(); !st.ok()) return st;
  if (auto st = EnsureCredentials(); !st.ok()) {
    return common::Error(
        fmt::format("cannot set up credentials in {}: {}", path_, st.error().message()));
  }
  return common::Ok();
}

common::Status StateDir::EnsureCredentials() {
  // Both files must exist. If only one exists, a new CA is generated and both files are
  // overwritten.
  if (common::PathExists(File("ca.crt")) && common::PathExists(File("ca.key"))) {
    auto ca = ReadCa();
    if (!ca.ok()) return ca.error();
    ca_ = *ca;
  } else {
    auto ca = api::MakeCA("quenor-sim-ca");
    if (!ca.ok()) return ca.error();
    ca_ = *ca;
    if (auto st = common::WriteFileAtomic(File("ca.key"), ca_.key_pem, 0600); !st.ok()) return st;
    if (auto st = common::WriteFileAtomic(File("ca.crt"), ca_.cert_pem, 0644); !st.ok()) return st;
    (void)common::RemoveFile(File("server.crt"));  // a new CA needs a new serving certificate
  }
  // When a new CA was just made, server.crt has been removed, so this falls to the else branch and
  // a serving certificate signed by the new CA is issued.
  if (common::PathExists(File("server.crt")) && common::PathExists(File("server.key"))) {
    auto cert = common::ReadFile(File("server.crt"));
    auto key = common::ReadFile(File("server.key"));
    if (!cert.ok()) return cert.error();
    if (!key.ok()) return key.error();
    serving_ = {*cert, *key};
  } else {
    auto s = api::MakeServingCert(ca_, {"localhost"}, {"127.0.0.1", "::1"});
    if (!s.ok()) return s.error();
    serving_ = *s;
    if (auto st = common::WriteFileAtomic(File("server.key"), serving_.key_pem, 0600); !st.ok())
      return st;
    if (auto st = common::WriteFileAtomic(File("server.crt"), serving_.cert_pem, 0644); !st.ok())
      return st;
  }
  if (common::PathExists(File("tokens.json"))) {
    auto text = common::ReadFile(File("tokens.json"));
    if (!text.ok()) return text.error();
    // Passing false turns off exceptions: text that is not JSON comes back as a discarded value,
    // which is checked on the next line.
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return Error(fmt::format("{} is not valid JSON", File("tokens.json")));
    auto tokens = api::Authenticator::ParseTokens(doc);
    if (!tokens.ok()) return Error::Wrap(File("tokens.json"), tokens.error());
    tokens_ = *tokens;
  }
  // This is reached both when tokens.json is absent and when it parses to an empty list. The
  // generated admin token is written back, so later starts and ReadAdminToken find it.
  if (tokens_.empty()) {
    auto token = api::RandomHex(32);
    if (!token.ok()) return token.error();
    tokens_.push_back({*token, "quenor-sim-admin", {"system:masters", "system:authenticated"}});
    auto doc = api::Authenticator::TokensToJson(tokens_).dump(2) + "\n";
    if (auto st = common::WriteFileAtomic(File("tokens.json"), doc, 0600); !st.ok()) return st;
  }
  return common::Ok();
}

common::Result<std::string> StateDir::ReadCaCert() const {
  auto cert = common::ReadFile(File("ca.crt"));
  if (!cert.ok()) {
    return Error(
        fmt::format("state directory {} has no CA certificate; start quenor-sim serve "
                    "--state {} first",
                    path_, path_));
  }
  return cert;
}

common::Result<std::string> StateDir::ReadAdminToken() const {
  auto text = common::ReadFile(File("tokens.json"));
  if (!text.ok()) {
    return Error(
        fmt::format("state directory {} has no tokens; start quenor-sim serve --state "
                    "{} first",
                    path_, path_));
  }
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  auto tokens = api::Authenticator::ParseTokens(doc);
  if (!tokens.ok() || tokens->empty())
    return Error(fmt::format("{} holds no token", File("tokens.json")));
  // The first entry is taken as the admin token. When EnsureCredentials creates the file, that
  // entry is the generated admin token.
  return tokens->front().token;
}

common::Result<std::string> StateDir::ReadAddress() const {
  auto text = common::ReadFile(File("address"));
  if (!text.ok()) {
    return Error(
        fmt::format("no quenor-sim is serving state directory {} (no address file); "
                    "start quenor-sim serve --state {}",
                    path_, path_));
  }
  // Surrounding whitespace, such as a trailing newline, is trimmed so the URL can be used as is.
  return common::TrimSpace(*text);
}

}  // namespace sim::app
