/*
 * Tests CreateSupportBundle from start to finish, with every outside stage replaced through
 * BundleDeps. FakeKube hands back a fixed ClusterInfo. Each FakeCollector writes start and end
 * events into a shared Journal and writes two pieces of its node archive into the shared
 * ArchiveWriter. The Kubernetes-state stage fails on vm-00 and writes two entries on success. The
 * tests check node batching, the archive's entries, modes and order, the control-plane-only mode,
 * removal of the temporary account on each exit, SIGINT cleanup, in-cluster clients, and the
 * collector factory's refusals.
 */
#include "bundle/run.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/files.h"
#include "fmt/format.h"

namespace bundle {
namespace {

// A cluster of `n` Linux nodes vm-00..; the first `cps` are control-plane nodes.
ClusterInfo Cluster(int n, int cps) {
  // Ids are vm- plus two digits, so FakeCollector's stoi(id.substr(3)) yields the node index. Host
  // names are always seven characters, which the archive test relies on.
  ClusterInfo info;
  info.ClusterSshPassword = "node-pw";
  info.ClusterSshPrivateKey = "node-key";
  for (int i = 0; i < n; ++i) {
    const std::string id = fmt::format("vm-{:02d}", i);
    info.VmIdList.push_back(id);
    if (i < cps) info.ControlPlaneList.push_back(id);
    info.VmHostNameMap[id] = fmt::format("host-{:02d}", i);
    info.VmIPMap[id] = fmt::format("10.0.0.{}", i + 1);
    info.VmType[id] = kLinuxVm;
  }
  return info;
}

class FakeKube : public KubectlClientInterface {
 public:
  // Every call ignores its arguments: config checks pass and the same cluster is returned each
  // time.
  explicit FakeKube(ClusterInfo info) : info_(std::move(info)) {}
  common::Status IsConfigValid(const std::string&, const std::string&) override {
    return common::Ok();
  }
  common::Result<ClusterInfo> GetClusterInfo(const std::string&, const std::string&) override {
    return info_;
  }

 private:
  ClusterInfo info_;
};

// What the fake collectors of one run saw.
struct Journal {
  // Guards every field below and is the mutex that cv waits with.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> events;  // "start vm-03", "end vm-03"
  // Counts collectors between UploadFileToNode and Close; peak holds the highest count seen.
  int active = 0;
  int peak = 0;
  // Set by the test so each collector can work out the size of its own batch.
  int nodes = 0;
  int batch = 0;

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(e);
  }
};

// A collector whose node archive is `pieces` pieces of 1000 bytes, each written with a pause
// between them (an unguarded archive would interleave nodes). Upload waits until every
// worker of its batch has started, so a batch is seen running at once.
class FakeCollector : public Collector {
 public:
  FakeCollector(Journal& j, ArchiveWriter* tar, std::string id, std::string host, int index)
      : j_(j), tar_(tar), id_(std::move(id)), host_(std::move(host)), index_(index) {}
  common::Status UploadFileToNode(const Context&) override {
    std::unique_lock<std::mutex> lock(j_.mu);
    j_.events.push_back("start " + id_);
    ++j_.active;
    j_.peak = std::max(j_.peak, j_.active);
    // Integer division finds where this node's batch begins. With batch 5 and 12 nodes, index 11
    // gives first 10 and size min(5, 2) = 2, so the last batch waits for two active workers.
    const int first = index_ / j_.batch * j_.batch;
    const int size = std::min(j_.batch, j_.nodes - first);
    // Wakes the workers already waiting so they re-check the count that has just risen.
    j_.cv.notify_all();
    // The wait is bounded, so if the batch does not run at once, the test goes on and fails its
    // peak and order checks rather than hanging.
    j_.cv.wait_for(lock, std::chrono::seconds(10), [&] { return j_.active >= size; });
    return common::Ok();
  }
  void CollectLogs(const Context&) override {}
  NodeCommunicator::ExitResult CleanScript(const Context&) override { return {}; }
  std::string GetSupportBundlePath() const override { return "/home/x/support-bundle.tar.gz"; }
  common::Status DownloadSupportBundle(const Context&, const std::string&) override {
    // Writes host.tar.gz.FRAG-0000001 and -0000002, each 1000 bytes filled with 'a' plus the node
    // index. For example, index 3 fills with 'd'.
    for (int p = 1; p <= 2; ++p) {
      const std::string body(1000, static_cast<char>('a' + index_));
      const std::string name = fmt::format("{}.tar.gz.FRAG-{:07d}", host_, p);
      if (auto st = tar_->WriteHeader(name, 0640, 1000, 1700000000); !st.ok()) return st;
      // The pause between a header and its data gives another node's writes a chance to land in
      // between unless the archive keeps each node's writes together.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (auto st = tar_->WriteData(body.data(), body.size()); !st.ok()) return st;
    }
    return common::Ok();
  }
  NodeCommunicator::ExitResult CleanSupportBundleFile(const Context&) override { return {}; }
  void Close() override {
    // Close is where the end event is logged, and the batch order check compares these end events
    // with later starts.
    std::lock_guard<std::mutex> lock(j_.mu);
    --j_.active;
    j_.events.push_back("end " + id_);
  }
  NodeCommunicator::ExitResult RemoveFile(const Context&,
                                          const std::vector<std::string>&) override {
    return {};
  }

