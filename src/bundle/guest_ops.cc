/*
 * Wraps the management server's guest file and process managers so transient faults are retried,
 * and builds on them a per-VM helper that uploads files through a temporary path, streams
 * downloads through a pipe fed by a background copy thread, and starts programs and then polls
 * them until they end. WithRetry and checkGuestOpErrRetriableAndWait decide every repetition. The
 * retry managers are created by GuestOperationsManagerWithRetry and share its attempt limit and
 * clock. The helper asks for a fresh file or process manager on each operation and does not keep
 * one between operations.
 */
#include "bundle/guest_ops.h"

#include <optional>
#include <thread>

#include "bundle/quoting.h"
#include "bundle/ssh_pipe.h"
#include "bundle/vim_client.h"
#include "common/text.h"
#include "fmt/format.h"

namespace bundle {
namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr auto kRetryPause = std::chrono::seconds(1);
constexpr auto kPollInterval = std::chrono::seconds(1);

// Calls `call` until checkGuestOpErrRetriableAndWait says no; the last result.
template <typename Call>
auto WithRetry(const Context& ctx, int max, common::Clock& clock, Call call) -> decltype(call()) {
  // The counter is shared across calls of this loop only; with max 10, calls 1 to 9 that fail with
  // a retriable fault each add one and pause a second, and the tenth such failure makes attempts
  // reach 10 and ends the loop, so at most ten calls and nine pauses; max 0 or below never stops
  // on count.
  int attempts = 0;
  for (;;) {
    auto result = call();
    if (!checkGuestOpErrRetriableAndWait(ctx, result.ok() ? nullptr : &result.error(), attempts,
                                         max, clock)) {
      return result;
    }
  }
}

// The error every cancelled poll loop reports, tagged as a cancellation so callers can tell it
// from a guest failure.
Error Canceled() { return Error("context canceled", common::ErrorKind::kCanceled); }

// The spec as a log line; "{{" and "}}" are literal braces, and the "[" opened here is closed
// inside the format, so env {"A=1","B=2"} prints as "EnvVariables:[A=1 B=2]}".
std::string SpecText(const dravik::GuestProgramSpec& spec) {
  std::string env = "[";
  for (size_t i = 0; i < spec.env_variables.size(); ++i)
    env += (i > 0 ? " " : "") + spec.env_variables[i];
  return fmt::format("{{ProgramPath:{} Arguments:{} WorkingDirectory:{} EnvVariables:{}]}}",
                     spec.program_path, spec.arguments, spec.working_directory, env);
}

// A file read from its transfer URL: a task copies the HTTPS answer into the pipe the reader
// reads, so the file is never held whole. An answer shorter than the size the server announced
// is an error, not the end of the file. The announced size is the stream's size, so the archive
// can take the bytes as they come instead of collecting a piece first.
class TransferStream : public ReadStream {
 public:
  // The thread is started in the body, after every member (the pipe above all) is constructed,
  // because it uses them at once through `this`.
  TransferStream(std::unique_ptr<FileManagerIf> manager, Context ctx, std::string url, int64_t size)
      : manager_(std::move(manager)), size_(size) {
    copier_ = std::thread([this, ctx = std::move(ctx), url = std::move(url), size] {
      // Counts bytes handed to the pipe so the end can be compared with the announced size.
      int64_t got = 0;
      auto st = manager_->GetFile(ctx, url, [this, &got](std::string_view data) {
        got += static_cast<int64_t>(data.size());
        return pipe_.Write(data).ok();  // false once the reader has gone
      });
      // A negative announced size never triggers this check, since got is never below it.
      if (st.ok() && got < size) {
        st = Error(fmt::format("the transfer of {} ended after {} of {} bytes", url, got, size));
      }
      // Closing the write side with the error lets the reader's next Read return that error
      // instead of a clean end.
      if (st.ok()) {
        pipe_.CloseWrite();
      } else {
        pipe_.CloseWrite(st.error());
      }
    });
  }
  // Joining here is required: the thread holds `this`, so the stream must not be freed while it
  // still runs.
  ~TransferStream() override { (void)Close(); }

  Result<size_t> Read(char* buf, size_t n) override { return pipe_.Read(buf, n); }

  std::optional<uint64_t> Size() override {
    // A negative size from the server means the length is unknown.
    if (size_ < 0) return std::nullopt;
    return static_cast<uint64_t>(size_);
  }

