/*
 * Tests the guest operations layer on fakes. It covers the retry wrappers and their wait decision,
 * shell quoting of arguments, error enrichment with node names and hints, the client helper's
 * upload, run and download paths, and the Linux and Windows communicators. FakeClock only advances
 * when something sleeps, so retry and poll waits are measured exactly without real time. Script
 * feeds scripted faults to FakeProcessManager and records starts and list calls. FakeFileManager
 * logs every call as a line of words and serves downloads in 4096-byte slices. HelperFixture wires
 * these fakes under GuestOperationsManagerWithRetry and VMGuestOpsClientHelper; RecordingHelper
 * stands in for the helper when the communicators are tested.
 */
#include "bundle/guest_ops.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bundle/communicator_guest.h"
#include "dravik/api.h"
#include "fmt/format.h"

namespace bundle {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Sleep only moves now forward, so now minus the epoch is the total time slept.
class FakeClock : public common::Clock {
 public:
  common::TimePoint Now() override { return now; }
  void Sleep(common::Duration d) override {
    now += std::chrono::duration_cast<common::TimePoint::duration>(d);
  }
  common::TimePoint now{};
};

// Builds an error that carries a remote fault type; in these tests the retry decision and
// dravik::FaultType both go by that type.
Error Fault(const std::string& type, const std::string& text = "fault") {
  return Error(text).WithRemoteType(type);
}

// Answers from a script: each call takes the next error ("" = success) until the script ends.
struct Script {
  std::deque<std::string> faults;
  int calls = 0;
  std::vector<dravik::GuestProgramSpec> specs;  // what was started
  int lists = 0;                                // ListProcesses calls
  // Success is an empty entry or an exhausted script, and "plain" is an error with no fault type.
  // Any other entry becomes a typed fault whose text names the call number. For example,
  // "TaskInProgress" on the third call gives "TaskInProgress fault 3".
  std::optional<Error> Next() {
    ++calls;
    if (faults.empty()) return std::nullopt;
    std::string f = faults.front();
    faults.pop_front();
    if (f.empty()) return std::nullopt;
    if (f == "plain") return Error("connection refused");
    return Fault(f, f + " fault " + std::to_string(calls));
  }
};

class FakeProcessManager : public dravik::ProcessManager {
 public:
  // start is shared with the test, which reads what was started and how often processes were
  // listed; lists is the sequence of ListProcesses answers.
  FakeProcessManager(Script* start, std::vector<std::vector<dravik::GuestProcessInfo>> lists = {})
      : start_(start), lists_(std::move(lists)) {}
  Result<int64_t> StartProgram(const dravik::GuestAuth&,
                               const dravik::GuestProgramSpec& spec) override {
    start_->specs.push_back(spec);
    if (auto e = start_->Next()) return *e;
    // Every successful start yields pid 4242, the only pid ListProcesses accepts.
    return int64_t{4242};
  }
  Result<std::vector<dravik::GuestProcessInfo>> ListProcesses(
      const dravik::GuestAuth&, const std::vector<int64_t>& pids) override {
    EXPECT_EQ(pids, std::vector<int64_t>{4242});
    ++start_->lists;
    // With no scripted answers the list comes back empty, which the helper reports as an unknown
    // pid.
    if (lists_.empty()) return std::vector<dravik::GuestProcessInfo>{};
    auto out = lists_.front();
    // The last answer is kept and repeated, so polling past the script keeps seeing it.
    if (lists_.size() > 1) lists_.erase(lists_.begin());
    return out;
  }

