/*
 * Formats log entries and sends them to the console and, when a file is set, to a log file.
 * BundleLog::Log stamps each entry with the clock and fires the redaction hook when the hook's
 * levels include the entry's level. It then hands the entry to the console logger and to the file
 * logger, if any. Each LevelLogger filters by level under its own mutex and renders the line with
 * FormatLogEntry. The file logger is swapped under file_mu_ and copied out as a shared_ptr, so a
 * concurrent SetFilePath never destroys a logger in the middle of a write.
 */
#include "bundle/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "common/files.h"
#include "common/text.h"
#include "runtime/log_logger.h"
#include "runtime/term.h"

namespace bundle {
namespace {

std::string_view LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kPanic:
      return "panic";
    case LogLevel::kFatal:
      return "fatal";
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarn:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kTrace:
      return "trace";
  }
  // Reached only for a value outside the enumerators.
  return "unknown";
}

int LevelColor(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
    case LogLevel::kTrace:
      // ANSI SGR colour codes: 37 white, 33 yellow, 31 red, and 36 cyan for info and anything
      // else.
      return 37;
    case LogLevel::kWarn:
      return 33;
    case LogLevel::kError:
    case LogLevel::kFatal:
    case LogLevel::kPanic:
      return 31;
    default:
      return 36;
  }
}

// An empty text gives false, so an empty value prints bare, as in "key=".
bool NeedsQuoting(std::string_view text) {
  for (char c : text) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || common::IsDigit(c) ||
                 c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!plain) return true;
  }
  return false;
}

std::string ValueText(const LogField& field) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
          return v;
        } else {
          return fmt::format("{}", v);
        }
      },
      field.value);
}

std::string QuotedIfNeeded(std::string_view text) {
  return NeedsQuoting(text) ? common::Quote(text) : std::string(text);
}

// Pointers into entry.fields, so the result must not outlive entry. The stable sort keeps fields
// with duplicate keys in their original order.
std::vector<const LogField*> SortedFields(const LogEntry& entry) {
  std::vector<const LogField*> fields;
  for (const LogField& f : entry.fields) fields.push_back(&f);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const LogField* a, const LogField* b) { return a->key < b->key; });
  return fields;
}

std::string Colored(int color, std::string_view text, bool enabled) {
  if (!enabled) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", color, text);
}

// Keeps writing after partial writes and EINTR until all of data is out. Any other error stops the
// loop and returns strerror of errno.
common::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error(std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return common::Ok();
}

// Set only by SetDefaultLogForTesting, and checked by DefaultLog before it uses the built-in
// instance.
BundleLog* g_override = nullptr;

}  // namespace

std::string FormatLogEntry(const LogEntry& entry, bool terminal, bool color) {
  std::string message = entry.message;
  // Drops a single break only: a message ending in two breaks keeps one. This removes the break
  // that Errorln and Fatalln append.
  if (common::EndsWith(message, "\n")) message.pop_back();
  const std::string time = runtime::log::LocalRFC3339(entry.time);
  const std::vector<const LogField*> fields = SortedFields(entry);
  std::string line;
  if (terminal) {
    const int c = LevelColor(entry.level);
    // For example, "warning" becomes "WARN" and "error" becomes "ERRO".
    std::string level = common::ToUpper(LevelName(entry.level)).substr(0, 4);
    line =
        fmt::format("{}[{}] {}", Colored(c, level, color), time, common::EscapeControls(message));
    // Pads to the prefix length plus 44, which gives the message a 44-column slot before the
    // fields. For example, a 30-character prefix and a 10-character message give a width of 84 and
    // 34 spaces of padding. A message of 44 or more characters gets no padding.
    if (!fields.empty()) line = fmt::format("{:<{}}", line, line.size() - message.size() + 44);
    for (const LogField* f : fields) {
      line += fmt::format(" {}={}", Colored(c, f->key, color), QuotedIfNeeded(ValueText(*f)));
    }
    return line;
  }
  line = fmt::format("time={} level={} msg={}", QuotedIfNeeded(time), LevelName(entry.level),
                     QuotedIfNeeded(message));
  for (const LogField* f : fields) {
    line += fmt::format(" {}={}", QuotedIfNeeded(f->key), QuotedIfNeeded(ValueText(*f)));
  }
  return line;
}

