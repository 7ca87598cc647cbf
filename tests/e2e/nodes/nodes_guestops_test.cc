// The guest-operation communicators and the Linux collector against quenor-sim's simulated
// nodes, reached only through its management server: the run's temporary account, transfer
// URLs, programs started as the node account, injected faults of a guest whose tools stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <tuple>

#include "bundle/account.h"
#include "bundle/collector.h"
#include "bundle/collector_archive.h"
#include "bundle/communicator_guest.h"
#include "bundle/discovery.h"
#include "bundle/quoting.h"
#include "bundle/vim_client.h"
#include "common/files.h"
#include "common/text.h"
#include "dravik/api.h"
#include "e2e/dravik_admin.h"
#include "e2e/nodes/node_helpers.h"
#include "e2e/sim_process.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

namespace {

namespace fs = std::filesystem;
using bundle::Context;
using nlohmann::json;

// The account the Linux guest-operation communicators log in as; the tests expect uploaded files
// to be owned by it and programs to run as it, and a Windows node to refuse it.
constexpr char kNodeUser[] = "corvane-system-user";

// One simulated node as discovery reports it: name and VM identifier come from the cluster info,
// and dir is the node's folder under the simulator's state directory, which the tests read and
// write directly to see the node's files. control_plane is true only when that folder holds
// etc/kubernetes/admin.conf.
struct Node {
  std::string name, vm_id, dir;
  bool control_plane = false;
};

// Every test in the suite shares one simulator, one temporary account and one session through the
// statics below, which SetUpTestSuite sets once and TearDownTestSuite releases. Each test starts
// with the simulator's fault rules cleared.
class GuestOpsNodesTest : public testing::Test {
 protected:
  // Without root nothing is started and the statics keep their defaults; SetUp then skips every
  // test, and TearDownTestSuite copes with a null sim_ and a role_id_ of 0.
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    sim_ = new e2e::SimProcess();
    sim_->Start("quenor-e2e-guestops-",
                {"--pace", "0", "--nodes", "demo/wc-0001", "--node-log-bytes", "3000000",
                 "--dravik-port", "0"},
                {"--clusters", "1"});
    const std::string kubeconfig = sim_->dir() + "/kubeconfig";
    sim_->WriteKubeconfig(kubeconfig, "");
    // dravik.json holds the account used to create the run's temporary account and the Windows
    // administrator's credentials; the management server's address is read from dravik-address
    // rather than being fixed here.
    json creds = json::parse(common::ReadFile(sim_->state() + "/dravik.json").value());
    cfg_.DkIP = common::TrimSpace(common::ReadFile(sim_->state() + "/dravik-address").value());
    cfg_.User = creds["user"];
    cfg_.Password = creds["password"];
    // The Windows administrator's login, kept apart because Windows nodes refuse kNodeUser.
    windows_auth_ = bundle::getVMAuth(creds["windowsAdminUser"], creds["windowsAdminPassword"]);
    cfg_.DomainName = "corvane.local";
    cfg_.CAFilePath = sim_->state() + "/ca.crt";
    cfg_.ClusterName = "wc-0001";
    cfg_.ClusterNamespace = "demo";
    // The first token in tokens.json authorises the /sim/faults calls made by Admin; nlohmann's
    // conversion to std::string throws if that entry is missing or not a string.
    admin_token_ =
        json::parse(common::ReadFile(sim_->state() + "/tokens.json").value())["tokens"][0]["token"];