 private:
  Script* start_;
  std::vector<std::vector<dravik::GuestProcessInfo>> lists_;
};

// The file manager records its calls as words, and serves `download` in small pieces.
class FakeFileManager : public dravik::FileManager {
 public:
  explicit FakeFileManager(std::vector<std::string>* log) : log_(log) {}
  Result<dravik::FileTransferInformation> InitiateFileTransferFromGuest(
      const dravik::GuestAuth&, const std::string& path) override {
    log_->push_back("from " + path);
    // The announced size is the bytes actually served plus announce_more, which lets a test
    // announce more than arrives.
    return dravik::FileTransferInformation{static_cast<int64_t>(download.size()) + announce_more,
                                           "https://*/f"};
  }
  Result<std::string> InitiateFileTransferToGuest(const dravik::GuestAuth&, const std::string& path,
                                                  const dravik::GuestFileAttributes& a,
                                                  int64_t size, bool overwrite) override {
    log_->push_back("to " + path + " posix=" + std::to_string(a.posix) +
                    " perm=" + std::to_string(a.permissions.value_or(-1)) +
                    " size=" + std::to_string(size) + " overwrite=" + std::to_string(overwrite));
    return std::string("https://*/t");
  }
  Status MoveFile(const dravik::GuestAuth&, const std::string& src, const std::string& dst,
                  bool overwrite) override {
    log_->push_back("move " + src + " " + dst + " overwrite=" + std::to_string(overwrite));
    if (move_fault) return *move_fault;
    return common::Ok();
  }
  Status DeleteFile(const dravik::GuestAuth&, const std::string& path) override {
    log_->push_back("delete " + path);
    return common::Ok();
  }
  Result<std::string> TransferURL(const std::string& url) override {
    log_->push_back("resolve " + url);
    return "https://dk:443" + url.substr(9);
  }
  Status PutFile(const std::string& url, const std::string& content) override {
    log_->push_back("put " + url + " " + content);
    return common::Ok();
  }
  Status GetFile(const std::string& url,
                 const std::function<bool(std::string_view)>& sink) override {
    log_->push_back("get " + url);
    // The sink returns false once the reader has gone away, and the transfer stops there with an
    // error.
    for (size_t at = 0; at < download.size(); at += 4096) {
      if (!sink(std::string_view(download).substr(at, 4096))) return Error("reader went away");
    }
    // get_fault is returned only after all data was handed out, so the reader gets the bytes first
    // and then the error.
    if (get_fault) return *get_fault;
    return common::Ok();
  }
  std::string download;
  int64_t announce_more = 0;  // the size announced beyond what is sent
  std::optional<Error> move_fault;
  std::optional<Error> get_fault;

 private:
  std::vector<std::string>* log_;
};

class FakeGuestOps : public dravik::GuestOperationsManager {
 public:
  // The factories run on each Get call, so every request receives a newly built fake.
  std::function<std::unique_ptr<dravik::FileManager>()> files;
  std::function<std::unique_ptr<dravik::ProcessManager>()> processes;
  Result<std::unique_ptr<dravik::FileManager>> GetFileManager() override { return files(); }
  Result<std::unique_ptr<dravik::ProcessManager>> GetProcessManager() override {
    return processes();
  }
};

TEST(GuestOpsRetryTest, RepeatsOnlyTransientFaultsUpToTheLimit) {
  struct Case {
    std::string name;
    std::deque<std::string> faults;
    bool cancel;
    int calls;
    int slept_seconds;
    std::string error;  // "" = success
  };
  std::deque<std::string> nine(9, "TaskInProgress"), ten(10, "TaskInProgress");
  // The limit of ten shows in the cases. Nine TaskInProgress faults followed by success take ten
  // calls and sleep one second between each. Ten faults stop at ten calls and return the last
  // fault. InvalidState and HostCommunication are also retried. NoPermission, an untyped error and
  // a cancelled context each end after the first call, with no sleep.
  const Case cases[] = {
      {"nine TaskInProgress then success", nine, false, 10, 9, ""},
      {"ten TaskInProgress", ten, false, 10, 9, "TaskInProgress fault 10"},
      {"the other transient faults", {"InvalidState", "HostCommunication"}, false, 3, 2, ""},
      {"a final fault at once", {"NoPermission", ""}, false, 1, 0, "NoPermission fault 1"},
      {"an error that is no fault", {"plain", ""}, false, 1, 0, "connection refused"},
      {"a cancelled context", {"TaskInProgress", ""}, true, 1, 0, "TaskInProgress fault 1"},
  };
  for (const auto& c : cases) {
    Script script{c.faults};
    FakeClock clock;
    ProcessManagerWithRetry manager(std::make_unique<FakeProcessManager>(&script),
                                    kGuestOpsMaxAttempts, clock);
    std::stop_source stop;
    if (c.cancel) stop.request_stop();
    auto pid = manager.StartProgram(stop.get_token(), {}, {});
    EXPECT_EQ(script.calls, c.calls) << c.name;
    // Each retry sleeps one second, so the slept time equals the number of retries.
    EXPECT_EQ(clock.now - common::TimePoint{}, std::chrono::seconds(c.slept_seconds)) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(pid.ok()) << c.name << ": " << pid.error().message();
      EXPECT_EQ(*pid, 4242);
    } else {
      ASSERT_FALSE(pid.ok()) << c.name;
      EXPECT_EQ(pid.error().message(), c.error) << c.name;
    }
  }
}

