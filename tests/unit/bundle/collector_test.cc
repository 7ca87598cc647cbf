/*
 * Drives LinuxCollector and WindowCollector against a fake node communicator that records each
 * upload, command, removal and existence check as a string, so the tests compare the exact calls
 * made. The Linux tests run upload, collect and clean in that order and check which scripts are
 * uploaded, run and removed, how upload errors come back, and how a missing memory marker stops
 * the cluster-log step. The Windows tests check the PowerShell command line for each protocol and
 * environment setting, and the memory-check gate.
 */
#include "bundle/collector.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "common/text.h"

namespace bundle {
namespace {

// Records every call; exit codes and upload errors come from tables the test fills.
class FakeCommunicator : public NodeCommunicator {
 public:
  explicit FakeCommunicator(std::string protocol) : protocol_(std::move(protocol)) {}

  common::Status UploadFile(const Context&, const std::string& content, const std::string& path,
                            uint32_t mode) override {
    // Content is stored even for a path set to fail, and every upload must use mode 0644.
    uploads[path] = content;
    EXPECT_EQ(mode, 0644u);
    if (auto it = upload_errors.find(path); it != upload_errors.end())
      return common::Error(it->second);
    return common::Ok();
  }
  common::Result<std::unique_ptr<ReadStream>> DownloadFile(const Context&,
                                                           const std::string& path) override {
    return common::Error("no download of " + path);
  }
  ExitResult ExecuteCommand(const Context&, const std::string& program,
                            const std::vector<std::string>& args, const std::string& dir) override {
    // The call string joins the program, each argument in angle brackets, and " in dir" when a
    // directory is given; program "p" with args {"a"} in "d" gives "p <a> in d".
    std::string call = program;
    for (const auto& a : args) call += " <" + a + ">";
    if (!dir.empty()) call += " in " + dir;
    runs.push_back(call);
    // The first table entry whose text occurs in the call sets the exit code; calls that match
    // none exit 0.
    for (const auto& [part, code] : exit_codes) {
      if (common::Contains(call, part)) return {code, std::nullopt};
    }
    return {0, std::nullopt};
  }
  ExitResult RemoveFiles(const Context&, const std::vector<std::string>& paths) override {
    removed.insert(removed.end(), paths.begin(), paths.end());
    return {0, std::nullopt};
  }
  common::Result<bool> CheckFileExists(const Context&, const std::string& path) override {
    runs.push_back("exists " + path);
    // Reports that the file exists unless missing_marker is set; each check is also logged in runs
    // as "exists <path>".
    return !missing_marker;
  }
  std::string GetProtocolName() const override { return protocol_; }

  // uploads is an ordered map, so the tests read its paths back sorted.
  std::map<std::string, std::string> uploads, upload_errors;
  std::vector<std::pair<std::string, int>> exit_codes;
  std::vector<std::string> runs, removed;
  bool missing_marker = false;

 private:
  std::string protocol_;
};

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // The destructor unsets the variable whatever it held before the guard.
  ~EnvGuard() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(LinuxCollectorTest, ControlPlaneRuleAndScriptOrder) {
  struct Case {
    bool cp, stats;
    std::vector<std::string> uploaded, ran;
  };
  const std::vector<std::string> all = {"/tmp/harlo-cp-k8s-cmds.sh", "/tmp/harlo-cp-tools-cmds.sh",
                                        "/tmp/harlo-get-cluster-logs.sh",
                                        "/tmp/harlo-get-node-stats.sh", "/tmp/harlo-os-cmds.sh"};
  // A control-plane node with stats uploads all five scripts and runs three. A worker without
  // stats skips the two control-plane scripts, still uploads the node-stats one, and runs only
  // two.
  const Case cases[] = {
      {true,
       true,
       all,
       {"harlo-get-node-stats.sh", "harlo-os-cmds.sh", "harlo-get-cluster-logs.sh"}},
      {false,
       false,
       {all.begin() + 2, all.end()},
       {"harlo-os-cmds.sh", "harlo-get-cluster-logs.sh"}},
  };
  for (const Case& c : cases) {
    auto comm = std::make_shared<FakeCommunicator>("ssh");
    CollectorSettings cfg;
    cfg.CollectNodeStats = c.stats;
    cfg.KubectlCommands = "pvc,pv";
    std::vector<std::string> warnings;
    LinuxCollector collector(comm, "vm-1", c.cp, "node-1", nullptr, nullptr, cfg,
                             [&](LogLevel l, const std::string& t) {
                               if (l == LogLevel::kWarn) warnings.push_back(t);
                             });
    ASSERT_TRUE(collector.UploadFileToNode(Context()).ok());
    std::vector<std::string> uploaded;
    // The map yields its paths sorted, which is the order of `all`.
    for (const auto& [path, content] : comm->uploads) uploaded.push_back(path);
    EXPECT_EQ(uploaded, c.uploaded);
    if (!c.cp) {
      EXPECT_EQ(warnings, (std::vector<std::string>{
                              "Skip uploading harlo-cp-k8s-cmds.sh for worker node vm-1",
                              "Skip uploading harlo-cp-tools-cmds.sh for worker node vm-1"}));
    } else {
      // The Kubernetes script's arrays carry the run's resource types and namespaces.
      const std::string& k8s = comm->uploads["/tmp/harlo-cp-k8s-cmds.sh"];
      EXPECT_TRUE(common::Contains(k8s, "\"pdb\" \"pvc\" \"pv\")")) << k8s;
      EXPECT_TRUE(common::Contains(k8s, "\"corvane-system-pelmo\" \"\")")) << k8s;
    }
    collector.CollectLogs(Context());
    std::vector<std::string> ran;
    for (const auto& r : comm->runs) {
      if (r.starts_with("/usr/bin/bash <"))
        ran.push_back(r.substr(std::string("/usr/bin/bash </tmp/").size(), r.size() - 21));
    }
    EXPECT_EQ(ran, c.ran);
    collector.CleanScript(Context());
    std::vector<std::string> want_removed;
    for (const auto& s : c.ran) want_removed.push_back("/tmp/" + s);
    // Cleaning removes exactly the scripts that ran, in the order they ran.
    EXPECT_EQ(comm->removed, want_removed);
  }
}

TEST(LinuxCollectorTest, UploadFailuresAndMemoryCheck) {
  auto comm = std::make_shared<FakeCommunicator>("guestops");
  // Two paths fail; the returned status carries the "disk full" message, not the other one.
  comm->upload_errors["/tmp/harlo-get-cluster-logs.sh"] = "file already exists";
  comm->upload_errors["/tmp/harlo-os-cmds.sh"] = "disk full";
  LinuxCollector collector(comm, "vm-1", false, "node-1", nullptr, nullptr, {}, nullptr);
  auto st = collector.UploadFileToNode(Context());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "disk full");

