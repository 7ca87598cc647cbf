// The per-node stage of a run: collectors built per node, workers in batches, the archive lock.
#include <set>
#include <thread>
#include <vector>

#include "bundle/communicator_guest.h"
#include "bundle/guest_ops.h"
#include "bundle/log.h"
#include "bundle/run.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// Copies the collector fields of the run config. WindowsEventHoursAgo is text, so it is parsed
// here: "48" gives 48, while text that ParseInt rejects leaves the CollectorSettings default in
// place.
CollectorSettings SettingsOf(const BundlerCfg& cfg) {
  CollectorSettings s;
  s.CollectNodeStats = cfg.CollectNodeStats;
  s.KubectlCommands = cfg.KubectlCommands;
  s.AdditionalNsList = cfg.AdditionalNsList;
  s.OutputDir = cfg.OutputDir;
  if (auto hours = common::ParseInt(cfg.WindowsEventHoursAgo, 32); hours.ok()) {
    s.WindowsEventHoursAgo = static_cast<int>(*hours);
  }
  return s;
}

// The 100 MiB piece buffers of every node download of the process.
BufferPool& NodeBufferPool() {
  // A function-local static, built on first use and then shared by the collectors of every node,
  // Windows and Linux alike. Its first construction is thread-safe under C++11.
  static BufferPool pool(kNodePieceSize);
  return pool;
}

// Everything a node worker needs, shared by reference across all workers of the run. archiveMu
// serializes the downloads into the shared archive writer.
struct Batch {
  const Context& ctx;
  ArchiveWriter* tar;
  const ClusterInfo& info;
  const AuthConfig& auth;
  const BundlerCfg& cfg;
  RunState& run;
  const LogCollectorFactory& factory;
  // Built from the full control-plane list, so a worker can tell whether its node is a control
  // plane whichever list is being walked.
  std::set<std::string> controlPlanes;
  std::mutex archiveMu;
};

// Runs the whole collection of one node: build the collector, upload, collect, clean the script,
// download into the archive, clean the bundle file, close. Failures are logged and end at most
// this node's work, never the batch's; the stage numbers index kStages.
void NodeWorker(Batch& b, const std::string& id) {
  const bool isCP = b.controlPlanes.count(id) > 0;
  auto made = b.factory(b.tar, b.auth, b.cfg, Lookup(b.info.VmType, id), id,
                        Lookup(b.info.VmHostNameMap, id), Lookup(b.info.VmIPMap, id), isCP);
  if (!made.ok()) {
    log::Errorf("Failed to create collector for VM {}: {}", id, made.error().message());
    return;
  }
  Collector& c = **made;
  const Context& ctx = b.ctx;
  // Stage 2 logs "UPLOAD FILES STARTED FOR <id>". Stage 1 is not reported by the worker.
  UpdateNodeCollectionStatus(b.run, id, 2);
  if (auto st = c.UploadFileToNode(ctx); !st.ok()) {
    // An upload that failed only because the file is already on the node counts as done. Any other
    // upload failure closes the collector and abandons the node before log collection.
    if (!common::Contains(st.error().message(), "already exists")) {
      log::Info("Failed to upload file to node. {}", st.error().message());
      c.Close();
      return;
    }
    log::Warnf("File already exists on the node. Skipping upload. {}", st.error().message());
  }
  // Completion and the next start are reported back to back, with no work between them; the same
  // holds for 5/6 and 7/8.
  UpdateNodeCollectionStatus(b.run, id, 3);
  UpdateNodeCollectionStatus(b.run, id, 4);
  c.CollectLogs(ctx);
  UpdateNodeCollectionStatus(b.run, id, 5);
  UpdateNodeCollectionStatus(b.run, id, 6);
  if (auto r = c.CleanScript(ctx); r.error) {
    log::Errorf("Failed to clean script{}", r.error->message());
  }
  UpdateNodeCollectionStatus(b.run, id, 7);
  UpdateNodeCollectionStatus(b.run, id, 8);
  {
    // Only one node at a time downloads into the shared archive writer. The other workers wait
    // here, while their upload and collection steps still run in parallel.
    std::lock_guard<std::mutex> lock(b.archiveMu);
    // A failed download is only logged, and the node still goes on to clean up, so the remote
    // bundle file is removed even when it never reached the archive.
    if (auto st = c.DownloadSupportBundle(ctx, c.GetSupportBundlePath()); !st.ok()) {
      log::Errorf("Failed to download support bundle from VM {}: {} (continuing with best effort)",
                  id, st.error().message());
    }
  }
  UpdateNodeCollectionStatus(b.run, id, 9);
  if (auto r = c.CleanSupportBundleFile(ctx); r.error) {
    log::Errorf("Failed to clean support bundle file{}", r.error->message());
  }
  // Together with the upload-failure path, this closes every collector that was created.
  c.Close();
}

}  // namespace

