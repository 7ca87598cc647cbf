// Helpers of the node tests over both channels: a remote file read whole, a command's output, a
// Windows VM added to the seeded cluster wc-0001 (the seed has none, quenor-sim answers it at
// the protocol level), and the Windows collector run on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bundle/collector.h"
#include "bundle/collector_archive.h"
#include "common/files.h"
#include "common/text.h"
#include "e2e/sim_process.h"

namespace e2e {

inline std::string AddWindowsVm(SimProcess& sim, const std::string& name) {
  const std::string kubeconfig = sim.dir() + "/kubeconfig";
  sim.WriteKubeconfig(kubeconfig, "--namespace demo");
  const char* fixtures = std::getenv("QUENOR_E2E_FIXTURES");
  Check(fixtures != nullptr ? common::Ok() : common::Error("QUENOR_E2E_FIXTURES is not set"),
        "fixtures");
  auto vm = common::ReadFile(std::string(fixtures) + "/windows-vm.yaml");
  Check(vm.ok() ? common::Ok() : common::Status(vm.error()), "windows-vm.yaml");
  const std::string manifest = sim.dir() + "/" + name + ".yaml";
  Check(common::WriteFileAtomic(manifest, common::ReplaceAll(*vm, "VM_NAME", name), 0600),
        "manifest");
  const std::string k = "kubectl --kubeconfig '" + kubeconfig + "' ";
  RunCommand(k + "apply -f '" + manifest + "'");
  RunCommand(k + "patch vm " + name + " --subresource=status --type merge -p " +
             "'{\"status\":{\"powerState\":\"poweredOn\"}}'");
  return sim.state() + "/nodes/demo_" + name;
}

// The stream's bytes until its end or error (the error's text in `error`); closes it.
inline std::string ReadAll(bundle::ReadStream& s, std::string* error) {
  std::string out;
  char buf[8192];
  for (;;) {
    auto n = s.Read(buf, sizeof buf);
    if (!n.ok()) {
      *error = n.error().message();
      break;
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  (void)s.Close();
  return out;
}

inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Runs the Linux collector on a node the way a bundle worker does (scripts up, run, cleaned,
// the node archive into a new output archive under `work`, removed); the output archive.
inline std::string CollectLinux(std::shared_ptr<bundle::NodeCommunicator> comm,
                                const std::string& vm_id, bool control_plane,
                                const std::string& name, const std::string& work, bool node_stats,
                                const bundle::LogSink& log) {
  const std::string out = work + "/bundle.tar.gz";
  auto archive = bundle::TarGzFileWriter::Create(out).value();
  bundle::BufferPool pool(bundle::kNodePieceSize);
  bundle::CollectorSettings cfg;
  cfg.CollectNodeStats = node_stats;
  cfg.OutputDir = "/out";
  bundle::LinuxCollector collector(std::move(comm), vm_id, control_plane, name, archive.get(),
                                   &pool, cfg, log);
  const bundle::Context ctx;
  EXPECT_TRUE(collector.UploadFileToNode(ctx).ok());
  collector.CollectLogs(ctx);
  EXPECT_EQ(collector.CleanScript(ctx).code, 0);
  auto st = collector.DownloadSupportBundle(ctx, collector.GetSupportBundlePath());
  EXPECT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(collector.CleanSupportBundleFile(ctx).code, 0);
  collector.Close();
  EXPECT_TRUE(archive->Close().ok());
  return out;
}

// What a Windows collection left: the download's result and the collector's log lines.
struct WindowsCollection {
  common::Status download;
  std::vector<std::string> lines;
};

// Runs the Windows collector on the node (folder `dir`) the way a bundle worker does, with its
// available memory at `memory_share` per cent, and checks what it leaves on the node; on a
// successful download, checks the node's zip in the output archive.
inline WindowsCollection CollectWindows(std::shared_ptr<bundle::NodeCommunicator> comm,
                                        const std::string& vm_id, const std::string& name,
                                        const std::string& dir, int memory_share) {
  namespace fs = std::filesystem;
  Check(common::WriteFileAtomic(dir + "/memory", std::to_string(memory_share) + "\n", 0644),
        "memory");
  const std::string work = common::MakeTempDir("quenor-e2e-windows-").value();
  auto archive = bundle::TarGzFileWriter::Create(work + "/bundle.tar.gz").value();
  bundle::BufferPool pool(bundle::kNodePieceSize);
  bundle::CollectorSettings cfg;
  cfg.WindowsEventHoursAgo = 12;
  cfg.OutputDir = "/out";
  WindowsCollection out;
  bundle::WindowCollector collector(
      std::move(comm), vm_id, archive.get(), &pool, name, cfg,
      [&](bundle::LogLevel, const std::string& t) { out.lines.push_back(t); });
  const std::string temp = dir + "/win/C/Windows/Temp/";
  const bundle::Context ctx;
  EXPECT_TRUE(collector.UploadFileToNode(ctx).ok());
  EXPECT_TRUE(fs::exists(temp + "harlo-get-os-cmds.ps1"));
  collector.CollectLogs(ctx);
  EXPECT_EQ(collector.CleanScript(ctx).code, 0);
  EXPECT_FALSE(fs::exists(temp + "harlo-get-os-cmds.ps1"));
  out.download = collector.DownloadSupportBundle(ctx, collector.GetSupportBundlePath());
  EXPECT_EQ(collector.CleanSupportBundleFile(ctx).code, 0);
  EXPECT_FALSE(fs::exists(temp + "support-bundle.zip"));
  EXPECT_TRUE(archive->Close().ok());
  Check(common::WriteFileAtomic(dir + "/memory", "60\n", 0644), "memory");
  if (out.download.ok()) {
    EXPECT_EQ(CommandOutput("tar -tzf '" + work + "/bundle.tar.gz'"), name + ".zip\n");
    EXPECT_EQ(std::system(("tar -xzf '" + work + "/bundle.tar.gz' -C '" + work + "'").c_str()), 0);
    const std::string listing = CommandOutput("unzip -Z1 '" + work + "/" + name + ".zip'");
    for (const char* want : {"/memory_usage.out", "/System_event.json", "/pods/"}) {
      EXPECT_TRUE(common::Contains(listing, name + want)) << want << " missing in\n" << listing;
    }
    EXPECT_TRUE(common::Contains(
        CommandOutput("unzip -p '" + work + "/" + name + ".zip' '" + name + "/collection.json'"),
        "\"HoursAgo\": 12"));
  }
  (void)common::RemoveAll(work);
  return out;
}

// The low-memory outcome: no marker, so the cluster-logs script never ran and no zip is there.
inline bool MemoryCheckFailed(const WindowsCollection& c) {
  for (const std::string& l : c.lines) {
    if (l == "Error while running the memory check memory usage file does not exist") return true;
  }
  return false;
}

}  // namespace e2e