  // Idempotent through closed_; always returns success, since transfer errors reach the caller
  // through Read instead.
  Status Close() override {
    if (closed_) return common::Ok();
    closed_ = true;
    pipe_.CloseRead();  // the copy task's next write fails and ends the transfer
    if (copier_.joinable()) copier_.join();
    return common::Ok();
  }

 private:
  std::unique_ptr<FileManagerIf> manager_;
  int64_t size_;
  Pipe pipe_;
  std::thread copier_;
  bool closed_ = false;
};

}  // namespace

// Only these three fault types count as transient; any other error, or an error with no fault
// type, is final.
bool isGuestOpErrRetriable(const Error& error) {
  const std::string type = dravik::FaultType(error);
  return type == "InvalidState" || type == "HostCommunication" || type == "TaskInProgress";
}

bool checkGuestOpErrRetriableAndWait(const Context& ctx, const Error* error, int& attempts, int max,
                                     common::Clock& clock) {
  // A stop request ends retrying even for a retriable fault, so the caller gets that last error.
  if (error == nullptr || !isGuestOpErrRetriable(*error) || ctx.stop_requested()) return false;
  if (max > 0) {
    ++attempts;
    if (attempts >= max) return false;
  }
  clock.Sleep(kRetryPause);
  return true;
}

// The managers with repetition.

Result<dravik::FileTransferInformation> FileManagerWithRetry::InitiateFileTransferFromGuest(
    const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path) {
  // Each retry repeats the whole call with the same arguments.
  return WithRetry(ctx, MaxAttempts, clock_,
                   [&] { return manager_->InitiateFileTransferFromGuest(auth, guest_path); });
}

Result<std::string> FileManagerWithRetry::InitiateFileTransferToGuest(
    const Context& ctx, const dravik::GuestAuth& auth, const std::string& guest_path,
    const dravik::GuestFileAttributes& attributes, int64_t size, bool overwrite) {
  return WithRetry(ctx, MaxAttempts, clock_, [&] {
    return manager_->InitiateFileTransferToGuest(auth, guest_path, attributes, size, overwrite);
  });
}

Status FileManagerWithRetry::MoveFile(const Context& ctx, const dravik::GuestAuth& auth,
                                      const std::string& source, const std::string& destination,
                                      bool overwrite) {
  return WithRetry(ctx, MaxAttempts, clock_,
                   [&] { return manager_->MoveFile(auth, source, destination, overwrite); });
}

Status FileManagerWithRetry::DeleteFile(const Context& ctx, const dravik::GuestAuth& auth,
                                        const std::string& path) {
  return WithRetry(ctx, MaxAttempts, clock_, [&] { return manager_->DeleteFile(auth, path); });
}

// The resolve step and the two HTTPS transfers below are made once, without WithRetry.
Result<std::string> FileManagerWithRetry::TransferURL(const Context&, const std::string& url) {
  return manager_->TransferURL(url);
}

Status FileManagerWithRetry::PutFile(const Context&, const std::string& url,
                                     const std::string& content) {
  return manager_->PutFile(url, content);
}

Status FileManagerWithRetry::GetFile(const Context&, const std::string& url,
                                     const std::function<bool(std::string_view)>& sink) {
  return manager_->GetFile(url, sink);
}

Result<int64_t> ProcessManagerWithRetry::StartProgram(const Context& ctx,
                                                      const dravik::GuestAuth& auth,
                                                      const dravik::GuestProgramSpec& spec) {
  return WithRetry(ctx, MaxAttempts, clock_, [&] { return manager_->StartProgram(auth, spec); });
}

Result<std::vector<dravik::GuestProcessInfo>> ProcessManagerWithRetry::ListProcesses(
    const Context& ctx, const dravik::GuestAuth& auth, const std::vector<int64_t>& pids) {
  return WithRetry(ctx, MaxAttempts, clock_, [&] { return manager_->ListProcesses(auth, pids); });
}

Result<std::unique_ptr<FileManagerIf>> GuestOperationsManagerWithRetry::GetFileManager(
    const Context&) {
  // Failure to get the manager is passed back unchanged; success is wrapped with the same attempt
  // limit and clock.
  auto manager = manager_->GetFileManager();
  if (!manager.ok()) return manager.error();
  return std::unique_ptr<FileManagerIf>(
      new FileManagerWithRetry(std::move(*manager), MaxAttempts, clock_));
}

