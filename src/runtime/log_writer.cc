/*
 * Implements the two log sinks. Each Write copies the settings under mu_, escapes the body's
 * control characters and builds one line from header and escaped body. That line is appended to
 * the audit and log files through AppendLine, and the body is printed on the console under a
 * separate console_mu_. Setters change the settings under mu_. Verbosity is atomic, and the
 * file-verbosity maximum only ever rises. The operations writer also encodes log and progress
 * records as compact JSON for its channel.
 */
#include "runtime/log_writer.h"

#include "common/files.h"
#include "common/text.h"
#include "nlohmann/json.hpp"
#include "runtime/exit.h"
#include "runtime/progress_line.h"

namespace runtime::log {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The line starts with the header, so its first character picks the type: a header beginning with
// 'W' gives "WARN". An empty line is mapped to '\0' before front() is read, which gives "UNKNOWN".
std::string_view LineLogType(std::string_view line) {
  switch (line.empty() ? '\0' : line.front()) {
    case 'E':
      return "ERROR";
    case 'F':
      return "FATAL";
    case 'I':
      return "INFO";
    case 'W':
      return "WARN";
    default:
      return "UNKNOWN";
  }
}

// Compact JSON, or nullopt when it cannot be encoded.
std::optional<std::string> Encode(const OrderedJson& record) {
  try {
    // An indent of -1 gives one line with no newlines. The replace handler substitutes invalid
    // UTF-8 instead of throwing, and the catch turns any other exception into nullopt.
    return record.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Keeps the larger of the stored and given values, even with concurrent callers.
void RaiseMax(std::atomic<int32_t>& max, int32_t v) {
  int32_t current = max.load();
  // On failure compare_exchange_weak reloads current, so the loop ends once the stored value is at
  // least v or the swap succeeds. Example: the maximum is 4; v = 7 stores 7, and a later v = 2
  // leaves 7.
  while (v > current && !max.compare_exchange_weak(current, v)) {
  }
}

}  // namespace

void AppendLine(const std::string& path, std::string_view line) {
  std::string dir = common::DirName(path);
  // The directory and its parents are created only when it is missing; any failure ends the
  // process.
  if (!common::IsDirectory(dir) && !common::MakeDirs(dir, 0700).ok()) {
    ExitWithMessage("Unable to create log directory: " + dir);
  }
  // The file is opened for each line, so a path changed by a setter takes effect on the next
  // Write.
  common::Status st = common::AppendFile(path, std::string(line), 0600);
  if (!st.ok()) ExitWithMessage(st.error().message());
}

// ---- operations writer ----

void Writer::SetFile(std::string path) {
  // Setters take mu_ so that Snapshot always copies a consistent set of settings.
  std::lock_guard<std::mutex> lk(mu_);
  settings_.log_file = std::move(path);
}

void Writer::SetAuditLog(std::string path) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.audit_file = std::move(path);
}

void Writer::SetChannel(std::shared_ptr<LogChannel> channel) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.channel = std::move(channel);
}

void Writer::QuietMode(bool quiet) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.quiet = quiet;
}

void Writer::SetVerbosity(int32_t v) {
  // Write filters file lines by max_file_verbosity_, not by this stored value, so lowering the
  // verbosity later does not narrow file logging.
  verbosity_.store(v);
  RaiseMax(max_file_verbosity_, v);
}

// Write works on this copy, so file I/O and channel sends happen without holding mu_. The copied
// shared_ptr keeps the channel alive even if SetChannel replaces it during a send.
Writer::Settings Writer::Snapshot() const {
  std::lock_guard<std::mutex> lk(mu_);
  return settings_;
}

void Writer::Console(std::ostream& stream, std::string_view text) {
  // A separate lock keeps concurrent console writes whole without waiting on settings changes.
  std::lock_guard<std::mutex> lk(console_mu_);
  WriteToConsole(stream, text);
}