// Stage n of UpdateNodeCollectionStatus uses entry n-1, whose text followed by the VM id is the
// log line. For example, stage 9 logs "EXTRACT TAR ON LOCAL COMPLETED FOR <id>".
const stageInfo kStages[9] = {
    {"Init Stage", 10},
    {"UPLOAD FILES STARTED FOR ", 20},
    {"UPLOAD FILES COMPLETED FOR ", 30},
    {"RUN LOG COLLECTION STARTED ", 40},
    {"RUN LOG COLLECTION COMPLETED ", 50},
    {"DOWNLOAD TAR INTO BYTES STARTED FOR ", 60},
    {"DOWNLOAD TAR INTO BYTES COMPLETED FOR ", 70},
    {"EXTRACT TAR ON LOCAL STARTED FOR ", 80},
    {"EXTRACT TAR ON LOCAL COMPLETED FOR ", 100},
};

// The stage line is logged even when no progress display exists. The per-node status changes only
// when run.progress is set and the VM id is present in run.nodes. Stages outside 1 to 9 do nothing
// at all.
void UpdateNodeCollectionStatus(RunState& run, const std::string& vm_id, int stage) {
  if (stage < 1 || stage > 9) return;
  GenerateLogs(kStages[stage - 1].stageName + vm_id);
  if (!run.progress) return;
  // The status is changed on the returned entry and then written back with Set.
  if (auto node = run.nodes.Get(vm_id)) {
    node->status = stage;
    run.nodes.Set(vm_id, *node);
  }
}

common::Status supportBundleCollectionFromEachNodes(const Context& ctx, ArchiveWriter* tar,
                                                    const ClusterInfo& info, const AuthConfig& auth,
                                                    const BundlerCfg& cfg, RunState& run,
                                                    const LogCollectorFactory& factory) {
  // A batch size of 0 would never advance the loop below, so anything under 1 is refused before
  // any worker starts.
  if (cfg.BatchSize < 1) {
    return common::Error(fmt::format("batch size must be at least 1, got {}", cfg.BatchSize));
  }
  Batch b{
      ctx,     tar,
      info,    auth,
      cfg,     run,
      factory, std::set<std::string>(info.ControlPlaneList.begin(), info.ControlPlaneList.end()),
      {}};
  // Control-plane-only mode walks ControlPlaneList instead of VmIdList. isCP is still decided by
  // controlPlanes.
  const auto& list = cfg.ControlPlaneNodeOnly ? info.ControlPlaneList : info.VmIdList;
  if (cfg.ControlPlaneNodeOnly) {
    GenerateLogs("ControlPlaneNodeOnly is true, collecting logs only from control plane nodes: " +
                 std::to_string(list.size()));
  } else {
    GenerateLogs("Number of Kubernetes cluster Nodes: " + std::to_string(list.size()));
  }
  const size_t batch = static_cast<size_t>(cfg.BatchSize);
  // Nodes run in consecutive slices. For example, 5 nodes with a batch size of 2 give [0,1], [2,3]
  // and [4], with at most two workers at a time.
  for (size_t s = 0; s < list.size(); s += batch) {
    std::vector<std::jthread> workers;
    for (size_t i = s; i < std::min(list.size(), s + batch); ++i) {
      // The id is captured by reference into list. This is sound because list outlives the
      // workers, which are joined when the vector leaves scope at the end of each slice.
      workers.emplace_back([&b, &id = list[i]] { NodeWorker(b, id); });
    }
  }  // each batch's workers are joined before the next batch starts
  // Per-node failures are only logged by the workers, so the result is Ok whenever the batch size
  // is valid.
  return common::Ok();
}