Result<std::unique_ptr<ProcessManagerIf>> GuestOperationsManagerWithRetry::GetProcessManager(
    const Context&) {
  auto manager = manager_->GetProcessManager();
  if (!manager.ok()) return manager.error();
  return std::unique_ptr<ProcessManagerIf>(
      new ProcessManagerWithRetry(std::move(*manager), MaxAttempts, clock_));
}

// The helper.

Status VMGuestOpsClientHelper::UploadFile(const Context& ctx, const std::string& content,
                                          const std::string& guest_path, uint32_t perm,
                                          bool is_linux) {
  // "/tmp/s.sh" is written as "/tmp/s.sh.tmp" first and only renamed after the whole body has been
  // sent.
  const std::string tmp_path = guest_path + ".tmp";
  dravik::GuestFileAttributes attributes;
  // On other guests the attributes stay default, so `perm` has no effect there.
  if (is_linux) {
    attributes.posix = true;
    attributes.permissions = perm;
  }
  const auto size = static_cast<int64_t>(content.size());
  // The shared detail appended to every error message below.
  const std::string facts = fmt::format("size={} guestPath={} perm={}", size, guest_path, perm);
  auto manager = operationsManager->GetFileManager(ctx);
  if (!manager.ok()) return Error::Wrap("get file manager: " + facts, manager.error());
  // Overwrite is true here and in the move, so a leftover temporary file or an existing target is
  // replaced.
  auto url = (*manager)->InitiateFileTransferToGuest(ctx, auth, tmp_path, attributes, size, true);
  if (!url.ok()) {
    return Error::Wrap(
        fmt::format("initiate file transfer to guest: size={} guestPath={} tmpPath={} perm={} "
                    "isLinux={}",
                    size, guest_path, tmp_path, perm, is_linux),
        url.error());
  }
  auto resolved = (*manager)->TransferURL(ctx, *url);
  if (!resolved.ok()) return Error::Wrap("resolve transfer URL: " + facts, resolved.error());
  if (auto st = (*manager)->PutFile(ctx, *resolved, content); !st.ok()) {
    return Error::Wrap("upload to transfer URL: " + facts, st.error());
  }
  // The move is the last step, so the target only changes once the upload has succeeded.
  if (auto st = (*manager)->MoveFile(ctx, auth, tmp_path, guest_path, true); !st.ok()) {
    return Error::Wrap("move temp file into place: " + facts, st.error());
  }
  return common::Ok();
}

Result<std::unique_ptr<ReadStream>> VMGuestOpsClientHelper::Open(const Context& ctx,
                                                                 const std::string& guest_path,
                                                                 int64_t* size) {
  // Each step's error is returned without added context, unlike UploadFile.
  auto manager = operationsManager->GetFileManager(ctx);
  if (!manager.ok()) return manager.error();
  auto info = (*manager)->InitiateFileTransferFromGuest(ctx, auth, guest_path);
  if (!info.ok()) return info.error();
  auto url = (*manager)->TransferURL(ctx, info->url);
  if (!url.ok()) return url.error();
  // The size is reported only once every call has succeeded.
  if (size != nullptr) *size = info->size;
  // The stream takes ownership of the file manager because its copy thread keeps calling GetFile
  // on it.
  return std::unique_ptr<ReadStream>(
      new TransferStream(std::move(*manager), ctx, *url, info->size));
}

Result<std::unique_ptr<ReadStream>> VMGuestOpsClientHelper::DownloadFile(
    const Context& ctx, const std::string& guest_path) {
  return Open(ctx, guest_path, nullptr);
}

Status VMGuestOpsClientHelper::WriteFileTo(const Context& ctx, const std::string& guest_path,
                                           const std::string& target, const CustomWriter& writer) {
  // Stays 0 if Open fails, but the writer is then not called.
  int64_t size = 0;
  auto stream = Open(ctx, guest_path, &size);
  if (!stream.ok()) return stream.error();
  // Close runs whether or not the writer succeeded, which ends the copy thread; the close result
  // is ignored and the writer's status is returned.
  Status st = writer(size, **stream, target);
  (void)(*stream)->Close();
  return st;
}

GuestCmdResult VMGuestOpsClientHelper::RunCmd(const Context& ctx, const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& working_dir,
                                              const std::vector<std::string>& env) {
  // The brace list fills the spec in order: program path, the quoted argument string, working
  // directory, environment.
  return Run(ctx, {program, GuestArguments(args), working_dir, env});
}

