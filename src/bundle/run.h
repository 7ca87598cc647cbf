// A bundle run (`CreateSupportBundle`): discovery, node credentials, the temporary account
// (guest operations), the output archive, the nodes batch by batch, the Kubernetes state from
// the first control-plane node that works, then the archive closed and the account removed.
// Every other stage is reached through `BundleDeps`, so tests and other front ends replace
// them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "bundle/account.h"
#include "bundle/collector.h"
#include "bundle/collector_archive.h"
#include "bundle/communicator_ssh.h"
#include "bundle/config.h"
#include "bundle/discovery.h"
#include "bundle/vim_client.h"
#include "dravik/types.h"

namespace bundle {

inline constexpr char kChannelGuestOps[] = "guestops";
inline constexpr char kChannelSSH[] = "ssh";
inline constexpr char kNodeUser[] = "corvane-system-user";

// The channel of a run: `Channel`, or guest operations when empty.
std::string RunChannel(const BundlerCfg& cfg);

struct GuestOpsAuth {
  dravik::GuestAuth VMAuth;
  std::shared_ptr<VimClient> Vim;
  std::string VmID;
};

// The node access of one run.
struct AuthConfig {
  std::string Type;  // "guestops" or "ssh"
  std::shared_ptr<GuestOpsAuth> GuestOps;
  std::shared_ptr<SSHAuth> SSH;

  const GuestOpsAuth* GetGuestOpsAuth() const {
    return Type == kChannelGuestOps ? GuestOps.get() : nullptr;
  }
  const SSHAuth* GetSSHAuth() const { return Type == kChannelSSH ? SSH.get() : nullptr; }
};
AuthConfig NewGuestOpsAuthConfig(const dravik::GuestAuth& auth);
AuthConfig NewSSHAuthConfig(const std::string& user, const std::string& key,
                            const std::string& password);

// One row of the stage table: the text logged (trailing blank included) and the percentage.
struct stageInfo {
  const char* stageName;
  int stagePercent;
};
// Stages 1 to 9 (index 0 is stage 1).
extern const stageInfo kStages[9];

// The progress record of one node.
struct NodeInfo {
  std::string nodeName;
  int status = 0;
};

// The node-status map: VM identifier to NodeInfo, shared by workers and the display.
class NodeStatusMap {
 public:
  void Set(const std::string& vm_id, NodeInfo info);
  std::optional<NodeInfo> Get(const std::string& vm_id) const;
  std::map<std::string, NodeInfo> Snapshot() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, NodeInfo> nodes_;
};

// Builds the collector of one node: archive, node access, configuration, VM type, VM
// identifier, host name, address, whether it is a control-plane node.
using LogCollectorFactory = std::function<common::Result<std::unique_ptr<Collector>>(
    ArchiveWriter* tar, const AuthConfig& auth, const BundlerCfg& cfg, int vm_type,
    const std::string& vm_id, const std::string& host_name, const std::string& ip, bool is_cp)>;
common::Result<std::unique_ptr<Collector>> NewLogCollector(
    ArchiveWriter* tar, const AuthConfig& auth, const BundlerCfg& cfg, int vm_type,
    const std::string& vm_id, const std::string& host_name, const std::string& ip, bool is_cp);

// The state one run shares between its stages.
struct RunState {
  std::string userName;
  std::string roleName;
  std::optional<int32_t> roleID;
  std::shared_ptr<VimClient> vim;
  NodeStatusMap nodes;
  bool progress = false;
  // The archive being written (removed on interrupt).
  std::string partialArchive;
  // Serialises removals of the account: the end of the run and the interrupt watcher.
  std::mutex cleanupMu;
  bool accountRemoved = false;
};

struct BundleDeps {
  std::function<common::Status(const BundlerCfg&, const std::string& user,
                               std::optional<int32_t> role_id)>
      removeUserAccountFunc;
  NewVimClientFunc NewVimClient;
  std::function<dravik::GuestAuth(const std::string& user, const std::string& password)> GetVMAuth;
  // Runs until every node's bar has completed or the run asks it to stop.
  std::function<void(RunState&, std::stop_token)> DisplayProgressBar;
  std::function<common::Result<std::unique_ptr<TarGzFileWriter>>(const std::string& dir,
                                                                 const std::string& name)>
      GetTarWriter;
  std::function<common::Status(const Context&, ArchiveWriter* tar, const std::string& host_name,
                               const std::string& vm_id, const std::string& ip,
                               const AuthConfig& auth, std::shared_ptr<VimClient> vim,
                               const std::string& output_dir, const std::string& resource_types,
                               const std::string& namespaces)>
      CollectK8sClusterInfo;
  std::function<common::Status(const BundleDeps&, const BundlerCfg&, RunState&)>
      CleanUpUserIfNeeded;
  std::function<common::Result<std::unique_ptr<KubectlClientInterface>>(const std::string&)>
      KubeClientNew;
  std::function<common::Status(const Context&, ArchiveWriter* tar, const ClusterInfo&,
                               const AuthConfig&, const BundlerCfg&, RunState&,
                               const LogCollectorFactory&)>
      SupportBundleCollectionFromEachNodes;
  std::function<common::Result<TemporaryAccount>(const BundlerCfg&, const std::string& user,
                                                 const std::string& role)>
      CreateUserAccount;
  // The in-cluster discovery client (the pod's service account).
  std::function<common::Result<std::unique_ptr<KubectlClientInterface>>()> InClusterClientNew;
  // Builds the collector of each node (the per-node stage's factory).
  LogCollectorFactory NewLogCollector;
};

BundleDeps NewDefaultBundleDeps();

// The archive is written under its name plus kPartialSuffix and renamed when it is complete, so
// an interrupted run never leaves a truncated archive under the final name. `progress` is the
// progress switch (the display runs through DisplayProgressBar).
inline constexpr char kPartialSuffix[] = ".partial";
common::Status CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg, bool progress = false);

// Does nothing with SkipCreateUser or before the account exists; otherwise removes it.
common::Status CleanUpUserIfNeeded(const BundleDeps& deps, const BundlerCfg& cfg, RunState& run);

// The per-node stage: batches of BatchSize workers, each batch after the previous one.
common::Status supportBundleCollectionFromEachNodes(const Context& ctx, ArchiveWriter* tar,
                                                    const ClusterInfo& info, const AuthConfig& auth,
                                                    const BundlerCfg& cfg, RunState& run,
                                                    const LogCollectorFactory& factory);

// Logs the stage's text and the VM identifier; with the progress switch on, records the stage.
void UpdateNodeCollectionStatus(RunState& run, const std::string& vm_id, int stage);

// The Kubernetes state of the cluster from one control-plane node.
common::Status collectK8sClusterInfo(const Context& ctx, ArchiveWriter* tar,
                                     const std::string& host_name, const std::string& vm_id,
                                     const std::string& ip, const AuthConfig& auth,
                                     std::shared_ptr<VimClient> vim, const std::string& output_dir,
                                     const std::string& resource_types,
                                     const std::string& namespaces);

// The value of a node's map entry (ClusterInfo's maps), empty when the node has none.
template <typename M>
typename M::mapped_type Lookup(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? typename M::mapped_type{} : it->second;
}

// The run's log lines from collectors and communicators.
LogSink BundleLogSink();

}  // namespace bundle
