// Debounced persistence: a burst of writes marks the state dirty once, and one atomic rewrite of
// the state file follows after a short delay; Flush writes at once (clean shutdown).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/error.h"
#include "sim/api/clusters.h"

namespace sim::app {

// Fills `clusters` from the state file when there is one, else seeds a fresh management cluster.
common::Status LoadState(const std::string& state_file, api::ClusterSet* clusters);

class Persister {
 public:
  Persister(std::function<std::string()> snapshot, std::string path,
            std::chrono::milliseconds delay);
  ~Persister();
  Persister(const Persister&) = delete;
  Persister& operator=(const Persister&) = delete;

  void MarkDirty();
  // Writes now when dirty (or always with force); returns the write's outcome.
  common::Status Flush(bool force = false);
  int writes() const;

 private:
  void Loop();

  std::function<std::string()> snapshot_;
  std::string path_;
  std::chrono::milliseconds delay_;
  mutable std::mutex mu_;
  std::mutex write_mu_;
  std::condition_variable cv_;
  bool dirty_ = false;
  bool stop_ = false;
  int writes_ = 0;
  std::thread thread_;
};

}  // namespace sim::app
