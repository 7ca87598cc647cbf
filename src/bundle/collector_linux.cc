#include "bundle/collector.h"
#include "bundle/communicator_ssh.h"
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
    : communicator(std::move(c)),
      vmId(std::move(vm_id)),
      isCpVm(is_cp),
      kubectlCommands(cfg.KubectlCommands),
      additionalNsList(cfg.AdditionalNsList),
      tarWriter(tar_writer),
      pool_(pool),
      vmHostName(std::move(host_name)),
      supportBundlePath("/home/corvane-system-user/support-bundle.tar.gz"),
      outputDir(cfg.OutputDir),
      log_(std::move(log)) {
  if (cfg.CollectNodeStats) fileList.push_back("harlo-get-node-stats.sh");
  fileList.push_back("harlo-os-cmds.sh");
  fileList.push_back("harlo-get-cluster-logs.sh");
}

void LinuxCollector::Log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

common::Status LinuxCollector::UploadFileToNode(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Uploading files to node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  for (const EmbeddedFile& f : LinuxScripts()) {
    const std::string name = f.name;
    if (!name.ends_with(".sh")) continue;  // not a node script
    if (!isCpVm && name.starts_with("harlo-cp")) {
      Log(LogLevel::kWarn, fmt::format("Skip uploading {} for worker node {}", name, vmId));
      continue;
    }
    std::string content = f.content;
    if (name == kK8sScript) {
      content = appendCommands(kubectlCommands, content, "commands");
      content = appendCommands(additionalNsList, content, "namespaces");
    }
    Log(LogLevel::kInfo, "Upload extracted file " + name + " on the node " + vmId);
    auto st = communicator->UploadFile(ctx, content, kLinuxScriptDir + name, 0644);
    if (st.ok()) continue;
    if (common::Contains(st.error().message(), "already exists")) {
      Log(LogLevel::kWarn, fmt::format("File already exists on the node. Skipping upload. {}",
                                       st.error().message()));
      continue;
    }
    Log(LogLevel::kError, fmt::format("upload to guest failed: script={} vm_id={}: {}",
                                      common::Quote(name), vmId, st.error().message()));
    return st;
  }
  return common::Ok();
}

common::Result<bool> LinuxCollector::isMemoryAvailable(const Context& ctx) {
  auto exists = communicator->CheckFileExists(ctx, kMemoryMarker);
  if (!exists.ok()) return exists.error();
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
    auto enough = isMemoryAvailable(ctx);
    if (!enough.ok()) {
      Log(LogLevel::kError, "Error while running the memory check " + enough.error().message());
    }
    if (!enough.ok() || !*enough) {
      Log(LogLevel::kInfo,
          "The node " + vmId +
              " doesn't have enough space, hence collecting minimal support bundle");
      return;
    }
  }
}

NodeCommunicator::ExitResult LinuxCollector::CleanScript(const Context& ctx) {
  std::vector<std::string> paths;
  for (const auto& name : fileList) paths.push_back(kLinuxScriptDir + name);
  return communicator->RemoveFiles(ctx, paths);
}

common::Status LinuxCollector::DownloadSupportBundle(const Context& ctx, const std::string& path) {
  Log(LogLevel::kInfo, fmt::format("Downloading support bundle from node {} using {} protocol",
                                   vmId, communicator->GetProtocolName()));
  return DownloadTarGz(ctx, *communicator, path, *tarWriter, *pool_, vmHostName, outputDir, log_,
                       "Error while downloading the tar in bytes ");
}

NodeCommunicator::ExitResult LinuxCollector::CleanSupportBundleFile(const Context& ctx) {
  return communicator->RemoveFiles(ctx, {supportBundlePath});
}

void LinuxCollector::Close() {
  if (auto* ssh = dynamic_cast<LinuxSSHCommunicator*>(communicator.get())) (void)ssh->Close();
}

NodeCommunicator::ExitResult LinuxCollector::RemoveFile(const Context& ctx,
                                                        const std::vector<std::string>& paths) {
  return communicator->RemoveFiles(ctx, paths);
}

}  // namespace bundle