 private:
  Journal& j_;
  ArchiveWriter* tar_;
  std::string id_, host_;
  int index_;
};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct Entry {
  std::string name;
  int64_t size;
  int mode;
  std::string data;
};

// Reads a gzip-compressed tar through libarchive and returns each entry's name, size, permission
// bits and contents. A failed open is reported, and the loop then finds no headers.
std::vector<Entry> ReadArchive(const std::string& path) {
  std::vector<Entry> out;
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, path.c_str(), 65536), ARCHIVE_OK) << path;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    Entry entry{archive_entry_pathname(e), archive_entry_size(e),
                static_cast<int>(archive_entry_perm(e)), ""};
    entry.data.resize(static_cast<size_t>(entry.size));
    // Reads each entry in one call, which is enough for the small entries these tests write.
    if (entry.size > 0) archive_read_data(a, entry.data.data(), entry.data.size());
    out.push_back(std::move(entry));
  }
  archive_read_free(a);
  return out;
}

class RunTest : public ::testing::Test {
 protected:
  // Each test writes into its own temporary directory and uses SSH and a fixed bundle file name
  // unless it changes them.
  void SetUp() override {
    auto dir = common::MakeTempDir("run-test");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    cfg_.ClusterName = "c1";
    cfg_.ClusterNamespace = "ns1";
    cfg_.OutputDir = dir_;
    cfg_.KubeConfig = "/kc";
    cfg_.Channel = kChannelSSH;
    cfg_.BundleFileName = "bundle.tar.gz";
  }
  void TearDown() override { (void)common::RemoveAll(dir_); }

  // Default stages but the cluster, the collectors and the Kubernetes state.
  BundleDeps Deps(const ClusterInfo& info) {
    // Starts from the default stages and replaces only the Kubernetes client, the per-node
    // collector factory and the Kubernetes-state collection.
    BundleDeps d = NewDefaultBundleDeps();
    d.KubeClientNew =
        [info](const std::string&) -> common::Result<std::unique_ptr<KubectlClientInterface>> {
      return std::unique_ptr<KubectlClientInterface>(std::make_unique<FakeKube>(info));
    };
    d.NewLogCollector = [this](ArchiveWriter* tar, const AuthConfig& auth, const BundlerCfg&, int,
                               const std::string& id, const std::string& host, const std::string&,
                               bool) -> common::Result<std::unique_ptr<Collector>> {
      // Over SSH the nodes must be reached as kNodeUser.
      EXPECT_EQ(auth.Type, kChannelSSH);
      EXPECT_EQ(auth.GetSSHAuth()->Username, kNodeUser);
      return std::unique_ptr<Collector>(
          std::make_unique<FakeCollector>(journal_, tar, id, host, std::stoi(id.substr(3))));
    };
    d.CollectK8sClusterInfo = [this](const Context&, ArchiveWriter* tar, const std::string&,
                                     const std::string& id, const std::string&, const AuthConfig&,
                                     std::shared_ptr<VimClient>, const std::string&,
                                     const std::string&, const std::string&) -> common::Status {
      // Records every node tried. vm-00 fails, so the stage must move on to the next control-plane
      // node.
      k8s_tried_.push_back(id);
      if (id == "vm-00") return common::Error("control plane IP is required");
      for (const char* name : {"kubectl-output.tar.gz", "tools-output.tar.gz"}) {
        EXPECT_TRUE(tar->WriteHeader(name, 0640, 3, 1700000000).ok());
        EXPECT_TRUE(tar->WriteData("k8s", 3).ok());
      }
      return common::Ok();
    };
    return d;
  }

  std::string dir_;
  BundlerCfg cfg_;
  Journal journal_;
  std::vector<std::string> k8s_tried_;
};