namespace {

// The collector of the node's operating system over the given communicator.
std::unique_ptr<Collector> OsCollector(std::shared_ptr<NodeCommunicator> comm, int vm_type,
                                       ArchiveWriter* tar, const BundlerCfg& cfg,
                                       const std::string& vm_id, const std::string& host_name,
                                       bool is_cp) {
  // Any type other than kWindowsVm gets the Linux collector, and only that one receives is_cp.
  if (vm_type == kWindowsVm) {
    return std::make_unique<WindowCollector>(std::move(comm), vm_id, tar, &NodeBufferPool(),
                                             host_name, SettingsOf(cfg), BundleLogSink());
  }
  return std::make_unique<LinuxCollector>(std::move(comm), vm_id, is_cp, host_name, tar,
                                          &NodeBufferPool(), SettingsOf(cfg), BundleLogSink());
}

// The node's SSH communicator: Windows nodes by key only, Linux nodes by key or password.
common::Result<std::shared_ptr<NodeCommunicator>> SSHCommunicator(int vm_type, const SSHAuth& ssh,
                                                                  const std::string& vm_id,
                                                                  const std::string& host_name,
                                                                  const std::string& ip) {
  const bool windows = vm_type == kWindowsVm;
  // The lambda is generic so it accepts either factory's result. It moves the created communicator
  // into a shared pointer and prefixes an error with the operating system's name.
  auto shared = [windows](auto made) -> common::Result<std::shared_ptr<NodeCommunicator>> {
    if (!made.ok()) {
      return common::Error(fmt::format("failed to create {} SSH communicator: {}",
                                       windows ? "Windows" : "Linux", made.error().message()));
    }
    return std::shared_ptr<NodeCommunicator>(std::move(*made));
  };
  if (windows) {
    // Both variants receive the port, user name, private key and password from the SSH settings.
    return shared(NewWindowsSSHCommunicator(ip, host_name, vm_id, ssh.Port, ssh.Username,
                                            ssh.PrivateKey, ssh.Password, BundleLogSink()));
  }
  return shared(NewLinuxSSHCommunicator(ip, host_name, vm_id, ssh.Port, ssh.Username,
                                        ssh.PrivateKey, ssh.Password, BundleLogSink()));
}

}  // namespace

common::Result<std::unique_ptr<Collector>> NewLogCollector(
    ArchiveWriter* tar, const AuthConfig& auth, const BundlerCfg& cfg, int vm_type,
    const std::string& vm_id, const std::string& host_name, const std::string& ip, bool is_cp) {
  // The transport is chosen by the run's channel. Each branch checks its own credentials before
  // anything is built, and an unknown channel name is an error.
  const std::string channel = RunChannel(cfg);
  if (channel == kChannelSSH) {
    const SSHAuth* ssh = auth.GetSSHAuth();
    if (ssh == nullptr) return common::Error("SSH authentication is required for SSH protocol");
    // Only the SSH branch needs an address; the GuestOps branch below does not use the IP, so an
    // empty IP fails only here.
    if (ip.empty()) {
      return common::Error(
          fmt::format("VM IP is required for SSH protocol, but not found for VM {}", vm_id));
    }
    log::Info("Creating SSH collector - VMID: {}, VMIP: {}, VMHostName: {}", vm_id, ip, host_name);
    auto comm = SSHCommunicator(vm_type, *ssh, vm_id, host_name, ip);
    if (!comm.ok()) return comm.error();
    return OsCollector(std::move(*comm), vm_type, tar, cfg, vm_id, host_name, is_cp);
  }
  if (channel == kChannelGuestOps) {
    const GuestOpsAuth* guest = auth.GetGuestOpsAuth();
    if (guest == nullptr || guest->Vim == nullptr) {
      return common::Error("GuestOps authentication is required for GuestOps protocol");
    }
    dravik::GuestAuth vm_auth = guest->VMAuth;
    // Windows VMs log in with the Windows user name and password of the run config instead of the
    // GuestOps credentials.
    if (vm_type == kWindowsVm) {
      log::Info("Using Windows credentials for Windows VM {}", vm_id);
      vm_auth = getVMAuth(cfg.WindowsUserName, cfg.WindowsPassword);
    }
    log::Info("Creating GuestOps collector - VMID: {}, VMHostName: {}", vm_id, host_name);
    // One helper per node, bound to this VM and the chosen credentials, is handed to the
    // communicator of the node's operating system.
    std::shared_ptr<VMGuestOpsClientHelperIf> helper =
        GuestOpsClient(*guest->Vim, vm_id, vm_auth, BundleLogSink());
    std::shared_ptr<NodeCommunicator> comm;
    if (vm_type == kWindowsVm) {
      comm = NewWindowsGuestOpsCommunicator(helper, host_name, vm_id, BundleLogSink());
    } else {
      comm = NewLinuxGuestOpsCommunicator(helper, host_name, vm_id, BundleLogSink());
    }
    return OsCollector(std::move(comm), vm_type, tar, cfg, vm_id, host_name, is_cp);
  }
  return common::Error("unsupported protocol: " + channel);
}

}  // namespace bundle
