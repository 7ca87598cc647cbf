/*
 * Implements NodeCommunicator over the VM guest-operations helper, for Linux and Windows guests.
 * Each operation logs a debug line and calls the helper. Any helper error passes through Enrich so
 * it carries the node's host name and VM identifier. Linux operations run programs directly, while
 * Windows operations start PowerShell with an argument string built here.
 */
#include "bundle/communicator_guest.h"

#include <cstdlib>

#include "bundle/quoting.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// Text for inside PowerShell single quotes: a quote doubled.
std::string PowerShellQuoted(const std::string& text) {
  // Example: it's becomes 'it''s', so a path stays one PowerShell string literal.
  return "'" + common::ReplaceAll(text, "'", "''") + "'";
}

}  // namespace

std::string GetPowerShellLocation() {
  const char* value = std::getenv("POWERSHELL_LOCATION");
  // Read on every call, so a changed variable applies to the next command; an empty value falls
  // back to the default.
  return value != nullptr && *value != '\0' ? value : kDefaultPowerShell;
}

void GuestOpsCommunicatorBase::Debug(const std::string& text) const {
  if (log_) log_(LogLevel::kDebug, text);
}

common::Error GuestOpsCommunicatorBase::Enrich(const common::Error& error) const {
  return enrichGuestOpsAPIError(vmHostName, vmID, error);
}

NodeCommunicator::ExitResult GuestOpsCommunicatorBase::Exit(const GuestCmdResult& result) const {
  // The helper's exit code passes through unchanged, error or not.
  if (result.Err) return {result.Rc, Enrich(*result.Err)};
  return {result.Rc, std::nullopt};
}

common::Result<std::unique_ptr<ReadStream>> GuestOpsCommunicatorBase::Download(
    const Context& ctx, const std::string& remote_path) {
  auto stream = client->DownloadFile(ctx, remote_path);
  // Only a failure is enriched; a successful stream is returned as the helper gave it.
  if (!stream.ok()) return Enrich(stream.error());
  return stream;
}

// Linux nodes.

common::Status LinuxGuestOpsCommunicator::UploadFile(const Context& ctx, const std::string& content,
                                                     const std::string& remote_path,
                                                     uint32_t mode) {
  Debug(fmt::format("LinuxGuestOps: Uploading file to {} on {} (vmId: {})", remote_path, vmHostName,
                    vmID));
  // Passes true as the helper's last flag, where the Windows upload passes false.
  auto st = client->UploadFile(ctx, content, remote_path, mode, true);
  return st.ok() ? st : common::Status(Enrich(st.error()));
}

common::Result<std::unique_ptr<ReadStream>> LinuxGuestOpsCommunicator::DownloadFile(
    const Context& ctx, const std::string& remote_path) {
  Debug(fmt::format("LinuxGuestOps: Downloading file from {} on {} (vmId: {})", remote_path,
                    vmHostName, vmID));
  return Download(ctx, remote_path);
}

NodeCommunicator::ExitResult LinuxGuestOpsCommunicator::ExecuteCommand(
    const Context& ctx, const std::string& program, const std::vector<std::string>& args,
    const std::string& working_dir) {
  Debug(fmt::format("LinuxGuestOps: Executing command {} with args {} on {} (vmId: {})", program,
                    ListText(args), vmHostName, vmID));
  return Exit(client->RunCmd(ctx, program, args, working_dir, {}));
}

NodeCommunicator::ExitResult LinuxGuestOpsCommunicator::RemoveFiles(
    const Context& ctx, const std::vector<std::string>& paths) {
  // No paths: success with no guest call.
  if (paths.empty()) return {0, std::nullopt};
  Debug(fmt::format("LinuxGuestOps: Removing files using rm command on {} (vmId: {})", vmHostName,
                    vmID));
  // All paths go to one rm run, so a single missing file makes the whole result non-zero while rm
  // still removes the rest.
  return Exit(client->RunCmd(ctx, "/usr/bin/rm", paths, "", {}));
}

common::Result<bool> LinuxGuestOpsCommunicator::CheckFileExists(const Context& ctx,
                                                                const std::string& path) {
  Debug(fmt::format("LinuxGuestOps: Checking if file exists {} on {} (vmId: {})", path, vmHostName,
                    vmID));
  ExitResult r = Exit(client->RunCmd(ctx, "/usr/bin/cat", {path}, "", {}));
  if (r.error) return *r.error;
  // Existence is read from cat's exit code. Any non-zero exit reads as false, and only a transport
  // failure is an error.
  return r.code == 0;
}

// Windows nodes.

