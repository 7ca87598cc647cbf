/*
 * Logger is a copyable value whose copies share only the threshold pointer, the sink and the
 * clock. Print merges the logger's own key/values with the call's, appends "msg" and "error",
 * flattens them with Flatten, builds a header according to the flavor and passes everything to the
 * Sink. The Sink then decides from the enabled flag and the level where the entry goes.
 */
#include "runtime/log_logger.h"

#include <ctime>

#include "common/files.h"
#include "runtime/exit.h"

namespace runtime::log {
namespace {

std::tm LocalTime(common::TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return tm;
}

std::string_view Indicator(LogType type) {
  switch (type) {
    case LogType::kInfo:
      return "[i] ";
    case LogType::kWarn:
      return "[!] ";
    case LogType::kError:
      return "[x] ";
    case LogType::kSuccess:
      return "[ok] ";
    case LogType::kOutput:
      return "";
  }
  return "";
}

}  // namespace

std::string_view LogTypeName(LogType type) {
  switch (type) {
    case LogType::kInfo:
      return "INFO";
    case LogType::kWarn:
      return "WARN";
    case LogType::kError:
      return "ERROR";
    case LogType::kSuccess:
      return "SUCCESS";
    case LogType::kOutput:
      return "OUTPUT";
  }
  return "";
}

std::string OperationsHeader(LogType type, common::TimePoint t, std::string_view file, int line) {
  std::tm tm = LocalTime(t);
  auto since_epoch = t.time_since_epoch();
  // The sub-second part: for 09:05:01.000123 the time since the epoch minus its floor in whole
  // seconds is 123 microseconds, printed as "000123".
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch))
                    .count();
  // The first letter of the type name gives I, W, E, S or O. tm_mon counts from 0, so 1 is added,
  // and the file name is cut down to its base name.
  return fmt::format("{}{:02}{:02} {:02}:{:02}:{:02}.{:06} {}:{}] ", LogTypeName(type).front(),
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros,
                     common::BaseName(std::string(file)), line);
}

std::string LocalRFC3339(common::TimePoint t) {
  std::tm tm = LocalTime(t);
  std::string zone = "Z";
  // An offset of 7200 seconds gives "+02:00" and -19800 gives "-05:30"; any seconds beyond whole
  // minutes are dropped.
  if (tm.tm_gmtoff != 0) {
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
}

// Starts with the system clock and no threshold, so Enabled is true until SetThreshold is called.
Logger::Logger(Flavor flavor, Sink* sink)
    : flavor_(flavor), sink_(sink), clock_(&common::SystemClock()) {}

Logger Logger::V(int32_t level) const {
  Logger copy = *this;
  copy.level_ = level;
  return copy;
}

Logger Logger::WithName(std::string_view name) const {
  Logger copy = *this;
  copy.prefix_ = prefix_.empty() ? std::string(name) : prefix_ + "/" + std::string(name);
  return copy;
}

Logger Logger::WithValues(const KeyValues& kv) const {
  Logger copy = *this;
  copy.values_.insert(copy.values_.end(), kv.begin(), kv.end());
  return copy;
}

Logger Logger::WithCallDepth(int depth) const {
  Logger copy = *this;
  copy.call_depth_ = depth;
  return copy;
}

Logger Logger::WithClock(common::Clock& clock) const {
  Logger copy = *this;
  copy.clock_ = &clock;
  return copy;
}

// With threshold 3, a logger at V(4) is disabled and one at level 0 is enabled.
bool Logger::Enabled() const { return threshold_ == nullptr || *threshold_ >= level_; }

std::string Logger::Header(LogType type, const std::source_location& loc) const {
  common::TimePoint now = clock_->Now();
  if (flavor_ == Flavor::kOperations) {
    return OperationsHeader(type, now, loc.file_name(), static_cast<int>(loc.line()));
  }
  std::string header = LocalRFC3339(now) + " ";
  if (show_caller_) {
    header += fmt::format("[{}:{}] ", common::BaseName(loc.file_name()), loc.line());
  }
  return header;
}

void Logger::Print(Msg msg, const std::optional<common::Error>& err, LogType type,
                   const KeyValues& kv) const {
  std::string text(msg.text);
  // Only the runtime flavor puts an indicator such as "[!] " in front of the text.
  if (flavor_ == Flavor::kRuntime) text.insert(0, Indicator(type));

  // The order matters: Flatten keeps the last value for each key, so a key passed to the call
  // overrides the same key set by WithValues, and the appended "msg" overrides any "msg" among
  // them.
  KeyValues list = values_;
  list.insert(list.end(), kv.begin(), kv.end());
  list.emplace_back("msg");
  list.emplace_back(text);
  if (err.has_value()) {
    list.emplace_back("error");
    list.emplace_back(*err);
  }

  std::string header = Header(type, msg.loc);
  common::Result<std::string> body = Flatten(prefix_, list);
  if (!body.ok()) {
    // The warning about the malformed list goes out at level 0, so it is shown whenever level 0 is
    // enabled, even if the entry's own level is hidden.
    bool level0_enabled = threshold_ == nullptr || *threshold_ >= 0;
    sink_->Write("", body.error().message() + "\n", level0_enabled, 0, LogType::kWarn);
    // The entry still goes out, empty, as a line of its own.
    sink_->Write(header, "\n", Enabled(), level_, type);
    return;
  }
  sink_->Write(header, *body, Enabled(), level_, type);
}

void Logger::Fatal(const std::optional<common::Error>& err, Msg msg, const KeyValues& kv) const {
  Print(msg, err, LogType::kError, kv);
  // Fatal always prints at the error type first and then ends the process with status 1.
  ExitProcess(1);
}

}  // namespace runtime::log
