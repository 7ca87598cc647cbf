// A quenor-sim server for the end-to-end test binaries: started once per binary run on a free
// loopback port with a fresh state directory (seeded when asked), stopped and its directory
// removed at the end; a test may stop it and start it again on the same state.
// The simulator binary comes from $QUENOR_SIM. Failures throw: a test suite cannot run without
// its server.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/files.h"

extern char** environ;

namespace e2e {

inline void Check(const common::Status& st, const std::string& what) {
  if (!st.ok()) throw std::runtime_error(what + ": " + st.error().message());
}

// Runs a shell command quietly; a non-zero exit throws.
inline void RunCommand(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("command failed: " + command);
  }
}

class SimProcess {
 public:
  // Starts `quenor-sim serve` (with `serve_flags`) in a new temporary directory named after
  // `prefix`; with `seed_flags`, `quenor-sim seed` runs on the directory first. The server's
  // stderr goes to sim.log there.
  void Start(const std::string& prefix, const std::vector<std::string>& serve_flags = {},
             const std::vector<std::string>& seed_flags = {}) {
    const char* sim = std::getenv("QUENOR_SIM");
    if (sim == nullptr || *sim == '\0') throw std::runtime_error("QUENOR_SIM is not set");
    sim_ = sim;
    auto dir = common::MakeTempDir(prefix);
    Check(dir.ok() ? common::Ok() : common::Status(dir.error()), "temporary directory");
    dir_ = *dir;
    state_ = dir_ + "/state";
    if (!seed_flags.empty()) {
      std::string command = sim_ + " seed --state " + state_;
      for (const std::string& f : seed_flags) command += " " + f;
      RunCommand(command);
    }
    Launch(serve_flags);
  }

  // Starts the server again on the same state directory (after Terminate).
  void Launch(const std::vector<std::string>& serve_flags = {}) {
    const std::string log = dir_ + "/sim.log";
    std::vector<std::string> args = {sim_, "serve", "--state", state_, "--port", "0"};
    args.insert(args.end(), serve_flags.begin(), serve_flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int rc = posix_spawn(&pid_, sim_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + sim_);
    for (int i = 0; i < 300 && !common::PathExists(state_ + "/address"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!common::PathExists(state_ + "/address")) {
      throw std::runtime_error("quenor-sim did not start");
    }
  }

  // Writes a kubeconfig for the server to `out` with `quenor-sim kubeconfig ... extra_args`.
  void WriteKubeconfig(const std::string& out, const std::string& extra_args) const {
    RunCommand(sim_ + " kubeconfig --state " + state_ + " --out " + out + " " + extra_args);
  }

  // Sends the server a signal and waits for it to end; the state directory stays. The result
  // is the wait status (WIFEXITED, WIFSIGNALED...), or -1 when no server runs.
  int Terminate(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

  // Whether the server process still runs (one that ended is reaped).
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = 0;
    return false;
  }

  void Stop() {
    Terminate();
    if (!dir_.empty()) (void)common::RemoveAll(dir_);
  }

  const std::string& sim() const { return sim_; }
  const std::string& dir() const { return dir_; }
  const std::string& state() const { return state_; }

 private:
  std::string sim_;
  std::string dir_;
  std::string state_;
  pid_t pid_ = 0;
};

}  // namespace e2e
