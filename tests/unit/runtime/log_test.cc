/*
 * Tests the logging layer. Flatten turns a prefix and a key/value list into one line of text. The
 * operations logger writes plain text to captured stdout and stderr streams and headed entries to
 * a run file, an audit file and a JSON record channel, each with its own verbosity limit, and the
 * process-wide functions share a single writer. The plug-in runtime logger marks lines with
 * indicators and puts a timestamp on file lines. The fixtures fix the clock and set TZ to UTC, so
 * headers and timestamps can be compared exactly.
 */
#include "runtime/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "runtime_test_util.h"

namespace runtime::log {
namespace {

using runtime::testing::FakeClock;
using runtime::testing::ModeOf;
using runtime::testing::ScopedEnv;
using runtime::testing::TempDir;

// The microseconds are added after parsing, so the header can show a fractional second; value()
// aborts the test if the literal does not parse.
common::TimePoint At(const char* rfc3339, int micros = 0) {
  return common::ParseRFC3339(rfc3339).value() + std::chrono::microseconds(micros);
}

// Sets TZ for the life of the object and makes the C library read the zone on entry and exit.
class ScopedTZ {
 public:
  // tzset is needed for the C library to reread TZ, so local time follows the new zone at once.
  explicit ScopedTZ(const char* zone) : env_(std::make_unique<ScopedEnv>("TZ", zone)) { ::tzset(); }
  // The environment is restored first and tzset runs after it, so the zone that is reread is the
  // restored one.
  ~ScopedTZ() {
    env_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<ScopedEnv> env_;
};

// A missing file reads as empty, so a file that was never created compares equal to "".
std::string Read(const std::string& path) {
  auto data = common::ReadFile(path);
  return data.ok() ? *data : "";
}

// Flatten puts the prefix in brackets, then msg, then ": " and the error, and then each other key
// as key=JSON value in first-seen order, with one trailing newline.
TEST(FlattenTest, Bodies) {
  common::Error err("boom");
  struct Case {
    const char* name;
    std::string prefix;
    KeyValues list;
    std::string want;
  };
  // In the ordering case b is seen first, with 1, and later set to true, so b=true comes before a.
  const Case cases[] = {
      {"message only", "", {"msg", "hello"}, "hello\n"},
      {"prefix", "a/b", {"msg", "hello"}, "[a/b] hello\n"},
      {"error with message", "", {"msg", "failed", "error", err}, "failed: boom\n"},
      {"error without message", "", {"msg", "", "error", err}, "boom\n"},
      {"values are JSON, first-seen order, last value wins",
       "",
       {"b", 1, "a", "x y", "b", true, "msg", "m"},
       "m b=true a=\"x y\"\n"},
      {"nested values",
       "",
       {"obj", nlohmann::json{{"k", {1, 2}}}, "msg", "m"},
       "m obj={\"k\":[1,2]}\n"},
      {"an error under another key", "", {"cause", err, "msg", "m"}, "m cause=\"boom\"\n"},
      {"existing newline is kept single", "", {"msg", "line\n"}, "line\n"},
      {"empty", "", {"msg", ""}, "\n"},
      {"unencodable value", "", {"f", std::nan(""), "msg", "m"}, "m f=Failed to marshal NaN\n"},
  };
  for (const Case& c : cases) {
    auto got = Flatten(c.prefix, c.list);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// A malformed list is an error whose message is the warning text.
TEST(FlattenTest, MalformedLists) {
  struct Case {
    KeyValues list;
    std::string want;
  };
  const Case cases[] = {
      {{"msg", "x", "a"}, "log entry cannot have odd number off keyAndValues"},
      {{5, "v", "msg", "x"}, "WARNING: key is not a string: 5"},
      {{"msg", 3}, "WARNING: the msg value is not of type string: 3"},
      {{"error", "text", "msg", "x"}, "WARNING: the error value is not of type error: text"},
  };
  for (const Case& c : cases) {
    auto got = Flatten("", c.list);
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// An operations logger on captured streams, with time fixed at 2024-06-04 09:05:01.000123 UTC.
class OperationsLoggerTest : public ::testing::Test {
 protected:
  // Operations-flavour loggers write through the fixture's writer and read the fake clock.
  Logger NewLogger() { return Logger(Flavor::kOperations, &writer_).WithClock(clock_); }
  // A file entry header is the level letter, the fixed clock's month, day and time with
  // microseconds, and the caller's file:line followed by "] ".
  std::string Header(char letter, int line) {
    return std::string(1, letter) + "0604 09:05:01.000123 log_test.cc:" + std::to_string(line) +
           "] ";
  }

  // tz_ is the first member, so UTC is in force before the clock is built and is restored last.
  ScopedTZ tz_{"UTC"};
  TempDir dir_;
  FakeClock clock_{At("2024-06-04T09:05:01Z", 123)};
  std::ostringstream out_, err_;
  // writer_ is declared after the streams it is given, so they exist before it and outlive it.
  Writer writer_{out_, err_};
};

// With verbosity and threshold at 0, the console shows only level 0 on stderr, the run file takes
// levels up to the default file maximum of 4, and the audit file takes every level.
TEST_F(OperationsLoggerTest, LevelsReachConsoleAndFiles) {
  std::string file = dir_.Join("logs/run.log");
  std::string audit = dir_.Join("audit/wc-1.log");
  writer_.SetFile(file);
  writer_.SetAuditLog(audit);
  writer_.SetVerbosity(0);
  Logger logger = NewLogger();
  logger.SetThreshold(std::make_shared<const int32_t>(0));

  struct Case {
    int32_t level;
    bool console, file;
  };
  const Case cases[] = {
      {0, true, true}, {3, false, true}, {4, false, true}, {5, false, false}, {9, false, false}};
  for (const Case& c : cases) {
    out_.str("");
    err_.str("");
    std::string before = Read(file);
    std::string before_audit = Read(audit);
    std::string text = "level " + std::to_string(c.level);
    // The header names the caller's line, so the line of the next statement is captured to build
    // the expected entry.
    const int line = __LINE__ + 1;
    logger.V(c.level).Infof("level {}", c.level);
    EXPECT_EQ(err_.str(), c.console ? text + "\n" : "") << c.level;
    EXPECT_EQ(out_.str(), "");
    std::string entry = Header('I', line) + text + "\n";
    EXPECT_EQ(Read(file), c.file ? before + entry : before) << c.level;
    EXPECT_EQ(Read(audit), before_audit + entry) << "the audit file gets every level";
  }
  // Log files are owner-only, and the directories created for them are 0700.
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ModeOf(audit), 0600u);
  EXPECT_EQ(ModeOf(dir_.Join("logs")), 0700u);
  EXPECT_EQ(ModeOf(dir_.Join("audit")), 0700u);
}

// Warnings and errors go to stderr and Outputf to stdout, while the file records each with its
// level letter W, E or O.
TEST_F(OperationsLoggerTest, TypesAndErrors) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  Logger logger = NewLogger();
  const int line = __LINE__ + 1;
  logger.Warningf("careful {}", "now");
  logger.Error(common::Error("boom"), "failed to scale", {"cluster", "wc-1"});
  logger.Error(common::Error("boom"), "");
  // Outputf text already ends in a newline, so no second one is added on either stream.
  logger.Outputf("result {}\n", 7);
  EXPECT_EQ(err_.str(), "careful now\nfailed to scale: boom cluster=\"wc-1\"\nboom\n");
  EXPECT_EQ(out_.str(), "result 7\n");
  EXPECT_EQ(Read(file), Header('W', line) + "careful now\n" + Header('E', line + 1) +
                            "failed to scale: boom cluster=\"wc-1\"\n" + Header('E', line + 2) +
                            "boom\n" + Header('O', line + 3) + "result 7\n");
}

// Control characters taken from format arguments are escaped the same way on the console and in
// the file, while the tab and newline in the format string survive.
TEST_F(OperationsLoggerTest, ServerTextIsEscapedEverywhere) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  Logger logger = NewLogger();
  const int line = __LINE__ + 1;
  logger.Infof("cluster {} is\tnot ready:\n{}", "wc\x1b]0;pwned\x07", "\x1b[31mred\xC2\x9B");
  const std::string want = "cluster wc\\x1b]0;pwned\\a is\tnot ready:\n\\x1b[31mred\\u009b\n";
  EXPECT_EQ(err_.str(), want);
  EXPECT_EQ(Read(file), Header('I', line) + want);
}

// An odd list writes the warning without a header on both the console and the file, then logs the
// entry with an empty body.
TEST_F(OperationsLoggerTest, OddKeyValueListLogsAWarningAndAnEmptyEntry) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  const int line = __LINE__ + 1;
  NewLogger().Info("x", {"a"});
  // The second newline on stderr is the empty entry itself.
  EXPECT_EQ(err_.str(), "log entry cannot have odd number off keyAndValues\n\n");
  EXPECT_EQ(Read(file),
            "log entry cannot have odd number off keyAndValues\n" + Header('I', line) + "\n");
}

// WithName, WithValues, V and the other setters return changed copies, and the base logger stays
// as it was; names join with "/" inside the prefix.
TEST_F(OperationsLoggerTest, NamesValuesAndLevelsAreCopies) {
  Logger base = NewLogger();
  Logger named = base.WithName("create").WithName("wait").WithValues({"cluster", "wc-1"});
  named.Info("polling", {"attempt", 2});
  base.Info("plain");
  EXPECT_EQ(err_.str(), "[create/wait] polling cluster=\"wc-1\" attempt=2\nplain\n");
  EXPECT_EQ(base.V(2).V(3).level(), 3);  // set, not added
  EXPECT_EQ(base.CloneWithLevel(5).level(), 5);
  EXPECT_EQ(base.level(), 0);
  EXPECT_EQ(base.WithCallDepth(2).call_depth(), 2);

  // Enabled compares the logger's level with the threshold, and a logger with no threshold is
  // enabled at any level.
  Logger limited = base.V(1);
  EXPECT_TRUE(limited.Enabled());  // no threshold: everything is enabled
  limited.SetThreshold(std::make_shared<const int32_t>(0));
  EXPECT_FALSE(limited.Enabled());
  EXPECT_TRUE(limited.V(0).Enabled());
}

// Quiet mode drops console output from Info and Outputf but not the file entry.
TEST_F(OperationsLoggerTest, QuietModeAndForcedStderr) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  writer_.QuietMode(true);
  Logger logger = NewLogger();
  logger.Info("hidden");
  logger.Outputf("hidden too");
  // ForceWriteToStdErr writes even in quiet mode and adds no newline, so a prompt stays on the
  // line.
  writer_.ForceWriteToStdErr("Are you sure? [y/N]: ");
  EXPECT_EQ(err_.str(), "Are you sure? [y/N]: ");
  EXPECT_EQ(out_.str(), "");
  EXPECT_NE(Read(file).find("hidden\n"), std::string::npos);
}

// The file maximum starts at 4, and SetVerbosity only ever raises it, while the console verbosity
// follows each call.
TEST_F(OperationsLoggerTest, VerbosityRaisesTheFileMaximum) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  EXPECT_EQ(writer_.max_file_verbosity(), 4);
  writer_.SetVerbosity(6);
  writer_.SetVerbosity(2);  // never lowered
  EXPECT_EQ(writer_.max_file_verbosity(), 6);
  EXPECT_EQ(writer_.verbosity(), 2);
  NewLogger().V(6).Info("retrying");
  NewLogger().V(7).Info("unchanged");
  EXPECT_EQ(Read(file).find("unchanged"), std::string::npos);
  EXPECT_NE(Read(file).find("retrying"), std::string::npos);
}

// The channel receives one JSON record per log entry that is written to the file, plus one per
// progress update; a receiver thread drains it until it is closed.
TEST_F(OperationsLoggerTest, QueueRecords) {
  auto channel = std::make_shared<LogChannel>();
  writer_.SetChannel(channel);
  std::vector<std::string> received;
  std::thread receiver([&] {
    while (auto r = channel->Receive()) received.push_back(*r);
  });
  Logger logger = NewLogger();
  const int line = __LINE__ + 1;
  logger.Warning("w");
  // Level 5 is above the default file maximum of 4, so this entry is neither filed nor queued.
  logger.V(5).Info("above the file maximum: not queued");
  writer_.SendProgressUpdate("running", "Creating", {"Validating", "Creating"});
  // Empty progress fields are left out, which leaves an empty data object.
  writer_.SendProgressUpdate("", "", {});
  // Closing the channel makes Receive return empty, which ends the receiver loop, and makes later
  // Send calls return false.
  channel->Close();
  receiver.join();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0], "{\"type\":\"log\",\"data\":{\"message\":\"" + Header('W', line) +
                             "w\\n\",\"logType\":\"WARN\"}}");
  EXPECT_EQ(received[1],
            "{\"type\":\"progress\",\"data\":{\"status\":\"running\",\"currentPhase\":"
            "\"Creating\",\"totalPhases\":[\"Validating\",\"Creating\"]}}");
  EXPECT_EQ(received[2], "{\"type\":\"progress\",\"data\":{}}");
  EXPECT_FALSE(channel->Send("after close"));
}

