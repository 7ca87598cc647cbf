/*
 * Provides SSH-based node communicators in which every upload, download and command dials its own
 * connection through getClient. getClient uses an injected factory when one is set, and otherwise
 * dials with the sshConfig settings that Prepare fills in. The Linux and Windows subclasses differ
 * only in command-line building, the parent-directory command, SCP path quoting and whether a
 * chmod follows an upload. The factories run Establish, whose credentials callback checks the
 * login material, stores it in sshConfig and runs a test command, so a returned communicator has
 * already completed one working connection. Downloads return a stream whose background thread
 * copies SCP data into a pipe while the caller reads it.
 */
#include "bundle/communicator_ssh.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bundle/quoting.h"
#include "bundle/ssh_pipe.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// Go's %v of a list of words: "[a b c]".
std::string ExitText(int status) { return fmt::format("Process exited with status {}", status); }

// The remote file of one SCP download: its connection, channel and the task that copies the
// file into the pipe the reader reads.
class ScpDownloadStream : public ReadStream {
 public:
  // The stream owns the connection and channel so both stay alive while the copier thread uses
  // them; all members the thread touches are constructed before the body starts it.
  ScpDownloadStream(std::unique_ptr<SshConnection> conn, std::unique_ptr<SshChannel> channel,
                    LogSink log)
      : conn_(std::move(conn)), channel_(std::move(channel)), log_(std::move(log)) {
    // The copier writes every received chunk into pipe_ and reports the SCP header size through
    // Announce; it is joined only in Close, which the destructor also calls.
    copier_ = std::thread([this] {
      auto st = ScpReceive(
          *channel_, [this](std::string_view data) { return pipe_.Write(data); },
          [this](uint64_t size) { Announce(size); });
      // Announce keeps only its first call, so this does nothing when a header was already
      // announced; it guarantees Size() is released even when no header arrived.
      Announce(std::nullopt);  // no size after all when the header never came
      // The write end is closed on both outcomes so a waiting reader is released; on failure the
      // wrapped SCP error is handed to the pipe for the reader to see.
      if (st.ok()) {
        pipe_.CloseWrite();
      } else {
        pipe_.CloseWrite(common::Error::Wrap("SCP download failed", st.error()));
      }
    });
  }
  // Closing here joins the copier before pipe_, the mutex and the channel it uses are destroyed.
  ~ScpDownloadStream() override { (void)Close(); }

  // Reads come only from the pipe; the channel itself is read solely on the copier thread.
  common::Result<size_t> Read(char* buf, size_t n) override { return pipe_.Read(buf, n); }

  // The size of the SCP header, once it has arrived (or nullopt when the copy ended without).
  std::optional<uint64_t> Size() override {
    std::unique_lock<std::mutex> lock(size_mu_);
    // Blocks until Announce has run once, either from the header callback or after ScpReceive
    // returned.
    size_cv_.wait(lock, [this] { return size_known_; });
    return size_;
  }

  // Order matters: the read side closes first, the copier is joined, the channel is released, and
  // then the connection's close status becomes the result.
  common::Status Close() override {
    // A second Close, such as the destructor's after an explicit call, returns Ok without touching
    // the released members.
    if (closed_) return common::Ok();
    closed_ = true;
    // Closing the read side before join lets a copier that is waiting to write finish, so join
    // cannot wait on it indefinitely.
    pipe_.CloseRead();
    // The copy task ends when its next write finds the pipe closed or the copy ends.
    if (copier_.joinable()) copier_.join();
    // The channel is released before the connection it was opened on is closed.
    channel_.reset();
    return conn_->Close();
  }

 private:
  std::unique_ptr<SshConnection> conn_;
  std::unique_ptr<SshChannel> channel_;
  LogSink log_;
  // The first call wins and later calls are ignored; notify_all wakes every caller waiting in
  // Size.
  void Announce(std::optional<uint64_t> size) {
    std::lock_guard<std::mutex> lock(size_mu_);
    if (size_known_) return;
    size_ = size;
    size_known_ = true;
    size_cv_.notify_all();
  }

