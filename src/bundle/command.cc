/*
 * Runs the create command. CheckRunStart loads the file named under the "config" key, decodes the
 * run record and checks it in a fixed order: required values, authentication source, channel rules
 * with password prompts, then the output folder. RunSupportBundleCreate then points the log at a
 * per-run file in the output folder, sets up the verbose debug folder and calls
 * CreateSupportBundle. PromptSecret reads a password with echo off.
 */
#include "bundle/command.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

#include "bundle/log.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

common::Status CheckPath(const std::string& path) {
  struct stat st {};
  // Only reachability is checked, by stat; a path of any type passes.
  if (::stat(path.c_str(), &st) != 0) {
    return common::Error(fmt::format("error accessing path {}: {}", path,
                                     common::PathError("stat", path, errno).message()));
  }
  return common::Ok();
}

common::Status RequiredValues(const BundlerCfg& cfg) {
  if (cfg.ClusterName.empty()) {
    return common::Error(
        "cluster name is required (provide via --cluster flag, SUPPORT_BUNDLER_CLUSTER env var, "
        "or config file)");
  }
  if (cfg.ClusterNamespace.empty()) {
    return common::Error(
        "namespace is required (provide via --namespace flag, SUPPORT_BUNDLER_NAMESPACE env var, "
        "or config file)");
  }
  if (cfg.OutputDir.empty()) {
    return common::Error(
        "output directory is required (provide via --output flag, SUPPORT_BUNDLER_OUTPUT env "
        "var, or config file)");
  }
  // Zero and negative batch sizes are rejected.
  if (cfg.BatchSize < 1) {
    return common::Error(fmt::format("batch size must be at least 1, got {}", cfg.BatchSize));
  }
  return common::Ok();
}

common::Result<std::string> DkAdminDomainName(const std::string& user) {
  // The last '@' splits: "a@b@c" gives "c", "u@" gives an empty domain, and no '@' fails.
  auto at = user.rfind('@');
  if (at == std::string::npos)
    return common::Error("invalid username format: missing '@' character");
  return user.substr(at + 1);
}

std::string SshOnlyGuestOps(const std::string& flag) {
  return flag +
         " parameter is not allowed when --channel is 'ssh'. This parameter is only "
         "needed for 'guestops' channel";
}

common::Status ChannelChecks(BundlerCfg& cfg, const StartOptions& o) {
  if (cfg.Channel == kChannelGuestOps) {
    if (cfg.Password.empty()) {
      // Prompts only when the config left the password empty. A prompt failure, such as no
      // terminal, ends the checks.
      auto p = o.prompt("DKPassword");
      if (!p.ok()) return common::Error::Wrap("Unable to get DK password", p.error());
      cfg.Password = *p;
    }
    // The Windows password is asked for only when a Windows user is set without one.
    if (!cfg.WindowsUserName.empty() && cfg.WindowsPassword.empty()) {
      auto p = o.prompt("WindowsAdminPassword");
      if (!p.ok()) return common::Error::Wrap("Unable to get Windows password", p.error());
      cfg.WindowsPassword = *p;
    }
    auto domain = DkAdminDomainName(cfg.User);
    if (!domain.ok()) {
      return common::Error::Wrap(
          fmt::format("failed to verify DK admin domain name for user {}", cfg.User),
          domain.error());
    }
    // Prompted passwords and the derived domain are written back into cfg, which CheckRunStart
    // returns.
    cfg.DomainName = *domain;
    return common::Ok();
  }
  if (cfg.Channel == kChannelSSH) {
    // SSH runs reject guest-ops-only settings in this order: insecure flag, user, DK address. Only
    // the first one set is reported.
    if (cfg.InsecureFlag) return common::Error(SshOnlyGuestOps("--insecure (-i)"));
    if (!cfg.User.empty()) return common::Error(SshOnlyGuestOps("--user (-u)"));
    if (!cfg.DkIP.empty()) return common::Error(SshOnlyGuestOps("--dk (-v)"));
    return common::Ok();
  }
  return common::Error(fmt::format("invalid channel value: {}. Must be '{}' or '{}'", cfg.Channel,
                                   kChannelGuestOps, kChannelSSH));
}

}  // namespace

common::Result<std::string> PromptSecret(const std::string& label) {
  if (!::isatty(STDIN_FILENO)) {
    return common::Error("standard input is not a terminal; set the password in the config file");
  }
  termios old{};
  if (::tcgetattr(STDIN_FILENO, &old) != 0) return common::Error(std::strerror(errno));
  termios raw = old;
  // Echo and line buffering are turned off. With VMIN 1 and VTIME 0, each read blocks until one
  // byte arrives, so characters are handled one at a time.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  std::cout << label << ": " << std::flush;
  // TCSAFLUSH also discards input that was typed but not yet read when raw mode starts.
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return common::Error(std::strerror(errno));
  std::string secret;
  common::Status st = common::Ok();
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    // A read interrupted by a signal is retried. End of input or any other read error ends the
    // prompt with "no input".
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      st = common::Error("no input");
      break;
    }
    if (c == '\n' || c == '\r') break;
    // DEL or backspace drops the last byte and erases one star on screen; on an empty secret it
    // does nothing.
    if (c == 0x7f || c == '\b') {
      if (!secret.empty()) {
        secret.pop_back();
        std::cout << "\b \b" << std::flush;
      }
      continue;
    }
    secret.push_back(c);
    std::cout << '*' << std::flush;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  // The old terminal settings were restored just above on every way out of the loop. This newline
  // ends the starred line.
  std::cout << "\n" << std::flush;
  if (!st.ok()) return st.error();
  return secret;
}

