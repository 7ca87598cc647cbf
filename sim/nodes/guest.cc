/*
 * Carries out guest operations inside one node's sandbox. Enter finds the sandbox's first process
 * and prefixes a command with nsenter, so it runs in that process's namespaces as the node
 * account. File calls map the caller's path with NodePath and then run the node's guest_agent.sh
 * through Agent, which turns the script's exit code into a fault with AgentFault. StartProgram
 * launches a program on a detached thread and records it in a shared process table, which Process
 * reads. mu_ guards the cached first-process pid and the operations log.
 */
#include "sim/nodes/guest.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/clock.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "sim/dravik/faults.h"

extern char** environ;

namespace sim::nodes {
namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr char kNodeDir[] = "/run/quenor-node";  // the node's folder, inside the node
constexpr char kPath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Simulated process ids are shared by every NodeGuest and count up from 4000; they are not the
// programs' real pids.
std::atomic<int64_t> g_next_pid{4000};

// Turns guest_agent.sh exit codes into API faults: 2 not found, 3 not a file, 4 permission, 5
// exists. Any other non-zero code, including 1, becomes SystemError.
Status AgentFault(int code, const std::string& path) {
  switch (code) {
    case 0:
      return common::Ok();
    case 2:
      return dravik::Fault("FileNotFound", fmt::format("File {} was not found", path));
    case 3:
      return dravik::Fault("NotAFile", fmt::format("{} is not a file", path));
    case 4:
      return dravik::Fault("GuestPermissionDenied",
                           fmt::format("Insufficient permissions in guest operating system for "
                                       "{}",
                                       path));
    case 5:
      return dravik::Fault("FileAlreadyExists", fmt::format("File {} already exists", path));
    default:
      return dravik::Fault("SystemError", fmt::format("the guest agent failed on {}", path));
  }
}

}  // namespace

// Needs a drive letter and colon, then splits on either slash kind. Empty parts and "." are
// dropped and ".." anywhere is refused. For example root R with "c:\Users\.\a\\b" gives
// R/C/Users/a/b, and "c:" alone gives R/C.
Result<std::string> WindowsLocalPath(const std::string& root, const std::string& path) {
  if (path.size() < 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':') {
    return dravik::Fault("InvalidArgument", "not an absolute Windows path: " + path);
  }
  std::string out = root + "/" + static_cast<char>(std::toupper(path[0]));
  std::string part;
  auto flush = [&]() -> Status {
    if (part == "..") return dravik::Fault("InvalidArgument", "path leaves its drive: " + path);
    if (!part.empty() && part != ".") out += "/" + part;
    part.clear();
    return common::Ok();
  };
  for (size_t i = 2; i < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/') {
      if (auto st = flush(); !st.ok()) return st.error();
    } else {
      part += path[i];
    }
  }
  if (auto st = flush(); !st.ok()) return st.error();
  return out;
}

NodeGuest::NodeGuest(const NodeSpec& spec, pid_t sandbox_pid)
    : spec_(spec), sandbox_pid_(sandbox_pid) {
  // The guest keeps the node's folder, uid and flags but wipes the ssh password and private key
  // from its copy.
  spec_.password.clear();
  spec_.private_key.clear();
}

void NodeGuest::Record(const std::string& line) {
  // The lock keeps lines from concurrent operations from interleaving in guest-ops.log.
  std::lock_guard<std::mutex> lock(mu_);
  (void)common::AppendFile(
      spec_.dir + "/guest-ops.log",
      fmt::format("{} {}\n", common::FormatRFC3339(common::SystemClock().Now()), line), 0600);
}

