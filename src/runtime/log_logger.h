// The logger value shared by the operations logger and the plug-in runtime logger: levels,
// names, key/values, headers, and the path from a call to a writer (a Sink).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/clock.h"
#include "common/error.h"
#include "fmt/format.h"
#include "runtime/log_value.h"

namespace runtime::log {

enum class LogType { kInfo, kWarn, kError, kSuccess, kOutput };
// "INFO", "WARN", "ERROR", "SUCCESS", "OUTPUT".
std::string_view LogTypeName(LogType type);

// Receives finished entries: the header, the body, whether the entry is enabled by the logger's
// threshold, its level and type. Returns the body's length.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual size_t Write(std::string_view header, std::string_view body, bool enabled, int32_t level,
                       LogType type) = 0;
};

// A message (or format) and the place it was logged from, taken at the call site.
struct Msg {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view> Msg(
      const S& text,  // NOLINT(google-explicit-constructor)
      std::source_location loc = std::source_location::current())
      : text(text), loc(loc) {}
  std::string_view text;
  std::source_location loc;
};

// A format with "{}" placeholders, checked against its arguments when the program is built, and
// the place it was logged from. Text that is not a literal goes through Info, Warning and Error.
template <typename... Args>
struct FormatAt {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& text,  // NOLINT(google-explicit-constructor)
                     std::source_location loc = std::source_location::current())
      : format(text), loc(loc) {}
  fmt::format_string<Args...> format;
  std::source_location loc;
};

// Which of the two loggers a value belongs to: they differ in the message indicator and header.
enum class Flavor {
  kOperations,  // "I0604 09:05:01.000123 create.cc:45] ", no indicator
  kRuntime,     // "2024-06-04T09:05:01+02:00 ", indicators "[i] ", "[!] ", "[x] ", "[ok] "
};

// A logger is a value: copies made by V, WithName and the like are independent.
class Logger {
 public:
  // A logger writing to `sink` (which must outlive every copy), with no threshold.
  Logger(Flavor flavor, Sink* sink);

  void Info(Msg msg, const KeyValues& kv = {}) const {
    Print(msg, std::nullopt, LogType::kInfo, kv);
  }
  template <typename... Args>
  void Infof(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    Printf(format.loc, LogType::kInfo, fmt::format(format.format, std::forward<Args>(args)...));
  }
  void Warning(Msg msg, const KeyValues& kv = {}) const {
    Print(msg, std::nullopt, LogType::kWarn, kv);
  }
  template <typename... Args>
  void Warningf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    Printf(format.loc, LogType::kWarn, fmt::format(format.format, std::forward<Args>(args)...));
  }
  void Error(const std::optional<common::Error>& err, Msg msg, const KeyValues& kv = {}) const {
    Print(msg, err, LogType::kError, kv);
  }
  template <typename... Args>
  void Errorf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    Printf(format.loc, LogType::kError, fmt::format(format.format, std::forward<Args>(args)...));
  }
  void Success(Msg msg, const KeyValues& kv = {}) const {
    Print(msg, std::nullopt, LogType::kSuccess, kv);
  }
  template <typename... Args>
  void Successf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    Printf(format.loc, LogType::kSuccess, fmt::format(format.format, std::forward<Args>(args)...));
  }
  // Standard output instead of standard error.
  template <typename... Args>
  void Outputf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) const {
    Printf(format.loc, LogType::kOutput, fmt::format(format.format, std::forward<Args>(args)...));
  }
  // Logs at the error type, then ends the process with status 1.
  [[noreturn]] void Fatal(const std::optional<common::Error>& err, Msg msg,
                          const KeyValues& kv = {}) const;

  // Copies. V and CloneWithLevel set the level (they do not add to it).
  Logger V(int32_t level) const;
  Logger CloneWithLevel(int32_t level) const { return V(level); }
  // Prefix "old/name", or "name" when there was none.
  Logger WithName(std::string_view name) const;
  Logger WithValues(const KeyValues& kv) const;
  // Kept for adapters that log on behalf of their callers; the source position itself comes from
  // the location handed to each call, so adapters pass their caller's location on.
  Logger WithCallDepth(int depth) const;
  Logger Clone() const { return *this; }
  // A copy whose headers read the time from `clock` (which must outlive the copy).
  Logger WithClock(common::Clock& clock) const;

  // No threshold, or a threshold at least the logger's level.
  bool Enabled() const;
  void SetThreshold(std::shared_ptr<const int32_t> threshold) { threshold_ = std::move(threshold); }
  void SetShowCaller(bool show) { show_caller_ = show; }

  int32_t level() const { return level_; }
  const std::string& prefix() const { return prefix_; }
  int call_depth() const { return call_depth_; }

  // The common path of every entry.
  void Print(Msg msg, const std::optional<common::Error>& err, LogType type,
             const KeyValues& kv) const;

 private:
  void Printf(const std::source_location& loc, LogType type, const std::string& text) const {
    Print(Msg(text, loc), std::nullopt, type, {});
  }
  std::string Header(LogType type, const std::source_location& loc) const;

  Flavor flavor_;
  Sink* sink_;
  common::Clock* clock_;
  std::shared_ptr<const int32_t> threshold_;
  int32_t level_ = 0;
  std::string prefix_;
  KeyValues values_;
  int call_depth_ = 0;
  bool show_caller_ = false;
};

// Header of the operations logger: type letter, MMDD hh:mm:ss.micro (local time), file:line.
std::string OperationsHeader(LogType type, common::TimePoint t, std::string_view file, int line);
// Local time as 2006-01-02T15:04:05Z07:00 ("Z" for UTC).
std::string LocalRFC3339(common::TimePoint t);

}  // namespace runtime::log
