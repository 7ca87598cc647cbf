/*
 * Starts and stops the process and network side of a simulated node. SpawnTied forks a program
 * that logs to a file and is killed when the spawning thread ends; StartSandbox uses it to launch
 * unshare with the node's init script, waits for the new network namespace, then wires a veth pair
 * and a host route by running ip commands through Run. StopSandbox kills and reaps the unshare
 * process and deletes any veth still recorded.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "common/files.h"
#include "fmt/format.h"
#include "sim/nodes/node.h"

extern char** environ;

namespace sim::nodes {
namespace {

// Runs a program to its end; its output becomes the error text when it fails.
common::Status Run(const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 onto 1 and 2 gives it copies
  // without that flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return common::Error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string output;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  ::close(fds[0]);
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  // Checked only after the pipe is drained and closed, so a failed spawn leaves no descriptor
  // open.
  if (rc != 0) return common::Error(fmt::format("cannot run {}: {}", args[0], std::strerror(rc)));
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A nonzero exit or a death by signal counts as failure, and the collected output, minus
  // trailing newlines, becomes the error text.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return common::Ok();
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return common::Error(fmt::format("{} failed: {}", line, output));
}

std::string NetNamespace(pid_t pid) {
  char buf[128] = {};
  const std::string path = pid > 0 ? fmt::format("/proc/{}/ns/net", pid) : "/proc/self/ns/net";
  // The link text is the same for two processes only when they share the namespace; readlink adds
  // no terminator, so only n bytes are used, and an unreadable link, as for an ended process,
  // gives "".
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, n) : "";
}

}  // namespace

common::Result<pid_t> SpawnTied(std::vector<std::string> args, const std::string& log) {
  int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) return common::PathError("open", log, errno);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out);
    return common::Error("fork failed");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl ran, no signal will ever come, so the child leaves at once.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // A forked child inherits the caller's blocked signals and exec keeps them; the mask is
    // cleared so the program can be signalled.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out);
  return pid;
}

common::Result<Sandbox> StartSandbox(const NodeSpec& spec, const std::string& veth) {
  auto pid = SpawnTied({"/usr/bin/unshare", "--mount", "--uts", "--pid", "--ipc", "--net", "--fork",
                        "--kill-child", "--mount-proc", "/bin/sh", spec.dir + "/init.sh", spec.dir},
                       spec.dir + "/node.log");
  if (!pid.ok()) return pid.error();
  Sandbox box{*pid, ""};
  const std::string host_ns = NetNamespace(0);
  // Polls at most 200 times 10 ms, about two seconds, until unshare has its own network namespace;
  // on timeout it goes on anyway.
  for (int i = 0; i < 200; ++i) {
    std::string ns = NetNamespace(*pid);
    if (!ns.empty() && ns != host_ns) break;
    if (ns.empty()) break;  // ended already
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The peer is created as eth0 inside the namespace of the unshare process; the host end gets the
  // gateway address and a /32 route to the node's address.
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "add", veth, "type", "veth", "peer", "name", "eth0", "netns",
       std::to_string(*pid)},
      {"ip", "addr", "add", std::string(kGatewayIp) + "/32", "dev", veth},
      {"ip", "link", "set", veth, "up"},
      {"ip", "route", "add", spec.ip + "/32", "dev", veth, "src", kGatewayIp},
  };
  for (const auto& step : steps) {
    if (auto st = Run(step); !st.ok()) {
      StopSandbox(box);
      return common::Error::Wrap(fmt::format("cannot connect node {}", spec.name), st.error());
    }
    // Recorded after the first step succeeds, so when a later step fails StopSandbox deletes the
    // pair.
    if (box.veth.empty()) box.veth = veth;
  }
  return box;
}

void StopSandbox(Sandbox& box) {
  if (box.pid > 0) {
    ::kill(box.pid, SIGKILL);  // unshare blocks SIGTERM while its child runs
    ::waitpid(box.pid, nullptr, 0);
    // Reset so a second call neither kills nor waits again.
    box.pid = -1;
  }
  // The veth normally goes with the namespace; a leftover one goes here.
  if (!box.veth.empty()) (void)Run({"ip", "link", "del", box.veth});
  box.veth.clear();
}

}  // namespace sim::nodes
