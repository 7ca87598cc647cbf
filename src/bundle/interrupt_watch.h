// The interrupt watcher of a bundle run: once armed, SIGINT or SIGTERM runs the clean-up on the
// watcher's own thread and ends the process with status 1. The handler only writes to a pipe,
// so a signal is noticed whichever thread it reaches.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "common/error.h"

namespace bundle {

class InterruptWatcher {
 public:
  // At most one watcher is armed at a time.
  static common::Result<std::unique_ptr<InterruptWatcher>> Start(std::function<void()> on_signal);
  // Disarms: the signals get their earlier handling back.
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  InterruptWatcher() = default;
  void Watch();

  std::function<void()> on_signal_;
  int stop_fd_ = -1;  // written by the destructor to end the thread
  std::thread thread_;
};

}  // namespace bundle