Result<std::vector<std::string>> NodeGuest::Enter(std::vector<std::string> args) {
  pid_t init = -1;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A pid of zero or less means the lookup has not succeeded yet. A failed read leaves it that
    // way, and the next call tries again.
    if (init_pid_ <= 0) {
      // The node's first process is the only child of its unshare process.
      auto children =
          common::ReadFile(fmt::format("/proc/{}/task/{}/children", sandbox_pid_, sandbox_pid_));
      // atoi reads the leading number, so with several children listed only the first is taken.
      if (children.ok()) init_pid_ = std::atoi(common::TrimSpace(*children).c_str());
    }
    init = init_pid_;
  }
  if (init <= 0) return dravik::Fault("GuestOperationsUnavailable");
  const std::string uid = std::to_string(spec_.uid);
  // nsenter joins the mount, UTS, IPC, network and pid namespaces of the first process. The node's
  // uid is also used as its group id, and the working folder is /.
  std::vector<std::string> out = {
      "nsenter", "-t", std::to_string(init), "-m", "-u", "-i", "-n", "-p", "-S", uid, "-G", uid,
      "--wd=/",  "--"};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

Result<std::string> NodeGuest::NodePath(const std::string& path) const {
  // Windows paths go under the node's win folder, one subfolder per drive letter. Linux paths are
  // passed unchanged because they are resolved inside the node's mount namespace.
  if (spec_.windows) return WindowsLocalPath(std::string(kNodeDir) + "/win", path);
  if (path.empty() || path[0] != '/') {
    return dravik::Fault("InvalidArgument", "not an absolute path: " + path);
  }
  return path;
}

Result<std::string> NodeGuest::Agent(const std::vector<std::string>& args, const std::string& input,
                                     const std::function<bool(std::string_view)>& sink) {
  std::vector<std::string> command = {"/bin/sh", std::string(kNodeDir) + "/guest_agent.sh"};
  command.insert(command.end(), args.begin(), args.end());
  auto entered = Enter(command);
  if (!entered.ok()) return entered.error();
  std::string output;
  // Input and sink are passed to RunProgram, which reports the exit code, and output collects what
  // the script printed.
  auto code = RunProgram(*entered, input, sink, &output, false);
  if (!code.ok()) return code.error();
  // args[1] is the path operand of every agent verb, and for move it is the source, so fault
  // messages name that path.
  if (auto st = AgentFault(*code, args.size() > 1 ? args[1] : ""); !st.ok()) return st.error();
  return output;
}

Result<int64_t> NodeGuest::FileSize(const std::string& path) {
  auto p = NodePath(path);
  if (!p.ok()) return p.error();
  auto out = Agent({"size", *p});
  if (!out.ok()) return out.error();
  // atoll reads the agent's printed number, and output that is not a number gives 0.
  return std::atoll(common::TrimSpace(*out).c_str());
}

Status NodeGuest::CheckWritable(const std::string& path, bool overwrite) {
  auto p = NodePath(path);
  if (!p.ok()) return p.error();
  auto out = Agent({"writable", *p, overwrite ? "1" : "0"});
  return out.ok() ? common::Ok() : Status(out.error());
}

Status NodeGuest::WriteFile(const std::string& path, const std::string& content,
                            std::optional<int64_t> permissions, bool overwrite) {
  auto p = NodePath(path);
  if (!p.ok()) return p.error();
  // Permissions lose the file-type bits and are written in octal. For example 0100644 becomes
  // "644". Windows nodes, and calls with no permissions, pass "", which guest_agent.sh receives as
  // the mode.
  const std::string mode =
      permissions && !spec_.windows ? fmt::format("{:o}", *permissions & 07777) : "";
  auto out = Agent({"write", *p, overwrite ? "1" : "0", mode}, content);
  return out.ok() ? common::Ok() : Status(out.error());
}

Status NodeGuest::ReadFile(const std::string& path,
                           const std::function<bool(std::string_view)>& sink) {
  auto p = NodePath(path);
  if (!p.ok()) return p.error();
  // The file's bytes reach the caller through sink as they are produced.
  auto out = Agent({"read", *p}, "", sink);
  return out.ok() ? common::Ok() : Status(out.error());
}