std::string WindowsGuestArguments(const std::vector<std::string>& args,
                                  const std::string& working_dir) {
  if (args.empty()) return "";
  std::string first = args.front();
  if (!working_dir.empty()) {
    std::string dir = working_dir;
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    // Example: working dir "C:\Windows\Temp\" and "harlo-get-os-cmds.ps1 -HoursAgo 24" give
    // "C:\Windows\Temp\harlo-get-os-cmds.ps1 -HoursAgo 24". Trailing slashes are stripped first,
    // so exactly one backslash joins them.
    first = dir + "\\" + first;
    // The slash swap covers the whole joined first argument, switches included, and happens only
    // when a working directory is given.
    first = common::ReplaceAll(first, "/", "\\");
  }
  // Later arguments are appended with single spaces and no quoting.
  for (size_t i = 1; i < args.size(); ++i) first += " " + args[i];
  return first;
}

common::Status WindowsGuestOpsCommunicator::UploadFile(const Context& ctx,
                                                       const std::string& content,
                                                       const std::string& remote_path,
                                                       uint32_t mode) {
  Debug(fmt::format("WindowsGuestOps: Uploading file to {} on {} (vmId: {})", remote_path,
                    vmHostName, vmID));
  auto st = client->UploadFile(ctx, content, remote_path, mode, false);
  return st.ok() ? st : common::Status(Enrich(st.error()));
}

common::Result<std::unique_ptr<ReadStream>> WindowsGuestOpsCommunicator::DownloadFile(
    const Context& ctx, const std::string& remote_path) {
  Debug(fmt::format("WindowsGuestOps: Downloading file from {} on {} (vmId: {})", remote_path,
                    vmHostName, vmID));
  return Download(ctx, remote_path);
}

NodeCommunicator::ExitResult WindowsGuestOpsCommunicator::ExecuteCommand(
    const Context& ctx, const std::string& program, const std::vector<std::string>& args,
    const std::string& working_dir) {
  Debug(fmt::format("WindowsGuestOps: Executing command {} with args {} on {} (vmId: {})", program,
                    ListText(args), vmHostName, vmID));
  const std::string arguments = WindowsGuestArguments(args, working_dir);
  // The program argument is ignored; the spec always names GetPowerShellLocation(). The working
  // directory reaches the guest only inside the joined argument string.
  return Exit(client->RunCmdWithArgs(ctx, [&] {
    return dravik::GuestProgramSpec{GetPowerShellLocation(), arguments, "", {}};
  }));
}

NodeCommunicator::ExitResult WindowsGuestOpsCommunicator::RemoveFiles(
    const Context& ctx, const std::vector<std::string>& paths) {
  if (paths.empty()) return {0, std::nullopt};
  Debug(fmt::format("WindowsGuestOps: Removing files using PowerShell on {} (vmId: {})", vmHostName,
                    vmID));
  std::string list;
  // Example: paths a and b become 'a','b', a PowerShell list for one Remove-Item call.
  for (const std::string& p : paths) list += (list.empty() ? "" : ",") + PowerShellQuoted(p);
  const std::string arguments =
      fmt::format("Remove-Item -Path {} -Force -ErrorAction SilentlyContinue", list);
  return Exit(client->RunCmdWithArgs(ctx, [&] {
    return dravik::GuestProgramSpec{GetPowerShellLocation(), arguments, "", {}};
  }));
}

common::Result<bool> WindowsGuestOpsCommunicator::CheckFileExists(const Context& ctx,
                                                                  const std::string& path) {
  Debug(fmt::format("WindowsGuestOps: Checking if file exists {} on {} (vmId: {})", path,
                    vmHostName, vmID));
  // Braces are doubled for fmt. PowerShell receives if (Test-Path '<path>') { exit 0 } else { exit
  // 1 }, which turns existence into the exit code read below.
  const std::string test =
      fmt::format("if (Test-Path {}) {{ exit 0 }} else {{ exit 1 }}", PowerShellQuoted(path));
  // This check starts kDefaultPowerShell with -Command, not GetPowerShellLocation().
  ExitResult r = Exit(client->RunCmd(ctx, kDefaultPowerShell, {"-Command", test}, "", {}));
  if (r.error) return *r.error;
  return r.code == 0;
}

std::unique_ptr<LinuxGuestOpsCommunicator> NewLinuxGuestOpsCommunicator(
    std::shared_ptr<VMGuestOpsClientHelperIf> client, const std::string& host_name,
    const std::string& vm_id, LogSink log) {
  // Both factories only forward their arguments. A sink left empty silences Debug.
  return std::make_unique<LinuxGuestOpsCommunicator>(std::move(client), host_name, vm_id,
                                                     std::move(log));
}

std::unique_ptr<WindowsGuestOpsCommunicator> NewWindowsGuestOpsCommunicator(
    std::shared_ptr<VMGuestOpsClientHelperIf> client, const std::string& host_name,
    const std::string& vm_id, LogSink log) {
  return std::make_unique<WindowsGuestOpsCommunicator>(std::move(client), host_name, vm_id,
                                                       std::move(log));
}

}  // namespace bundle
