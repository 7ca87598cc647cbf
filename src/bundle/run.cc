/*
 * Runs one support-bundle collection. It creates the discovery client, validates access and
 * fetches cluster info, and checks the channel's credentials. It then sets up node access: an SSH
 * key, or for guest operations an optional temporary account and a VimClient session. Every node's
 * logs and the Kubernetes state are written into one archive. RunState carries what the stages
 * share. The locals of CreateSupportBundle finish the run as they are destroyed in reverse order
 * of declaration: the archive is closed and renamed, the progress display is stopped and joined,
 * then the account is removed.
 */
#include "bundle/run.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <stop_token>
#include <thread>
#include <tuple>

#include "bundle/interrupt_watch.h"
#include "bundle/log.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// The local time as "01-02-2006 15:04:05".
std::string RequestTime() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  // Month-day-year with 24-hour time; the 19 characters fit the 32-byte buffer. localtime_r fills
  // the caller's tm rather than a shared one.
  std::strftime(buf, sizeof buf, "%m-%d-%Y %H:%M:%S", &tm);
  return buf;
}

std::string ArchiveName(const BundlerCfg& cfg) {
  // A configured name wins. Otherwise the name is built from the cluster, the namespace and the
  // seconds since the epoch, as c1-ns-<seconds>-support-bundle.tar.gz.
  if (!cfg.BundleFileName.empty()) return cfg.BundleFileName;
  return fmt::format("{}-{}-{}-support-bundle.tar.gz", cfg.ClusterName, cfg.ClusterNamespace,
                     static_cast<long long>(std::time(nullptr)));
}

common::Result<ClusterInfo> ValidateAndFetch(KubectlClientInterface& client,
                                             const BundlerCfg& cfg) {
  GenerateLogs("validating input kubeconfig...");
  // The kubeconfig is checked against the cluster before anything is fetched. Either failure is
  // returned wrapped with what was being done.
  if (auto st = client.IsConfigValid(cfg.ClusterName, cfg.ClusterNamespace); !st.ok()) {
    return common::Error::Wrap("error using Supervisor cluster kubeconfig", st.error());
  }
  GenerateLogs("verified access to cluster " + cfg.ClusterName);
  GenerateLogs("fetching configuration for " + cfg.ClusterName + "...");
  auto info = client.GetClusterInfo(cfg.ClusterName, cfg.ClusterNamespace);
  if (!info.ok()) {
    return common::Error::Wrap(
        fmt::format("could not get information for cluster {}", cfg.ClusterName), info.error());
  }
  return info;
}

common::Status CheckCredentials(const std::string& channel, const ClusterInfo& info) {
  std::string problem;
  if (channel == kChannelSSH) {
    // SSH needs only the private key and guest operations need only the password. Any other
    // channel fails here.
    if (info.ClusterSshPrivateKey.empty())
      problem = "cluster private key is required for SSH protocol";
  } else if (channel == kChannelGuestOps) {
    if (info.ClusterSshPassword.empty())
      problem = "cluster ssh password is required for GuestOps protocol";
  } else {
    problem = "unsupported channel: " + channel;
  }
  if (problem.empty()) return common::Ok();
  return common::Error("authentication validation failed: " + problem);
}

// The open output archive: closed, then renamed to its final name, on every way out.
class OpenArchive {
 public:
  OpenArchive(std::unique_ptr<TarGzFileWriter> w, std::string partial, std::string final_path)
      : w_(std::move(w)), partial_(std::move(partial)), final_(std::move(final_path)) {}
  ~OpenArchive() { Close(); }
  TarGzFileWriter* get() { return w_.get(); }
  void Close() {
    if (!w_) return;
    auto st = w_->Close();
    // The writer is released before its status is examined, so a second Close, including the
    // destructor's, does nothing even after a failure.
    w_.reset();
    if (!st.ok()) {
      log::Errorf("Failed to close compressed tar writer: {}", st.error().message());
      return;  // stays under its partial name: it is not a complete archive
    }
    // The archive is renamed only after a successful close. If the rename fails, the complete
    // archive stays under the partial name.
    if (std::rename(partial_.c_str(), final_.c_str()) != 0) {
      log::Errorf("Failed to close compressed tar writer: {}",
                  common::PathError("rename", partial_, errno).message());
    }
  }

