// The progress display of a run: one bar per node of the node-status map, advanced stage by
// stage. On a terminal the bars are redrawn in place and the console log is held back while
// they are shown (the run's log file still gets every entry), so log lines and bars never mix;
// elsewhere one plain line per stage change.
#pragma once

#include <chrono>
#include <iosfwd>
#include <stop_token>
#include <string>

#include "bundle/run.h"

namespace bundle {

// "[<vm id>]-[<node>]:" padded to `left_width`, "Collecting", "<n> / 100", on a terminal a bar,
// and the percentage in a column of 5 ("done" once complete).
std::string ProgressLine(const std::string& vm_id, const std::string& node, int percent,
                         size_t left_width, bool with_bar);

// Runs until every node reached 100 % or `stop` is requested.
void RunProgressDisplay(RunState& run, std::stop_token stop, std::ostream& out, bool terminal,
                        std::chrono::milliseconds tick);

// The default display: standard output, bars when it is a terminal.
void displayProgressBar(RunState& run, std::stop_token stop);

}  // namespace bundle
