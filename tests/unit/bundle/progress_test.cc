/*
 * Tests the per-node progress display. ProgressLine renders one node's line, and
 * RunProgressDisplay repeatedly prints every node held in a RunState. Nodes are registered with
 * run.nodes.Set, and UpdateNodeCollectionStatus records the stage each node has reached. The
 * display stops once every bar is complete or when its stop token fires, and its output differs
 * between a terminal and plain output.
 */
#include "bundle/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/text.h"

namespace bundle {
namespace {

TEST(ProgressTest, LineHasLeftColumnCounterBarAndPercentage) {
  struct Case {
    int percent;
    bool bar;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {0, false, "[vm-1]-[n1]:    Collecting 0 / 100    0%"},
           {40, false, "[vm-1]-[n1]:    Collecting 40 / 100   40%"},
           {100, false, "[vm-1]-[n1]:    Collecting 100 / 100  done"},
           {50, true,
            "[vm-1]-[n1]:    Collecting 50 / 100 [====================                    ]   50%"},
       }) {
    // The label is padded to the width passed in (15 here), the count is shown as N / 100, and the
    // percentage is right-aligned to four characters. At 100 the percentage is replaced by "done".
    // The bar is 40 characters wide, so 50 fills 20 of them with '='.
    EXPECT_EQ(ProgressLine("vm-1", "n1", c.percent, 15, c.bar), c.want);
  }
}

// Nodes that already reached their last stage: one plain line each off a terminal, bars drawn
// in place on one, and the display ends by itself once every bar is complete.
TEST(ProgressTest, DisplayEndsWhenEveryBarCompletes) {
  for (bool terminal : {false, true}) {
    RunState run;
    run.progress = true;
    run.nodes.Set("vm-1", NodeInfo{"node-a", 0});
    run.nodes.Set("vm-22", NodeInfo{"node-b", 0});
    // Stage 9, the last stage, shows as 100 / 100 done. Stage 4 in the next test shows as 40.
    UpdateNodeCollectionStatus(run, "vm-1", 9);
    UpdateNodeCollectionStatus(run, "vm-22", 9);
    UpdateNodeCollectionStatus(run, "vm-unknown", 9);  // not in the map: ignored
    std::ostringstream out;
    std::stop_source never;
    // The token never fires, so the call can only return because both bars complete. The 1 ms
    // period keeps the loop fast.
    RunProgressDisplay(run, never.get_token(), out, terminal, std::chrono::milliseconds(1));
    const std::string text = out.str();
    if (!terminal) {
      EXPECT_EQ(text,
                "[vm-1]-[node-a]:   Collecting 100 / 100  done\n"
                "[vm-22]-[node-b]:  Collecting 100 / 100  done\n");
    } else {
      // ESC[2K is the ANSI code that erases the current line, which is how bars are redrawn in
      // place.
      EXPECT_NE(text.find("\x1b[2K"), std::string::npos);
      EXPECT_NE(text.find("[vm-22]-[node-b]:  Collecting 100 / 100 ["), std::string::npos);
      // Splitting into three pieces means "done\n" appears exactly twice, once per node, even
      // though bars are redrawn.
      EXPECT_EQ(common::Split(text, "done\n").size(), 3u) << text;
    }
  }
}

TEST(ProgressTest, StopEndsADisplayWhoseNodesNeverFinish) {
  RunState run;
  run.progress = true;
  run.nodes.Set("vm-1", NodeInfo{"node-a", 0});
  UpdateNodeCollectionStatus(run, "vm-1", 4);
  std::ostringstream out;
  std::stop_source stop;
  // The stop is requested before the display starts, so exactly one pass is printed and the node
  // at 40 is never waited for.
  stop.request_stop();
  RunProgressDisplay(run, stop.get_token(), out, false, std::chrono::milliseconds(1));
  EXPECT_EQ(out.str(), "[vm-1]-[node-a]:  Collecting 40 / 100   40%\n");
}

}  // namespace
}  // namespace bundle
