// The Kubernetes state of a cluster, gathered on one control-plane node by the two
// control-plane scripts and stored as the "kubectl-output" and "tools-output" entries.
#include <memory>
#include <vector>

#include "bundle/communicator_guest.h"
#include "bundle/guest_ops.h"
#include "bundle/log.h"
#include "bundle/quoting.h"
#include "bundle/run.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// Piece size of the archive downloads, and the size of each pooled buffer.
constexpr size_t kK8sPieceSize = 524288000;  // 500 MiB
const char kK8sScript[] = "harlo-cp-k8s-cmds.sh";
const char kToolsScript[] = "harlo-cp-tools-cmds.sh";
// Archives expected on the node once the scripts have run. Each is removed only after a successful
// download.
const char kKubectlArchive[] = "/home/corvane-system-user/kubectl-objects.tar.gz";
const char kToolsArchive[] = "/home/corvane-system-user/tool-logs.tar.gz";

// The 500 MiB piece buffers; only pages a piece fills become resident.
BufferPool& K8sBufferPool() {
  // Function-local static: built on first use and then shared by both archive downloads of every
  // call.
  static BufferPool pool(kK8sPieceSize);
  return pool;
}

// Uploads only the two control-plane scripts from the embedded Linux scripts to /tmp on the node,
// with mode 0644. Only the Kubernetes script gets the resource types and namespaces appended. An
// error whose message contains "already exists" only draws a warning, so an existing file does not
// stop collection. Any other failure returns at once and leaves any later script unuploaded.
common::Status uploadKubectlScripts(const Context& ctx, NodeCommunicator& comm,
                                    const std::string& vm_id, const std::string& resource_types,
                                    const std::string& namespaces) {
  for (const EmbeddedFile& f : LinuxScripts()) {
    // As a std::string, its comparisons with the char arrays below compare text.
    const std::string name = f.name;
    if (name != kK8sScript && name != kToolsScript) continue;
    // A copy, so appending commands never alters the embedded content.
    std::string content = f.content;
    if (name == kK8sScript) {
      content = appendCommands(resource_types, content, "commands");
      content = appendCommands(namespaces, content, "namespaces");
    }
    GenerateLogs("Upload extracted file " + name + " on the control plane " + vm_id);
    auto st = comm.UploadFile(ctx, content, "/tmp/" + name, 0644);
    if (st.ok()) continue;
    // Matched on the error text, since the status carries no other way to tell this case apart.
    if (common::Contains(st.error().message(), "already exists")) {
      log::Warnf("File already exists on the node. Skipping upload. {}", st.error().message());
      continue;
    }
    return common::Error::Wrap("failed to upload file " + name, st.error());
  }
  return common::Ok();
}

// Both archives go through the shared 500 MiB pool with unpadded pieces. base is the name of the
// bundle entry the archive is stored under.
common::Status DownloadK8sArchive(const Context& ctx, NodeCommunicator& comm, ArchiveWriter& tar,
                                  const std::string& output_dir, const std::string& base,
                                  const std::string& path) {
  return DownloadTarGz(ctx, comm, path, tar, K8sBufferPool(), base, output_dir, BundleLogSink(),
                       "Error while downloading the tar in bytes", /*padded_pieces=*/false);
}

