/*
 * Keeps one status row at the bottom of a terminal stream and lets other output pass above it. A
 * ProgressLine owns the row under its mutex. Set and Redraw draw it. WriteAbove erases it, writes
 * the text, and draws it again once the cursor is back at a row start. On standard error a ticker
 * thread also redraws it each second. An enabled line registers itself in a process-wide slot, and
 * WriteToConsole routes writes for the matching stream through that line's WriteAbove. The
 * destructor stops the ticker, unregisters, then erases the row.
 */
#include "runtime/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "common/text.h"
#include "runtime/interrupt.h"
#include "runtime/term.h"

namespace runtime {
namespace {

// Carriage return, then the ANSI erase-to-end-of-line sequence: together they clear the row the
// cursor is on, whatever was drawn there.
constexpr char kEraseLine[] = "\r\x1b[K";
constexpr auto kTick = std::chrono::seconds(1);

// The line that WriteToConsole writes above, if any.
std::mutex g_active_mu;
// Only one line is registered at a time: each enabled constructor replaces the previous one, and a
// destructor clears the slot only if it still holds itself.
ProgressLine* g_active = nullptr;
std::ostream* g_active_stream = nullptr;

// The longest prefix of `s` that takes at most `width` columns (whole UTF-8 sequences).
std::string FitWidth(const std::string& s, size_t width) {
  if (width == 0 || DisplayWidth(s) <= width) return s;
  size_t end = 0;
  // Keeps the last byte count i that ends a whole UTF-8 sequence and still fits. Bytes of the form
  // 10xxxxxx continue a sequence and are never a cut point. For "abcdef" with width 4 the loop
  // ends with end 4 and returns "abcd".
  for (size_t i = 1; i <= s.size(); ++i) {
    bool boundary = i == s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    if (!boundary) continue;
    if (DisplayWidth(std::string_view(s).substr(0, i)) > width) break;
    end = i;
  }
  return s.substr(0, end);
}

size_t TerminalWidth(int fd) {
  struct winsize ws {};
  // Falls back to 80 columns when the query fails or reports 0 or 1, so the caller's width minus
  // one never drops to 0, which would mean no limit.
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col;
  return 80;
}

}  // namespace

std::string ElapsedText(common::Duration d) {
  int64_t total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total < 0) total = 0;
  std::string out;
  // Minutes and seconds wrap at 60 while hours do not: 3725 seconds give "1h2m5s", 3600 give
  // "1h0m0s", 59 give "59s".
  if (total >= 3600) out += std::to_string(total / 3600) + "h";
  if (total >= 60) out += std::to_string(total / 60 % 60) + "m";
  out += std::to_string(total % 60) + "s";
  return out;
}

ProgressLine::ProgressLine(std::ostream& out, bool enabled, common::Clock& clock, size_t width)
    : out_(out), enabled_(enabled), clock_(clock), width_(width), start_(clock.Now()) {
  // A disabled line never registers, so WriteToConsole writes past it directly.
  if (!enabled_) return;
  std::lock_guard<std::mutex> lk(g_active_mu);
  g_active = this;
  g_active_stream = &out_;
}

std::unique_ptr<ProgressLine> ProgressLine::OnStandardError() {
  const char* term = std::getenv("TERM");
  bool enabled =
      ::isatty(STDERR_FILENO) == 1 && !(term != nullptr && common::ToLower(term) == "dumb");
  // One column less than the terminal, so that a full line never wraps.
  size_t width = enabled ? TerminalWidth(STDERR_FILENO) - 1 : 0;
  auto line = std::make_unique<ProgressLine>(std::cerr, enabled, common::SystemClock(), width);
  if (enabled) {
    line->on_stderr_ = true;
    line->StartTicker();
  }
  return line;
}

ProgressLine::~ProgressLine() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lk(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // Joined before unregistering and erasing, so the ticker cannot draw the row again after it is
  // erased.
  if (ticker_.joinable()) ticker_.join();
  {
    // Once unregistered, no console write reaches this line any more.
    std::lock_guard<std::mutex> lk(g_active_mu);
    if (g_active == this) {
      g_active = nullptr;
      g_active_stream = nullptr;
    }
  }
  std::lock_guard<std::mutex> lk(mu_);
  EraseLocked();
  out_.flush();
}

void ProgressLine::StartTicker() {
  // mu_ is released during each wait and held while drawing; wait_for returns true once stopping_
  // is set, which ends the loop. The thread redraws only a shown row, or a row start with text, so
  // it never draws over text left half-written by WriteAbove.
  ticker_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_cv_.wait_for(lk, kTick, [this] { return stopping_; })) {
      if (shown_ || (at_row_start_ && !text_.empty())) DrawLocked();
    }
  });
}

void ProgressLine::Set(std::string_view text) {
  if (!enabled_) return;
  // One row: line breaks and tabs become spaces, other controls escapes.
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  std::lock_guard<std::mutex> lk(mu_);
  text_ = common::EscapeControls(flat, "");
  // In the middle of a half-written row only text_ changes; the next WriteAbove that ends a line
  // draws it.
  if (at_row_start_) DrawLocked();
}

void ProgressLine::Redraw() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lk(mu_);
  if (at_row_start_ && !text_.empty()) DrawLocked();
}

void ProgressLine::WriteAbove(std::string_view text) {
  std::lock_guard<std::mutex> lk(mu_);
  EraseLocked();
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Empty text leaves the cursor state as it was.
  if (!text.empty()) at_row_start_ = text.back() == '\n';
  if (at_row_start_ && !text_.empty()) {
    DrawLocked();
  } else {
    out_.flush();
  }
}

void ProgressLine::DrawLocked() {
  // For 65 seconds and text "ok" this gives "[1m5s] ok", then cut to width_ columns.
  std::string line = "[" + ElapsedText(clock_.Now() - start_) + "] " + text_;
  out_ << kEraseLine << FitWidth(line, width_);
  out_.flush();
  shown_ = true;
  if (on_stderr_) SetStderrLineShown(true);
}

void ProgressLine::EraseLocked() {
  if (!shown_) return;
  out_ << kEraseLine;
  shown_ = false;
  if (on_stderr_) SetStderrLineShown(false);
}

void WriteToConsole(std::ostream& stream, std::string_view text) {
  // Held while writing, so the line cannot go away meanwhile; a line takes this lock only to
  // register and unregister itself, never while holding its own.
  std::lock_guard<std::mutex> lk(g_active_mu);
  // Text for any other stream, or with no line registered, is written and flushed directly.
  if (g_active != nullptr && g_active_stream == &stream) {
    g_active->WriteAbove(text);
    return;
  }
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
}

}  // namespace runtime