 private:
  std::unique_ptr<TarGzFileWriter> w_;
  std::string partial_;
  std::string final_;
};

// Removes the account at the end of the run, whichever way it ends.
class AccountCleanup {
 public:
  AccountCleanup(const BundleDeps& deps, const BundlerCfg& cfg, RunState& run)
      : deps_(deps), cfg_(cfg), run_(run) {}
  // This destructor runs after the archive and the display thread have been finished, because the
  // instance is declared before them in CreateSupportBundle.
  ~AccountCleanup() {
    log::Debug("Performing clean up...");
    if (auto st = deps_.CleanUpUserIfNeeded(deps_, cfg_, run_); !st.ok()) {
      log::Errorf("Failed to clean up user: {}", st.error().message());
    }
  }

 private:
  const BundleDeps& deps_;
  const BundlerCfg& cfg_;
  RunState& run_;
};

// Creates the account and arms the interrupt watcher, which removes it and the partial archive
// and ends the process with status 1.
common::Result<std::unique_ptr<InterruptWatcher>> createAndHandleUser(const BundleDeps& deps,
                                                                      const BundlerCfg& cfg,
                                                                      RunState& run,
                                                                      std::string& password) {
  auto account = deps.CreateUserAccount(cfg, run.userName, run.roleName);
  if (!account.ok()) {
    return common::Error::Wrap(
        fmt::format("could not get create support bundler user account {}", cfg.ClusterName),
        account.error());
  }
  // roleID is stored before the watcher starts, so an interrupt from then on finds the account to
  // remove. CleanUpUserIfNeeded does nothing while roleID is unset.
  run.roleID = account->RoleID;
  password = account->Password;
  GenerateLogs("Successfully obtained user account " + run.userName +
               " with root privileges to run GuestOps");
  // The handler captures deps, cfg and run by reference, so they must outlive the returned
  // watcher, as they do in CreateSupportBundle.
  return InterruptWatcher::Start([&deps, &cfg, &run] {
    GenerateLogs(
        "Kubernetes cluster Support Bundle collection was terminated by an interrupt signal. "
        "Exiting...");
    // The partial archive is unlinked before the account is removed. While the path is empty, no
    // archive has been opened yet.
    if (!run.partialArchive.empty()) ::unlink(run.partialArchive.c_str());
    if (auto st = deps.CleanUpUserIfNeeded(deps, cfg, run); !st.ok()) {
      log::Fatalf("Failed to invoke clean up. Error: {}", st.error().message());
    }
  });
}

void FillNodeStatus(const ClusterInfo& info, const BundlerCfg& cfg, RunState& run) {
  // With ControlPlaneNodeOnly, only control-plane VMs get a status row. A VM without a host name
  // gets an empty one, and every row starts at status 0.
  const auto& ids = cfg.ControlPlaneNodeOnly ? info.ControlPlaneList : info.VmIdList;
  for (const auto& id : ids) run.nodes.Set(id, NodeInfo{Lookup(info.VmHostNameMap, id), 0});
}

void CollectK8sState(const Context& ctx, const BundleDeps& deps, ArchiveWriter* tar,
                     const ClusterInfo& info, const AuthConfig& auth, const BundlerCfg& cfg,
                     RunState& run) {
  log::Info("Collecting kubernetes related cluster info from the control plane...");
  for (const auto& id : info.ControlPlaneList) {
    log::Debug("Collecting k8s info from control plane: {}", id);
    auto st = deps.CollectK8sClusterInfo(ctx, tar, Lookup(info.VmHostNameMap, id), id,
                                         Lookup(info.VmIPMap, id), auth, run.vim, cfg.OutputDir,
                                         cfg.KubectlCommands, cfg.AdditionalNsList);
    // The first control-plane node that succeeds ends the stage. Each failure is logged and the
    // next node is tried; if all of them fail, nothing is reported to the caller.
    if (st.ok()) return;
    log::Errorf("Failed to collect k8s related cluster info from {}. Error: {}", id,
                st.error().message());
  }
}

}  // namespace

