// Clean-up when the process is interrupted. Files that must not outlive the command (a workload
// cluster's admin kubeconfig, a manifest on its way to the server) are registered while they
// exist. The first registration installs handlers for SIGINT, SIGTERM and SIGHUP (a signal
// that is ignored, as SIGINT is for a background job, or already handled stays as it is) that
// remove the registered files, erase a progress line on standard error, and end the process
// the way the signal would have: Ctrl-C gives status 130 in the shell, at once, whatever the
// command was waiting for.
#pragma once

#include <string>

namespace runtime {

// Registers a path for removal on interrupt for the life of the object; it does not remove
// the file itself. Move-only. A path that does not fit the handler's table is not registered.
class RemoveOnInterrupt {
 public:
  RemoveOnInterrupt() = default;
  explicit RemoveOnInterrupt(const std::string& path);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt& operator=(RemoveOnInterrupt&& other) noexcept;
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

  bool registered() const { return slot_ >= 0; }

 private:
  void Forget();
  int slot_ = -1;
};

// Whether a progress line is drawn on standard error, so that an interrupt erases it.
void SetStderrLineShown(bool shown);

// What the handlers do before the process ends: remove the files, erase the line (tests).
void RunInterruptCleanupForTesting();

}  // namespace runtime
