#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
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
  std::string output;
  auto code = RunProgram(args, "", {}, &output, true);
  if (!code.ok()) return code.error();
  if (*code == 0) return common::Ok();
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return common::Error(fmt::format("{} failed: {}", line, output));
}

std::string NetNamespace(pid_t pid) {
  char buf[128] = {};
  const std::string path = pid > 0 ? fmt::format("/proc/{}/ns/net", pid) : "/proc/self/ns/net";
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, n) : "";
}

}  // namespace

int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

common::Result<int> RunProgram(const std::vector<std::string>& args, const std::string& input,
                               const std::function<bool(std::string_view)>& sink,
                               std::string* output, bool merge_stderr) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return common::Error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return common::Error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (merge_stderr) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return common::Error(fmt::format("cannot run {}: {}", args[0], std::strerror(rc)));
  }
  std::thread feeder([fd = in[1], &input] {
    ::signal(SIGPIPE, SIG_IGN);
    size_t at = 0;
    while (at < input.size()) {
      ssize_t n = ::write(fd, input.data() + at, input.size() - at);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) at += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  char buf[64 << 10];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (sink) {
      if (!sink(std::string_view(buf, static_cast<size_t>(n)))) {
        ::kill(pid, SIGKILL);
        break;
      }
    } else if (output != nullptr) {
      output->append(buf, static_cast<size_t>(n));
    }
  }
  ::close(out[0]);
  feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ExitCode(status);
}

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
    if (::getppid() != parent) ::_exit(1);
    ::dup2(out, 1);
    ::dup2(out, 2);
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
  for (int i = 0; i < 200; ++i) {
    std::string ns = NetNamespace(*pid);
    if (!ns.empty() && ns != host_ns) break;
    if (ns.empty()) break;  // ended already
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
    if (box.veth.empty()) box.veth = veth;
  }
  return box;
}

void StopSandbox(Sandbox& box) {
  if (box.pid > 0) {
    ::kill(box.pid, SIGKILL);  // unshare blocks SIGTERM while its child runs
    ::waitpid(box.pid, nullptr, 0);
    box.pid = -1;
  }
  // The veth normally goes with the namespace; a leftover one goes here.
  if (!box.veth.empty()) (void)Run({"ip", "link", "del", box.veth});
  box.veth.clear();
}

}  // namespace sim::nodes