    // Discovery gives the VM identifiers and the node password; the nodes must be up.
    auto kube = bundle::NewKubeClient(kubeconfig);
    e2e::Check(kube.ok() ? common::Ok() : common::Status(kube.error()), "kube client");
    // Polls up to 300 times, 100 ms apart (about 30 s), until five nodes are known. The list is
    // rebuilt from scratch each round so no node is counted twice, and a node counts only once its
    // address file exists. If time runs out, nodes_ stays short and SetUp fails every test.
    for (int i = 0; i < 300 && nodes_.size() < 5; ++i) {
      nodes_.clear();
      auto info = (*kube)->GetClusterInfo("wc-0001", "demo");
      if (info.ok()) {
        // The cluster's node password, paired with kNodeUser in Helper.
        password_ = info->ClusterSshPassword;
        for (const std::string& id : info->VmIdList) {
          Node n;
          n.vm_id = id;
          // at() throws std::out_of_range if the host-name map lacks an identifier from the list.
          n.name = info->VmHostNameMap.at(id);
          n.dir = sim_->state() + "/nodes/demo_" + n.name;
          n.control_plane = fs::exists(n.dir + "/etc/kubernetes/admin.conf");
          if (fs::exists(n.dir + "/address")) nodes_.push_back(n);
        }
      }
      if (nodes_.size() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // The run's temporary account, and its session.
    std::tie(user_, role_) = bundle::buildUserAndRoleName(cfg_);
    // An empty input stream and a string stream stand in for the terminal, so account creation
    // reads nothing from it.
    std::istringstream in;
    std::ostringstream asked;
    auto account = bundle::CreateUserAccount(cfg_, user_, role_, in, asked);
    e2e::Check(account.ok() ? common::Ok() : common::Status(account.error()), "account");
    // A nonzero role_id_ marks that the account exists; TearDownTestSuite removes the account only
    // then.
    role_id_ = account->RoleID;
    // The user with its domain: the name the node's guest-operation record is expected to show for
    // every operation.
    principal_ = bundle::getUserwithDomain(user_, cfg_.DomainName);
    auto vim = bundle::createVimClient(principal_, account->Password, bundle::NewVimClient, cfg_);
    e2e::Check(vim.ok() ? common::Ok() : common::Status(vim.error()), "session");
    // The session sits on the heap so that TearDownTestSuite can release it before the account it
    // logged in with is removed.
    vim_ = new std::shared_ptr<bundle::VimClient>(*vim);
  }
  // Order matters: the session goes first, then the temporary account, then the simulator that
  // serves both.
  static void TearDownTestSuite() {
    delete vim_;
    vim_ = nullptr;
    if (role_id_ != 0) (void)bundle::removeUserAccount(cfg_, user_, role_id_);
    if (sim_ != nullptr) sim_->Stop();
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "simulated nodes need root (namespaces, mounts, veth)";
    ASSERT_EQ(nodes_.size(), 5u) << "the seeded cluster's five nodes did not come up; see "
                                 << sim_->dir() << "/sim.log";
    // Clears every fault rule so a rule left over from an earlier test cannot fail this one.
    ASSERT_TRUE(Admin("DELETE", "/sim/faults").ok());
  }

  // Returns the first node in discovery order with the wanted role, and throws if there is none.
  static const Node& Pick(bool control_plane) {
    for (const Node& n : nodes_) {
      if (n.control_plane == control_plane) return n;
    }
    throw std::runtime_error("no such node");
  }

  // A guest-operation client on the node's VM logged in as kNodeUser; the password is a parameter
  // so a test can pass a wrong one.
  static std::shared_ptr<bundle::VMGuestOpsClientHelper> Helper(const Node& n,
                                                                const std::string& password) {
    return bundle::GuestOpsClient(**vim_, n.vm_id, bundle::getVMAuth(kNodeUser, password));
  }

  static std::unique_ptr<bundle::LinuxGuestOpsCommunicator> Connect(const Node& n,
                                                                    bundle::LogSink log = nullptr) {
    return bundle::NewLinuxGuestOpsCommunicator(Helper(n, password_), n.name, n.vm_id,
                                                std::move(log));
  }

  // Sends one request to the management server's administration interface, authorised by
  // admin_token_ and checked against the run's CA file.
  static common::Result<json> Admin(const std::string& method, const std::string& path,
                                    const std::string& body = "") {
    return e2e::DravikAdmin(cfg_.DkIP, cfg_.CAFilePath, admin_token_, method, path, body);
  }

  // Installs a rule list holding only this rule, which makes the named operation fail with the
  // fault for its next `times` calls, optionally with `message`. Its ASSERT returns only from this
  // helper, so the calling test carries on.
  static void InjectFault(const std::string& operation, const std::string& fault, int times,
                          const std::string& message = "") {
    json rule = {{"operation", operation}, {"fault", fault}, {"times", times}};
    if (!message.empty()) rule["message"] = message;
    auto put = Admin("PUT", "/sim/faults", json{{"rules", {rule}}}.dump());
    ASSERT_TRUE(put.ok()) << put.error().message();
  }

  // The suite's shared state, set by SetUpTestSuite and read by every test.
  static e2e::SimProcess* sim_;
  static std::vector<Node> nodes_;
  static bundle::BundlerCfg cfg_;
  static std::string admin_token_, password_, user_, role_, principal_;
  static int32_t role_id_;
  static dravik::GuestAuth windows_auth_;  // the Windows nodes' administrator
  static std::shared_ptr<bundle::VimClient>* vim_;
};

e2e::SimProcess* GuestOpsNodesTest::sim_ = nullptr;
std::vector<Node> GuestOpsNodesTest::nodes_;
bundle::BundlerCfg GuestOpsNodesTest::cfg_;
std::string GuestOpsNodesTest::admin_token_, GuestOpsNodesTest::password_, GuestOpsNodesTest::user_,
    GuestOpsNodesTest::role_, GuestOpsNodesTest::principal_;
int32_t GuestOpsNodesTest::role_id_ = 0;
dravik::GuestAuth GuestOpsNodesTest::windows_auth_;
std::shared_ptr<bundle::VimClient>* GuestOpsNodesTest::vim_ = nullptr;

// Uses a worker node, so this test does not depend on control-plane files.
TEST_F(GuestOpsNodesTest, CommunicatorMovesFilesAndRunsPrograms) {
  const Node& n = Pick(false);
  auto c = Connect(n);
  const Context ctx;
  // The space, single quote and $(x) check that the path reaches the node literally, neither split
  // nor expanded.
  const std::string path = "/tmp/dir with space/it's $(x).txt";
  const std::string content = "first line\nsecond 'quoted' line\n";
  // The parent folder is made by a program run on the node before the upload; the upload is given
  // only the file's path.
  ASSERT_EQ(c->ExecuteCommand(ctx, "/bin/mkdir", {"-p", "/tmp/dir with space"}, "").code, 0);
  ASSERT_TRUE(c->UploadFile(ctx, content, path, 0750).ok());
  EXPECT_EQ(c->CheckFileExists(ctx, path).value(), true);
  // No .tmp file may be left beside the target once the upload has finished.
  EXPECT_FALSE(fs::exists(n.dir + "/tmp/dir with space/it's $(x).txt.tmp"));
  EXPECT_EQ(common::ReadFile(n.dir + "/tmp/dir with space/it's $(x).txt").value(), content);

  // The mode is applied, the file is the node account's, and programs run as that account in
  // the node (its host name) with their real exit codes.
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string dir;
    int code;
  };
  // Each case runs one program and checks its exit code. "_" fills $0 so the path or the expected
  // user@host string arrives as $1. kill -9 of the shell itself gives 128+9=137, and a program
  // that does not exist gives 127.
  const Case cases[] = {
      {"/bin/bash",
       {"-c", "test \"$(stat -c '%a %U' \"$1\")\" = '750 corvane-system-user'", "_", path},
       "",
       0},
      {"/bin/bash",
       {"-c", "test \"$(id -un)@$(hostname)\" = \"$1\"", "_", kNodeUser + ("@" + n.name)},
       "",
       0},
      {"/usr/bin/test", {"it's", "=", "it's"}, "", 0},
      {"/usr/bin/test", {"-f", "it's $(x).txt"}, "/tmp/dir with space", 0},
      {"/bin/bash", {"-c", "exit 3"}, "", 3},
      {"/bin/bash", {"-c", "kill -9 $$"}, "", 137},
      {"/no/such/program", {}, "", 127},
  };
  // A nonzero exit is a result, not an error: r.error must stay empty for every case, including 3,
  // 137 and 127.
  for (const Case& k : cases) {
    auto r = c->ExecuteCommand(ctx, k.program, k.args, k.dir);
    EXPECT_FALSE(r.error.has_value()) << k.program << ": " << r.error->message();
    EXPECT_EQ(r.code, k.code) << k.program << " " << bundle::ListText(k.args);
  }