GuestCmdResult VMGuestOpsClientHelper::RunCmdWithArgs(
    const Context& ctx, const std::function<dravik::GuestProgramSpec()>& spec) {
  return Run(ctx, spec());
}

GuestCmdResult VMGuestOpsClientHelper::Run(const Context& ctx,
                                           const dravik::GuestProgramSpec& spec) {
  const std::string text = SpecText(spec);
  Log(fmt::format("RunCmd spec :{}", text));
  auto manager = operationsManager->GetProcessManager(ctx);
  // Every failure path returns exit code 255 with empty output and the error set.
  if (!manager.ok()) return {255, "", "", manager.error()};
  Log(fmt::format("RunCmd spec processManager complete :{}", text));
  auto pid = (*manager)->StartProgram(ctx, auth, spec);
  if (!pid.ok()) return {255, "", "", pid.error()};
  Log(fmt::format("RunCmd spec processManager StartProgram :{}", text));
  // Polls once a second; a stop request is checked before each pause, so cancellation takes effect
  // within about one interval.
  for (;;) {
    if (ctx.stop_requested()) return {255, "", "", Canceled()};
    clock_.Sleep(kPollInterval);
    // Goes through the retry wrapper, so a transient fault here does not end the wait.
    auto processes = (*manager)->ListProcesses(ctx, auth, {*pid});
    if (!processes.ok()) return {255, "", "", processes.error()};
    // An empty answer for the pid just started is treated as an error instead of waiting further.
    if (processes->empty()) {
      return {
          255, "", "",
          Error(fmt::format("CorvaneTools doesn't know anything about pid {} we created", *pid))};
    }
    const dravik::GuestProcessInfo& info = processes->front();
    // A finished process without an exit code reads as 0; stdout and stderr are never collected,
    // so they stay empty.
    if (info.end_time) return {info.exit_code.value_or(0), "", "", std::nullopt};
  }
}

void VMGuestOpsClientHelper::Log(const std::string& text) const {
  // Nothing is logged when no sink was given; every line carries the VM id.
  if (log_) log_(LogLevel::kInfo, fmt::format("Generate logs {} vmId={}", text, vm_id_));
}

dravik::GuestAuth getVMAuth(const std::string& user, const std::string& password) {
  return dravik::GuestAuth{user, password, false};
}

std::unique_ptr<VMGuestOpsClientHelper> GuestOpsClient(VimClient& client, const std::string& vm_id,
                                                       const dravik::GuestAuth& auth, LogSink log,
                                                       common::Clock& clock) {
  // Every manager made for this helper retries up to kGuestOpsMaxAttempts times on the given
  // clock.
  auto manager = std::make_unique<GuestOperationsManagerWithRetry>(
      client.GetGuestOperationsManager(vm_id), kGuestOpsMaxAttempts, clock);
  return std::make_unique<VMGuestOpsClientHelper>(std::move(manager), auth, vm_id, clock,
                                                  std::move(log));
}

std::string GuestArguments(const std::vector<std::string>& args) {
  std::string out;
  // Each argument is escaped, single-quoted and followed by a blank, so {"a b","c"} becomes "'a b'
  // 'c' " with a trailing space.
  for (const std::string& arg : args) out += "'" + escapePathForLinux(arg) + "' ";
  return out;
}

Error enrichGuestOpsAPIError(const std::string& host_name, const std::string& vm_id,
                             const Error& error) {
  // Matching is done on the lower-cased message, so the checks below ignore case.
  const std::string text = common::ToLower(error.message());
  std::string hint;
  // The first branch needs "3016" together with either word, and it wins over the second; a
  // message matching neither gets no hint.
  if (common::Contains(text, "3016") &&
      (common::Contains(text, "brask") || common::Contains(text, "fault"))) {
    hint = " [Brask error 3016: Corvane Tools is not running or not responding in the guest]";
  } else if (common::Contains(text, "guest operations agent") &&
             common::Contains(text, "could not be contacted")) {
    hint =
        " [Guest operations agent unreachable: check Corvane Tools (running), VM power state, "
        "and network/firewall to the guest]";
  }
  const std::string node =
      fmt::format("vm_name={} vm_id={}", common::Quote(host_name), common::Quote(vm_id));
  // The original error is kept as the cause, so code that looks at the cause still sees the
  // server's fault.
  return Error::WithCause(fmt::format("guestOps [{}]; {}{}", node, error.message(), hint), error);
}

}  // namespace bundle