TEST(GuestOpsRetryTest, DecisionWithoutLimitKeepsGoing) {
  FakeClock clock;
  int attempts = 0;
  const Error busy = Fault("TaskInProgress");
  for (int i = 0; i < 50; ++i) {
    // A limit of 0 means no limit. The decision keeps saying retry and leaves the attempt counter
    // at 0.
    ASSERT_TRUE(checkGuestOpErrRetriableAndWait({}, &busy, attempts, 0, clock));
  }
  EXPECT_EQ(attempts, 0);
  // A null error means nothing to retry.
  EXPECT_FALSE(checkGuestOpErrRetriableAndWait({}, nullptr, attempts, 0, clock));
}

TEST(GuestOpsTest, ArgumentStringQuotesEveryWord) {
  // Each word is single-quoted and followed by a space, and an embedded quote becomes '"'"'. An
  // empty word still yields '' and an empty list yields nothing, so $(…) and spaces reach the
  // program literally.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, ""},
      {{"a", "it's"}, "'a' 'it'\"'\"'s' "},
      {{"$(reboot)", "a b", ""}, "'$(reboot)' 'a b' '' "},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(GuestArguments(args), want);
}

TEST(GuestOpsTest, EnrichedErrorsNameTheNodeAndHint) {
  const std::string node = "guestOps [vm_name=\"wc-1-md-0\" vm_id=\"vm-7\"]; ";
  // Every message gains the vm_name/vm_id prefix. A hint is added only for the "error codes =
  // (3016" and "SOAP FAULT 3016" forms and for the agent-unreachable sentence. A bare "error 3016"
  // or a permission denial gets no hint.
  const std::pair<std::string, std::string> cases[] = {
      {"Brask error codes = (3016, 0)",
       " [Brask error 3016: Corvane Tools is not running or not responding in the guest]"},
      {"SOAP FAULT 3016 in guest",
       " [Brask error 3016: Corvane Tools is not running or not "
       "responding in the guest]"},
      {"The guest operations agent could not be contacted.",
       " [Guest operations agent unreachable: check Corvane Tools (running), VM power state, and "
       "network/firewall to the guest]"},
      {"error 3016 somewhere", ""},
      {"Permission to perform this operation was denied.", ""},
  };
  for (const auto& [text, hint] : cases) {
    Error e = enrichGuestOpsAPIError("wc-1-md-0", "vm-7", Fault("InvalidState", text));
    EXPECT_EQ(e.message(), node + text + hint);
    EXPECT_EQ(dravik::FaultType(e), "InvalidState") << "the cause stays reachable";
  }
}

struct HelperFixture {
  std::vector<std::string> log;
  Script start;
  std::vector<std::vector<dravik::GuestProcessInfo>> lists;
  FakeClock clock;
  std::string download;
  int64_t announce_more = 0;
  std::optional<Error> move_fault, get_fault;