  // Uploading over an existing file replaces it.
  ASSERT_TRUE(c->UploadFile(ctx, "v2", path, 0644).ok());
  // The second upload wrote "v2" with mode 0644; the download must return exactly that.
  auto stream = c->DownloadFile(ctx, path);
  ASSERT_TRUE(stream.ok()) << stream.error().message();
  std::string error;
  EXPECT_EQ(e2e::ReadAll(**stream, &error), "v2");
  EXPECT_EQ(error, "");

  // A file the node account may not read, and one that is not there.
  auto missing = c->DownloadFile(ctx, "/tmp/no-such-file");
  // Over guest operations a missing file makes DownloadFile itself fail, with a typed fault and a
  // message prefixed by the VM's name and identifier.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(dravik::FaultType(missing.error()), "FileNotFound");
  EXPECT_TRUE(missing.error().message().starts_with("guestOps [vm_name=\"" + n.name +
                                                    "\" vm_id=\"" + n.vm_id + "\"]; "))
      << missing.error().message();
  // Writing under /etc is refused to the node account, and the fault type reports the permission
  // failure.
  auto denied = c->UploadFile(ctx, "x", "/etc/shadow-new", 0644);
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(dravik::FaultType(denied.error()), "GuestPermissionDenied") << denied.error().message();

