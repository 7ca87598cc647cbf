// One status line at the bottom of a terminal that a long wait keeps up to date: the text the
// wait set last, followed by the time since the line was made, redrawn every second.
//
//   auto line = runtime::ProgressLine::OnStandardError();
//   line->Set("workload-1: Provisioned, control plane 1/1, workers 0/3 ready");
//   ...                      // log lines written meanwhile (WriteToConsole) appear above it
//   line.reset();            // the line is erased
//
// On anything but a terminal (a log file, a pipe, CI output) a ProgressLine writes nothing, so
// what the wait logs stays as it is. The text is shown on one row: control characters become
// escapes and a text wider than the terminal is cut.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "common/clock.h"

namespace runtime {

class ProgressLine {
 public:
  // Draws on `out` when `enabled` (without a ticker: Redraw moves the elapsed time), keeping the
  // line within `width` columns (0: no limit). `clock` must outlive the line.
  ProgressLine(std::ostream& out, bool enabled, common::Clock& clock, size_t width);
  // The line on standard error, enabled when standard error is a terminal and TERM is not
  // "dumb", as wide as the terminal, redrawn every second by a thread of its own.
  static std::unique_ptr<ProgressLine> OnStandardError();
  // Stops the ticker and erases the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }
  // The new status; the line is redrawn at once.
  void Set(std::string_view text);
  // Draws the line again with the elapsed time as it is now.
  void Redraw();
  // Writes `text` above the line: erases it, writes the text, and draws the line again below
  // the text once the text has ended its own line.
  void WriteAbove(std::string_view text);

 private:
  void DrawLocked();
  void EraseLocked();
  void StartTicker();

  std::ostream& out_;
  const bool enabled_;
  common::Clock& clock_;
  const size_t width_;
  const common::TimePoint start_;

  std::mutex mu_;
  std::string text_;
  bool on_stderr_ = false;    // an interrupt erases it (interrupt.h)
  bool shown_ = false;        // the line is on the screen
  bool at_row_start_ = true;  // the cursor is at the start of a row (nothing half-written)

  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread ticker_;
};

// Writes `text` to `stream` and flushes it; when a ProgressLine is shown on that stream, the
// text goes above the line. The loggers write the console through this.
void WriteToConsole(std::ostream& stream, std::string_view text);

// "1h2m3s" of the whole seconds in `d` ("0s" below one second).
std::string ElapsedText(common::Duration d);

}  // namespace runtime
