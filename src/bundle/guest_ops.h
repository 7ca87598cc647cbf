// Guest operations of one node: files moved and programs run inside its virtual machine through
// the management server, authenticated by the guest's own account, with no network path to the
// node. The managers repeat a call while the server answers with a transient fault
// (InvalidState, HostCommunication, TaskInProgress), at most MaxAttempts tries one second apart.
//
//   auto helper = GuestOpsClient(vim, "vm-42", "corvane-system-user", password);
//   helper->UploadFile(ctx, script, "/tmp/s.sh", 0755, true);   // through "/tmp/s.sh.tmp"
//   GuestCmdResult r = helper->RunCmd(ctx, "/bin/bash", {"/tmp/s.sh"}, "/tmp", {});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/communicator.h"
#include "common/clock.h"
#include "common/error.h"
#include "dravik/api.h"

namespace bundle {

class VimClient;

inline constexpr int kGuestOpsMaxAttempts = 10;

class FileManagerIf {
 public:
  virtual ~FileManagerIf() = default;
  virtual common::Result<dravik::FileTransferInformation> InitiateFileTransferFromGuest(
      const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path) = 0;
  virtual common::Result<std::string> InitiateFileTransferToGuest(
      const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path,
      const dravik::GuestFileAttributes& attributes, int64_t size, bool overwrite) = 0;
  virtual common::Status MoveFile(const Context& ctx, const dravik::GuestAuth& auth,
                                  const std::string& source, const std::string& destination,
                                  bool overwrite) = 0;
  virtual common::Status DeleteFile(const Context& ctx, const dravik::GuestAuth& auth,
                                    const std::string& path) = 0;
  virtual common::Result<std::string> TransferURL(const Context& ctx, const std::string& url) = 0;
  // The HTTPS transfers to a resolved URL (never repeated).
  virtual common::Status PutFile(const Context& ctx, const std::string& url,
                                 const std::string& content) = 0;
  virtual common::Status GetFile(const Context& ctx, const std::string& url,
                                 const std::function<bool(std::string_view)>& sink) = 0;
};

class ProcessManagerIf {
 public:
  virtual ~ProcessManagerIf() = default;
  virtual common::Result<int64_t> StartProgram(const Context& ctx, const dravik::GuestAuth& auth,
                                               const dravik::GuestProgramSpec& spec) = 0;
  virtual common::Result<std::vector<dravik::GuestProcessInfo>> ListProcesses(
      const Context& ctx, const dravik::GuestAuth& auth, const std::vector<int64_t>& pids) = 0;
};

class GuestOperationsManagerIf {
 public:
  virtual ~GuestOperationsManagerIf() = default;
  virtual common::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const Context& ctx) = 0;
  virtual common::Result<std::unique_ptr<ProcessManagerIf>> GetProcessManager(
      const Context& ctx) = 0;
};

// Whether a guest-operation error is a transient fault of the server worth another try.
bool isGuestOpErrRetriable(const common::Error& error);

// After a failed call: whether to call again. No for success, a final error or a done
// context; with `max` above 0 the counter goes up by one and reaching `max` is a no; otherwise
// waits one second on `clock` and says yes.
bool checkGuestOpErrRetriableAndWait(const Context& ctx, const common::Error* error, int& attempts,
                                     int max, common::Clock& clock);

// The management client's managers of one VM, with the repetition above.
class FileManagerWithRetry : public FileManagerIf {
 public:
  FileManagerWithRetry(std::unique_ptr<dravik::FileManager> manager, int max_attempts,
                       common::Clock& clock)
      : manager_(std::move(manager)), MaxAttempts(max_attempts), clock_(clock) {}

  common::Result<dravik::FileTransferInformation> InitiateFileTransferFromGuest(
      const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path) override;
  common::Result<std::string> InitiateFileTransferToGuest(
      const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path,
      const dravik::GuestFileAttributes& attributes, int64_t size, bool overwrite) override;
  common::Status MoveFile(const Context& ctx, const dravik::GuestAuth& auth,
                          const std::string& source, const std::string& destination,
                          bool overwrite) override;
  common::Status DeleteFile(const Context& ctx, const dravik::GuestAuth& auth,
                            const std::string& path) override;
  common::Result<std::string> TransferURL(const Context& ctx, const std::string& url) override;
  common::Status PutFile(const Context& ctx, const std::string& url,
                         const std::string& content) override;
  common::Status GetFile(const Context& ctx, const std::string& url,
                         const std::function<bool(std::string_view)>& sink) override;

 private:
  std::unique_ptr<dravik::FileManager> manager_;
  int MaxAttempts;
  common::Clock& clock_;
};

class ProcessManagerWithRetry : public ProcessManagerIf {
 public:
  ProcessManagerWithRetry(std::unique_ptr<dravik::ProcessManager> manager, int max_attempts,
                          common::Clock& clock)
      : manager_(std::move(manager)), MaxAttempts(max_attempts), clock_(clock) {}

  common::Result<int64_t> StartProgram(const Context& ctx, const dravik::GuestAuth& auth,
                                       const dravik::GuestProgramSpec& spec) override;
  common::Result<std::vector<dravik::GuestProcessInfo>> ListProcesses(
      const Context& ctx, const dravik::GuestAuth& auth, const std::vector<int64_t>& pids) override;

