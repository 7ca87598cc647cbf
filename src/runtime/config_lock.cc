/*
 * Serialises access to the CLI configuration file in two layers: an exclusive flock on a lock file
 * beside it, polled by GetFileLockWithTimeout, and then a process-wide Gate.
 * AcquireQuenorConfigLock takes the file lock, then the gate, and stores the FileLock in the
 * shared LockState. ReleaseQuenorConfigLock undoes both in reverse order, so every acquire needs
 * exactly one release.
 */
#include "runtime/config_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "common/files.h"
#include "runtime/config.h"
#include "runtime/exit.h"

namespace runtime::config {

FileLock::~FileLock() { (void)Unlock(); }

common::Status FileLock::Unlock() {
  if (fd_ < 0) return common::Ok();
  // fd_ is cleared first, so a repeat Unlock, or the destructor after one, does nothing. The file
  // is closed even when unlocking fails, and the unlock error is the one reported.
  int fd = fd_;
  fd_ = -1;
  common::Status st = common::Ok();
  if (::flock(fd, LOCK_UN) != 0) st = common::PathError("unlock", path_, errno);
  if (::close(fd) != 0 && st.ok()) st = common::PathError("close", path_, errno);
  return st;
}

common::Result<std::unique_ptr<FileLock>> GetFileLockWithTimeout(const std::string& path,
                                                                 common::Duration limit,
                                                                 common::Clock& clock) {
  std::string dir = common::DirName(path);
  if (!common::IsDirectory(dir)) {
    common::Status st = common::MakeDirs(dir, 0700);
    if (!st.ok()) return st.error();
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return common::PathError("open", path, errno);

  // The lock is tried before the deadline is checked, so a zero limit still gets one attempt.
  // Waits double from 5 ms up to a 200 ms cap (5, 10, 20, 40, 80, 160, 200, ...), and each is cut
  // to the time left.
  const common::TimePoint deadline = clock.Now() + limit;
  common::Duration pause = std::chrono::milliseconds(5);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<FileLock>(path, fd);
    int err = errno;
    // An interrupted call retries at once without sleeping.
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      (void)::close(fd);  // never locked: nothing to release
      return common::PathError("flock", path, err);
    }
    common::TimePoint now = clock.Now();
    if (now >= deadline) {
      (void)::close(fd);
      return common::Error("timeout waiting for lock", common::ErrorKind::kTimeout);
    }
    clock.Sleep(std::min<common::Duration>(pause, deadline - now));
    pause = std::min<common::Duration>(pause * 2, std::chrono::milliseconds(200));
  }
}

std::string LockPathFor(const std::string& config_path) {
  return common::JoinPath(common::DirName(config_path), kLockFileName);
}

namespace {

// A mutex that may be released by another thread than the one that took it.
class Gate {
 public:
  void Lock() {
    std::unique_lock<std::mutex> lk(mu_);
    // Ownership is the held_ flag rather than the mutex, so Unlock may come from another thread.
    cv_.wait(lk, [this] { return !held_; });
    held_ = true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

struct LockState {
  std::mutex mu;  // guards lock_path and held
  std::optional<std::string> lock_path;
  std::unique_ptr<FileLock> held;
  Gate gate;
};

LockState& State() {
  static LockState* state = new LockState();  // never destroyed: used until the process ends
  return *state;
}

}  // namespace

void AcquireQuenorConfigLock() {
  LockState& s = State();
  std::string path;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.lock_path.has_value()) {
      common::Result<std::string> config_path = ClientConfigPath();
      if (!config_path.ok()) {
        ExitWithMessage(
            "cannot get config path while acquiring lock on quenor config file, reason: " +
            config_path.error().message());
      }
      s.lock_path = LockPathFor(*config_path);
    }
    path = *s.lock_path;
  }
  // The wait runs outside s.mu, so a slow acquisition does not block other users of the shared
  // state.
  auto lock = GetFileLockWithTimeout(path, kConfigLockTimeout, common::SystemClock());
  if (!lock.ok()) {
    ExitWithMessage("cannot acquire lock for quenor config file, reason: " +
                    lock.error().message());
  }
  // The gate is entered only once the file lock is held; s.held is set last, under s.mu, where the
  // release looks for it.
  s.gate.Lock();
  std::lock_guard<std::mutex> lk(s.mu);
  s.held = std::move(lock).value();
}

void ReleaseQuenorConfigLock() {
  LockState& s = State();
  std::unique_ptr<FileLock> held;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    // Returning here leaves the gate alone, so an unpaired release cannot open it.
    if (!s.held) return;
    held = std::move(s.held);
  }
  common::Status st = held->Unlock();
  if (!st.ok()) {
    ExitWithMessage("cannot release lock for quenor config file, reason: " + st.error().message());
  }
  // The gate opens only after the file lock has been released.
  s.gate.Unlock();
}

void ResetLockPathForTesting() {
  // The next acquisition recomputes the path from ClientConfigPath.
  std::lock_guard<std::mutex> lk(State().mu);
  State().lock_path.reset();
}

}  // namespace runtime::config
