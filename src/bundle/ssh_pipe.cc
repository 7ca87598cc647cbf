/*
 * Implements the pipe as a ring buffer guarded by one mutex, with one condition variable that
 * every state change notifies so blocked writers and readers both recheck their conditions. Write
 * copies in chunks as space frees up. Read returns what one contiguous stretch holds. The two
 * Close calls only set flags, store the writer's error, or drop the buffered bytes before waking
 * the waiters.
 */
#include "bundle/ssh_pipe.h"

#include <algorithm>
#include <cstring>

namespace bundle {

common::Status Pipe::Write(std::string_view data) {
  std::unique_lock<std::mutex> lock(mu_);
  while (!data.empty()) {
    changed_.wait(lock, [&] { return read_closed_ || size_ < ring_.size(); });
    if (read_closed_) return common::Error("io: read/write on closed pipe");
    const size_t tail = (head_ + size_) % ring_.size();
    // A chunk stops at the free space and at the end of the array, so a wrapping write takes two
    // passes; e.g. capacity 8, head 6, size 1: tail 7, n is at most 1, and the next pass starts at
    // index 0.
    const size_t n = std::min({data.size(), ring_.size() - size_, ring_.size() - tail});
    std::memcpy(ring_.data() + tail, data.data(), n);
    size_ += n;
    data.remove_prefix(n);
    changed_.notify_all();
  }
  return common::Ok();
}

void Pipe::CloseWrite(std::optional<common::Error> error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (write_closed_) return;
  write_closed_ = true;
  error_ = std::move(error);
  changed_.notify_all();
}

common::Result<size_t> Pipe::Read(char* buf, size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  if (read_closed_) return common::Error("io: read/write on closed pipe");
  changed_.wait(lock, [&] { return write_closed_ || size_ > 0; });
  // An empty buffer after the wait means the writer closed; its error is returned only once the
  // bytes are drained, and again on every later read.
  if (size_ == 0) {
    if (error_) return *error_;
    return size_t{0};
  }
  const size_t k = std::min({n, size_, ring_.size() - head_});
  std::memcpy(buf, ring_.data() + head_, k);
  head_ = (head_ + k) % ring_.size();
  size_ -= k;
  changed_.notify_all();
  return k;
}

void Pipe::CloseRead() {
  std::lock_guard<std::mutex> lock(mu_);
  read_closed_ = true;
  // Dropping the buffered bytes frees space, so a blocked writer wakes, sees read_closed_ and
  // fails.
  size_ = 0;
  changed_.notify_all();
}

}  // namespace bundle