std::string RunChannel(const BundlerCfg& cfg) {
  return cfg.Channel.empty() ? kChannelGuestOps : cfg.Channel;
}

AuthConfig NewGuestOpsAuthConfig(const dravik::GuestAuth& auth) {
  AuthConfig c;
  c.Type = kChannelGuestOps;
  c.GuestOps = std::make_shared<GuestOpsAuth>();
  c.GuestOps->VMAuth = auth;
  return c;
}

AuthConfig NewSSHAuthConfig(const std::string& user, const std::string& key,
                            const std::string& password) {
  AuthConfig c;
  c.Type = kChannelSSH;
  c.SSH = std::make_shared<SSHAuth>(SSHAuth{0, user, key, password});
  return c;
}

void NodeStatusMap::Set(const std::string& vm_id, NodeInfo info) {
  std::lock_guard<std::mutex> lock(mu_);
  nodes_[vm_id] = std::move(info);
}

std::optional<NodeInfo> NodeStatusMap::Get(const std::string& vm_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(vm_id);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, NodeInfo> NodeStatusMap::Snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, so the caller can iterate it without holding the mutex
  // while workers keep calling Set.
  return nodes_;
}

LogSink BundleLogSink() {
  return [](LogLevel level, const std::string& text) { DefaultLog().Log(level, text); };
}

common::Status CleanUpUserIfNeeded(const BundleDeps& deps, const BundlerCfg& cfg, RunState& run) {
  // There is nothing to do when no account was requested or none has been created yet, that is,
  // while roleID is unset.
  if (cfg.SkipCreateUser || !run.roleID) return common::Ok();
  std::lock_guard<std::mutex> lock(run.cleanupMu);
  // The flag is checked and set under cleanupMu, so the end of the run and the interrupt handler
  // remove the account at most once between them. A failed removal leaves the flag false, so a
  // later call tries again.
  if (run.accountRemoved) return common::Ok();
  auto st = deps.removeUserAccountFunc(cfg, run.userName, run.roleID);
  if (st.ok()) run.accountRemoved = true;
  return st;
}

