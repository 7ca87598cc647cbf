/*
 * Checks the exact bytes a single-row progress line writes to a stream. Each Set or Redraw erases
 * the row and draws it again with an elapsed-time prefix. Text sent through WriteToConsole is
 * printed above the row, and the row is drawn again after it. A write that does not end in a
 * newline holds the row back until one arrives. A FakeClock supplies the elapsed time. The
 * RemoveOnInterrupt tests check that registered files are deleted on interrupt, both through the
 * test hook and through a real SIGINT in a forked child.
 */
#include "runtime/progress_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "runtime/interrupt.h"
#include "runtime_test_util.h"

namespace runtime {
namespace {

using testing::FakeClock;
using testing::TempDir;

// Written before every draw of the line, before console text while a line is shown, and once more
// when the line is destroyed; a disabled line never writes it.
constexpr char kErase[] = "\r\x1b[K";

// Elapsed text is cut down to whole seconds, and units stay shown once a larger one appears. For
// example, 999 ms gives 0s, 3,600,000 ms gives 1h0m0s, and a negative duration is clamped to 0s.
TEST(ElapsedTextTest, WholeSecondsInGoForm) {
  struct Case {
    int64_t ms;
    const char* want;
  };
  const Case cases[] = {
      {0, "0s"},     {999, "0s"}, {65'000, "1m5s"}, {3'600'000, "1h0m0s"}, {3'723'000, "1h2m3s"},
      {-5'000, "0s"}};
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedText(std::chrono::milliseconds(c.ms)), c.want) << c.ms;
  }
}

// With the enabled flag false, Set and Redraw write nothing, the destructor adds no erase, and
// console text passes through byte for byte.
TEST(ProgressLineTest, DisabledWritesNothingAndConsoleTextPassesThrough) {
  std::ostringstream out;
  FakeClock clock;
  {
    ProgressLine line(out, false, clock, 80);
    line.Set("phase Provisioning");
    line.Redraw();
    WriteToConsole(out, "waiting for cluster to be initialized...\n");
  }
  EXPECT_EQ(out.str(), "waiting for cluster to be initialized...\n");
}

// The expected output traces the order of writes. "first\n" comes out plain because nothing is
// shown yet. Set draws "[0s]". After 65 s of fake time, Redraw shows "[1m5s]". The log line is
// erased in front, printed, and followed by a redraw. The second Set replaces the text, and
// destruction leaves a final erase.
TEST(ProgressLineTest, LogLinesGoAboveTheLineAndTheLineFollowsThem) {
  std::ostringstream out;
  FakeClock clock;
  {
    // A width of 0 applies no cut to the drawn text here.
    ProgressLine line(out, true, clock, 0);
    WriteToConsole(out, "first\n");  // nothing to show yet
    line.Set("Provisioning, control plane 0/1");
    clock.Sleep(std::chrono::seconds(65));
    line.Redraw();
    WriteToConsole(out, "a log line\n");
    line.Set("Provisioned, control plane 1/1");
  }
  EXPECT_EQ(out.str(), std::string("first\n") + kErase + "[0s] Provisioning, control plane 0/1" +
                           kErase + "[1m5s] Provisioning, control plane 0/1" + kErase +
                           "a log line\n" + kErase + "[1m5s] Provisioning, control plane 0/1" +
                           kErase + "[1m5s] Provisioned, control plane 1/1" + kErase);
}

// The line stays alive past both expectations, so the destructor's final erase is not part of
// either string.
TEST(ProgressLineTest, APromptWithoutLineEndHoldsTheLineBack) {
  std::ostringstream out;
  FakeClock clock;
  ProgressLine line(out, true, clock, 0);
  line.Set("one");
  WriteToConsole(out, "Are you sure? [y/N]: ");
  line.Set("two");  // would overwrite the question
  line.Redraw();
  // After the prompt, neither Set("two") nor Redraw writes anything, so the question stays on
  // screen.
  EXPECT_EQ(out.str(), std::string(kErase) + "[0s] one" + kErase + "Are you sure? [y/N]: ");
  WriteToConsole(out, "\n");
  // The newline completes the held-back write, and the line is then drawn with the latest text,
  // "two", not "one".
  EXPECT_EQ(out.str(), std::string(kErase) + "[0s] one" + kErase + "Are you sure? [y/N]: \n" +
                           kErase + "[0s] two");
}

TEST(ProgressLineTest, OneRowOfAtMostTheWidthWithoutTerminalControls) {
  std::ostringstream out;
  FakeClock clock;
  ProgressLine line(out, true, clock, 16);
  // The 16 columns are spent as "[0s] " (5), "ph" (2), the escape byte printed as the four visible
  // characters \x1b, "[2J" (3) and "as" (2). The rest, including the newline, is cut.
  line.Set("ph\x1b[2Jase\nnext");
  EXPECT_EQ(out.str(), std::string(kErase) + "[0s] ph\\x1b[2Jas");
  out.str("");
  line.Set("é€漢字abcdef");  // wide characters take two columns each
  // "[0s] " takes 5 columns, the two accented characters 1 each and the two CJK characters 2 each,
  // which makes 11; "abcde" fills the last 5 and "f" is dropped.
  EXPECT_EQ(out.str(), std::string(kErase) + "[0s] é€漢字abcde");
}

// Console text for a different stream is written there unchanged, and the progress line on `out`
// is neither erased nor redrawn.
TEST(ProgressLineTest, OtherStreamsAreNotTouched) {
  std::ostringstream out, other;
  FakeClock clock;
  ProgressLine line(out, true, clock, 0);
  line.Set("x");
  WriteToConsole(other, "result\n");
  EXPECT_EQ(other.str(), "result\n");
  EXPECT_EQ(out.str(), std::string(kErase) + "[0s] x");
}

// A guard that goes out of scope unregisters its file, and moving a guard carries the registration
// with it. Cleanup removes only the file still registered, and a 5000-character path is not
// registered at all.
TEST(RemoveOnInterruptTest, RegisteredFilesGoOnInterruptOnly) {
  TempDir dir;
  std::string kept = dir.Join("kept"), removed = dir.Join("removed");
  ASSERT_TRUE(common::WriteFileAtomic(kept, "k", 0600).ok());
  ASSERT_TRUE(common::WriteFileAtomic(removed, "r", 0600).ok());
  {
    RemoveOnInterrupt forgotten(kept);
    EXPECT_TRUE(forgotten.registered());
  }
  RemoveOnInterrupt guard(removed);
  RemoveOnInterrupt moved = std::move(guard);
  EXPECT_FALSE(guard.registered());  // NOLINT(bugprone-use-after-move): moved-from is empty
  RunInterruptCleanupForTesting();
  EXPECT_TRUE(common::PathExists(kept));
  EXPECT_FALSE(common::PathExists(removed));
  EXPECT_FALSE(RemoveOnInterrupt(std::string(5000, 'x')).registered());
}

// The child restores default SIGINT handling, registers the file, and raises SIGINT. The parent
// then checks that the child died by that signal rather than exiting, and that the file is gone.
TEST(RemoveOnInterruptTest, CtrlCRemovesTheFileAndEndsByTheSignal) {
  TempDir dir;
  std::string secret = dir.Join("kubeconfig");
  ASSERT_TRUE(common::WriteFileAtomic(secret, "token", 0600).ok());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);  // as in a shell's foreground job
    RemoveOnInterrupt guard(secret);
    ::raise(SIGINT);
    ::_exit(0);  // not reached: the handler ends the process by the signal
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);  // a shell reports 128 + 2 = 130
  EXPECT_FALSE(common::PathExists(secret));
}

}  // namespace
}  // namespace runtime