  // Without the marker, the cluster logs are not collected.
  comm->missing_marker = true;
  collector.CollectLogs(Context());
  // With neither stats nor a control plane, only the OS script runs; the existence check on
  // /tmp/free.out then fails, so the cluster-log script is not run.
  EXPECT_EQ(comm->runs, (std::vector<std::string>{"/usr/bin/bash </tmp/harlo-os-cmds.sh>",
                                                  "exists /tmp/free.out"}));
}

TEST(WindowCollectorTest, ScriptInvocationsOnBothChannels) {
  struct Case {
    const char* skip_events;
    const char* protocol;
    std::string want;
  };
  const std::string ps = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  // Over guestops, the script name and its options form one argument; over ssh, each option is its
  // own argument and the script has its full path. The variable set to "1" adds
  // -SkipCollectWindowEvent $true, and WindowsEventHoursAgo 12 becomes -HoursAgo 12.
  const Case cases[] = {
      {nullptr, "guestops", ps + " <harlo-get-os-cmds.ps1 -HoursAgo 12> in C:\\Windows\\Temp\\"},
      {"1", "guestops",
       ps + " <harlo-get-os-cmds.ps1 -HoursAgo 12 -SkipCollectWindowEvent $true> in "
            "C:\\Windows\\Temp\\"},
      {nullptr, "ssh",
       ps + " -ExecutionPolicy Bypass -NonInteractive -NoLogo <-File> "
            "<C:\\Windows\\Temp\\harlo-get-os-cmds.ps1> <-HoursAgo> <12> in C:\\Windows\\Temp\\"},
  };
  for (const Case& c : cases) {
    EnvGuard skip("SKIP_COLLECT_WINDOWS_EVENT", c.skip_events);
    // Unset, so the memory check runs and its cat command is the second call.
    EnvGuard memory("SKIP_WINDOWS_MEMORY_CHECK", nullptr);
    auto comm = std::make_shared<FakeCommunicator>(c.protocol);
    CollectorSettings cfg;
    cfg.WindowsEventHoursAgo = 12;
    WindowCollector collector(comm, "vm-1", nullptr, nullptr, "WIN-1", cfg, nullptr);
    collector.CollectLogs(Context());
    ASSERT_EQ(comm->runs.size(), 3u);
    EXPECT_EQ(comm->runs[0], c.want);
    EXPECT_EQ(comm->runs[1], ps + " <cat C:\\Windows\\Temp\\harlo_log\\WIN-1\\memory_usage.out>");
    EXPECT_TRUE(common::Contains(comm->runs[2], "harlo-get-cluster-logs.ps1")) << comm->runs[2];
  }
}

TEST(WindowCollectorTest, MemoryMarkerDecidesUnlessSkipped) {
  for (const char* skip : {static_cast<const char*>(nullptr), "yes"}) {
    EnvGuard memory("SKIP_WINDOWS_MEMORY_CHECK", skip);
    auto comm = std::make_shared<FakeCommunicator>("ssh");
    // Every call containing "<cat " exits 1, so reading the marker fails.
    comm->exit_codes = {{"<cat ", 1}};  // the marker file is missing
    std::vector<std::string> errors;
    WindowCollector collector(comm, "vm-1", nullptr, nullptr, "WIN-1", {},
                              [&](LogLevel l, const std::string& t) {
                                if (l == LogLevel::kError) errors.push_back(t);
                              });
    collector.CollectLogs(Context());
    // When unset, the OS script and the failed check run, the error is logged and the cluster-log
    // script does not run; when set, the check is skipped and both scripts run.
    if (skip == nullptr) {
      EXPECT_EQ(comm->runs.size(), 2u);
      EXPECT_EQ(errors,
                (std::vector<std::string>{
                    "Error while running the memory check memory usage file does not exist"}));
    } else {
      EXPECT_EQ(comm->runs.size(), 2u);  // both scripts, no check
      EXPECT_TRUE(common::Contains(comm->runs[1], "harlo-get-cluster-logs.ps1"));
    }
  }
}

}  // namespace
}  // namespace bundle