common::Status CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg, bool progress) {
  std::stop_source stop;
  const Context ctx = stop.get_token();
  log::Infof("Start: cluster={}, namespace={}, skipCreateUser={}", cfg.ClusterName,
             cfg.ClusterNamespace, cfg.SkipCreateUser);
  common::Result<std::unique_ptr<KubectlClientInterface>> client = common::Error("no client");
  if (cfg.InCluster) {
    log::Info("Creating Kubernetes client using in-cluster ServiceAccount");
    client = deps.InClusterClientNew();
    if (!client.ok()) {
      log::Fatalf("Failed to create in-cluster Kubernetes client: {}", client.error().message());
      return client.error();
    }
  } else {
    log::Info("Creating Kubernetes client using kubeconfig: {}", cfg.KubeConfig);
    client = deps.KubeClientNew(cfg.KubeConfig);
    if (!client.ok()) return client.error();
  }
  const std::string archive_name = ArchiveName(cfg);

  log::Info("Validating and fetching cluster info...");
  auto info = ValidateAndFetch(**client, cfg);
  if (!info.ok()) {
    log::Errorf("Failed to fetch cluster info: {}", info.error().message());
    return info.error();
  }
  GenerateLogs("bundle request time: " + RequestTime());
  GenerateLogs("Creating service account...");

  const std::string channel = RunChannel(cfg);
  // Credentials are checked before any account is created, so a missing key or password ends the
  // run with nothing to clean up.
  if (auto st = CheckCredentials(channel, *info); !st.ok()) return st;

  // run is declared before watcher, cleanup, the display thread and the archive, which all refer
  // to it, so it is destroyed after them.
  RunState run;
  run.progress = progress;
  run.userName = kDefaultUserName;
  run.roleName = kDefaultRoleName;
  AuthConfig auth;
  std::unique_ptr<InterruptWatcher> watcher;
  std::optional<AccountCleanup> cleanup;
  // The SSH path creates no account, no watcher and no VimClient, so run.vim stays empty.
  if (channel == kChannelSSH) {
    auth = NewSSHAuthConfig(kNodeUser, info->ClusterSshPrivateKey, info->ClusterSshPassword);
  } else if (channel == kChannelGuestOps) {
    std::string password;
    if (!cfg.SkipCreateUser) {
      log::Debug("Creating temporary user for support bundle collection");
      std::tie(run.userName, run.roleName) = buildUserAndRoleName(cfg);
      auto armed = createAndHandleUser(deps, cfg, run, password);
      if (!armed.ok()) {
        log::Errorf("Failed to create and handle user: {}", armed.error().message());
        return armed.error();
      }
      // The cleanup is armed as soon as the account exists, so a failure from here on, such as
      // createVimClient's, removes the account on return.
      cleanup.emplace(deps, cfg, run);
      watcher = std::move(*armed);
    }
    log::Debug("Creating VimClient..");
    auto vim = createVimClient(getUserwithDomain(run.userName, cfg.DomainName), password,
                               deps.NewVimClient, cfg);
    if (!vim.ok()) {
      log::Errorf("Failed to create VimClient: {}", vim.error().message());
      return vim.error();
    }
    run.vim = *vim;
    auth = NewGuestOpsAuthConfig(deps.GetVMAuth(kNodeUser, info->ClusterSshPassword));
    auth.GuestOps->Vim = run.vim;  // the run's session carries every node's guest operations
  } else {
    return common::Error("unsupported channel: " + channel);
  }

  FillNodeStatus(*info, cfg, run);
  // A default jthread is not joinable. A started one is asked to stop through its stop_token and
  // joined when it goes out of scope, which is how the display ends.
  std::jthread display;
  if (run.progress) {
    log::Info("Starting progress bar display");
    display = std::jthread([&deps, &run](std::stop_token st) { deps.DisplayProgressBar(run, st); });
  }

  log::Debug("Creating tar writer: outputDir={}, bundleFileName={}", cfg.OutputDir, archive_name);
  const std::string final_path = common::JoinPath(cfg.OutputDir, archive_name);
  auto tar = deps.GetTarWriter(cfg.OutputDir, archive_name + kPartialSuffix);
  if (!tar.ok()) {
    log::Errorf("Failed to obtain tar writer. Error: {}", tar.error().message());
    return tar.error();
  }
  // The path is set only after the writer exists, so the interrupt handler deletes the file only
  // once it has been created.
  run.partialArchive = final_path + kPartialSuffix;
  OpenArchive archive(std::move(*tar), run.partialArchive, final_path);

  log::Info("Invoking {} to collect logs on each node...", channel);
  // A failure here is only logged. The run continues with the Kubernetes state and still returns
  // Ok.
  if (auto st = deps.SupportBundleCollectionFromEachNodes(ctx, archive.get(), *info, auth, cfg, run,
                                                          deps.NewLogCollector);
      !st.ok()) {
    log::Errorf("Failed to collect support bundle on each nodes. Error: {}", st.error().message());
  }
  CollectK8sState(ctx, deps, archive.get(), *info, auth, cfg, run);

  log::Info("Finished successfully for cluster={}", cfg.ClusterName);
  // The archive is closed explicitly so the rename happens before the success return. A close or
  // rename failure is only logged, and the destructor's Close then does nothing.
  archive.Close();
  return common::Ok();
}

}  // namespace bundle