// Runs both scripts, removes them, then fetches both archives. Failed or non-zero script runs only
// draw warnings, and a failed download is logged and skipped, so whatever was produced still
// reaches the bundle. Nothing is returned to the caller.
void executeAndCollectK8sInfo(const Context& ctx, NodeCommunicator& comm, const std::string& vm_id,
                              const std::string& output_dir, ArchiveWriter& tar) {
  for (const char* name : {kK8sScript, kToolsScript}) {
    GenerateLogs(fmt::format("Invoke {} on the control plane {}", name, vm_id));
    // Run through bash explicitly, because the scripts were uploaded with mode 0644 and have no
    // execute bit.
    auto r = comm.ExecuteCommand(ctx, "/usr/bin/bash", {std::string("/tmp/") + name}, "");
    // The error is checked before the exit code, so each script gets at most one warning.
    if (r.error) {
      log::Warnf("Error executing {} on control plane {}: {} (exit code: {})", name, vm_id,
                 r.error->message(), r.code);
    } else if (r.code != 0) {
      log::Warnf(
          "Script {} on control plane {} exited with non-zero code: {} (continuing with "
          "best effort)",
          name, vm_id, r.code);
    }
  }
  (void)comm.RemoveFiles(ctx,
                         {std::string("/tmp/") + kK8sScript, std::string("/tmp/") + kToolsScript});
  // Pairs each bundle entry name with its remote archive path and the wording used in the failure
  // log.
  struct Item {
    const char* base;
    const char* path;
    const char* failure;
  };
  for (const Item& item : {Item{"kubectl-output", kKubectlArchive, "kubectl output"},
                           Item{"tools-output", kToolsArchive, "tools output"}}) {
    auto st = DownloadK8sArchive(ctx, comm, tar, output_dir, item.base, item.path);
    if (!st.ok()) {
      log::Errorf("Error while downloading {} tar from {}: {} (continuing with best effort)",
                  item.failure, vm_id, st.error().message());
      // Skipping here keeps the remote archive, because only a successful download is followed by
      // its removal.
      continue;
    }
    (void)comm.RemoveFiles(ctx, {item.path});
  }
}

}  // namespace

// Builds the communicator for the chosen channel, uploads the scripts and collects the state. Only
// an unsupported channel, missing credentials or IP, a failed SSH communicator creation or a
// failed upload give an error. Collection itself is best effort.
common::Status collectK8sClusterInfo(const Context& ctx, ArchiveWriter* tar,
                                     const std::string& host_name, const std::string& vm_id,
                                     const std::string& ip, const AuthConfig& auth,
                                     std::shared_ptr<VimClient> /*vim*/,
                                     const std::string& output_dir,
                                     const std::string& resource_types,
                                     const std::string& namespaces) {
  GenerateLogs("Collecting kubernetes objects and tools info...");
  std::unique_ptr<NodeCommunicator> comm;
  LinuxSSHCommunicator* ssh_comm = nullptr;  // closed at the end; guest operations need no close
  if (auth.Type == kChannelSSH) {
    const SSHAuth* ssh = auth.GetSSHAuth();
    if (ssh == nullptr) return common::Error("SSH authentication is required but not provided");
    if (ip.empty()) {
      return common::Error(fmt::format(
          "control plane IP is required for SSH protocol, but not found for VM {}", vm_id));
    }
    log::Info("Collecting K8s info using SSH - VMID: {}, VMIP: {}", vm_id, ip);
    auto made = NewLinuxSSHCommunicator(ip, host_name, vm_id, ssh->Port, ssh->Username,
                                        ssh->PrivateKey, ssh->Password, BundleLogSink());
    if (!made.ok()) return common::Error::Wrap("error creating SSH communicator", made.error());
    // Taken before the move: comm then owns the object, and ssh_comm is used only to call Close.
    ssh_comm = made->get();
    comm = std::move(*made);
  } else if (auth.Type == kChannelGuestOps) {
    const GuestOpsAuth* guest = auth.GetGuestOpsAuth();
    // Both the GuestOps auth and its Vim client must be present.
    if (guest == nullptr || guest->Vim == nullptr) {
      return common::Error("GuestOps authentication is required but not provided");
    }
    log::Info("Collecting K8s info using GuestOps - VMID: {}", vm_id);
    std::shared_ptr<VMGuestOpsClientHelperIf> helper =
        GuestOpsClient(*guest->Vim, vm_id, guest->VMAuth, BundleLogSink());
    comm = NewLinuxGuestOpsCommunicator(helper, host_name, vm_id, BundleLogSink());
  } else {
    return common::Error("unsupported communicator type: " + auth.Type);
  }
  // A failed upload returns straight away, so no script runs and no archive is fetched.
  if (auto st = uploadKubectlScripts(ctx, *comm, vm_id, resource_types, namespaces); !st.ok()) {
    return st;
  }
  executeAndCollectK8sInfo(ctx, *comm, vm_id, output_dir, *tar);
  // The result of Close is ignored, since collection has already finished.
  if (ssh_comm != nullptr) (void)ssh_comm->Close();
  return common::Ok();
}

}  // namespace bundle