TEST_F(RunTest, TwelveNodesInBatchesOfFiveEachAfterThePrevious) {
  // Batches are [0,5), [5,10) and [10,12). There are 24 events, one start and one end per node. A
  // peak of 5 means a full batch ran at once and no two batches overlapped.
  journal_.nodes = 12;
  journal_.batch = 5;
  cfg_.BatchSize = 5;
  ASSERT_TRUE(CreateSupportBundle(Deps(Cluster(12, 3)), cfg_).ok());

  ASSERT_EQ(journal_.events.size(), 24u);
  EXPECT_EQ(journal_.peak, 5);
  // Batches [0,5), [5,10), [10,12): every start of a batch after every end of the one before.
  const std::vector<std::pair<int, int>> batches = {{0, 5}, {5, 10}, {10, 12}};
  auto pos = [&](const std::string& e) {
    return std::find(journal_.events.begin(), journal_.events.end(), e) - journal_.events.begin();
  };
  for (size_t b = 1; b < batches.size(); ++b) {
    for (int i = batches[b].first; i < batches[b].second; ++i) {
      for (int k = batches[b - 1].first; k < batches[b - 1].second; ++k) {
        EXPECT_GT(pos(fmt::format("start vm-{:02d}", i)), pos(fmt::format("end vm-{:02d}", k)));
      }
    }
  }
}

TEST_F(RunTest, ArchiveLayoutNamesModesOrderAndNoInterleaving) {
  journal_.nodes = 4;
  journal_.batch = 4;
  cfg_.BatchSize = 4;
  ASSERT_TRUE(CreateSupportBundle(Deps(Cluster(4, 2)), cfg_).ok());
  // vm-01 succeeds, so no further node is tried.
  EXPECT_EQ(k8s_tried_, (std::vector<std::string>{"vm-00", "vm-01"}));  // first one failed

  const std::string path = dir_ + "/bundle.tar.gz";
  // No file with kPartialSuffix is left next to the finished archive.
  EXPECT_FALSE(Exists(path + kPartialSuffix));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto entries = ReadArchive(path);
  // Four nodes with two pieces each make 8 entries, and the Kubernetes state adds 2, for 10.
  ASSERT_EQ(entries.size(), 10u);
  // Each node's two pieces next to each other, in piece order; the Kubernetes state last.
  std::set<std::string> hosts;
  for (size_t i = 0; i < 8; i += 2) {
    // host-NN is seven characters, and substr(5) gives NN. For example, host-02 gives 2, so its
    // fill is 'c'.
    const std::string host = entries[i].name.substr(0, 7);
    EXPECT_TRUE(hosts.insert(host).second) << host << " appears twice";
    EXPECT_EQ(entries[i].name, host + ".tar.gz.FRAG-0000001");
    EXPECT_EQ(entries[i + 1].name, host + ".tar.gz.FRAG-0000002");
    const char fill = static_cast<char>('a' + std::stoi(host.substr(5)));
    EXPECT_EQ(entries[i].data, std::string(1000, fill));
    EXPECT_EQ(entries[i + 1].data, std::string(1000, fill));
  }
  EXPECT_EQ(entries[8].name, "kubectl-output.tar.gz");
  EXPECT_EQ(entries[9].name, "tools-output.tar.gz");
  // Every entry keeps the 0640 mode it was written with.
  for (const Entry& e : entries) EXPECT_EQ(e.mode, 0640) << e.name;
}

TEST_F(RunTest, ControlPlaneOnlyAndRefusedBatchSize) {
  // Only the 2 control-plane nodes of the 6 run. With journal batch 5, first is 0 and size is
  // min(5, 2) = 2, so both must be active together. cfg_.BatchSize keeps the value BundlerCfg
  // starts with.
  journal_.nodes = 2;
  journal_.batch = 5;
  cfg_.ControlPlaneNodeOnly = true;
  ASSERT_TRUE(CreateSupportBundle(Deps(Cluster(6, 2)), cfg_).ok());
  // Only the control-plane nodes, both at once.
  ASSERT_EQ(journal_.events.size(), 4u);
  // The first two events are both starts and the last two are both ends, so the two nodes
  // overlapped.
  EXPECT_EQ(std::set<std::string>(journal_.events.begin(), journal_.events.begin() + 2),
            (std::set<std::string>{"start vm-00", "start vm-01"}));
  EXPECT_EQ(std::set<std::string>(journal_.events.begin() + 2, journal_.events.end()),
            (std::set<std::string>{"end vm-00", "end vm-01"}));

  // The per-node stage refuses a batch size below 1 on its own, whatever called it.
  RunState run;
  cfg_.BatchSize = 0;
  std::stop_source stop;
  // The archive writer and the collector factory are null, so the refusal must come before either
  // is used.
  auto st = supportBundleCollectionFromEachNodes(stop.get_token(), nullptr, Cluster(2, 1), {}, cfg_,
                                                 run, nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "batch size must be at least 1, got 0");
}

