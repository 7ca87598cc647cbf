// The lock that serialises access to the CLI configuration file: an exclusive advisory lock on
// ".quenor.lock" beside the file (shared with the other programs of the CLI family), then an
// in-process mutex. Taken in that order, released in reverse.
#pragma once

#include <memory>
#include <string>

#include "common/clock.h"
#include "common/duration.h"
#include "common/error.h"

namespace runtime::config {

inline constexpr char kLockFileName[] = ".quenor.lock";
inline constexpr common::Duration kConfigLockTimeout = std::chrono::minutes(10);

// An exclusive lock held on an open lock file; the destructor releases it.
class FileLock {
 public:
  FileLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::string& path() const { return path_; }
  // Releases the lock and closes the file.
  common::Status Unlock();

 private:
  std::string path_;
  int fd_;
};

// Creates the lock file's directory (and parents, mode 0700) when missing and the lock file
// (mode 0600), then waits for the exclusive lock until `limit` has passed on `clock`; then fails
// with "timeout waiting for lock".
common::Result<std::unique_ptr<FileLock>> GetFileLockWithTimeout(const std::string& path,
                                                                 common::Duration limit,
                                                                 common::Clock& clock);

// ".quenor.lock" in the directory of the configuration file path.
std::string LockPathFor(const std::string& config_path);

// The process's lock on the configuration file. The lock path is computed at the first
// acquisition and kept. Failures end the process with status 1 and a message on standard error:
// "cannot get config path while acquiring lock on quenor config file, reason: ...",
// "cannot acquire lock for quenor config file, reason: ...",
// "cannot release lock for quenor config file, reason: ...".
void AcquireQuenorConfigLock();
// Does nothing when the lock is not held.
void ReleaseQuenorConfigLock();

// Forgets the computed lock path, so tests can point the store at a new directory.
void ResetLockPathForTesting();

}  // namespace runtime::config
