// The SSH communicator and the Linux collector against quenor-sim's simulated nodes: a seeded
// cluster whose VMs are sandboxes with their own OpenSSH server, files and generated logs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "bundle/collector.h"
#include "bundle/collector_archive.h"
#include "bundle/communicator_ssh.h"
#include "common/files.h"
#include "common/text.h"
#include "e2e/sim_process.h"

namespace {

namespace fs = std::filesystem;
using bundle::Context;

// A simulated node reached over SSH. For the Windows node, password holds the private key read
// from secrets/key.
struct Node {
  std::string name, ip, password, dir;
  bool control_plane = false;
};

// True only when a TCP connection to ip:port completes; the socket is closed either way.
bool PortOpen(const std::string& ip, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string Trim(const std::string& s) { return common::TrimSpace(s); }

// Runs a shell command and returns its standard output.
std::string Output(const std::string& command) {
  // Returns whatever the command printed, or an empty string if popen fails; the exit status is
  // not checked.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Shares one simulator and its discovered nodes across all tests; nodes are found by scanning the
// state folder, since no management server is involved.
class NodesTest : public testing::Test {
 protected:
  // Without root nothing starts and SetUp skips each test. Otherwise it polls up to 200 times, 100
  // ms apart (about 20 s), for five nodes that each have an address and accept connections on port
  // 22.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    sim_ = new e2e::SimProcess();
    sim_->Start("quenor-e2e-nodes-",
                {"--pace", "0", "--nodes", "demo/wc-0001", "--node-log-bytes", "3000000"},
                {"--clusters", "1"});
    const std::string root = sim_->state() + "/nodes";
    for (int i = 0; i < 200 && nodes_.size() < 5; ++i) {
      nodes_.clear();
      if (fs::exists(root)) {
        for (const auto& entry : fs::directory_iterator(root)) {
          const std::string d = entry.path().string();
          if (!fs::exists(d + "/address")) continue;
          Node n;
          n.dir = d;
          // The address is trimmed; the password is kept exactly as read.
          n.ip = Trim(common::ReadFile(d + "/address").value());
          n.password = common::ReadFile(d + "/secrets/password").value();
          // The folder is named demo_<node>, so dropping the five-character prefix leaves the node
          // name.
          n.name = entry.path().filename().string().substr(std::string("demo_").size());
          n.control_plane = fs::exists(d + "/etc/kubernetes/admin.conf");
          // A node counts only once its SSH port accepts connections, so later connects do not
          // race the server's startup.
          if (PortOpen(n.ip, 22)) nodes_.push_back(n);
        }
      }
      if (nodes_.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  static void TearDownTestSuite() {
    if (sim_ != nullptr) sim_->Stop();
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "simulated nodes need root (namespaces, mounts, veth)";
    ASSERT_EQ(nodes_.size(), 5u) << "the seeded cluster's five nodes did not come up; see "
                                 << sim_->dir() << "/sim.log";
  }
  static const Node& Pick(bool control_plane) {
    for (const Node& n : nodes_) {
      if (n.control_plane == control_plane) return n;
    }
    throw std::runtime_error("no such node");
  }
  // Port 0 and an empty user select port 22 and the node account; the empty key means password
  // login. Throws on failure, which the test framework reports as a failed test.
  static std::unique_ptr<bundle::LinuxSSHCommunicator> Connect(const Node& n,
                                                               bundle::LogSink log = nullptr) {
    auto c = bundle::NewLinuxSSHCommunicator(n.ip, n.name, "vm-" + n.name, 0, "", "", n.password,
                                             std::move(log));
    if (!c.ok()) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }

  // Set by SetUpTestSuite; nodes_ has five entries when SetUp lets a test run.
  static e2e::SimProcess* sim_;
  static std::vector<Node> nodes_;
};

e2e::SimProcess* NodesTest::sim_ = nullptr;
std::vector<Node> NodesTest::nodes_;

// Reads until end of stream or the first error and puts that error's text in `error`. It returns
// the bytes read so far and ignores the result of Close.
std::string ReadAll(bundle::ReadStream& s, std::string* error) {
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

// A worker node; the log sink records lines so the connection's defaults can be checked.
TEST_F(NodesTest, CommunicatorMovesFilesAndRunsPrograms) {
  const Node& n = Pick(false);
  std::vector<std::string> lines;
  // The sink stores every logged line in lines for the checks below.
  auto c = Connect(n, [&](bundle::LogLevel, const std::string& t) { lines.push_back(t); });
  const Context ctx;
  // Port 0 and an empty user: port 22 and the node account; the host key is logged.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SSH connection established to " + n.ip + ":22"),
            lines.end());
  // The host key is accepted without checking and its SHA256 fingerprint is logged.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return common::Contains(l, "accepted as presented: SHA256:");
  }));

  const std::string path = "/tmp/dir with space/it's $(x).txt";
  const std::string content = "first line\nsecond 'quoted' line\n";
  // Mode 0600 here is checked below as "600" together with the owner's name.
  ASSERT_TRUE(c->UploadFile(ctx, content, path, 0600).ok());
  EXPECT_EQ(c->CheckFileExists(ctx, path).value(), true);
  // The mode is applied and the file belongs to the node account.
  auto r = c->ExecuteCommand(
      ctx, "bash",
      {"-c", "test \"$(stat -c '%a %U' \"$1\")\" = '600 corvane-system-user'", "_", path}, "");
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.code, 0);
  // An argument with a single quote reaches the node as one word; a working directory applies.
  r = c->ExecuteCommand(ctx, "test", {"it's", "=", "it's"}, "");
  EXPECT_EQ(r.code, 0);
  r = c->ExecuteCommand(ctx, "test", {"-f", "it's $(x).txt"}, "/tmp/dir with space");
  EXPECT_EQ(r.code, 0);
  r = c->ExecuteCommand(ctx, "bash", {"-c", "exit 3"}, "");
  EXPECT_EQ(r.code, 3);
  EXPECT_FALSE(r.error.has_value());

  // The download returns the original content byte for byte.
  auto stream = c->DownloadFile(ctx, path);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  std::string error;
  EXPECT_EQ(ReadAll(**stream, &error), content);
  EXPECT_EQ(error, "");

  // Over SSH, unlike guest operations, opening a missing file succeeds; the failure comes from
  // reading, and the error is reported by ReadAll.
  auto missing = c->DownloadFile(ctx, "/tmp/no-such-file");
  ASSERT_TRUE(missing.ok());
  ReadAll(**missing, &error);
  EXPECT_TRUE(error.starts_with("SCP download failed: ")) << error;
  EXPECT_TRUE(common::Contains(error, "No such file")) << error;

  // An empty list returns 0; removing the file leaves CheckFileExists false.
  EXPECT_EQ(c->RemoveFiles(ctx, {}).code, 0);
  EXPECT_EQ(c->RemoveFiles(ctx, {path}).code, 0);
  EXPECT_EQ(c->CheckFileExists(ctx, path).value(), false);
}

// Each case fails while the communicator is being built: missing host, missing password, wrong
// password, refused port.
TEST_F(NodesTest, RefusedLoginsAndUnreachableNodes) {
  const Node& n = Pick(false);
  struct Case {
    std::string ip, password, want_prefix;
  };
  const Case cases[] = {
      {"", "x", "failed to establish SSH connection: SSH host is required"},
      {n.ip, "", "failed to establish SSH connection: SSH password is required for Linux node"},
      {n.ip, "wrong-" + n.password,
       "failed to establish SSH connection: SSH connection test failed: failed to dial SSH: "
       "unable to authenticate as \"corvane-system-user\""},
      {"127.0.0.1", "x",
       "failed to establish SSH connection: SSH connection test failed: failed to dial SSH: "},
  };
  for (const Case& c : cases) {
    auto r = bundle::NewLinuxSSHCommunicator(c.ip, n.name, "vm-1", c.ip == "127.0.0.1" ? 1 : 0, "",
                                             "", c.password);
    ASSERT_FALSE(r.ok()) << c.ip;
    EXPECT_TRUE(r.error().message().starts_with(c.want_prefix)) << r.error().message();
  }

  // A node that goes away after the connection test: exit code 255 and "failed to connect: ".
  auto settings = std::make_shared<bundle::SshSettings>(
      bundle::SshSettings{n.ip, 22, bundle::kDefaultSSHUser, n.password, "", 30});
  auto c = bundle::NewLinuxSSHCommunicator(
      n.ip, n.name, "vm-1", 0, "", "", n.password, nullptr,
      [settings] { return bundle::SshConnection::Dial(*settings, nullptr); });
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Redirects later dials to a closed local port.
  settings->host = "127.0.0.1";
  settings->port = 1;
  // The command dials again through the lambda, fails, and reports code 255 with the "failed to
  // connect: " error.
  auto r = (*c)->ExecuteCommand(Context(), "true", {}, "");
  EXPECT_EQ(r.code, 255);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_TRUE(r.error->message().starts_with("failed to connect: ")) << r.error->message();
}

// Runs a collector on the node the way a bundle worker does and returns the output archive.
std::string Collect(const Node& n, const std::string& work, bool node_stats,
                    std::vector<std::string>* lines) {
  // Guards lines in case the sink, shared by communicator and collector, is called from more than
  // one thread.
  std::mutex mu;
  bundle::LogSink log = [&](bundle::LogLevel, const std::string& t) {
    std::lock_guard<std::mutex> lock(mu);
    lines->push_back(t);
  };
  auto comm =
      bundle::NewLinuxSSHCommunicator(n.ip, n.name, "vm-" + n.name, 0, "", "", n.password, log);
  if (!comm.ok()) throw std::runtime_error(comm.error().message());
  const std::string out = work + "/bundle.tar.gz";
  auto archive = bundle::TarGzFileWriter::Create(out).value();
  bundle::BufferPool pool(bundle::kNodePieceSize);
  bundle::CollectorSettings cfg;
  cfg.CollectNodeStats = node_stats;
  cfg.OutputDir = "/out";
  // The steps follow a bundle worker's order: upload scripts, collect, remove scripts, download
  // the node archive into the output, remove it from the node, close the collector, then close the
  // output archive so the tar file is complete before it is read.
  bundle::LinuxCollector collector(std::shared_ptr<bundle::NodeCommunicator>(std::move(*comm)),
                                   "vm-" + n.name, n.control_plane, n.name, archive.get(), &pool,
                                   cfg, log);
  const Context ctx;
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

// A control-plane node with node stats, so control-plane items such as the audit log are expected.
TEST_F(NodesTest, LinuxCollectorGathersTheNodeArchive) {
  const Node& n = Pick(true);
  auto work = common::MakeTempDir("quenor-e2e-collect-").value();
  std::vector<std::string> lines;
  const std::string out = Collect(n, work, true, &lines);

  // One entry: the node's archive, holding its gathering folder.
  EXPECT_EQ(Output("tar -tzf '" + out + "'"), n.name + ".tar.gz\n");
  // Unpacks the node's archive from the output archive into work.
  ASSERT_EQ(std::system(("tar -xzf '" + out + "' -C '" + work + "'").c_str()), 0);
  const std::string listing = Output("tar -tzf '" + work + "/" + n.name + ".tar.gz'");
  for (const std::string& want : std::vector<std::string>{
           "/hostname.out", "/free.out", "/top.out", "/node-stats.gz", "/kubectl-nodes.out",
           "/kubernetes/kube-apiserver-audit.log", "/pods/kube-system_kube-proxy-" + n.name}) {
    EXPECT_TRUE(common::Contains(listing, n.name + want)) << want << " missing in\n" << listing;
  }
  // The container logs arrive as files (links followed), as big as generated.
  ASSERT_EQ(
      std::system(("tar -xzf '" + work + "/" + n.name + ".tar.gz' -C '" + work + "'").c_str()), 0);
  // hostname.out names this node, and kubectl-nodes.out mentions it.
  EXPECT_EQ(Trim(common::ReadFile(work + "/" + n.name + "/hostname.out").value()), n.name);
  EXPECT_TRUE(common::Contains(common::ReadFile(work + "/" + n.name + "/kubectl-nodes.out").value(),
                               n.name));
  // Every entry under containers must be a regular file, with symbolic links followed. Their sizes
  // sum to 3000000*80/100 = 2400000 bytes, 80 per cent of the --node-log-bytes given to the
  // simulator.
  long long logs = 0;
  for (const auto& e : fs::recursive_directory_iterator(work + "/" + n.name + "/containers")) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    logs += static_cast<long long>(e.file_size());
  }
  EXPECT_EQ(logs, 3000000LL * 80 / 100);

  // Scripts that ran and the node archive are gone; the control-plane scripts stay for the
  // Kubernetes state collection.
  const std::string tmp = n.dir + "/tmp";
  // Scripts that ran are removed, while the two control-plane scripts stay on the node.
  EXPECT_FALSE(fs::exists(tmp + "/harlo-os-cmds.sh"));
  EXPECT_FALSE(fs::exists(tmp + "/harlo-get-node-stats.sh"));
  EXPECT_TRUE(fs::exists(tmp + "/harlo-cp-k8s-cmds.sh"));
  EXPECT_TRUE(fs::exists(tmp + "/harlo-cp-tools-cmds.sh"));
  // Both the node-side archive and its gathering folder in the node account's home are removed.
  EXPECT_FALSE(fs::exists(n.dir + "/home/corvane-system-user/support-bundle.tar.gz"));
  EXPECT_FALSE(fs::exists(n.dir + "/home/corvane-system-user/" + n.name));
  (void)common::RemoveAll(work);
}

// A worker at 15 per cent memory without node stats should yield only free-h.out.
TEST_F(NodesTest, LowMemoryNodeGivesMinimalArchive) {
  const Node& n = Pick(false);
  ASSERT_TRUE(common::WriteFileAtomic(n.dir + "/memory", "15\n", 0644).ok());
  auto work = common::MakeTempDir("quenor-e2e-collect-").value();
  std::vector<std::string> lines;
  const std::string out = Collect(n, work, false, &lines);
  // Memory is restored before any ASSERT below could end the test early.
  ASSERT_TRUE(common::WriteFileAtomic(n.dir + "/memory", "60\n", 0644).ok());

  ASSERT_EQ(std::system(("tar -xzf '" + out + "' -C '" + work + "'").c_str()), 0);
  EXPECT_EQ(Output("tar -tzf '" + work + "/" + n.name + ".tar.gz'"),
            n.name + "/\n" + n.name + "/free-h.out\n");
  // The message names the VM identifier, which Collect builds as "vm-" plus the node name.
  EXPECT_TRUE(
      std::find(lines.begin(), lines.end(),
                "The node vm-" + n.name +
                    " doesn't have enough space, hence collecting minimal support bundle") !=
      lines.end());
  // A worker gets no control-plane script; the cluster-logs script never ran.
  EXPECT_FALSE(fs::exists(n.dir + "/tmp/harlo-cp-k8s-cmds.sh"));
  // No log line reports an exit code for the cluster-logs script, so it never ran.
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return common::Contains(l, "harlo-get-cluster-logs.sh") && common::Contains(l, "exit code");
  }));
  (void)common::RemoveAll(work);
}