  // The file factory reads the fixture's fields each time a file manager is requested, so a field
  // set on the fixture affects later calls. Every helper uses the same auth, vm id "vm-7" and the
  // shared clock.
  std::unique_ptr<VMGuestOpsClientHelper> Make() {
    auto ops = std::make_unique<FakeGuestOps>();
    ops->files = [this] {
      auto f = std::make_unique<FakeFileManager>(&log);
      f->download = download;
      f->announce_more = announce_more;
      f->move_fault = move_fault;
      f->get_fault = get_fault;
      return f;
    };
    ops->processes = [this] { return std::make_unique<FakeProcessManager>(&start, lists); };
    return std::make_unique<VMGuestOpsClientHelper>(
        std::make_unique<GuestOperationsManagerWithRetry>(std::move(ops), kGuestOpsMaxAttempts,
                                                          clock),
        getVMAuth("corvane-system-user", "pw"), "vm-7", clock);
  }
};

TEST(GuestOpsHelperTest, UploadGoesThroughATemporaryFileAndAMove) {
  HelperFixture f;
  auto helper = f.Make();
  // An upload starts a transfer to path + ".tmp" with POSIX attributes (0755 = 493) and the
  // content size, resolves the URL, puts the content, then moves the temp file onto the target
  // with overwrite.
  ASSERT_TRUE(helper->UploadFile({}, "abc", "/tmp/s.sh", 0755, true).ok());
  EXPECT_EQ(f.log, (std::vector<std::string>{"to /tmp/s.sh.tmp posix=1 perm=493 size=3 overwrite=1",
                                             "resolve https://*/t", "put https://dk:443/t abc",
                                             "move /tmp/s.sh.tmp /tmp/s.sh overwrite=1"}));

  f.log.clear();
  ASSERT_TRUE(helper->UploadFile({}, "", "C:\\Windows\\Temp\\a.ps1", 0644, false).ok());
  // On Windows the attributes are not POSIX and carry no permissions (-1). Empty content gives
  // size 0, and the temp transfer still overwrites.
  EXPECT_EQ(f.log.front(), "to C:\\Windows\\Temp\\a.ps1.tmp posix=0 perm=-1 size=0 overwrite=1");

  f.move_fault = Fault("FileNotFound", "gone");
  auto st = f.Make()->UploadFile({}, "abc", "/tmp/s.sh", 0644, true);
  ASSERT_FALSE(st.ok());
  // A failed move reports the size, guest path and permission in decimal (0644 = 420), followed by
  // the cause.
  EXPECT_EQ(st.error().message(),
            "move temp file into place: size=3 guestPath=/tmp/s.sh perm=420: gone");
}

TEST(GuestOpsHelperTest, RunPollsUntilTheProcessEnds) {
  dravik::GuestProcessInfo running{"bash", 4242, "u", "", "t0", std::nullopt, std::nullopt};
  dravik::GuestProcessInfo ended = running;
  ended.end_time = "t1";
  ended.exit_code = 7;
  HelperFixture f;
  // Two running answers and then an ended one give three polls and three seconds of sleep. The
  // exit code 7 comes from the ended entry and is no error.
  f.lists = {{running}, {running}, {ended}};
  auto r = f.Make()->RunCmd({}, "/bin/bash", {"/tmp/s.sh", "it's"}, "/tmp", {"A=1"});
  EXPECT_EQ(r.Rc, 7);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(f.start.lists, 3);
  EXPECT_EQ(f.clock.now - common::TimePoint{}, std::chrono::seconds(3));
  ASSERT_EQ(f.start.specs.size(), 1u);
  EXPECT_EQ(f.start.specs[0].program_path, "/bin/bash");
  // The arguments are quoted the same way GuestArguments quotes them.
  EXPECT_EQ(f.start.specs[0].arguments, "'/tmp/s.sh' 'it'\"'\"'s' ");
  EXPECT_EQ(f.start.specs[0].working_directory, "/tmp");
  EXPECT_EQ(f.start.specs[0].env_variables, std::vector<std::string>{"A=1"});
}

