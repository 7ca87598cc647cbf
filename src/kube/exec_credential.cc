/*
 * Runs an exec credential plug-in and turns what it prints into an ExecCredential. RunExecPlugin
 * resolves the program (FindProgram), builds the KUBERNETES_EXEC_INFO JSON (ExecInfo) and merges
 * it into a copy of the process environment (Environment). It then spawns the program with its
 * stdout on a pipe, reads at most kMaxOutput bytes, reaps the child and passes the text to
 * ParseExecCredential. ExecAuthenticator puts a mutex-guarded cache in front of this. Shared keeps
 * one authenticator per distinct plug-in setup in a process-wide map whose entries are never
 * removed.
 */
#include "kube/exec_credential.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

// The process environment array, read directly so the child starts from a copy of the parent's
// variables.
extern char** environ;

namespace kube {
namespace {

using common::Error;
using common::Result;
using Json = nlohmann::json;

// Output beyond this is not a credential.
constexpr size_t kMaxOutput = 4 << 20;

// A candidate counts only when it exists as a regular file and access() grants execute permission,
// so a directory with execute bits is rejected.
bool IsExecutable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to run: a path with a slash as it is, a bare name through the search path.
Result<std::string> FindProgram(const ExecConfig& exec) {
  // Built on demand so the explicit-path case and the search case report the same kNotFound error,
  // with the optional install hint after a blank line.
  auto missing = [&]() {
    std::string text = fmt::format("exec: executable {} not found", exec.command);
    if (!exec.install_hint.empty()) text += "\n\n" + exec.install_hint;
    return Error(text, common::ErrorKind::kNotFound);
  };
  // Any slash, as in "./bin/plugin", marks a path that is used as given and never searched. A
  // missing file gives kNotFound, while a file that is present but not executable gives a plain
  // error.
  if (exec.command.find('/') != std::string::npos) {
    if (!common::PathExists(exec.command)) return missing();
    if (!IsExecutable(exec.command)) {
      return Error(fmt::format("exec: executable {} is not executable", exec.command));
    }
    return exec.command;
  }
  // With PATH unset the search uses "/usr/bin:/bin". The first directory that holds an executable
  // match wins: with PATH "/opt/a:/usr/bin" and the plug-in in both, "/opt/a/plugin" is returned.
  const char* path = std::getenv("PATH");
  for (const std::string& dir : common::Split(path != nullptr ? path : "/usr/bin:/bin", ":")) {
    // An empty or relative entry would find a program in whatever directory the command runs
    // in; only absolute directories are searched.
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = common::JoinPath(dir, exec.command);
    if (IsExecutable(candidate)) return candidate;
  }
  return missing();
}

// The optional cluster fields are added only when set, so configs that differ only in unset fields
// produce the same text. Shared relies on this because the dump is part of its key.
std::string ExecInfo(const ExecConfig& exec, const RestConfig& config, bool interactive) {
  Json info = {{"apiVersion", exec.api_version},
               {"kind", "ExecCredential"},
               {"spec", {{"interactive", interactive}}}};
  if (exec.provide_cluster_info) {
    Json cluster = {{"server", config.host}};
    if (!config.tls_server_name.empty()) cluster["tls-server-name"] = config.tls_server_name;
    if (config.insecure) cluster["insecure-skip-tls-verify"] = true;
    if (!config.cluster_ca_data_for_exec.empty()) {
      cluster["certificate-authority-data"] = common::Base64Encode(config.cluster_ca_data_for_exec);
    }
    if (!config.proxy_url.empty()) cluster["proxy-url"] = config.proxy_url;
    info["spec"]["cluster"] = cluster;
  }
  return info.dump();
}

// An insertion-ordered merge: each name keeps the position where it first appeared, and later puts
// overwrite its value. Because the parent environment goes in first, then exec.env, then
// KUBERNETES_EXEC_INFO, each later source overrides the earlier ones. For example, parent HOME=/h
// with exec.env HOME=/x gives a single HOME=/x at the parent's position.
std::vector<std::string> Environment(const ExecConfig& exec, const std::string& exec_info) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  auto put = [&](const std::string& name, const std::string& value) {
    if (vars.find(name) == vars.end()) order.push_back(name);
    vars[name] = value;
  };
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    // Entries without '=' are skipped. Splitting at the first '=' lets a value contain further '='
    // signs.
    if (eq == std::string::npos) continue;
    put(entry.substr(0, eq), entry.substr(eq + 1));
  }
  for (const auto& [name, value] : exec.env) put(name, value);
  put("KUBERNETES_EXEC_INFO", exec_info);
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const std::string& name : order) out.push_back(name + "=" + vars[name]);
  return out;
}

}  // namespace