// A Windows VM of the cluster (the seed has none): the simulator answers it at the protocol
// level over SSH, key login only.
Node StartWindowsNode(e2e::SimProcess& sim) {
  // Writes the VM's manifest, applies it, and marks it powered on through the status subresource
  // so the simulator starts the node.
  const std::string kubeconfig = sim.dir() + "/kubeconfig";
  sim.WriteKubeconfig(kubeconfig, "--namespace demo");
  const std::string manifest = sim.dir() + "/windows-vm.yaml";
  e2e::Check(common::WriteFileAtomic(manifest, R"(apiVersion: vmoperator.corvane.com/v1alpha2
kind: VirtualMachine
metadata:
  name: wc-0001-win-1
  namespace: demo
  labels: {cluster.x-k8s.io/cluster-name: wc-0001, capf.corvane.com/cluster.role: worker}
spec:
  className: best-effort-small
  imageName: windows-2022-v1.31.1---corvane.1-pelmo.1
  powerState: poweredOn
  storageClass: fenrow-default
)",
                                     0600),
             "manifest");
  const std::string k = "kubectl --kubeconfig '" + kubeconfig + "' ";
  e2e::RunCommand(k + "apply -f '" + manifest + "'");
  e2e::RunCommand(k + "patch vm wc-0001-win-1 --subresource=status --type merge -p " +
                  "'{\"status\":{\"powerState\":\"poweredOn\"}}'");
  Node n;
  n.name = "wc-0001-win-1";
  n.dir = sim.state() + "/nodes/demo_wc-0001-win-1";
  // Polls up to 200 times, 100 ms apart; if the node never comes up, ip may stay empty, and the
  // test checks for that.
  for (int i = 0; i < 200; ++i) {
    if (fs::exists(n.dir + "/address")) {
      n.ip = Trim(common::ReadFile(n.dir + "/address").value());
      if (PortOpen(n.ip, 22)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The node's private key, read from secrets/key, is kept in the password field.
  n.password = common::ReadFile(n.dir + "/secrets/key").value();  // the key, for this node
  return n;
}

// win is static, so the Windows VM is created once per process and reused if the test runs again.
TEST_F(NodesTest, WindowsNodeOverSSH) {
  static Node win;
  if (win.ip.empty()) win = StartWindowsNode(*sim_);
  ASSERT_FALSE(win.ip.empty());
  const std::string& key = win.password;

  // Key login only.
  struct Case {
    std::string key, password, want_prefix;
  };
  // A Windows node needs a private key: a password alone, or a key that cannot be parsed, fails
  // during construction.
  const Case cases[] = {
      {"", "secret",
       "failed to establish SSH connection: SSH private key is required for Windows node"},
      {"not a key", "",
       "failed to establish SSH connection: failed to parse SSH private key for " + win.ip +
           " (vmId: vm-w): "},
  };
  for (const Case& c : cases) {
    // "vm-w" is the identifier that the parse error message is expected to contain.
    auto r = bundle::NewWindowsSSHCommunicator(win.ip, win.name, "vm-w", 0, "", c.key, c.password);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with(c.want_prefix)) << r.error().message();
  }

  // Memory at 60 per cent and then 15 per cent; the same node and key are used for both rounds.
  for (const bool low_memory : {false, true}) {
    ASSERT_TRUE(
        common::WriteFileAtomic(win.dir + "/memory", low_memory ? "15\n" : "60\n", 0644).ok());
    // Key login with an empty password.
    auto comm = bundle::NewWindowsSSHCommunicator(win.ip, win.name, "vm-w", 0, "", key, "");
    ASSERT_TRUE(comm.ok()) << comm.error().message();
    auto work = common::MakeTempDir("quenor-e2e-windows-").value();
    auto archive = bundle::TarGzFileWriter::Create(work + "/bundle.tar.gz").value();
    bundle::BufferPool pool(bundle::kNodePieceSize);
    bundle::CollectorSettings cfg;
    cfg.WindowsEventHoursAgo = 12;
    cfg.OutputDir = "/out";
    std::vector<std::string> lines;
    bundle::WindowCollector collector(
        std::shared_ptr<bundle::NodeCommunicator>(std::move(*comm)), "vm-w", archive.get(), &pool,
        win.name, cfg, [&](bundle::LogLevel, const std::string& t) { lines.push_back(t); });
    const Context ctx;
    ASSERT_TRUE(collector.UploadFileToNode(ctx).ok());
    // The node's C: drive maps to win/C inside its folder, so the uploaded script is visible
    // there.
    EXPECT_TRUE(fs::exists(win.dir + "/win/C/Windows/Temp/harlo-get-os-cmds.ps1"));
    collector.CollectLogs(ctx);
    EXPECT_EQ(collector.CleanScript(ctx).code, 0);
    EXPECT_FALSE(fs::exists(win.dir + "/win/C/Windows/Temp/harlo-get-os-cmds.ps1"));
    auto st = collector.DownloadSupportBundle(ctx, collector.GetSupportBundlePath());
    EXPECT_EQ(collector.CleanSupportBundleFile(ctx).code, 0);
    EXPECT_FALSE(fs::exists(win.dir + "/win/C/Windows/Temp/support-bundle.zip"));
    ASSERT_TRUE(archive->Close().ok());
    // Low memory: the memory check fails, the zip is never made, and the download fails over SCP.
    if (low_memory) {
      // No marker: the cluster-logs script never ran and there is no zip to fetch.
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "Error while running the memory check memory usage file does not exist"),
                lines.end());
      ASSERT_FALSE(st.ok());
      EXPECT_TRUE(common::Contains(st.error().message(), "SCP download failed: "))
          << st.error().message();
    } else {
      // 60 per cent: the output archive holds just the node's zip, whose collection.json records
      // the 12 hours set in WindowsEventHoursAgo.
      ASSERT_TRUE(st.ok()) << st.error().message();
      EXPECT_EQ(Output("tar -tzf '" + work + "/bundle.tar.gz'"), win.name + ".zip\n");
      ASSERT_EQ(std::system(("tar -xzf '" + work + "/bundle.tar.gz' -C '" + work + "'").c_str()),
                0);
      const std::string listing = Output("unzip -Z1 '" + work + "/" + win.name + ".zip'");
      for (const char* want : {"/memory_usage.out", "/System_event.json", "/pods/"}) {
        EXPECT_TRUE(common::Contains(listing, win.name + want)) << want << " missing in\n"
                                                                << listing;
      }
      EXPECT_TRUE(common::Contains(
          Output("unzip -p '" + work + "/" + win.name + ".zip' '" + win.name + "/collection.json'"),
          "\"HoursAgo\": 12"));
    }
    (void)common::RemoveAll(work);
  }
  // Restores the node's memory to 60 per cent for later tests.
  ASSERT_TRUE(common::WriteFileAtomic(win.dir + "/memory", "60\n", 0644).ok());
}

}  // namespace