 private:
  std::unique_ptr<dravik::ProcessManager> manager_;
  int MaxAttempts;
  common::Clock& clock_;
};

class GuestOperationsManagerWithRetry : public GuestOperationsManagerIf {
 public:
  GuestOperationsManagerWithRetry(std::unique_ptr<dravik::GuestOperationsManager> manager,
                                  int max_attempts, common::Clock& clock)
      : manager_(std::move(manager)), MaxAttempts(max_attempts), clock_(clock) {}

  // One call each, not repeated; the manager comes back wrapped with the same MaxAttempts.
  common::Result<std::unique_ptr<FileManagerIf>> GetFileManager(const Context& ctx) override;
  common::Result<std::unique_ptr<ProcessManagerIf>> GetProcessManager(const Context& ctx) override;

 private:
  std::unique_ptr<dravik::GuestOperationsManager> manager_;
  int MaxAttempts;
  common::Clock& clock_;
};

struct GuestCmdResult {
  int32_t Rc = 0;
  std::string Stdout;
  std::string Stderr;
  std::optional<common::Error> Err;
};

// Receives a download: its size, the stream and the target the caller named.
using CustomWriter =
    std::function<common::Status(int64_t size, ReadStream& stream, const std::string& target)>;

class VMGuestOpsClientHelperIf {
 public:
  virtual ~VMGuestOpsClientHelperIf() = default;
  // Sends the content to "<guest_path>.tmp" and moves it onto the guest path, so a reader never
  // sees half a file; POSIX permission bits are applied when `is_linux`.
  virtual common::Status UploadFile(const Context& ctx, const std::string& content,
                                    const std::string& guest_path, uint32_t perm,
                                    bool is_linux) = 0;
  // The file as a stream read from the transfer as it arrives.
  virtual common::Result<std::unique_ptr<ReadStream>> DownloadFile(
      const Context& ctx, const std::string& guest_path) = 0;
  // Runs the program with the arguments single-quoted for a POSIX shell and waits for its end.
  virtual GuestCmdResult RunCmd(const Context& ctx, const std::string& program,
                                const std::vector<std::string>& args,
                                const std::string& working_dir,
                                const std::vector<std::string>& env) = 0;
  // Runs the program description the function gives (the caller builds the argument string).
  virtual GuestCmdResult RunCmdWithArgs(const Context& ctx,
                                        const std::function<dravik::GuestProgramSpec()>& spec) = 0;
  virtual common::Status WriteFileTo(const Context& ctx, const std::string& guest_path,
                                     const std::string& target, const CustomWriter& writer) = 0;
};

class VMGuestOpsClientHelper : public VMGuestOpsClientHelperIf {
 public:
  VMGuestOpsClientHelper(std::unique_ptr<GuestOperationsManagerIf> manager, dravik::GuestAuth auth,
                         std::string vm_id, common::Clock& clock, LogSink log = nullptr)
      : operationsManager(std::move(manager)),
        auth(std::move(auth)),
        vm_id_(std::move(vm_id)),
        clock_(clock),
        log_(std::move(log)) {}

  common::Status UploadFile(const Context& ctx, const std::string& content,
                            const std::string& guest_path, uint32_t perm, bool is_linux) override;
  common::Result<std::unique_ptr<ReadStream>> DownloadFile(const Context& ctx,
                                                           const std::string& guest_path) override;
  GuestCmdResult RunCmd(const Context& ctx, const std::string& program,
                        const std::vector<std::string>& args, const std::string& working_dir,
                        const std::vector<std::string>& env) override;
  GuestCmdResult RunCmdWithArgs(const Context& ctx,
                                const std::function<dravik::GuestProgramSpec()>& spec) override;
  common::Status WriteFileTo(const Context& ctx, const std::string& guest_path,
                             const std::string& target, const CustomWriter& writer) override;

 private:
  common::Result<std::unique_ptr<ReadStream>> Open(const Context& ctx,
                                                   const std::string& guest_path, int64_t* size);
  GuestCmdResult Run(const Context& ctx, const dravik::GuestProgramSpec& spec);
  void Log(const std::string& text) const;

  std::unique_ptr<GuestOperationsManagerIf> operationsManager;
  dravik::GuestAuth auth;
  std::string vm_id_;
  common::Clock& clock_;
  LogSink log_;
};

// The guest's name-and-password credentials.
dravik::GuestAuth getVMAuth(const std::string& user, const std::string& password);

// The helper of one node over the run's session. Makes no call and cannot fail.
std::unique_ptr<VMGuestOpsClientHelper> GuestOpsClient(
    VimClient& client, const std::string& vm_id, const dravik::GuestAuth& auth,
    LogSink log = nullptr, common::Clock& clock = common::SystemClock());

// The argument string of a Linux program: every argument single-quoted ('"'"' for a quote in
// it) and followed by one blank.
std::string GuestArguments(const std::vector<std::string>& args);

// "guestOps [vm_name=\"..\" vm_id=\"..\"]; <error><hint>", the error kept as the cause; the
// hint names the likely fault when the guest's agent is not running or cannot be reached.
common::Error enrichGuestOpsAPIError(const std::string& host_name, const std::string& vm_id,
                                     const common::Error& error);

}  // namespace bundle
