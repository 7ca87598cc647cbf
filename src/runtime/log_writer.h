// The writers behind the two loggers. Both append whole lines to their files (one
// open-write-close per line, owner-only permissions) and print bodies on the console; the
// operations writer also feeds an optional queue of JSON records to a front end. Bodies often
// carry a server's text, so their control characters are escaped (common::EscapeControls, which
// keeps newlines and tabs) before they reach any of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log_channel.h"
#include "runtime/log_logger.h"

namespace runtime::log {

// Messages up to this level go to the log file until SetVerbosity raises it.
inline constexpr int32_t kDefaultFileVerbosity = 4;

// Appends one line to a file: creates the directory and its parents (0700) when missing, the
// file with mode 0600. A failure ends the process with status 1 after writing "Unable to create
// log directory: <dir>" or the system's error text to standard error.
void AppendLine(const std::string& path, std::string_view line);

// The operations logger's writer.
class Writer : public Sink {
 public:
  // Console output goes to `out` (OUTPUT entries) and `err` (the rest); both must outlive the
  // writer.
  Writer(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

  void SetFile(std::string path);
  // An empty path switches auditing off.
  void SetAuditLog(std::string path);
  void SetChannel(std::shared_ptr<LogChannel> channel);
  void QuietMode(bool quiet);
  // Stores v and raises the file-verbosity maximum to v when v is greater.
  void SetVerbosity(int32_t v);
  int32_t verbosity() const { return verbosity_.load(); }
  int32_t max_file_verbosity() const { return max_file_verbosity_.load(); }

  // The line (header and body) goes to the audit file at every level; to the log file and the
  // queue when the level is at most the file-verbosity maximum; the body alone to the console
  // when not quiet and enabled.
  size_t Write(std::string_view header, std::string_view body, bool enabled, int32_t level,
               LogType type) override;

  // {"type":"progress","data":{"status":..,"currentPhase":..,"totalPhases":[..]}} on the queue,
  // when one is set (empty fields left out).
  void SendProgressUpdate(const std::string& status, const std::string& current_phase,
                          const std::vector<std::string>& total_phases);
  // Standard error, even in quiet mode.
  void ForceWriteToStdErr(std::string_view text);

 private:
  struct Settings {
    std::string log_file;
    std::string audit_file;
    std::shared_ptr<LogChannel> channel;
    bool quiet = false;
  };
  Settings Snapshot() const;
  void Console(std::ostream& stream, std::string_view text);

  std::ostream& out_;
  std::ostream& err_;
  mutable std::mutex mu_;  // guards settings_
  Settings settings_;
  std::mutex console_mu_;
  std::atomic<int32_t> verbosity_{0};
  std::atomic<int32_t> max_file_verbosity_{kDefaultFileVerbosity};
};

// The plug-in runtime logger's writer: like the operations writer, except that the audit file
// gets lines below level 9 only, there is no queue, and with show-timestamp the console shows
// the whole line (header included) for every type but OUTPUT.
class RuntimeWriter : public Sink {
 public:
  RuntimeWriter(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

  void SetFile(std::string path);
  void SetAuditLog(std::string path);
  void QuietMode(bool quiet);
  void SetVerbosity(int32_t v);
  void SetShowTimestamp(bool show);
  // Replacement console sinks (nullptr keeps the current one); they must outlive the writer.
  void SetSinks(std::ostream* out, std::ostream* err);
  int32_t max_file_verbosity() const { return max_file_verbosity_.load(); }

  size_t Write(std::string_view header, std::string_view body, bool enabled, int32_t level,
               LogType type) override;

 private:
  struct Settings {
    std::string log_file;
    std::string audit_file;
    bool quiet = false;
    bool show_timestamp = false;
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;
  };

  std::ostream* out_;
  std::ostream* err_;
  mutable std::mutex mu_;
  Settings settings_;
  std::mutex console_mu_;
  std::atomic<int32_t> verbosity_{0};
  std::atomic<int32_t> max_file_verbosity_{kDefaultFileVerbosity};
};

}  // namespace runtime::log