TEST(GuestOpsHelperTest, RunFailuresAre255WithTheError) {
  struct Case {
    std::string name;
    std::deque<std::string> start;
    bool empty_list;
    bool cancel;
    std::string error;
  };
  // Each failure yields exit code 255 with an error. A refused start is not retried, an empty
  // process list means the pid is unknown, and a stopped token gives "context canceled".
  const Case cases[] = {
      {"start refused", {"NoPermission"}, false, false, "NoPermission fault 1"},
      {"pid unknown",
       {},
       true,
       false,
       "CorvaneTools doesn't know anything about pid 4242 we created"},
      {"cancelled while waiting", {}, false, true, "context canceled"},
  };
  for (const auto& c : cases) {
    HelperFixture f;
    f.start.faults = c.start;
    dravik::GuestProcessInfo running{"bash", 4242, "u", "", "t0", std::nullopt, std::nullopt};
    if (!c.empty_list) f.lists = {{running}};
    std::stop_source stop;
    if (c.cancel) stop.request_stop();
    auto r = f.Make()->RunCmd(stop.get_token(), "/bin/true", {}, "", {});
    EXPECT_EQ(r.Rc, 255) << c.name;
    ASSERT_TRUE(r.Err) << c.name;
    EXPECT_EQ(r.Err->message(), c.error) << c.name;
  }
}

// Reads until a zero-byte read or an error and returns the bytes gathered so far; the error is
// stored only when a slot is given.
std::string ReadAll(ReadStream& s, std::optional<Error>* error = nullptr) {
  std::string out;
  char buf[1000];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    if (!n.ok()) {
      if (error) *error = n.error();
      return out;
    }
    if (*n == 0) return out;
    out.append(buf, *n);
  }
}

TEST(GuestOpsHelperTest, DownloadsAreStreamedAndFailuresReachTheReader) {
  HelperFixture f;
  // Decimal lines are appended until the file passes 3 MiB (3 << 20), which spans many 4096-byte
  // slices.
  for (int i = 0; f.download.size() < (3 << 20); ++i) f.download += std::to_string(i) + "\n";
  auto stream = f.Make()->DownloadFile({}, "/tmp/node.tar.gz");
  ASSERT_TRUE(stream.ok());
  // The announced size lets the archive take the bytes as they come, with no piece buffer.
  EXPECT_EQ((*stream)->Size(), f.download.size());
  EXPECT_EQ(ReadAll(**stream), f.download);
  EXPECT_TRUE((*stream)->Close().ok());

  // The fault comes after all the data, so the reader must get every byte and then this error.
  f.get_fault = Error("Get \"https://dk:443/f\": connection reset");
  stream = f.Make()->DownloadFile({}, "/tmp/node.tar.gz");
  ASSERT_TRUE(stream.ok());
  std::optional<Error> error;
  EXPECT_EQ(ReadAll(**stream, &error), f.download) << "bytes before the failure arrive";
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(), "Get \"https://dk:443/f\": connection reset");

  // An answer shorter than the announced size is no whole file.
  f.get_fault.reset();
  // Ten more bytes are announced than are sent, so the stream reports the larger size but comes up
  // short.
  f.announce_more = 10;
  stream = f.Make()->DownloadFile({}, "/tmp/node.tar.gz");
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ((*stream)->Size(), f.download.size() + 10);
  error.reset();
  EXPECT_EQ(ReadAll(**stream, &error), f.download);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message(),
            fmt::format("the transfer of https://dk:443/f ended after {} of {} bytes",
                        f.download.size(), f.download.size() + 10));
  f.announce_more = 0;

  // Closing early ends the transfer instead of waiting for the whole file.
  stream = f.Make()->DownloadFile({}, "/tmp/node.tar.gz");
  ASSERT_TRUE(stream.ok());
  char buf[10];
  // Only 10 bytes are read before Close; Close must then end the transfer rather than wait for the
  // rest.
  ASSERT_TRUE((*stream)->Read(buf, sizeof buf).ok());
  EXPECT_TRUE((*stream)->Close().ok());

  int64_t seen = -1;
  // WriteFileTo hands the writer the announced size, the stream and the target unchanged.
  ASSERT_TRUE(f.Make()
                  ->WriteFileTo({}, "/tmp/x", "target",
                                [&](int64_t size, ReadStream& s, const std::string& target) {
                                  seen = size;
                                  EXPECT_EQ(target, "target");
                                  EXPECT_EQ(ReadAll(s).size(), f.download.size());
                                  return common::Ok();
                                })
                  .ok());
  EXPECT_EQ(seen, static_cast<int64_t>(f.download.size()));
}

