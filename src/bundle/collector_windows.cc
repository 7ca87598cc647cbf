/*
 * Collects a support bundle from a Windows node. The embedded PowerShell scripts are uploaded to
 * C:\Windows\Temp\, and CollectLogs then runs the OS-commands script and the cluster-logs script
 * in that order. The OS-commands script gets an event-hours switch, plus a skip switch when
 * SKIP_COLLECT_WINDOWS_EVENT is set. Over SSH the command line is split into -File arguments; over
 * other channels it goes as one argument. A memory-marker check after the OS-commands script
 * decides whether the cluster-logs script still runs.
 */
#include <cstdlib>

#include "bundle/collector.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

constexpr const char* kWindowsTemp = "C:\\Windows\\Temp\\";
constexpr const char* kPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  // Set means present and non-empty; a variable set to "" counts as unset.
  return v != nullptr && *v != '\0';
}

}  // namespace

bool checkIfOsCommandScript(const std::string& name) {
  return common::Contains(name, "harlo-get-os-cmds");
}

WindowCollector::WindowCollector(std::shared_ptr<NodeCommunicator> c, std::string vm_id,
                                 ArchiveWriter* tar_writer, BufferPool* pool, std::string host_name,
                                 const CollectorSettings& cfg, LogSink log)
    : NodeCollector({kWindowsTemp, "C:\\Windows\\Temp\\support-bundle.zip", ".zip", "zipName"},
                    std::move(c), std::move(vm_id), std::move(host_name), tar_writer, pool, cfg,
                    std::move(log)),
      windowsEventHoursAgo(cfg.WindowsEventHoursAgo) {
  fileList = {"harlo-get-os-cmds.ps1", "harlo-get-cluster-logs.ps1"};
}

common::Status WindowCollector::UploadFileToNode(const Context& ctx) {
  Log(LogLevel::kInfo, fmt::format("Uploading files to node {} using {} protocol", vmId,
                                   communicator->GetProtocolName()));
  for (const EmbeddedFile& f : WindowsScripts()) {
    const std::string name = f.name;
    if (!name.ends_with(".ps1")) continue;  // not a node script
    if (auto st = UploadScript(ctx, name, f.content, " on the windows node "); !st.ok()) return st;
  }
  return common::Ok();
}

std::string WindowCollector::generateScriptPathWithFlags(const std::string& name) const {
  // Only the OS-commands script takes switches; any other name passes through unchanged.
  if (!checkIfOsCommandScript(name)) return name;
  // With windowsEventHoursAgo 24 this gives "harlo-get-os-cmds.ps1 -HoursAgo 24". "
  // -SkipCollectWindowEvent $true" is added when the variable is set.
  std::string out = name + " -HoursAgo " + std::to_string(windowsEventHoursAgo);
  if (EnvSet("SKIP_COLLECT_WINDOWS_EVENT")) out += " -SkipCollectWindowEvent $true";
  return out;
}

std::vector<std::string> WindowCollector::buildScriptInvocation(const std::string& name) const {
  const std::vector<std::string> fields = common::Fields(generateScriptPathWithFlags(name));
  // The fallback keeps the bare name without the temp folder.
  if (fields.empty()) return {"-File", name};
  std::vector<std::string> args = {"-File", std::string(kWindowsTemp) + fields[0]};
  // Example: the text above becomes {"-File", "C:\Windows\Temp\harlo-get-os-cmds.ps1",
  // "-HoursAgo", "24"}. Only the first field gets the temp folder.
  args.insert(args.end(), fields.begin() + 1, fields.end());
  return args;
}

common::Result<bool> WindowCollector::isMemoryAvailable(const Context& ctx) {
  // Never returns false, only true or an error. A non-zero cat exit becomes an error, which
  // GoesOnAfterMemoryCheck logs and treats as not enough memory.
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
  // The protocol name picks the invocation shape. Anything but "ssh" sends the single flagged
  // argument, which the guest-ops communicator joins to the working directory.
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
      // A transport error skips the memory check and moves to the next script. A non-zero exit
      // only logs and still reaches the check.
      continue;
    }
    if (r.code != 0) {
      Log(LogLevel::kError,
          fmt::format("Script {} execution failed on node {} with exit code: {}. The support "
                      "bundle file may not be created.",
                      name, vmId, r.code));
    }
    if (!checkIfOsCommandScript(name)) continue;
    if (!GoesOnAfterMemoryCheck(isMemoryAvailable(ctx))) return;
  }
}

common::Error WindowCollector::EmptyDownload(const std::string& path) const {
  return common::Error(fmt::format("downloaded file {} has size 0 on node {}", path, vmId));
}

}  // namespace bundle