  Pipe pipe_;
  std::mutex size_mu_;
  std::condition_variable size_cv_;
  // Separates "header not seen yet" from "copy ended with no size", where size_ stays nullopt.
  bool size_known_ = false;
  std::optional<uint64_t> size_;
  std::thread copier_;
  bool closed_ = false;
};

}  // namespace

// Trims trailing slashes, then cuts at the last slash: "/a/b/" gives "/a", "a//b" gives "a", "/f"
// gives "/", and "f" gives ".".
std::string LinuxParentDir(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  std::string dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Cuts at the last "\" or "/" without trimming trailing separators: "C:\d\f.txt" gives "C:\d",
// "C:\f.txt" gives "C:\", "\f" gives "\", and "f.txt" gives ".".
std::string WindowsParentDir(const std::string& path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  std::string dir = path.substr(0, sep);
  // A volume's root keeps its separator ("C:\").
  if (dir.size() == 2 && dir[1] == ':') return dir + path[sep];
  // A path starting with its only separator has that separator as its root.
  if (dir.empty()) return std::string(1, path[sep]);
  return dir;
}

// A zero port becomes kDefaultSSHPort and an empty user becomes kDefaultSSHUser, so sshConfig
// never receives 0 or "".
SSHCommunicatorBase::SSHCommunicatorBase(std::string ip, std::string host_name, std::string vm_id,
                                         SSHAuth auth, LogSink log)
    : host(std::move(ip)),
      vmHostName(std::move(host_name)),
      vmId(std::move(vm_id)),
      config(std::move(auth)),
      log_(std::move(log)) {
  if (config.Port == 0) config.Port = kDefaultSSHPort;
  if (config.Username.empty()) config.Username = kDefaultSSHUser;
}

// The factory is stored before credentials run, so Prepare's getClient already uses it; an empty
// host fails without calling credentials.
common::Status SSHCommunicatorBase::Establish(ClientFunc client,
                                              const std::function<common::Status()>& credentials) {
  getClientFunc = std::move(client);
  Log(LogLevel::kDebug,
      fmt::format("Attempting SSH connection - Host: {}, Port: {}, Username: {}, vmId: {}", host,
                  config.Port, config.Username, vmId));
  common::Status st =
      host.empty() ? common::Status(common::Error("SSH host is required")) : credentials();
  if (!st.ok()) return common::Error::Wrap("failed to establish SSH connection", st.error());
  Log(LogLevel::kInfo, fmt::format("SSH connection established to {}:{}", host, config.Port));
  return common::Ok();
}

void SSHCommunicatorBase::Log(LogLevel level, const std::string& text) const {
  if (log_) log_(level, text);
}

// Copies host, port and user into sshConfig with a 30-second timeout, then opens a connection and
// channel and runs test_command, which must exit 0.
common::Status SSHCommunicatorBase::Prepare(const std::string& auth_note,
                                            const std::string& test_command) {
  sshConfig.host = host;
  sshConfig.port = config.Port;
  sshConfig.user = config.Username;
  sshConfig.timeout_seconds = 30;
  Log(LogLevel::kDebug, auth_note);
  auto conn = getClient();
  if (!conn.ok()) return common::Error::Wrap("SSH connection test failed", conn.error());
  auto channel = (*conn)->OpenChannel();
  if (!channel.ok()) return common::Error::Wrap("failed to create SSH session", channel.error());
  if (auto st = (*channel)->Exec(test_command); !st.ok())
    return common::Error::Wrap("SSH command test failed", st.error());
  auto status = (*channel)->Finish(Context());
  if (!status.ok()) return common::Error::Wrap("SSH command test failed", status.error());
  // A test command that runs but exits non-zero still fails the setup, e.g. "SSH command test
  // failed: Process exited with status 1".
  if (*status != 0) return common::Error("SSH command test failed: " + ExitText(*status));
  channel->reset();
  return (*conn)->Close();
}

// An injected factory takes precedence over dialing, and its errors are returned unwrapped; only
// dial errors get the "failed to dial SSH" prefix.
common::Result<std::unique_ptr<SshConnection>> SSHCommunicatorBase::getClient() {
  if (getClientFunc) return getClientFunc();
  auto conn = SshConnection::Dial(sshConfig, log_);
  if (!conn.ok()) return common::Error::Wrap("failed to dial SSH", conn.error());
  return conn;
}

// Runs in this order on one connection: create the parent directory if needed, send the file by
// SCP, then apply mode with chmod on Linux nodes only.
common::Status SSHCommunicatorBase::UploadFile(const Context& ctx, const std::string& content,
                                               const std::string& remote_path, uint32_t mode) {
  Log(LogLevel::kDebug,
      fmt::format("SSH: Uploading file to {} on {} (vmId: {})", remote_path, vmHostName, vmId));
  auto conn = getClient();
  if (!conn.ok()) return common::Error::Wrap("failed to connect", conn.error());
  // An empty command means the parent is "." or "/", so no directory is created.
  if (const std::string mkdir = MakeDirCommand(remote_path); !mkdir.empty()) {
    auto status = (*conn)->Run(ctx, mkdir);
    // Transport errors and non-zero exits are merged into one error so both are reported under the
    // parent directory's name.
    std::optional<common::Error> failure;
    if (!status.ok())
      failure = status.error();
    else if (*status != 0)
      failure = common::Error(ExitText(*status));
    if (failure) {
      return common::Error::Wrap(fmt::format("failed to create directory {}",
                                             AppliesPermissions() ? LinuxParentDir(remote_path)
                                                                  : WindowsParentDir(remote_path)),
                                 *failure);
    }
  }
  auto channel = (*conn)->Start("scp -t " + ScpPath(remote_path));
  if (!channel.ok()) return common::Error::Wrap("failed to create SCP client", channel.error());
  // With no separator, find_last_of returns npos and npos + 1 wraps to 0, so the whole path
  // becomes the name; "/tmp/a.sh" gives "a.sh".
  const std::string name = remote_path.substr(remote_path.find_last_of("\\/") + 1);
  // SCP always sends mode 0644; any other requested mode is applied only by the chmod below.
  if (auto st = ScpSend(**channel, name, content, "0644"); !st.ok())
    return common::Error::Wrap("failed to upload file via SCP", st.error());
  (void)(*channel)->Finish(ctx);
  channel->reset();
  // The mode is written in octal, so 0755 becomes "chmod 755 '...'"; a chmod failure is only
  // logged and the upload still reports success.
  if (AppliesPermissions() && mode != 0) {
    const std::string line = fmt::format("chmod {:o} '{}'", mode, escapePathForLinux(remote_path));
    auto status = (*conn)->Run(ctx, line);
    if (!status.ok() || *status != 0) {
      Log(LogLevel::kWarn, fmt::format("Failed to set permissions on {}: {}", remote_path,
                                       status.ok() ? ExitText(*status) : status.error().message()));
    }
  }
  return (*conn)->Close();
}

// The connection and channel move into the returned stream, so the caller must Close or destroy
// that stream to release them.
common::Result<std::unique_ptr<ReadStream>> SSHCommunicatorBase::DownloadFile(
    const Context&, const std::string& remote_path) {
  Log(LogLevel::kDebug, fmt::format("SSH: Downloading file from {} using SCP on {} (vmId: {})",
                                    remote_path, vmHostName, vmId));
  auto conn = getClient();
  if (!conn.ok()) return common::Error::Wrap("failed to connect", conn.error());
  auto channel = (*conn)->Start("scp -f " + ScpPath(remote_path));
  // No stream will own the connection on this path, so it is closed here.
  if (!channel.ok()) {
    (void)(*conn)->Close();
    return common::Error::Wrap("failed to create SCP client", channel.error());
  }
  return std::unique_ptr<ReadStream>(
      new ScpDownloadStream(std::move(*conn), std::move(*channel), log_));
}

// Both a connect failure and a transport failure return code 255 with an error; a non-zero exit
// returns its code with no error and is only logged.
NodeCommunicator::ExitResult SSHCommunicatorBase::ExecuteCommand(
    const Context& ctx, const std::string& program, const std::vector<std::string>& args,
    const std::string& working_dir) {
  Log(LogLevel::kDebug,
      fmt::format(
          "SSH: Executing command {} with args {} and working directory {} on {} (vmId: {})",
          program, ListText(args), working_dir, vmHostName, vmId));
  auto conn = getClient();
  if (!conn.ok()) {
    Log(LogLevel::kWarn,
        fmt::format("Failed to connect to {}: {}", vmHostName, conn.error().message()));
    return {255, common::Error::Wrap("failed to connect", conn.error())};
  }
  const std::string line = CommandLine(program, args, working_dir);
  auto status = (*conn)->Run(ctx, line);
  (void)(*conn)->Close();
  if (!status.ok()) {
    Log(LogLevel::kError, fmt::format("Error while executing command {} on {}: {}", line,
                                      vmHostName, status.error().message()));
    return {255, status.error()};
  }
  if (*status != 0) {
    Log(LogLevel::kError,
        fmt::format("Command execution returned non-zero exit code: {} for command {} on {}",
                    *status, line, vmHostName));
  }
  return {*status, std::nullopt};
}

// Linux nodes.

std::string LinuxSSHCommunicator::CommandLine(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& working_dir) const {
  // The working directory is handed to LinuxCommandLine; the Windows variant drops it.
  return LinuxCommandLine(program, args, working_dir);
}

// For example, "/opt/x/run.sh" gives "mkdir -p '/opt/x'" with the path escaped for single quotes.
std::string LinuxSSHCommunicator::MakeDirCommand(const std::string& path) const {
  const std::string dir = LinuxParentDir(path);
  if (dir == "." || dir == "/") return "";
  return fmt::format("mkdir -p '{}'", escapePathForLinux(dir));
}

std::string LinuxSSHCommunicator::ScpPath(const std::string& path) const {
  return "'" + escapePathForLinux(path) + "'";
}

NodeCommunicator::ExitResult LinuxSSHCommunicator::RemoveFiles(
    const Context& ctx, const std::vector<std::string>& paths) {
  Log(LogLevel::kDebug, fmt::format("SSH: Removing files on {} (vmId: {})", vmHostName, vmId));
  // An empty list returns 0 without connecting, which avoids running a bare "rm -f".
  if (paths.empty()) return {0, std::nullopt};
  // The -f flag keeps missing files from making rm fail; each path is passed as its own argument.
  std::vector<std::string> args = {"-f"};
  args.insert(args.end(), paths.begin(), paths.end());
  return ExecuteCommand(ctx, "rm", args, "");
}

common::Result<bool> LinuxSSHCommunicator::CheckFileExists(const Context& ctx,
                                                           const std::string& path) {
  Log(LogLevel::kDebug,
      fmt::format("SSH: Checking if file exists {} on {} (vmId: {})", path, vmHostName, vmId));
  // "test -f" succeeds only for an existing regular file; any non-zero exit, including a failure
  // of test itself, reads as false.
  auto r = ExecuteCommand(ctx, "test", {"-f", path}, "");
  if (r.error) return *r.error;
  return r.code == 0;
}

// Linux nodes log in only with the password; private_key is kept in config but never put into
// sshConfig.
common::Result<std::unique_ptr<LinuxSSHCommunicator>> NewLinuxSSHCommunicator(
    const std::string& ip, const std::string& host_name, const std::string& vm_id, int port,
    const std::string& user, const std::string& private_key, const std::string& password,
    LogSink log, SSHCommunicatorBase::ClientFunc client) {
  std::unique_ptr<LinuxSSHCommunicator> c(new LinuxSSHCommunicator(
      ip, host_name, vm_id, SSHAuth{port, user, private_key, password}, std::move(log)));
  // The callback captures c by reference and runs synchronously inside Establish, before c is
  // returned.
  auto st = c->Establish(std::move(client), [&]() -> common::Status {
    if (password.empty()) return common::Error("SSH password is required for Linux node");
    c->sshConfig.password = password;  // password login only
    return c->Prepare("Using password authentication for SSH connection",
                      "bash --noprofile --norc -c 'echo connection_test'");
  });
  if (!st.ok()) return st.error();
  return c;
}

// Windows nodes.

std::string WindowsSSHCommunicator::CommandLine(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const std::string&) const {
  // working_dir is not used on Windows nodes.
  return WindowsCommandLine(program, args);
}

std::string WindowsSSHCommunicator::MakeDirCommand(const std::string& path) const {
  const std::string dir = WindowsParentDir(path);
  if (dir == "." || dir == "/") return "";
  const std::string d = escapeWindowsPathForPowerShell(dir);
  // Doubled braces become literal PowerShell braces; the Test-Path check lets an existing
  // directory pass without error.
  return fmt::format(
      "powershell -Command \"if (-not (Test-Path '{}')) {{ New-Item -ItemType Directory -Path "
      "'{}' -Force | Out-Null }}\"",
      d, d);
}

std::string WindowsSSHCommunicator::ScpPath(const std::string& path) const {
  // The path is only wrapped in double quotes and is not escaped.
  return "\"" + path + "\"";
}

NodeCommunicator::ExitResult WindowsSSHCommunicator::RemoveFiles(
    const Context& ctx, const std::vector<std::string>& paths) {
  Log(LogLevel::kDebug, fmt::format("SSH: Removing files on {} (vmId: {})", vmHostName, vmId));
  if (paths.empty()) return {0, std::nullopt};
  // Builds a PowerShell list such as 'C:\a','C:\b' from ["C:\a", "C:\b"], escaping each path.
  std::string list;
  for (const auto& p : paths)
    list += (list.empty() ? "'" : ",'") + escapeWindowsPathForPowerShell(p) + "'";
  // The whole PowerShell line is passed as the program with no arguments; SilentlyContinue keeps
  // missing paths from failing the command.
  return ExecuteCommand(
      ctx,
      fmt::format(
          "powershell -Command \"Remove-Item -Path {} -Force -ErrorAction SilentlyContinue\"",
          list),
      {}, "");
}

common::Result<bool> WindowsSSHCommunicator::CheckFileExists(const Context& ctx,
                                                             const std::string& path) {
  Log(LogLevel::kDebug,
      fmt::format("SSH: Checking if file exists {} on {} (vmId: {})", path, vmHostName, vmId));
  // Unlike the Linux check, Test-Path is also true for directories; the script maps the result to
  // exit code 0 or 1.
  auto r = ExecuteCommand(
      ctx,
      fmt::format("powershell -Command \"if (Test-Path '{}') {{ exit 0 }} else {{ exit 1 }}\"",
                  escapeWindowsPathForPowerShell(path)),
      {}, "");
  if (r.error) return *r.error;
  return r.code == 0;
}

// Windows nodes log in only with the private key, which must be present and accepted by
// CheckPrivateKey before any connection is tried.
common::Result<std::unique_ptr<WindowsSSHCommunicator>> NewWindowsSSHCommunicator(
    const std::string& ip, const std::string& host_name, const std::string& vm_id, int port,
    const std::string& user, const std::string& private_key, const std::string& password,
    LogSink log, SSHCommunicatorBase::ClientFunc client) {
  std::unique_ptr<WindowsSSHCommunicator> c(new WindowsSSHCommunicator(
      ip, host_name, vm_id, SSHAuth{port, user, private_key, password}, std::move(log)));
  auto st = c->Establish(std::move(client), [&]() -> common::Status {
    if (private_key.empty()) return common::Error("SSH private key is required for Windows node");
    if (auto key = CheckPrivateKey(private_key); !key.ok()) {
      return common::Error::Wrap(
          fmt::format("failed to parse SSH private key for {} (vmId: {})", ip, vm_id), key.error());
    }
    c->sshConfig.private_key = private_key;  // key login only
    return c->Prepare("Using private key authentication for SSH connection",
                      "powershell -Command \"Write-Output 'connection_test'\"");
  });
  if (!st.ok()) return st.error();
  return c;
}

}  // namespace bundle