// Four tasks log one hundred 300-character entries each to one file; every line must begin with a
// full header, showing that entries never interleave.
TEST_F(OperationsLoggerTest, ConcurrentTasksAppendWholeLines) {
  std::string file = dir_.Join("run.log");
  writer_.SetFile(file);
  writer_.QuietMode(true);
  const std::string payload(300, 'p');
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      Logger logger = NewLogger().WithValues({"task", t});
      for (int i = 0; i < 100; ++i) logger.Info(payload, {"i", i});
    });
  }
  for (auto& task : tasks) task.join();
  std::istringstream lines(Read(file));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line.rfind("I0604 09:05:01.000123 log_test.cc:", 0), 0u) << line.substr(0, 60);
    ASSERT_NE(line.find("] " + payload + " task="), std::string::npos) << line.substr(0, 60);
  }
  // 4 tasks times 100 entries gives 400 lines.
  EXPECT_EQ(count, 400);
}

// Failures while creating the log directory or opening the log file end the process with code 1
// and the reason on stderr.
TEST_F(OperationsLoggerTest, FileFailuresEndTheProcess) {
  ASSERT_TRUE(common::WriteFileAtomic(dir_.Join("file"), "x", 0600).ok());
  writer_.SetFile(dir_.Join("file/sub/run.log"));
  EXPECT_EXIT(NewLogger().Info("x"), ::testing::ExitedWithCode(1),
              "Unable to create log directory: .*file/sub");
  writer_.SetFile(dir_.path());  // a directory cannot be opened for appending
  EXPECT_EXIT(NewLogger().Info("x"), ::testing::ExitedWithCode(1), "open .*: is a directory");
}