TEST_F(RunTest, AccountRemovedOnEveryExitAfterItsCreation) {
  struct Case {
    const char* name;
    bool vim_fails;
    bool skip_user;
    int want_removals;
  };
  // The account is created only without SkipCreateUser. It is removed whether or not the
  // management client connects, and with the role id that creation returned (42).
  for (const Case& c : std::vector<Case>{{"success", false, false, 1},
                                         {"management client fails", true, false, 1},
                                         {"no account with skip-create-user", false, true, 0}}) {
    cfg_.Channel = kChannelGuestOps;
    cfg_.User = "ops@sso.local";
    cfg_.DomainName = "sso.local";
    cfg_.SkipCreateUser = c.skip_user;
    BundleDeps d = Deps(Cluster(2, 1));
    int created = 0;
    std::vector<std::string> removed;
    d.CreateUserAccount = [&](const BundlerCfg&, const std::string& user,
                              const std::string&) -> common::Result<TemporaryAccount> {
      ++created;
      // The account name is built from ClusterName c1 and ClusterNamespace ns1.
      EXPECT_EQ(user, "harlo-support-bundler-user-c1-ns1");
      return TemporaryAccount{42, "temp-pw"};
    };
    d.removeUserAccountFunc = [&](const BundlerCfg&, const std::string& user,
                                  std::optional<int32_t> role) {
      EXPECT_EQ(role, 42);
      removed.push_back(user);
      return common::Ok();
    };
    d.NewVimClient = [&](const std::string&, const std::string& user, const std::string& pw, bool,
                         const std::string&) -> common::Result<std::shared_ptr<VimClient>> {
      if (c.vim_fails) return common::Error("login refused");
      // With a temporary account, login uses its name with @DomainName and its password. With
      // SkipCreateUser, login uses the configured user and an empty password.
      EXPECT_EQ(user,
                c.skip_user ? "ops@sso.local" : "harlo-support-bundler-user-c1-ns1@sso.local");
      EXPECT_EQ(pw, c.skip_user ? "" : "temp-pw");
      return std::make_shared<VimClient>(nullptr);
    };
    d.NewLogCollector = [](ArchiveWriter*, const AuthConfig& auth, const BundlerCfg&, int,
                           const std::string&, const std::string&, const std::string&,
                           bool) -> common::Result<std::unique_ptr<Collector>> {
      // Over guest operations the nodes are reached as kNodeUser with the cluster's SSH password.
      EXPECT_EQ(auth.GetGuestOpsAuth()->VMAuth.username, kNodeUser);
      EXPECT_EQ(auth.GetGuestOpsAuth()->VMAuth.password, "node-pw");
      // Every node's collector fails, yet the success case still expects CreateSupportBundle to
      // succeed.
      return common::Error("not here");
    };
    auto st = CreateSupportBundle(d, cfg_);
    EXPECT_EQ(st.ok(), !c.vim_fails) << c.name;
    EXPECT_EQ(created, c.skip_user ? 0 : 1) << c.name;
    EXPECT_EQ(static_cast<int>(removed.size()), c.want_removals) << c.name;
  }
}

