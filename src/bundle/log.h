// The support bundle's own log: every entry goes to the console (standard error, level info
// unless raised) and, once a run has named its log file, to that file at every level, so the
// operator can hand the log over with the bundle. Secret-carrying assignments are masked in
// messages and string fields before anything is written (redact.h).
//
//   bundle::log::SetFilePath(dir + "/c1-ns1-1700000000-support-bundle.log");
//   bundle::log::Infof("Start: cluster={}, namespace={}", name, ns);
//   bundle::log::Debug("written to the file only, unless the run is verbose");
//
// Entries are one line each. On a terminal: the level in four upper-case letters (coloured),
// the time in brackets and the message; elsewhere key=value pairs time="...", level=info,
// msg="..." with values quoted when they hold blanks or special characters. Times are RFC 3339
// in local time. "fatal" is only a level: nothing here ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bundle/redact.h"
#include "common/clock.h"
#include "common/error.h"
#include "fmt/format.h"

namespace bundle {

// Most severe first; a logger writes an entry whose level is at most its own.
enum class LogLevel {
  kPanic = 0,
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,
  kDebug = 5,
  kTrace = 6
};

struct LogField {
  std::string key;
  std::variant<std::string, int64_t, double, bool> value;
};

struct LogEntry {
  LogLevel level = LogLevel::kInfo;
  common::TimePoint time;
  std::string message;
  std::vector<LogField> fields;
};

// The line of an entry (without the line break): the terminal form (coloured when `color`) or
// the key=value form. One trailing line break of the message is dropped.
std::string FormatLogEntry(const LogEntry& entry, bool terminal, bool color);

// One output with its level, serialising its writes so entries never interleave.
class LevelLogger {
 public:
  // Writes to a stream (the console) ...
  LevelLogger(std::ostream* out, bool terminal, bool color, LogLevel level);
  // ... or appends to an open file descriptor, which the logger closes.
  LevelLogger(int fd, LogLevel level);
  ~LevelLogger();
  LevelLogger(const LevelLogger&) = delete;
  LevelLogger& operator=(const LevelLogger&) = delete;

  void SetLevel(LogLevel level);
  LogLevel level() const;
  void Write(const LogEntry& entry);

 private:
  mutable std::mutex mu_;
  std::ostream* out_ = nullptr;
  int fd_ = -1;
  bool terminal_ = false;
  bool color_ = false;
  LogLevel level_;
};

class BundleLog {
 public:
  // The console logger writes to `console`, at level info.
  BundleLog(std::ostream* console, bool terminal, bool color, common::Clock& clock);

  // With an empty path, drops the file logger. Otherwise opens the file for appending (created
  // owner-only, 0600, when missing) and logs every level into it from then on; a failure gives
  // "error opening log file: <cause>" and leaves the file logger as it was.
  common::Status SetFilePath(const std::string& path);
  // The console logger's level only.
  void SetLevel(LogLevel level);
  LogLevel ConsoleLevel() const;

  void Log(LogLevel level, std::string message, std::vector<LogField> fields = {});

  template <typename... Args>
  void Info(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kInfo, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Infof(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kInfo, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Warnf(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kWarn, fmt::format(format, std::forward<Args>(args)...));
  }
  template <typename... Args>
  void Errorf(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kError, fmt::format(format, std::forward<Args>(args)...));
  }
  void Errorln(const std::string& text) { Log(LogLevel::kError, text + "\n"); }
  template <typename... Args>
  void Debug(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kDebug, fmt::format(format, std::forward<Args>(args)...));
  }
  void Fatalln(const std::string& text) { Log(LogLevel::kFatal, text + "\n"); }
  template <typename... Args>
  void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
    Log(LogLevel::kFatal, fmt::format(format, std::forward<Args>(args)...));
  }

 private:
  common::Clock& clock_;
  RedactionHook hook_;
  std::unique_ptr<LevelLogger> console_;
  std::mutex file_mu_;  // guards the file logger's replacement, not its writes
  std::shared_ptr<LevelLogger> file_;
};

// The process-wide log over standard error (terminal form when standard error is a terminal).
BundleLog& DefaultLog();
// Replaces the process-wide log (tests); nullptr restores the standard one.
void SetDefaultLogForTesting(BundleLog* log);

namespace log {

inline common::Status SetFilePath(const std::string& path) {
  return DefaultLog().SetFilePath(path);
}
inline void SetLevel(LogLevel level) { DefaultLog().SetLevel(level); }

template <typename... Args>
void Info(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Info(format, std::forward<Args>(args)...);
}
template <typename... Args>
void Infof(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Infof(format, std::forward<Args>(args)...);
}
template <typename... Args>
void Warnf(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Warnf(format, std::forward<Args>(args)...);
}
template <typename... Args>
void Errorf(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Errorf(format, std::forward<Args>(args)...);
}
inline void Errorln(const std::string& text) { DefaultLog().Errorln(text); }
template <typename... Args>
void Debug(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Debug(format, std::forward<Args>(args)...);
}
inline void Fatalln(const std::string& text) { DefaultLog().Fatalln(text); }
template <typename... Args>
void Fatalf(fmt::format_string<Args...> format, Args&&... args) {
  DefaultLog().Fatalf(format, std::forward<Args>(args)...);
}

}  // namespace log

// "Generate logs <message>" at info level: the progress lines of a bundle run.
void GenerateLogs(const std::string& message);

}  // namespace bundle