LevelLogger::LevelLogger(std::ostream* out, bool terminal, bool color, LogLevel level)
    : out_(out), terminal_(terminal), color_(color), level_(level) {}

// The file form: terminal_ and color_ stay false, so its lines use the key=value form.
LevelLogger::LevelLogger(int fd, LogLevel level) : fd_(fd), level_(level) {}

// Only the fd form owns a descriptor; a stream logger keeps fd_ at -1.
LevelLogger::~LevelLogger() {
  if (fd_ >= 0) ::close(fd_);
}

void LevelLogger::SetLevel(LogLevel level) {
  std::lock_guard<std::mutex> lock(mu_);
  level_ = level;
}

LogLevel LevelLogger::level() const {
  std::lock_guard<std::mutex> lock(mu_);
  return level_;
}

void LevelLogger::Write(const LogEntry& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  // Larger numbers are less severe. For example, a debug entry (5) is dropped by an info logger
  // (4).
  if (static_cast<int>(entry.level) > static_cast<int>(level_)) return;
  // Formatted and written under the lock, so lines from different threads never interleave.
  std::string line = FormatLogEntry(entry, terminal_, color_) + "\n";
  if (out_ != nullptr) {
    out_->write(line.data(), static_cast<std::streamsize>(line.size()));
    out_->flush();
  } else {
    // A failed write of the file leaves the console as the only record; nothing to report to.
    (void)WriteAll(fd_, line);
  }
}

BundleLog::BundleLog(std::ostream* console, bool terminal, bool color, common::Clock& clock)
    : clock_(clock),
      hook_(NewRedactionHook()),
      console_(std::make_unique<LevelLogger>(console, terminal, color, LogLevel::kInfo)) {}

common::Status BundleLog::SetFilePath(const std::string& path) {
  if (path.empty()) {
    std::lock_guard<std::mutex> lock(file_mu_);
    file_.reset();
    return common::Ok();
  }
  // Owner-only: the log names users, hosts and clusters.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return common::Error(fmt::format("error opening log file: {}",
                                     common::PathError("open", path, errno).message()));
  }
  // Trace level, so the file gets every entry whatever the console level is.
  auto logger = std::make_shared<LevelLogger>(fd, LogLevel::kTrace);
  // The open and the wrapping happen outside the lock, and a failed open returns before it,
  // leaving file_ untouched. The replaced logger closes its descriptor when its last holder
  // releases it.
  std::lock_guard<std::mutex> lock(file_mu_);
  file_ = std::move(logger);
  return common::Ok();
}

void BundleLog::SetLevel(LogLevel level) { console_->SetLevel(level); }
LogLevel BundleLog::ConsoleLevel() const { return console_->level(); }

void BundleLog::Log(LogLevel level, std::string message, std::vector<LogField> fields) {
  LogEntry entry{level, clock_.Now(), std::move(message), std::move(fields)};
  const std::vector<LogLevel> levels = hook_.Levels();
  // The hook fires before either write, so both outputs receive the same entry.
  if (std::find(levels.begin(), levels.end(), level) != levels.end()) hook_.Fire(entry);
  console_->Write(entry);
  std::shared_ptr<LevelLogger> file;
  {
    std::lock_guard<std::mutex> lock(file_mu_);
    // Copied under the lock and written outside it. A slow file write then never holds file_mu_,
    // and the copy keeps the logger alive during the write.
    file = file_;
  }
  if (file) file->Write(entry);
}

BundleLog& DefaultLog() {
  if (g_override != nullptr) return *g_override;
  // Created once, thread-safely, on first use. It is never deleted, so it is still usable during
  // static destruction.
  static BundleLog* log = [] {
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    const bool color = terminal && runtime::TerminalColorDecision(runtime::ProcessEnv(), true);
    return new BundleLog(&std::cerr, terminal, color, common::SystemClock());
  }();
  return *log;
}

void SetDefaultLogForTesting(BundleLog* log) { g_override = log; }

void GenerateLogs(const std::string& message) { log::Info("Generate logs {}", message); }

}  // namespace bundle