// SIGINT during a node's collection: the watcher removes the account and the partial archive
// and the process ends with status 1.
TEST_F(RunTest, InterruptDuringANodeRemovesTheAccountAndExitsOne) {
  // The run happens in a death-test child process, so a file is what carries the removal back to
  // this process.
  const std::string marker = dir_ + "/removed";
  auto run = [&] {
    cfg_.Channel = kChannelGuestOps;
    cfg_.User = "ops@sso.local";
    cfg_.DomainName = "sso.local";
    BundleDeps d = Deps(Cluster(2, 1));
    d.CreateUserAccount = [](const BundlerCfg&, const std::string&,
                             const std::string&) -> common::Result<TemporaryAccount> {
      return TemporaryAccount{7, "temp-pw"};
    };
    d.removeUserAccountFunc = [&](const BundlerCfg&, const std::string& user,
                                  std::optional<int32_t> role) {
      // Writes the user and the role, or -1 when no role was given.
      std::ofstream(marker) << user << " " << role.value_or(-1);
      return common::Ok();
    };
    d.NewVimClient = [](const std::string&, const std::string&, const std::string&, bool,
                        const std::string&) -> common::Result<std::shared_ptr<VimClient>> {
      return std::make_shared<VimClient>(nullptr);
    };
    d.SupportBundleCollectionFromEachNodes =
        [](const Context&, ArchiveWriter* tar, const ClusterInfo&, const AuthConfig&,
           const BundlerCfg&, RunState&, const LogCollectorFactory&) -> common::Status {
      (void)tar->WriteHeader("host-00.tar.gz", 0640, 4, 0);
      ::kill(::getpid(), SIGINT);
      // The long sleep means the child can only end through the interrupt handling, not by this
      // stage returning.
      std::this_thread::sleep_for(std::chrono::seconds(30));
      return common::Ok();
    };
    (void)CreateSupportBundle(d, cfg_);
    // If CreateSupportBundle ever returns, the child exits with 0 and the expected exit code 1
    // fails.
    std::_Exit(0);
  };
  // The child must exit with 1 and print this message to stderr.
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "terminated by an interrupt signal");
  auto text = common::ReadFile(marker);
  ASSERT_TRUE(text.ok()) << "the account was not removed";
  EXPECT_EQ(*text, "harlo-support-bundler-user-c1-ns1 7");
  // Neither the finished archive nor the partial one is left behind.
  EXPECT_FALSE(Exists(dir_ + "/bundle.tar.gz"));
  EXPECT_FALSE(Exists(dir_ + "/bundle.tar.gz" + kPartialSuffix));
}

}  // namespace
}  // namespace bundle

namespace bundle {
namespace {

// In-cluster mode takes the pod's service account; without one the run ends with that error
// and never falls back to a kubeconfig.
TEST_F(RunTest, InClusterWithoutServiceAccountEndsTheRun) {
  cfg_.InCluster = true;
  BundleDeps d = Deps(Cluster(1, 1));
  bool kubeconfig_used = false;
  d.KubeClientNew =
      [&](const std::string&) -> common::Result<std::unique_ptr<KubectlClientInterface>> {
    kubeconfig_used = true;
    return common::Error("unexpected");
  };
  d.InClusterClientNew = []() -> common::Result<std::unique_ptr<KubectlClientInterface>> {
    return common::Error("unable to load in-cluster configuration");
  };
  // The in-cluster error is returned as it is, and the kubeconfig client is never built.
  auto st = CreateSupportBundle(d, cfg_);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unable to load in-cluster configuration");
  EXPECT_FALSE(kubeconfig_used);
  EXPECT_FALSE(Exists(dir_ + "/bundle.tar.gz"));

  d.InClusterClientNew = []() -> common::Result<std::unique_ptr<KubectlClientInterface>> {
    // An empty cluster with a working in-cluster client succeeds, still without touching the
    // kubeconfig.
    return std::unique_ptr<KubectlClientInterface>(std::make_unique<FakeKube>(Cluster(0, 0)));
  };
  EXPECT_TRUE(CreateSupportBundle(d, cfg_).ok());
  EXPECT_FALSE(kubeconfig_used);
}

// The collector factory refuses what it cannot reach a node with, before any connection.
TEST(NewLogCollectorTest, RefusesNodesItCannotReach) {
  BundlerCfg ssh_cfg;
  ssh_cfg.Channel = kChannelSSH;
  BundlerCfg guest_cfg;
  guest_cfg.Channel = kChannelGuestOps;
  // This has a password but an empty key, so a Windows node over SSH is refused for lack of a key.
  const AuthConfig password_only = NewSSHAuthConfig(kNodeUser, "", "node-pw");
  struct Case {
    const char* name;
    const BundlerCfg& cfg;
    AuthConfig auth;
    int vm_type;
    std::string ip;
    std::string want;
  };
  const Case cases[] = {
      {"ssh without ssh credentials", ssh_cfg, NewGuestOpsAuthConfig({}), kLinuxVm, "10.0.0.1",
       "SSH authentication is required for SSH protocol"},
      {"ssh without an address", ssh_cfg, password_only, kLinuxVm, "",
       "VM IP is required for SSH protocol, but not found for VM vm-1"},
      {"windows over ssh without a key", ssh_cfg, password_only, kWindowsVm, "10.0.0.1",
       "failed to create Windows SSH communicator: failed to establish SSH connection: SSH "
       "private key is required for Windows node"},
      {"guest operations without a session", guest_cfg, NewGuestOpsAuthConfig({}), kWindowsVm, "",
       "GuestOps authentication is required for GuestOps protocol"},
  };
  for (const Case& c : cases) {
    // A null archive writer is passed, so each case must fail before anything would be written.
    auto r = NewLogCollector(nullptr, c.auth, c.cfg, c.vm_type, "vm-1", "host-1", c.ip, false);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace bundle