  // An empty list of files still returns 0.
  EXPECT_EQ(c->RemoveFiles(ctx, {}).code, 0);
  EXPECT_EQ(c->RemoveFiles(ctx, {path}).code, 0);
  EXPECT_EQ(c->CheckFileExists(ctx, path).value(), false);

  // The node's record of guest operations names the temporary account only.
  const std::string record = common::ReadFile(n.dir + "/guest-ops.log").value();
  // Both program starts and transfers to the guest must appear in the node's record.
  EXPECT_TRUE(common::Contains(record, "user=" + principal_ + " op=StartProgramInGuest"));
  EXPECT_TRUE(common::Contains(record, "op=InitiateFileTransferToGuest"));
  // Every recorded operation names the temporary account, so none ran under any other login.
  for (const std::string& line : common::Split(common::TrimSpace(record), "\n")) {
    EXPECT_TRUE(common::Contains(line, " user=" + principal_ + " op=")) << line;
  }
}

// Two rounds: first a control-plane node with 60 per cent memory and node stats, then a worker
// with 15 per cent and no stats, which should yield the minimal archive.
TEST_F(GuestOpsNodesTest, LinuxCollectorGathersTheNodeArchive) {
  for (const bool low_memory : {false, true}) {
    const Node& n = Pick(!low_memory);
    ASSERT_TRUE(
        common::WriteFileAtomic(n.dir + "/memory", low_memory ? "15\n" : "60\n", 0644).ok());
    auto work = common::MakeTempDir("quenor-e2e-guestops-").value();
    // Guards lines in case the sink, shared by the communicator and the collector, is called from
    // more than one thread.
    std::mutex mu;
    std::vector<std::string> lines;
    bundle::LogSink log = [&](bundle::LogLevel, const std::string& t) {
      std::lock_guard<std::mutex> lock(mu);
      lines.push_back(t);
    };
    const std::string out = e2e::CollectLinux(Connect(n, log), n.vm_id, n.control_plane, n.name,
                                              work, !low_memory, log);
    // Memory is restored before the assertions below, so a failed ASSERT cannot leave the node
    // reporting low memory for later tests.
    ASSERT_TRUE(common::WriteFileAtomic(n.dir + "/memory", "60\n", 0644).ok());

    // The output archive holds just one entry, the node's own archive.
    EXPECT_EQ(e2e::CommandOutput("tar -tzf '" + out + "'"), n.name + ".tar.gz\n");
    ASSERT_EQ(std::system(("tar -xzf '" + out + "' -C '" + work + "'").c_str()), 0);
    const std::string listing = e2e::CommandOutput("tar -tzf '" + work + "/" + n.name + ".tar.gz'");
    if (low_memory) {
      // Low memory: only the gathering folder and free-h.out.
      EXPECT_EQ(listing, n.name + "/\n" + n.name + "/free-h.out\n");
    } else {
      for (const std::string& want : std::vector<std::string>{
               "/hostname.out", "/free.out", "/node-stats.gz", "/kubectl-nodes.out",
               "/pods/kube-system_kube-proxy-" + n.name}) {
        EXPECT_TRUE(common::Contains(listing, n.name + want)) << want << " missing in\n" << listing;
      }
    }
    // The script and the node-side archive must be gone after the cleanup steps.
    EXPECT_FALSE(fs::exists(n.dir + "/tmp/harlo-os-cmds.sh"));
    EXPECT_FALSE(fs::exists(n.dir + "/home/corvane-system-user/support-bundle.tar.gz"));
    (void)common::RemoveAll(work);
  }
}

// Uses the faults injected through the management server to imitate guest tools that stop
// answering.
TEST_F(GuestOpsNodesTest, ToolsThatStopAndRecover) {
  const Node& n = Pick(false);
  const Context ctx;
  // Not running for a while: the helper tries again and the command runs.
  InjectFault("StartProgramInGuest", "InvalidState", 2);
  auto c = Connect(n);
  auto r = c->ExecuteCommand(ctx, "/bin/true", {}, "");
  EXPECT_FALSE(r.error.has_value()) << r.error->message();
  EXPECT_EQ(r.code, 0);

  // Not running at all: ten tries, then the fault with the node and the hint.
  InjectFault("StartProgramInGuest", "InvalidState", 10, "Brask error codes = (3016, 0)");
  r = c->ExecuteCommand(ctx, "/bin/true", {}, "");
  EXPECT_EQ(r.code, 255);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message(),
            "guestOps [vm_name=\"" + n.name + "\" vm_id=\"" + n.vm_id +
                "\"]; Brask error codes = (3016, 0) [Brask error 3016: Corvane Tools is not "
                "running or not responding in the guest]");
  // hits equal to 10 shows that all ten failures were used up by this single command.
  auto rules = Admin("GET", "/sim/faults");
  ASSERT_TRUE(rules.ok());
  EXPECT_EQ((*rules)["rules"][0]["hits"], 10);