// A helper that records what the communicators ask of it.
class RecordingHelper : public VMGuestOpsClientHelperIf {
 public:
  // Records each request as a line of text. Runs return whatever result the test set, and
  // downloads fail with a fault whose text is the agent-unreachable sentence.
  Status UploadFile(const Context&, const std::string&, const std::string& path, uint32_t perm,
                    bool is_linux) override {
    calls.push_back("upload " + path + " " + std::to_string(perm) + " " + std::to_string(is_linux));
    return common::Ok();
  }
  Result<std::unique_ptr<ReadStream>> DownloadFile(const Context&,
                                                   const std::string& path) override {
    calls.push_back("download " + path);
    return Fault("GuestComponentsOutOfDate", "The guest operations agent could not be contacted.");
  }
  GuestCmdResult RunCmd(const Context&, const std::string& program,
                        const std::vector<std::string>& args, const std::string& dir,
                        const std::vector<std::string>&) override {
    calls.push_back("run " + program + " " + GuestArguments(args) + "in " + dir);
    return result;
  }
  GuestCmdResult RunCmdWithArgs(const Context&,
                                const std::function<dravik::GuestProgramSpec()>& spec) override {
    dravik::GuestProgramSpec s = spec();
    calls.push_back("spec " + s.program_path + " " + s.arguments + " in " + s.working_directory);
    return result;
  }
  Status WriteFileTo(const Context&, const std::string&, const std::string&,
                     const CustomWriter&) override {
    return common::Ok();
  }
  std::vector<std::string> calls;
  GuestCmdResult result;
};

TEST(GuestOpsCommunicatorTest, WhatEachNodeKindRuns) {
  ::unsetenv("POWERSHELL_LOCATION");
  const std::string ps = kDefaultPowerShell;
  auto helper = std::make_shared<RecordingHelper>();
  auto lnx = NewLinuxGuestOpsCommunicator(helper, "wc-1-cp-0", "vm-1");
  auto win = NewWindowsGuestOpsCommunicator(helper, "wc-1-win-0", "vm-2");
  Context ctx;

  // An empty list returns code 0 and makes no helper call.
  EXPECT_EQ(lnx->RemoveFiles(ctx, {}).code, 0);
  EXPECT_EQ(win->RemoveFiles(ctx, {}).code, 0);
  EXPECT_TRUE(helper->calls.empty()) << "an empty list makes no call";

  ASSERT_TRUE(lnx->UploadFile(ctx, "x", "/tmp/a.sh", 0755).ok());
  ASSERT_TRUE(win->UploadFile(ctx, "x", "C:\\Windows\\Temp\\a.ps1", 0644).ok());
  (void)lnx->ExecuteCommand(ctx, "/bin/bash", {"/tmp/a.sh", "it's"}, "/tmp");
  (void)lnx->RemoveFiles(ctx, {"/tmp/a.sh", "/tmp/b c"});
  ASSERT_TRUE(lnx->CheckFileExists(ctx, "/tmp/a.sh").ok());
  (void)win->ExecuteCommand(ctx, "ignored", {"harlo-get-os-cmds.ps1 -HoursAgo 12"},
                            "C:\\Windows\\Temp\\");
  (void)win->RemoveFiles(ctx, {"C:\\Windows\\Temp\\a'b.zip", "C:\\x"});
  ASSERT_TRUE(win->CheckFileExists(ctx, "C:\\it's").ok());
  // Linux removal and existence checks run /usr/bin/rm and /usr/bin/cat with quoted arguments.
  // Windows ignores the program and runs PowerShell, joining the directory with the script.
  // Remove-Item doubles embedded quotes the PowerShell way. Test-Path quotes the path for
  // PowerShell, then the whole -Command string is shell-quoted again.
  EXPECT_EQ(helper->calls,
            (std::vector<std::string>{
                "upload /tmp/a.sh 493 1",
                "upload C:\\Windows\\Temp\\a.ps1 420 0",
                "run /bin/bash '/tmp/a.sh' 'it'\"'\"'s' in /tmp",
                "run /usr/bin/rm '/tmp/a.sh' '/tmp/b c' in ",
                "run /usr/bin/cat '/tmp/a.sh' in ",
                "spec " + ps + " C:\\Windows\\Temp\\harlo-get-os-cmds.ps1 -HoursAgo 12 in ",
                "spec " + ps +
                    " Remove-Item -Path 'C:\\Windows\\Temp\\a''b.zip','C:\\x' -Force "
                    "-ErrorAction SilentlyContinue in ",
                "run " + ps +
                    " '-Command' 'if (Test-Path '\"'\"'C:\\it'\"'\"''\"'\"'s'\"'\"') { exit 0 } "
                    "else { exit 1 }' in ",
            }));
  EXPECT_EQ(lnx->GetProtocolName(), "guestops");
}

