/*
 * Loads the server's state at start and keeps the state file current afterwards. Persister's
 * thread waits for MarkDirty, lets changes gather for delay_, then calls Flush, which snapshots
 * and rewrites the file atomically; callers may also Flush directly. mu_ guards the flags and
 * counter, and write_mu_ keeps two Flush calls from writing at once.
 */
#include "sim/app/persist.h"

#include <cstdio>

#include "common/files.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

namespace sim::app {

common::Status LoadState(const std::string& state_file, api::ClusterSet* clusters) {
  if (!common::PathExists(state_file)) {
    if (auto st = clusters->SeedManagement(); !st.ok()) {
      return common::Error::Wrap("cannot seed the management cluster", st.error());
    }
    return common::Ok();
  }
  auto text = common::ReadFile(state_file);
  if (!text.ok()) return text.error();
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
  if (doc.is_discarded()) {
    return common::Error(fmt::format("state file {} is not valid JSON", state_file));
  }
  if (auto st = clusters->Restore(doc); !st.ok()) {
    return common::Error::Wrap(fmt::format("state file {} cannot be loaded", state_file),
                               st.error());
  }
  return common::Ok();
}

Persister::Persister(std::function<std::string()> snapshot, std::string path,
                     std::chrono::milliseconds delay)
    : snapshot_(std::move(snapshot)), path_(std::move(path)), delay_(delay) {
  thread_ = std::thread([this] { Loop(); });
}

Persister::~Persister() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Persister::MarkDirty() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Already dirty means the thread is woken or about to write, so a burst of changes costs one
    // notification.
    if (dirty_) return;
    dirty_ = true;
  }
  cv_.notify_all();
}

common::Status Persister::Flush(bool force) {
  std::lock_guard<std::mutex> write_lock(write_mu_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dirty_ && !force) return common::Ok();
    // Cleared before the snapshot, so a change made while writing marks it dirty again for the
    // next pass.
    dirty_ = false;
  }
  std::string text = snapshot_();
  auto st = common::WriteFileAtomic(path_, text, 0600);
  std::lock_guard<std::mutex> lock(mu_);
  if (!st.ok()) {
    // The loop then sees dirty at once, waits delay_ and tries again.
    dirty_ = true;  // try again later
  } else {
    ++writes_;
  }
  return st;
}

int Persister::writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

void Persister::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_) {
    cv_.wait(lock, [this] { return dirty_ || stop_; });
    if (stop_) break;
    // Let the burst finish, then write once.
    cv_.wait_for(lock, delay_, [this] { return stop_; });
    // Stopping skips the pending write, and the destructor does not flush, so unsaved changes
    // survive only through an explicit Flush.
    if (stop_) break;
    lock.unlock();
    if (auto st = Flush(); !st.ok()) {
      std::fprintf(stderr, "quenor-sim: cannot save state: %s\n", st.error().message().c_str());
    }
    lock.lock();
  }
}

}  // namespace sim::app
