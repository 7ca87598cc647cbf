// The SSH communicators: every operation dials its own connection (password login on Linux
// nodes, key login on Windows nodes) and moves files with SCP.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bundle/communicator.h"
#include "bundle/ssh_connection.h"

namespace bundle {

inline constexpr int kDefaultSSHPort = 22;
inline constexpr const char* kDefaultSSHUser = "corvane-system-user";

struct SSHAuth {
  int Port = 0;
  std::string Username;
  std::string PrivateKey;
  std::string Password;
};

class SSHCommunicatorBase : public NodeCommunicator {
 public:
  using ClientFunc = std::function<common::Result<std::unique_ptr<SshConnection>>()>;

  common::Status UploadFile(const Context& ctx, const std::string& content,
                            const std::string& remote_path, uint32_t mode) override;
  common::Result<std::unique_ptr<ReadStream>> DownloadFile(const Context& ctx,
                                                           const std::string& remote_path) override;
  ExitResult ExecuteCommand(const Context& ctx, const std::string& program,
                            const std::vector<std::string>& args,
                            const std::string& working_dir) override;
  std::string GetProtocolName() const override { return "ssh"; }
  // No connection is kept between operations: nothing to close.
  common::Status Close() { return common::Ok(); }

  // A connection factory used instead of dialing (tests).
  void SetClientFunc(ClientFunc f) { getClientFunc = std::move(f); }

 protected:
  SSHCommunicatorBase(std::string ip, std::string host_name, std::string vm_id, SSHAuth auth,
                      LogSink log);
  // Logs the attempt, checks the host, then runs `credentials` (the node kind's checks and its
  // Prepare); a failure is "failed to establish SSH connection: ...".
  common::Status Establish(ClientFunc client, const std::function<common::Status()>& credentials);
  // Settings, then a connection and a command that must work.
  common::Status Prepare(const std::string& auth_note, const std::string& test_command);
  common::Result<std::unique_ptr<SshConnection>> getClient();
  void Log(LogLevel level, const std::string& text) const;

  // What differs between the node kinds.
  virtual std::string CommandLine(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& working_dir) const = 0;
  virtual std::string MakeDirCommand(const std::string& path) const = 0;  // "" = none needed
  virtual std::string ScpPath(const std::string& path) const = 0;
  virtual bool AppliesPermissions() const = 0;
  virtual std::string LogPrefix() const { return "SSH"; }

  std::string host;
  std::string vmHostName;
  std::string vmId;
  SSHAuth config;
  SshSettings sshConfig;
  ClientFunc getClientFunc;
  LogSink log_;
};

class LinuxSSHCommunicator : public SSHCommunicatorBase {
 public:
  ExitResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override;
  common::Result<bool> CheckFileExists(const Context& ctx, const std::string& path) override;

  friend common::Result<std::unique_ptr<LinuxSSHCommunicator>> NewLinuxSSHCommunicator(
      const std::string&, const std::string&, const std::string&, int, const std::string&,
      const std::string&, const std::string&, LogSink, SSHCommunicatorBase::ClientFunc);

 protected:
  using SSHCommunicatorBase::SSHCommunicatorBase;
  std::string CommandLine(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir) const override;
  std::string MakeDirCommand(const std::string& path) const override;
  std::string ScpPath(const std::string& path) const override;
  bool AppliesPermissions() const override { return true; }
};

class WindowsSSHCommunicator : public SSHCommunicatorBase {
 public:
  ExitResult RemoveFiles(const Context& ctx, const std::vector<std::string>& paths) override;
  common::Result<bool> CheckFileExists(const Context& ctx, const std::string& path) override;

  friend common::Result<std::unique_ptr<WindowsSSHCommunicator>> NewWindowsSSHCommunicator(
      const std::string&, const std::string&, const std::string&, int, const std::string&,
      const std::string&, const std::string&, LogSink, SSHCommunicatorBase::ClientFunc);

 protected:
  using SSHCommunicatorBase::SSHCommunicatorBase;
  std::string CommandLine(const std::string& program, const std::vector<std::string>& args,
                          const std::string& working_dir) const override;
  std::string MakeDirCommand(const std::string& path) const override;
  std::string ScpPath(const std::string& path) const override;
  bool AppliesPermissions() const override { return false; }
};

// Builds the communicator and proves that a connection and a command work ("failed to
// establish SSH connection: ..." otherwise). `client` replaces dialing when set.
common::Result<std::unique_ptr<LinuxSSHCommunicator>> NewLinuxSSHCommunicator(
    const std::string& ip, const std::string& host_name, const std::string& vm_id, int port,
    const std::string& user, const std::string& private_key, const std::string& password,
    LogSink log = nullptr, SSHCommunicatorBase::ClientFunc client = nullptr);
common::Result<std::unique_ptr<WindowsSSHCommunicator>> NewWindowsSSHCommunicator(
    const std::string& ip, const std::string& host_name, const std::string& vm_id, int port,
    const std::string& user, const std::string& private_key, const std::string& password,
    LogSink log = nullptr, SSHCommunicatorBase::ClientFunc client = nullptr);

// The parent folder of a remote path: POSIX rules, or Windows rules (\ and / separate).
std::string LinuxParentDir(const std::string& path);
std::string WindowsParentDir(const std::string& path);

}  // namespace bundle
