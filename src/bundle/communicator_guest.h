// The guest-operation communicators: a node reached through the management server's guest
// operations (its VMGuestOpsClientHelper), with no network path to it. Every failure of the
// helper comes back with the node's name, VM identifier and, where one fits, a hint.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bundle/communicator.h"
#include "bundle/guest_ops.h"

namespace bundle {

inline constexpr const char* kDefaultPowerShell =
    "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

// POWERSHELL_LOCATION when set and not empty, else the default program.
std::string GetPowerShellLocation();

class GuestOpsCommunicatorBase : public NodeCommunicator {
 public:
  std::string GetProtocolName() const override { return "guestops"; }

 protected:
  GuestOpsCommunicatorBase(std::shared_ptr<VMGuestOpsClientHelperIf> client, std::string host_name,
                           std::string vm_id, LogSink log)
      : client(std::move(client)),
        vmHostName(std::move(host_name)),
        vmID(std::move(vm_id)),
        log_(std::move(log)) {}

  void Debug(const std::string& text) const;
  common::Error Enrich(const common::Error& error) const;
  // A helper result as the communicator's: its error enriched.
  ExitResult Exit(const GuestCmdResult& result) const;
  common::Result<std::unique_ptr<ReadStream>> Download(const Context& ctx,
                                                       const std::string& remote_path);

  std::shared_ptr<VMGuestOpsClientHelperIf> client;
  std::string vmHostName;
  std::string vmID;
  LogSink log_;
};

class LinuxGuestOpsCommunicator : public GuestOpsCommunicatorBase {
 public:
  LinuxGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client, std::string host_name,
                            std::string vm_id, LogSink log = nullptr)
      : GuestOpsCommunicatorBase(std::move(client), std::move(host_name), std::move(vm_id),
                                 std::move(log)) {}

  common::Status UploadFile(const Context& ctx, const std::string& content,
                            const std::string& remote_path, uint32_t mode) override;
  common::Result<std::unique_ptr<ReadStream>> DownloadFile(const Context& ctx,
                                                           const std::string& remote_path) override;
  ExitResult ExecuteCommand(const Context& ctx, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& working_dir) override;
  ExitResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override;
  common::Result<bool> CheckFileExists(const Context& ctx, const std::string& path) override;
};

class WindowsGuestOpsCommunicator : public GuestOpsCommunicatorBase {
 public:
  WindowsGuestOpsCommunicator(std::shared_ptr<VMGuestOpsClientHelperIf> client,
                              std::string host_name, std::string vm_id, LogSink log = nullptr)
      : GuestOpsCommunicatorBase(std::move(client), std::move(host_name), std::move(vm_id),
                                 std::move(log)) {}

  common::Status UploadFile(const Context& ctx, const std::string& content,
                            const std::string& remote_path, uint32_t mode) override;
  common::Result<std::unique_ptr<ReadStream>> DownloadFile(const Context& ctx,
                                                           const std::string& remote_path) override;
  // The program is always PowerShell; the first argument names the script (with its own
  // switches), joined to the working directory by one backslash.
  ExitResult ExecuteCommand(const Context& ctx, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& working_dir) override;
  ExitResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override;
  common::Result<bool> CheckFileExists(const Context& ctx, const std::string& path) override;
};

std::unique_ptr<LinuxGuestOpsCommunicator> NewLinuxGuestOpsCommunicator(
    std::shared_ptr<VMGuestOpsClientHelperIf> client, const std::string& host_name,
    const std::string& vm_id, LogSink log = nullptr);
std::unique_ptr<WindowsGuestOpsCommunicator> NewWindowsGuestOpsCommunicator(
    std::shared_ptr<VMGuestOpsClientHelperIf> client, const std::string& host_name,
    const std::string& vm_id, LogSink log = nullptr);

// The PowerShell argument string of a Windows guest command (see ExecuteCommand).
std::string WindowsGuestArguments(const std::vector<std::string>& args,
                                  const std::string& working_dir);

}  // namespace bundle