size_t Writer::Write(std::string_view header, std::string_view body, bool enabled, int32_t level,
                     LogType type) {
  Settings s = Snapshot();
  // Files and channel get the header plus escaped body; the console gets only the escaped body.
  const std::string text = common::EscapeControls(body);
  const std::string line = std::string(header) + text;
  // Auditing ignores the level: every line goes to the audit file.
  if (!s.audit_file.empty()) AppendLine(s.audit_file, line);
  // With the default maximum of 4, a level 5 line skips the log file and the channel unless
  // SetVerbosity(5) or higher was called earlier.
  if (level <= max_file_verbosity_.load()) {
    if (!s.log_file.empty()) AppendLine(s.log_file, line);
    if (s.channel != nullptr) {
      OrderedJson record = {{"type", "log"},
                            {"data", {{"message", line}, {"logType", LineLogType(line)}}}};
      std::optional<std::string> encoded = Encode(record);
      if (!encoded.has_value()) Console(err_, "unable unmarshal log message");
      s.channel->Send(encoded.value_or(""));
    }
  }
  // OUTPUT entries go to out_, every other type to err_.
  if (!s.quiet && enabled) Console(type == LogType::kOutput ? out_ : err_, text);
  // The count is the size of the raw body, not of the escaped text.
  return body.size();
}

void Writer::SendProgressUpdate(const std::string& status, const std::string& current_phase,
                                const std::vector<std::string>& total_phases) {
  Settings s = Snapshot();
  if (s.channel == nullptr) return;
  // Starting from an empty object makes "data" encode as {} rather than null when all three fields
  // are empty.
  OrderedJson data = OrderedJson::object();
  if (!status.empty()) data["status"] = status;
  if (!current_phase.empty()) data["currentPhase"] = current_phase;
  if (!total_phases.empty()) data["totalPhases"] = total_phases;
  OrderedJson record = {{"type", "progress"}, {"data", data}};
  std::optional<std::string> encoded = Encode(record);
  if (!encoded.has_value()) Console(err_, "unable unmarshal progress message");
  s.channel->Send(encoded.value_or(""));
}

// Skips the quiet and enabled checks that Write applies.
void Writer::ForceWriteToStdErr(std::string_view text) { Console(err_, text); }

// ---- runtime writer ----

void RuntimeWriter::SetFile(std::string path) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.log_file = std::move(path);
}

void RuntimeWriter::SetAuditLog(std::string path) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.audit_file = std::move(path);
}

void RuntimeWriter::QuietMode(bool quiet) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.quiet = quiet;
}

void RuntimeWriter::SetVerbosity(int32_t v) {
  verbosity_.store(v);
  RaiseMax(max_file_verbosity_, v);
}

void RuntimeWriter::SetShowTimestamp(bool show) {
  std::lock_guard<std::mutex> lk(mu_);
  settings_.show_timestamp = show;
}

void RuntimeWriter::SetSinks(std::ostream* out, std::ostream* err) {
  std::lock_guard<std::mutex> lk(mu_);
  if (out != nullptr) settings_.out = out;
  if (err != nullptr) settings_.err = err;
}

size_t RuntimeWriter::Write(std::string_view header, std::string_view body, bool enabled,
                            int32_t level, LogType type) {
  Settings s;
  {
    std::lock_guard<std::mutex> lk(mu_);
    s = settings_;
  }
  const std::string body_text = common::EscapeControls(body);
  const std::string line = std::string(header) + body_text;
  // Level 9 lines and above never reach the audit file here.
  if (!s.audit_file.empty() && level < 9) AppendLine(s.audit_file, line);
  // Uses the same rising maximum as the operations writer.
  if (level <= max_file_verbosity_.load() && !s.log_file.empty()) AppendLine(s.log_file, line);
  if (!s.quiet && enabled) {
    // The header reaches the console only with show-timestamp, and never for OUTPUT entries.
    std::string_view text = s.show_timestamp && type != LogType::kOutput ? line : body_text;
    // Sinks given through SetSinks win over the constructor's streams.
    std::ostream* stream =
        type == LogType::kOutput ? (s.out ? s.out : out_) : (s.err ? s.err : err_);
    std::lock_guard<std::mutex> lk(console_mu_);
    WriteToConsole(*stream, text);
  }
  return body.size();
}

}  // namespace runtime::log
