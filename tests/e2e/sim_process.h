// A quenor-sim server for the end-to-end test binaries: started once per binary run on a free
// loopback port with a fresh state directory, stopped and its directory removed at the end.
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
  // Starts `quenor-sim serve` in a new temporary directory named after `prefix`; its stderr
  // goes to sim.log there.
  void Start(const std::string& prefix) {
    const char* sim = std::getenv("QUENOR_SIM");
    if (sim == nullptr || *sim == '\0') throw std::runtime_error("QUENOR_SIM is not set");
    sim_ = sim;
    auto dir = common::MakeTempDir(prefix);
    Check(dir.ok() ? common::Ok() : common::Status(dir.error()), "temporary directory");
    dir_ = *dir;
    state_ = dir_ + "/state";
    const std::string log = dir_ + "/sim.log";
    std::vector<std::string> args = {sim_, "serve", "--state", state_, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

  void Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = 0;
    }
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
