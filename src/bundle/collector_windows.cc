#include <cstdlib>

#include "bundle/collector.h"
#include "bundle/communicator_ssh.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

constexpr const char* kWindowsTemp = "C:\\Windows\\Temp\\";
constexpr const char* kPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

}  // namespace

bool checkIfOsCommandScript(const std::string& name) {
  return common::Contains(name, "harlo-get-os-cmds");
}

WindowCollector::WindowCollector(std::shared_ptr<NodeCommunicator> c, std::string vm_id,
                                 ArchiveWriter* tar_writer, BufferPool* pool, std::string host_name,
                                 const CollectorSettings& cfg, LogSink log)
    : communicator(std::move(c)),
      vmId(std::move(vm_id)),
      fileList({"harlo-get-os-cmds.ps1", "harlo-get-cluster-logs.ps1"}),
      supportBundlePath("C:\\Windows\\Temp\\support-bundle.zip"),
      tarWriter(tar_writer),
      pool_(pool),
      vmHostName(std::move(host_name)),
      outputDir(cfg.OutputDir),
      windowsEventHoursAgo(cfg.WindowsEventHoursAgo),
      log_(std::move(log)) {}

void WindowCollector::Log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

common::Status WindowCollector::UploadFileToNode(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Uploading files to node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  for (const EmbeddedFile& f : WindowsScripts()) {
    const std::string name = f.name;
    if (!name.ends_with(".ps1")) continue;  // not a node script
    Log(LogLevel::kInfo, "Upload extracted file " + name + " on the windows node " + vmId);
    auto st = communicator->UploadFile(ctx, f.content, kWindowsTemp + name, 0644);
    if (st.ok()) continue;
    if (common::Contains(st.error().message(), "already exists")) {
      Log(LogLevel::kWarning, fmt::format("File already exists on the node. Skipping upload. {}",
                                          st.error().message()));
      continue;
    }
    Log(LogLevel::kError, fmt::format("upload to guest failed: script={} vm_id={}: {}",
                                      common::Quote(name), vmId, st.error().message()));
    return st;
  }
  return common::Ok();
}

std::string WindowCollector::generateScriptPathWithFlags(const std::string& name) const {
  if (!checkIfOsCommandScript(name)) return name;
  std::string out = name + " -HoursAgo " + std::to_string(windowsEventHoursAgo);
  if (EnvSet("SKIP_COLLECT_WINDOWS_EVENT")) out += " -SkipCollectWindowEvent $true";
  return out;
}

std::vector<std::string> WindowCollector::buildScriptInvocation(const std::string& name) const {
  const std::vector<std::string> fields = common::Fields(generateScriptPathWithFlags(name));
  if (fields.empty()) return {"-File", name};
  std::vector<std::string> args = {"-File", std::string(kWindowsTemp) + fields[0]};
  args.insert(args.end(), fields.begin() + 1, fields.end());
  return args;
}

common::Result<bool> WindowCollector::isMemoryAvailable(const Context& ctx) {
  if (EnvSet("SKIP_WINDOWS_MEMORY_CHECK")) return true;
  const std::string marker =
      std::string(kWindowsTemp) + fmt::format("harlo_log\\{}\\memory_usage.out", vmHostName);
  auto r = communicator->ExecuteCommand(ctx, kPowerShell, {"cat " + marker}, "");
  if (r.error) return common::Error::Wrap("failed to check memory usage file", *r.error);
  if (r.code != 0) return common::Error("memory usage file does not exist");
  return true;
}

void WindowCollector::CollectLogs(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Collecting logs from node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  const bool ssh = communicator->GetProtocolName() == "ssh";
  for (const std::string& name : fileList) {
    NodeCommunicator::ExitResult r;
    if (ssh) {
      r = communicator->ExecuteCommand(
          ctx, std::string(kPowerShell) + " -ExecutionPolicy Bypass -NonInteractive -NoLogo",
          buildScriptInvocation(name), kWindowsTemp);
    } else {
      r = communicator->ExecuteCommand(ctx, kPowerShell, {generateScriptPathWithFlags(name)},
                                       kWindowsTemp);
    }
    if (r.error) {
      Log(LogLevel::kError, fmt::format("Error while running cluster log collection script {} on "
                                        "node {}: {}",
                                        name, vmId, r.error->message()));
      continue;
    }
    if (r.code != 0) {
      Log(LogLevel::kError,
          fmt::format("Script {} execution failed on node {} with exit code: {}. The support "
                      "bundle file may not be created.",
                      name, vmId, r.code));
    }
    if (!checkIfOsCommandScript(name)) continue;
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

NodeCommunicator::ExitResult WindowCollector::CleanScript(const Context& ctx) {
  std::vector<std::string> paths;
  for (const auto& name : fileList) paths.push_back(kWindowsTemp + name);
  return communicator->RemoveFiles(ctx, paths);
}

common::Status WindowCollector::DownloadSupportBundle(const Context& ctx, const std::string& path) {
  Log(LogLevel::kInfo, fmt::format("Downloading support bundle from node {} using {} protocol",
                                   vmId, communicator->GetProtocolName()));
  auto stream = communicator->DownloadFile(ctx, path);
  if (!stream.ok()) {
    return common::Error::Wrap("Error while downloading the tar in bytes ", stream.error());
  }
  return DownloadInPieces(**stream, *tarWriter, *pool_, vmHostName, ".zip", outputDir,
                          fmt::format("downloaded file {} has size 0 on node {}", path, vmId),
                          "zipName", log_);
}

NodeCommunicator::ExitResult WindowCollector::CleanSupportBundleFile(const Context& ctx) {
  return communicator->RemoveFiles(ctx, {supportBundlePath});
}

void WindowCollector::Close() {
  if (auto* ssh = dynamic_cast<WindowsSSHCommunicator*>(communicator.get())) (void)ssh->Close();
}

NodeCommunicator::ExitResult WindowCollector::RemoveFile(const Context& ctx,
                                                         const std::vector<std::string>& paths) {
  return communicator->RemoveFiles(ctx, paths);
}

}  // namespace bundle
