/*
 * Collects a support bundle from a Linux node. The constructor fixes the script folder, bundle
 * path and archive naming, and lists the scripts to run. UploadFileToNode copies the embedded
 * shell scripts to /tmp/, and CollectLogs then runs the listed ones with bash in list order. After
 * the OS-commands script, a marker-file check decides whether collection goes on.
 */
#include "bundle/collector.h"
#include "bundle/quoting.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

constexpr const char* kLinuxScriptDir = "/tmp/";
constexpr const char* kMemoryMarker = "/tmp/free.out";
constexpr const char* kK8sScript = "harlo-cp-k8s-cmds.sh";

}  // namespace

LinuxCollector::LinuxCollector(std::shared_ptr<NodeCommunicator> c, std::string vm_id, bool is_cp,
                               std::string host_name, ArchiveWriter* tar_writer, BufferPool* pool,
                               const CollectorSettings& cfg, LogSink log)
    : NodeCollector({kLinuxScriptDir, "/home/corvane-system-user/support-bundle.tar.gz", ".tar.gz",
                     "tarName"},
                    std::move(c), std::move(vm_id), std::move(host_name), tar_writer, pool, cfg,
                    std::move(log)),
      isCpVm(is_cp),
      kubectlCommands(cfg.KubectlCommands),
      additionalNsList(cfg.AdditionalNsList) {
  // List order is run order: node stats when enabled, then OS commands, then cluster logs. The
  // memory check follows OS commands, so a failed check leaves the cluster-log script unrun.
  if (cfg.CollectNodeStats) fileList.push_back("harlo-get-node-stats.sh");
  fileList.push_back("harlo-os-cmds.sh");
  fileList.push_back("harlo-get-cluster-logs.sh");
}

common::Status LinuxCollector::UploadFileToNode(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Uploading files to node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  for (const EmbeddedFile& f : LinuxScripts()) {
    const std::string name = f.name;
    if (!name.ends_with(".sh")) continue;  // not a node script
    // Scripts named harlo-cp* reach only control-plane VMs. Every other embedded .sh file is
    // uploaded, even one fileList never runs.
    if (!isCpVm && name.starts_with("harlo-cp")) {
      Log(LogLevel::kWarn, fmt::format("Skip uploading {} for worker node {}", name, vmId));
      continue;
    }
    std::string content = f.content;
    if (name == kK8sScript) {
      // Only the k8s script gets the configured kubectl commands and extra namespaces appended,
      // commands first.
      content = appendCommands(kubectlCommands, content, "commands");
      content = appendCommands(additionalNsList, content, "namespaces");
    }
    // The first failed upload ends the loop and is returned. UploadScript already counts "already
    // exists" as success.
    if (auto st = UploadScript(ctx, name, content, " on the node "); !st.ok()) return st;
  }
  return common::Ok();
}

common::Result<bool> LinuxCollector::isMemoryAvailable(const Context& ctx) {
  auto exists = communicator->CheckFileExists(ctx, kMemoryMarker);
  if (!exists.ok()) return exists.error();
  // A missing marker is reported as false, not as an error. A transport failure of either call
  // comes back as an error.
  if (!*exists) return false;
  auto r = communicator->ExecuteCommand(ctx, "/usr/bin/cat", {kMemoryMarker}, "");
  if (r.error) return *r.error;
  return r.code == 0;
}

void LinuxCollector::CollectLogs(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Collecting logs from node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  for (const std::string& name : fileList) {
    auto r = communicator->ExecuteCommand(ctx, "/usr/bin/bash", {kLinuxScriptDir + name}, "");
    if (r.error) {
      Log(LogLevel::kError, "Error while running cluster log collection " + r.error->message());
    } else if (r.code != 0) {
      Log(LogLevel::kWarn,
          fmt::format("Command execution returned non-zero exit code: {} for file {}", r.code,
                      name));
    }
    if (!common::Contains(name, "harlo-os-cmds")) continue;
    // This check runs after the OS-commands script whether or not it succeeded. A false or failed
    // check returns early.
    if (!GoesOnAfterMemoryCheck(isMemoryAvailable(ctx))) return;
  }
}

common::Error LinuxCollector::EmptyDownload(const std::string& path) const {
  Log(LogLevel::kWarn,
      fmt::format("Downloaded file {} has size 0, file may be empty or download failed", path));
  return common::Error(fmt::format("downloaded file {} has size 0", path));
}

}  // namespace bundle
