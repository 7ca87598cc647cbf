/*
 * Tests BundleLog, the logger that writes to a console stream and optionally to a file, and
 * FormatLogEntry, which renders a single entry. Each fixture test gets a fresh temporary directory
 * and a fixed clock, and the console is captured in a string stream. BundleLog is built first, and
 * SetFilePath then attaches, replaces or drops the file. The tests check which levels reach each
 * output, the file's permission bits, redaction on both outputs, and what happens after a failed
 * or empty SetFilePath.
 */
#include "bundle/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "common/files.h"

namespace bundle {
namespace {

// Now returns the same point, one year past the epoch, on every call, so timestamps do not change
// between lines. Sleep returns at once, so no test waits.
class StillClock : public common::Clock {
 public:
  common::TimePoint Now() override { return common::TimePoint{} + std::chrono::hours(24 * 365); }
  void Sleep(common::Duration) override {}
};

class BundleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = common::MakeTempDir("bundle-log");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    path_ = dir_ + "/run.log";
  }
  // A failed removal is ignored so that teardown cannot fail a test that already passed.
  void TearDown() override { (void)common::RemoveAll(dir_); }
  std::string FileText() {
    auto text = common::ReadFile(path_);
    // Returns an empty string when the file cannot be read, so a "not found" check also passes
    // when no file exists.
    return text.ok() ? *text : "";
  }

  StillClock clock_;
  std::ostringstream console_;
  std::string dir_;
  std::string path_;
};

TEST_F(BundleLogTest, FileTakesEveryLevelOwnerOnlyAndConsoleOnlyInfoUnlessRaised) {
  BundleLog log(&console_, false, false, clock_);
  ASSERT_TRUE(log.SetFilePath(path_).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 means the owner may read and write and no one else
  // has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  log.Infof("Start: cluster={}, namespace={}", "c1", "ns1");
  log.Debug("detail {}", 7);
  EXPECT_NE(console_.str().find("level=info msg=\"Start: cluster=c1, namespace=ns1\""),
            std::string::npos)
      << console_.str();
  // Debug is below the console's starting level, so this line reaches only the file, which takes
  // every level.
  EXPECT_EQ(console_.str().find("detail 7"), std::string::npos);
  EXPECT_NE(FileText().find("level=debug msg=\"detail 7\""), std::string::npos) << FileText();

  // Trace lowers the console threshold, so later debug lines appear on the console as well.
  log.SetLevel(LogLevel::kTrace);
  log.Debug("now visible");
  EXPECT_NE(console_.str().find("level=debug msg=\"now visible\""), std::string::npos);
}

TEST_F(BundleLogTest, FatalIsOnlyALevelAndEveryOutputIsRedacted) {
  BundleLog log(&console_, false, false, clock_);
  ASSERT_TRUE(log.SetFilePath(path_).ok());
  // Fatalf must return normally here, because the test goes on to log again and to read both
  // outputs.
  log.Fatalf("Unable to collect: SUDO_PASSWORD={} failed", "hunter2");
  log.Errorln("second SUDO_PASSWORD_ENCODED=aHVudGVyMg==");
  // The console and the file must both show the same masked text.
  for (const std::string& out : {console_.str(), FileText()}) {
    EXPECT_NE(out.find("level=fatal msg=\"Unable to collect: SUDO_PASSWORD=[REDACTED] failed\""),
              std::string::npos)
        << out;
    // Errorln's line break is not doubled.
    EXPECT_NE(out.find("level=error msg=\"second SUDO_PASSWORD_ENCODED=[REDACTED]\"\n"),
              std::string::npos)
        << out;
    // Neither the raw value nor the start of the encoded value may appear anywhere in either
    // output.
    EXPECT_EQ(out.find("hunter2"), std::string::npos);
    EXPECT_EQ(out.find("aHVudGVyMg"), std::string::npos);
  }
}

TEST_F(BundleLogTest, UnwritablePathKeepsTheConsoleAndThePreviousFile) {
  BundleLog log(&console_, false, false, clock_);
  ASSERT_TRUE(log.SetFilePath(path_).ok());
  // The parent directories do not exist, so opening fails and the log keeps its earlier file.
  common::Status st = log.SetFilePath(dir_ + "/missing/dir/run.log");
  ASSERT_FALSE(st.ok());
  // rfind(prefix, 0) == 0 tests whether the message starts with the prefix.
  EXPECT_EQ(st.error().message().rfind("error opening log file: ", 0), 0u) << st.error().message();
  log.Infof("still logging");
  EXPECT_NE(console_.str().find("still logging"), std::string::npos);
  // The file opened before the failed switch still receives new lines.
  EXPECT_NE(FileText().find("still logging"), std::string::npos);

  // An empty path succeeds and turns file output off, so the next line reaches only the console.
  ASSERT_TRUE(log.SetFilePath("").ok());
  log.Infof("console only");
  EXPECT_EQ(FileText().find("console only"), std::string::npos);
}

TEST(BundleLogFormatTest, TerminalAndKeyValueForms) {
  LogEntry entry;
  entry.level = LogLevel::kWarn;
  entry.message = "plain\n";
  const std::string kv = FormatLogEntry(entry, false, false);
  // In key=value form the level is spelled "warning", the trailing newline is dropped, and a
  // message without blanks stays unquoted, unlike the quoted messages above.
  EXPECT_NE(kv.find(" level=warning msg=plain"), std::string::npos) << kv;
  EXPECT_EQ(kv.rfind("time=", 0), 0u) << kv;

  entry.message = "two words";
  const std::string term = FormatLogEntry(entry, true, false);
  // The terminal form starts with the upper-case short level name followed directly by a bracket.
  EXPECT_EQ(term.rfind("WARN[", 0), 0u) << term;
  EXPECT_NE(term.find("] two words"), std::string::npos) << term;
  const std::string colored = FormatLogEntry(entry, true, true);
  // With colour on, the level is wrapped in the ANSI codes for yellow (33) and reset (0) before
  // the bracket.
  EXPECT_EQ(colored.rfind("\x1b[33mWARN\x1b[0m[", 0), 0u) << colored;
}

}  // namespace
}  // namespace bundle