TEST(GuestOpsCommunicatorTest, ExitCodesAndEnrichedErrors) {
  auto helper = std::make_shared<RecordingHelper>();
  auto lnx = NewLinuxGuestOpsCommunicator(helper, "wc-1-cp-0", "vm-1");
  Context ctx;
  // Exit code 1 with no error means "file missing" to CheckFileExists, and a plain nonzero code
  // from ExecuteCommand.
  helper->result = {1, "", "", std::nullopt};
  auto exists = lnx->CheckFileExists(ctx, "/tmp/none");
  ASSERT_TRUE(exists.ok());
  EXPECT_FALSE(*exists);
  auto r = lnx->ExecuteCommand(ctx, "/bin/false", {}, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_FALSE(r.error) << "a program that ran and failed is no error";

  // A helper error becomes an enriched error on the result and makes CheckFileExists fail instead
  // of answering.
  helper->result = {255, "", "", Fault("InvalidState", "Brask error codes = (3016, 0)")};
  r = lnx->ExecuteCommand(ctx, "/bin/true", {}, "");
  EXPECT_EQ(r.code, 255);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message(),
            "guestOps [vm_name=\"wc-1-cp-0\" vm_id=\"vm-1\"]; Brask error codes = (3016, 0) "
            "[Brask error 3016: Corvane Tools is not running or not responding in the guest]");
  EXPECT_FALSE(lnx->CheckFileExists(ctx, "/tmp/x").ok());

  auto stream = lnx->DownloadFile(ctx, "/tmp/x");
  ASSERT_FALSE(stream.ok());
  // The download failure is enriched too, which adds the agent-unreachable hint.
  EXPECT_NE(stream.error().message().find("[Guest operations agent unreachable"),
            std::string::npos);
}

TEST(GuestOpsCommunicatorTest, PowerShellLocationAndWindowsArguments) {
  ::setenv("POWERSHELL_LOCATION", "D:\\ps\\pwsh.exe", 1);
  EXPECT_EQ(GetPowerShellLocation(), "D:\\ps\\pwsh.exe");
  ::setenv("POWERSHELL_LOCATION", "", 1);
  EXPECT_EQ(GetPowerShellLocation(), kDefaultPowerShell);
  ::unsetenv("POWERSHELL_LOCATION");

  struct Case {
    std::vector<std::string> args;
    std::string dir, want;
  };
  // The directory's slashes become backslashes and repeated trailing separators collapse to one
  // before it is prefixed to the first word. Later words are appended unchanged, so "C:/Temp//"
  // with "a.ps1 -X b/c" gives "C:\Temp\a.ps1 -X b/c". An empty directory leaves the word as is,
  // and no words give an empty string.
  const Case cases[] = {
      {{"harlo-get-os-cmds.ps1 -HoursAgo 12"},
       "C:\\Windows\\Temp\\",
       "C:\\Windows\\Temp\\harlo-get-os-cmds.ps1 -HoursAgo 12"},
      {{"a.ps1", "-X", "b/c"}, "C:/Temp//", "C:\\Temp\\a.ps1 -X b/c"},
      {{"scripts/a.ps1"}, "", "scripts/a.ps1"},
      {{}, "C:\\Temp", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowsGuestArguments(c.args, c.dir), c.want);
}

}  // namespace
}  // namespace bundle