  // A wrong guest password is final at once.
  ASSERT_TRUE(Admin("DELETE", "/sim/faults").ok());
  // Faults are cleared, so only the wrong password can fail here; the fault is InvalidGuestLogin,
  // with no retrying.
  auto wrong =
      bundle::NewLinuxGuestOpsCommunicator(Helper(n, "wrong-" + password_), n.name, n.vm_id);
  r = wrong->ExecuteCommand(ctx, "/bin/true", {}, "");
  EXPECT_EQ(r.code, 255);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(dravik::FaultType(*r.error), "InvalidGuestLogin");
}

// The seed has no Windows VM, so one is added to the cluster for this test.
TEST_F(GuestOpsNodesTest, WindowsNodeOverGuestOperations) {
  Node win;
  win.name = "wc-0001-win-2";
  win.dir = e2e::AddWindowsVm(*sim_, win.name);
  // A VM made outside a machine has no identifier on the management server until given one.
  win.vm_id = "vm-" + win.name;
  e2e::RunCommand("kubectl --kubeconfig '" + sim_->dir() + "/kubeconfig' patch vm " + win.name +
                  " --subresource=status --type merge -p '{\"status\":{\"uniqueID\":\"" +
                  win.vm_id + "\"}}'");
  // Waits up to 300 polls, 100 ms apart, for the node's address file.
  for (int i = 0; i < 300 && !fs::exists(win.dir + "/address"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(win.vm_id.empty());
  ASSERT_TRUE(fs::exists(win.dir + "/address")) << "see " << sim_->dir() << "/sim.log";

  // A Windows node takes its administrator account (any case), not the Linux nodes' account.
  const bundle::Context ctx;
  // Only the administrator's name, in upper case, with its own password is accepted; kNodeUser,
  // and the administrator's name with the Linux password, both fail with InvalidGuestLogin.
  dravik::GuestAuth upper = windows_auth_;
  upper.username = common::ToUpper(upper.username);
  for (const auto& [auth, accepted] :
       {std::pair{bundle::getVMAuth(kNodeUser, password_), false},
        std::pair{bundle::getVMAuth(windows_auth_.username, password_), false},
        std::pair{upper, true}}) {
    auto comm = bundle::NewWindowsGuestOpsCommunicator(
        bundle::GuestOpsClient(**vim_, win.vm_id, auth), win.name, win.vm_id);
    auto exists = comm->CheckFileExists(ctx, "C:\\Windows\\Temp");
    if (accepted) {
      EXPECT_TRUE(exists.ok() && *exists) << (exists.ok() ? "" : exists.error().message());
    } else {
      ASSERT_FALSE(exists.ok()) << auth.username;
      EXPECT_EQ(dravik::FaultType(exists.error()), "InvalidGuestLogin") << auth.username;
    }
  }

  // 60 per cent memory gives a full collection; 15 per cent makes the memory check fail, so there
  // is nothing to download.
  for (const int memory : {60, 15}) {
    e2e::WindowsCollection c = e2e::CollectWindows(
        bundle::NewWindowsGuestOpsCommunicator(
            bundle::GuestOpsClient(**vim_, win.vm_id, windows_auth_), win.name, win.vm_id),
        win.vm_id, win.name, win.dir, memory);
    // The script upload must leave no .tmp file behind.
    EXPECT_FALSE(fs::exists(win.dir + "/win/C/Windows/Temp/harlo-get-os-cmds.ps1.tmp"));
    if (memory == 60) {
      EXPECT_TRUE(c.download.ok()) << c.download.error().message();
    } else {
      // With low memory the zip was never made, so the download fails with FileNotFound.
      EXPECT_TRUE(e2e::MemoryCheckFailed(c));
      ASSERT_FALSE(c.download.ok());
      EXPECT_EQ(dravik::FaultType(c.download.error()), "FileNotFound")
          << c.download.error().message();
    }
  }
}

}  // namespace