std::string RunName(const BundlerCfg& cfg, std::time_t now) {
  // Example: cluster "c1", namespace "ns" and now 100 give "c1-ns-100-support-bundle".
  return fmt::format("{}-{}-{}-support-bundle", cfg.ClusterName, cfg.ClusterNamespace,
                     static_cast<long long>(now));
}

std::string ToolHome(const runtime::EnvLookup& env) {
  if (env) {
    // An empty SUPPORT_BUNDLER_HOME is ignored. Without an env lookup, only HomeDir is tried.
    if (auto v = env("SUPPORT_BUNDLER_HOME"); v && !v->empty()) return *v;
  }
  std::string home;
  if (auto h = common::HomeDir(); h.ok()) {
    home = *h;
  } else if (env) {
    home = env("HOME").value_or("");
  }
  return common::JoinPath(home, ".hsb");
}

std::string DebugFolderName(std::time_t seconds, long nanoseconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H-%M-%S", &tm);
  std::string name = buf;
  // Example: 500000000 prints "500000000" and strips to "5", giving ".5"; 120000000 gives ".12";
  // zero adds nothing.
  if (nanoseconds > 0) {
    std::string frac = fmt::format("{:09d}", nanoseconds);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    name += "." + frac;
  }
  return name;
}

std::string InitializeDebugIfNeeded(bool verbose, const runtime::EnvLookup& env) {
  if (!verbose) return "";
  // Trace level is set before the folder is made, so it stays on even when the folder cannot be
  // created.
  log::SetLevel(LogLevel::kTrace);
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  // The sub-second remainder, 0 to 999999999 ns, becomes the fraction in the folder name.
  const long nanos =
      static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  const std::string path = common::JoinPath(
      ToolHome(env), DebugFolderName(static_cast<std::time_t>(secs.count()), nanos));
  if (auto st = common::MakeDirs(path, 0700); !st.ok()) {
    log::Errorf("Unable to set Tavro debug folder: {}, path: {}", st.error().message(), path);
    return "";
  }
  log::Info("Verbose logging enabled. The debug logs of Tavro will be stored in folder: {}", path);
  return path;
}

common::Result<BundlerCfg> CheckRunStart(ConfigStore& store, const StartOptions& o) {
  if (auto path = store.Get("config"); path && !path->empty()) {
    if (auto st = store.ReadConfigFile(*path); !st.ok()) return st.error();
  }
  auto decoded = store.Decode();
  if (!decoded.ok()) return decoded.error();
  BundlerCfg cfg = *decoded;
  if (auto st = RequiredValues(cfg); !st.ok()) return st.error();
  // In-cluster authentication skips the kubeconfig requirement and its path check.
  if (cfg.InCluster) {
    *o.out << "Using in-cluster ServiceAccount authentication\n";
  } else {
    if (cfg.KubeConfig.empty()) {
      return common::Error(
          "kubeconfig is required (provide via --kubeconfig flag, SUPPORT_BUNDLER_KUBECONFIG env "
          "var, config file, or use --in-cluster)");
    }
    *o.out << "Using kubeconfig authentication\n";
    if (auto st = CheckPath(cfg.KubeConfig); !st.ok()) return st.error();
  }
  // Channel checks may prompt, so an output-folder error shows only after any password entry.
  if (auto st = ChannelChecks(cfg, o); !st.ok()) return st.error();
  if (auto st = CheckPath(cfg.OutputDir); !st.ok()) return st.error();
  return cfg;
}

common::Status RunSupportBundleCreate(ConfigStore& store, const BundleDeps& deps,
                                      const StartOptions& o) {
  auto cfg = CheckRunStart(store, o);
  if (!cfg.ok()) return cfg.error();
  const std::string log_path = common::JoinPath(cfg->OutputDir, RunName(*cfg, o.now()) + ".log");
  // A log file that cannot be set is only reported; the run goes on.
  if (auto st = log::SetFilePath(log_path); !st.ok()) {
    log::Errorf("{}", st.error().message());
  }
  InitializeDebugIfNeeded(cfg->Verbose, o.env);
  if (auto st = CreateSupportBundle(deps, *cfg, o.progress); !st.ok()) {
    log::Fatalf("Unable to collect the support bundle: {}", st.error().message());
    return st;
  }
  log::Info("Successfully created support-bundle at {}", cfg->OutputDir);
  return common::Ok();
}

}  // namespace bundle
