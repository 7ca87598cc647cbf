/*
 * Shows per-node progress read from the run's node-status map. RunProgressDisplay takes one
 * snapshot at the start, which fixes the set of bars and the width of the label column. It then
 * polls the map every tick and raises each bar to the percentage of its node's current stage. Bars
 * never move backwards, and nodes that appear later are ignored. On a terminal the console log is
 * silenced while the bars are drawn, and its earlier level is restored at the end.
 */
#include "bundle/progress.h"

#include <unistd.h>

#include <iostream>
#include <map>
#include <thread>

#include "bundle/log.h"
#include "fmt/format.h"

namespace bundle {
namespace {

constexpr int kBarWidth = 40;

// Statuses 1 to 9 index kStages, and any other status shows 0 %.
int Percent(int status) {
  return status >= 1 && status <= 9 ? kStages[status - 1].stagePercent : 0;
}

std::string LeftText(const std::string& vm_id, const std::string& node) {
  return fmt::format("[{}]-[{}]:", vm_id, node);
}

}  // namespace

std::string ProgressLine(const std::string& vm_id, const std::string& node, int percent,
                         size_t left_width, bool with_bar) {
  std::string line =
      fmt::format("{:<{}} Collecting {} / 100", LeftText(vm_id, node), left_width, percent);
  if (with_bar) {
    // Integer division: for example, 55 % gives 55*40/100 = 22 filled cells and 18 blanks.
    const int filled = percent * kBarWidth / 100;
    line += " [" + std::string(static_cast<size_t>(filled), '=') +
            std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "]";
  }
  // The percentage is right-aligned in five columns, as in "  55%".
  line +=
      percent >= 100 ? std::string("  done") : fmt::format(" {:>5}", fmt::format("{}%", percent));
  return line;
}

void RunProgressDisplay(RunState& run, std::stop_token stop, std::ostream& out, bool terminal,
                        std::chrono::milliseconds tick) {
  const std::map<std::string, NodeInfo> start = run.nodes.Snapshot();
  size_t left = 0;
  for (const auto& [id, node] : start)
    left = std::max(left, LeftText(id, node.nodeName).size() + 1);
  std::map<std::string, int> shown;  // the percentage each bar shows
  for (const auto& [id, node] : start) shown[id] = 0;

  const LogLevel console = DefaultLog().ConsoleLevel();
  // Only panic entries still reach the console while the bars are drawn.
  if (terminal) DefaultLog().SetLevel(LogLevel::kPanic);
  bool drawn = false;
  auto draw = [&] {
    // Moves the cursor up one line per bar, so the redraw overwrites the previous bars. "\x1b[2K"
    // then clears each line before it is rewritten.
    if (drawn) out << fmt::format("\x1b[{}A", shown.size());
    for (const auto& [id, percent] : shown) {
      out << "\r\x1b[2K" << ProgressLine(id, start.at(id).nodeName, percent, left, true) << "\n";
    }
    out << std::flush;
    drawn = true;
  };
  for (;;) {
    bool changed = false;
    bool complete = true;
    for (const auto& [id, node] : run.nodes.Snapshot()) {
      auto it = shown.find(id);
      if (it == shown.end()) continue;
      const int want = Percent(node.status);
      if (want > it->second) {
        log::Info("Increment status bar for {} {} by {}", id, node.nodeName, want - it->second);
        it->second = want;
        changed = true;
        if (!terminal)
          out << ProgressLine(id, node.nodeName, want, left, false) << "\n" << std::flush;
      }
      if (it->second < 100) complete = false;
    }
    if (terminal && (changed || !drawn)) draw();
    // Checked after drawing, so the final state is on screen before the loop ends.
    if (complete || stop.stop_requested()) break;
    std::this_thread::sleep_for(tick);
  }
  if (terminal) DefaultLog().SetLevel(console);
}

void displayProgressBar(RunState& run, std::stop_token stop) {
  RunProgressDisplay(run, std::move(stop), std::cout, ::isatty(STDOUT_FILENO) != 0,
                     std::chrono::milliseconds(100));
}

}  // namespace bundle