// Parsing with exceptions off (no callback, allow_exceptions false) turns malformed text into a
// discarded value instead of a throw. The checks run in order: JSON object, exact apiVersion,
// kind, status object, then the credential fields.
Result<ExecCredential> ParseExecCredential(const std::string& output,
                                           const std::string& api_version) {
  Json doc = Json::parse(output, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Error("exec plugin: the output is not a JSON ExecCredential");
  }
  std::string got = doc.value("apiVersion", "");
  if (got != api_version) {
    return Error(
        fmt::format("exec plugin is configured to use API version {}, plugin returned version {}",
                    api_version, got.empty() ? "(none)" : got));
  }
  if (doc.value("kind", "") != "ExecCredential") {
    return Error("exec plugin: the output is not an ExecCredential");
  }
  auto status = doc.find("status");
  if (status == doc.end() || !status->is_object()) {
    return Error("exec plugin didn't return a status field");
  }
  ExecCredential cred;
  // An absent or non-string field reads as "", so a numeric token counts as missing.
  auto str = [&](const char* key) {
    auto it = status->find(key);
    return it != status->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  cred.token = str("token");
  cred.client_certificate = str("clientCertificateData");
  cred.client_key = str("clientKeyData");
  // Comparing the two emptiness flags rejects a certificate without a key and a key without a
  // certificate. A token together with a full pair is accepted.
  if (cred.client_certificate.empty() != cred.client_key.empty()) {
    return Error("exec plugin returned only one of clientCertificateData and clientKeyData");
  }
  if (cred.token.empty() && cred.client_certificate.empty()) {
    return Error("exec plugin didn't return a token or cert/key pair");
  }
  // An absent or empty expirationTimestamp leaves expiry unset, and Get then treats the credential
  // as never expiring.
  if (std::string exp = str("expirationTimestamp"); !exp.empty()) {
    auto t = common::ParseRFC3339(exp);
    if (!t.ok()) return Error::Wrap("exec plugin: invalid expirationTimestamp", t.error());
    cred.expiry = *t;
  }
  return cred;
}

Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& config) {
  auto program = FindProgram(exec);
  if (!program.ok()) return program.error();
  // "Always" demands a terminal on stdin, and "Never" turns interaction off. Any other mode is
  // interactive exactly when stdin is a terminal, so "IfAvailable" with piped input gives false.
  bool terminal = ::isatty(STDIN_FILENO) == 1;
  if (exec.interactive_mode == "Always" && !terminal) {
    return Error(fmt::format(
        "exec plugin {} needs an interactive terminal, but standard input is not a terminal",
        exec.command));
  }
  bool interactive = terminal && exec.interactive_mode != "Never";

  // argv[0] is the resolved path. The char* arrays point into the buffers of argv_s and env_s, so
  // those strings must stay alive and unresized until posix_spawn returns.
  std::vector<std::string> argv_s{*program};
  argv_s.insert(argv_s.end(), exec.args.begin(), exec.args.end());
  std::vector<std::string> env_s = Environment(exec, ExecInfo(exec, config, interactive));
  std::vector<char*> argv, envp;
  for (std::string& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // O_CLOEXEC stops both pipe ends from leaking into the child as stray descriptors. The dup2 file
  // action still gives the child its own copy on fd 1, because dup2 does not carry the
  // close-on-exec flag to the new descriptor.
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return Error(fmt::format("exec: pipe: {}", std::strerror(errno)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // A non-interactive child reads stdin from /dev/null, so any prompt it issues sees end of file.
  // An interactive child inherits the caller's stdin.
  if (!interactive)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), envp.data());
  // The parent closes its write end straight after the spawn. If it kept that end open, read()
  // would never see end of file, because the parent would still count as a writer.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return Error(fmt::format("exec: running {}: {}", exec.command, std::strerror(rc)));
  }

  // Reads until end of file or an error, retrying on EINTR. Once the total exceeds kMaxOutput (4
  // << 20 = 4194304 bytes), the child is killed with SIGKILL and the partial output is dropped.
  std::string output;
  bool too_long = false;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
    if (output.size() > kMaxOutput) {
      too_long = true;
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(out[0]);
  // The child is reaped even after it has been killed, retrying on EINTR. The size check comes
  // first, so a child killed for oversized output is reported as too large, not as a signal death.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (too_long) return Error(fmt::format("exec: output of {} is too large", exec.command));
  if (WIFSIGNALED(status)) {
    return Error(
        fmt::format("exec: executable {} was killed by signal {}", exec.command, WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return Error(fmt::format("exec: executable {} failed with exit code {}", exec.command,
                             WEXITSTATUS(status)));
  }
  // Parse errors are wrapped with the command name. None of ParseExecCredential's messages include
  // the output itself.
  auto cred = ParseExecCredential(output, exec.api_version);
  if (!cred.ok())
    return Error::Wrap(fmt::format("exec: executable {}", exec.command), cred.error());
  return cred;
}

ExecAuthenticator::ExecAuthenticator(RestConfig config) : config_(std::move(config)) {}

// The key is a JSON array of every input that shapes the run, dumped to a string. ExecInfo is
// called with interactive set to false so the terminal state does not change the key, and cluster
// info counts only when the plug-in receives it.
std::shared_ptr<ExecAuthenticator> ExecAuthenticator::Shared(const RestConfig& config) {
  // Everything the plug-in's run depends on: the program, its arguments and environment, and
  // the cluster information it may be handed.
  const ExecConfig& exec = *config.exec;
  Json key = {exec.api_version,
              exec.command,
              exec.args,
              exec.env,
              exec.provide_cluster_info,
              exec.interactive_mode,
              exec.provide_cluster_info ? ExecInfo(exec, config, false) : std::string()};
  // Function-local statics, created on first use. The map lives on the heap and is never deleted,
  // so it is not destroyed at exit.
  static std::mutex mu;
  static auto* registry = new std::map<std::string, std::shared_ptr<ExecAuthenticator>>();
  std::lock_guard<std::mutex> lock(mu);
  // operator[] inserts an empty slot the first time a key is seen. The config that fills the slot
  // is the one stored, and every later config with the same key shares that authenticator and its
  // config_.
  std::shared_ptr<ExecAuthenticator>& slot = (*registry)[key.dump()];
  if (!slot) slot = std::make_shared<ExecAuthenticator>(config);
  return slot;
}

// A cached credential is reused while it has no expiry or the current time is strictly before it.
// The cache is cleared before the run, so failures are never cached. Because mu_ is held across
// the plug-in run, concurrent callers wait and then find the fresh credential.
Result<ExecCredential> ExecAuthenticator::Get(common::Clock& clock) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cached_ && (!cached_->expiry || clock.Now() < *cached_->expiry)) return *cached_;
  cached_.reset();
  auto cred = RunExecPlugin(*config_.exec, config_);
  if (!cred.ok()) return cred.error();
  cached_ = *cred;
  return cred;
}

// The cache is dropped only when its token and certificate match the refused credential. A refusal
// reported late for an older credential therefore leaves a newer one in place.
void ExecAuthenticator::Invalidate(const ExecCredential& refused) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cached_ && cached_->token == refused.token &&
      cached_->client_certificate == refused.client_certificate) {
    cached_.reset();
  }
}

}  // namespace kube
