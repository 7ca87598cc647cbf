// Helpers shared by the runtime unit tests: a temporary directory, environment variables that
// are restored afterwards, and a clock under the test's control.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/files.h"

namespace runtime::testing {

class TempDir {
 public:
  TempDir() : path_(common::MakeTempDir("runtime-test-").value()) {}
  ~TempDir() { (void)common::RemoveAll(path_); }
  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return common::JoinPath(path_, name); }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) a variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }

 private:
  void Set(const std::optional<std::string>& v) {
    if (v.has_value()) {
      ::setenv(name_.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Time stands still until the code under test sleeps.
class FakeClock : public common::Clock {
 public:
  explicit FakeClock(common::TimePoint start = common::TimePoint{}) : now_(start) {}
  common::TimePoint Now() override { return now_; }
  void Sleep(common::Duration d) override {
    now_ += std::chrono::duration_cast<common::TimePoint::duration>(d);
  }
  void Set(common::TimePoint t) { now_ = t; }

 private:
  common::TimePoint now_;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace runtime::testing