Status NodeGuest::MoveFile(const std::string& source, const std::string& destination,
                           bool overwrite) {
  auto s = NodePath(source);
  if (!s.ok()) return s.error();
  auto d = NodePath(destination);
  if (!d.ok()) return d.error();
  auto out = Agent({"move", *s, *d, overwrite ? "1" : "0"});
  return out.ok() ? common::Ok() : Status(out.error());
}

Status NodeGuest::DeleteFile(const std::string& path) {
  auto p = NodePath(path);
  if (!p.ok()) return p.error();
  auto out = Agent({"delete", *p});
  return out.ok() ? common::Ok() : Status(out.error());
}

Result<int64_t> NodeGuest::StartProgram(const ::dravik::GuestProgramSpec& spec) {
  const std::string home = std::string("/home/") + kNodeUser;
  // env -i starts from an empty environment, so only PATH, HOME, USER, LOGNAME and the caller's
  // variables reach the program.
  std::vector<std::string> command = {"/usr/bin/env",
                                      "-i",
                                      kPath,
                                      "HOME=" + home,
                                      "USER=" + std::string(kNodeUser),
                                      "LOGNAME=" + std::string(kNodeUser)};
  for (const std::string& e : spec.env_variables) {
    // Each entry must contain '=', since env treats its first argument without one as the program
    // to run.
    if (e.find('=') == std::string::npos) return dravik::Fault("InvalidArgument", "envVariables");
    command.push_back(e);
  }
  if (spec_.windows) {
    // The emulator answers for PowerShell: the program and its argument string go to it.
    command.insert(command.end(),
                   {"GUEST_PROGRAM=" + spec.program_path, "GUEST_ARGUMENTS=" + spec.arguments,
                    "/usr/bin/python3", std::string(kNodeDir) + "/windows_shell.py", "--guest"});
  } else {
    // As the guest's agent does: the program and its argument string through the shell, in
    // the working directory when one is given.
    std::string line = "exec " + ShellWord(spec.program_path) + " " + spec.arguments;
    if (!spec.working_directory.empty())
      line = "cd " + ShellWord(spec.working_directory) + " && " + line;
    command.insert(command.end(), {"/bin/sh", "-c", line});
  }
  auto entered = Enter(command);
  if (!entered.ok()) return entered.error();

  // The record is stored before the program starts, so Process finds the pid as soon as it is
  // returned.
  const int64_t pid = g_next_pid.fetch_add(1);
  ::dravik::GuestProcessInfo info;
  info.name = spec.program_path;
  info.pid = pid;
  info.owner = kNodeUser;
  info.cmd_line = spec.program_path + " " + spec.arguments;
  info.start_time = common::FormatRFC3339(common::SystemClock().Now());
  {
    std::lock_guard<std::mutex> lock(processes_->mu);
    processes_->by_pid[pid] = info;
  }
  // The program is tied to the thread that waits for it: it ends with the simulator.
  std::thread([processes = processes_, pid, args = std::move(*entered),
               log = spec_.dir + "/guest-programs.log"] {
    auto child = SpawnTied(args, log);
    // 255 stays as the exit code when the spawn itself fails.
    int code = 255;
    if (child.ok()) {
      int status = 0;
      // waitpid is retried when a signal interrupts it, so the recorded code is the program's real
      // exit status.
      while (::waitpid(*child, &status, 0) < 0 && errno == EINTR) {
      }
      code = ExitCode(status);
    }
    std::lock_guard<std::mutex> lock(processes->mu);
    auto& p = processes->by_pid[pid];
    p.end_time = common::FormatRFC3339(common::SystemClock().Now());
    p.exit_code = code;
  }).detach();
  return pid;
}

// Returns a copy taken under the lock; an unknown pid gives nullopt. end_time and exit_code are
// set only once the program has finished.
std::optional<::dravik::GuestProcessInfo> NodeGuest::Process(int64_t pid) {
  std::lock_guard<std::mutex> lock(processes_->mu);
  auto it = processes_->by_pid.find(pid);
  if (it == processes_->by_pid.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim::nodes