// Fatal writes "message: error" and exits with code 1; DefaultWriter is used so the text reaches
// the real stderr that EXPECT_EXIT matches.
TEST_F(OperationsLoggerTest, FatalLogsThenExits) {
  EXPECT_EXIT(
      { Logger(Flavor::kOperations, &DefaultWriter()).Fatal(common::Error("bad"), "giving up"); },
      ::testing::ExitedWithCode(1), "giving up: bad");
}

// The process-wide functions share one writer whose file maximum is 4, so V(4) reaches the file
// and V(5) does not.
TEST(ProcessWideLoggerTest, PackageFunctionsWriteThroughTheSharedWriter) {
  TempDir dir;
  std::string file = dir.Join("run.log");
  SetFile(file);
  const int line = __LINE__ + 1;
  V(4).Infof("waiting for {}", "wc-1");
  V(5).Info("too detailed for the file");
  // Clearing the file stops the shared writer from writing into this temp directory in later
  // tests.
  SetFile("");
  std::string got = Read(file);
  EXPECT_NE(got.find(" log_test.cc:" + std::to_string(line) + "] waiting for wc-1\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.find("too detailed"), std::string::npos);
  EXPECT_EQ(got.front(), 'I');
}

// The plug-in runtime logger.
class RuntimeLoggerTest : public ::testing::Test {
 protected:
  // Runtime-flavour loggers use RuntimeWriter, which marks lines with indicators instead of
  // headers.
  Logger NewLogger() { return Logger(Flavor::kRuntime, &writer_).WithClock(clock_); }

  ScopedTZ tz_{"UTC"};
  TempDir dir_;
  FakeClock clock_{At("2024-06-04T09:05:01Z")};
  std::ostringstream out_, err_;
  RuntimeWriter writer_{out_, err_};
};

// Console lines get [i], [!], [x] or [ok]; file lines get an RFC3339 timestamp before that, and
// Outputf text has no indicator in either place.
TEST_F(RuntimeLoggerTest, IndicatorsAndHeader) {
  std::string file = dir_.Join("plugin.log");
  writer_.SetFile(file);
  Logger logger = NewLogger();
  logger.Infof("i {}", 1);
  logger.Warning("w");
  logger.Errorf("e");
  logger.Successf("done");
  logger.Outputf("out\n");
  EXPECT_EQ(err_.str(), "[i] i 1\n[!] w\n[x] e\n[ok] done\n");
  EXPECT_EQ(out_.str(), "out\n");
  EXPECT_EQ(Read(file),
            "2024-06-04T09:05:01Z [i] i 1\n2024-06-04T09:05:01Z [!] w\n"
            "2024-06-04T09:05:01Z [x] e\n2024-06-04T09:05:01Z [ok] done\n"
            "2024-06-04T09:05:01Z out\n");
  // With the caller shown, [file:line] goes between the timestamp and the indicator.
  logger.SetShowCaller(true);
  const int line = __LINE__ + 1;
  logger.Info("c");
  EXPECT_NE(
      Read(file).find("2024-06-04T09:05:01Z [log_test.cc:" + std::to_string(line) + "] [i] c\n"),
      std::string::npos);
}

// SetShowTimestamp adds the timestamp on the console too, and Outputf stays bare.
TEST_F(RuntimeLoggerTest, TimestampsSinksAndAudit) {
  std::string audit = dir_.Join("audit.log");
  std::ostringstream other_err;
  writer_.SetAuditLog(audit);
  writer_.SetShowTimestamp(true);
  // A null out sink keeps stdout as it was, while stderr text moves to other_err, which is why
  // err_ stays empty.
  writer_.SetSinks(nullptr, &other_err);
  Logger logger = NewLogger();
  logger.Info("shown with time");
  logger.Outputf("bare output\n");
  // The audit file takes entries up to level 8, while the console has no such limit here.
  logger.V(8).Info("audited");
  logger.V(9).Info("not audited");
  EXPECT_EQ(other_err.str(),
            "2024-06-04T09:05:01Z [i] shown with time\n2024-06-04T09:05:01Z [i] audited\n"
            "2024-06-04T09:05:01Z [i] not audited\n");
  EXPECT_EQ(err_.str(), "");
  EXPECT_EQ(out_.str(), "bare output\n");
  EXPECT_EQ(Read(audit).find("not audited"), std::string::npos);
  EXPECT_NE(Read(audit).find("[i] audited"), std::string::npos);
}

// POSIX TZ offsets have the opposite sign to RFC3339, so UTC-2 is printed as +02:00 and UTC+5:30
// as -05:30; UTC itself is printed as Z.
TEST_F(RuntimeLoggerTest, LocalTimeOffsets) {
  {
    ScopedTZ tz("UTC-2");  // POSIX spelling of two hours east of UTC
    EXPECT_EQ(LocalRFC3339(At("2024-06-04T09:05:01Z")), "2024-06-04T11:05:01+02:00");
  }
  {
    ScopedTZ tz("UTC+5:30");
    EXPECT_EQ(LocalRFC3339(At("2024-06-04T09:05:01Z")), "2024-06-04T03:35:01-05:30");
  }
  EXPECT_EQ(LocalRFC3339(At("2024-06-04T09:05:01Z")), "2024-06-04T09:05:01Z");
}

// ThresholdFromEnv takes the variable's value, or null when it is unset, and returns the
// threshold, writing a complaint to err for a bad value.
TEST(RuntimeThresholdTest, FromEnvironment) {
  struct Case {
    const char* value;
    int32_t want;
    bool complains;
  };
  // Only plain decimal digits are accepted; unset or empty gives 3, a value up to 4294967295 is
  // clamped to the int32 maximum, and a sign, any other text or a value past 32 bits complains and
  // gives 3.
  const Case cases[] = {
      {nullptr, 3, false},     {"0", 0, false},
      {"7", 7, false},         {"4294967295", std::numeric_limits<int32_t>::max(), false},
      {"abc", 3, true},        {"", 3, false},  // set but empty means unset
      {"-1", 3, true},         {"+2", 3, true},
      {"4294967296", 3, true},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(pluginlog::ThresholdFromEnv(c.value, err), c.want) << (c.value ? c.value : "unset");
    std::string want_err =
        c.complains ? "invalid value \"" + std::string(c.value) + "\" for QUENOR_CLI_LOG_LEVEL\n"
                    : "";
    EXPECT_EQ(err.str(), want_err);
  }
}

}  // namespace
}  // namespace runtime::log
