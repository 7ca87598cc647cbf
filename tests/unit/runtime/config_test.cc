/*
 * Tests the client configuration layer. They cover parsing the YAML config into ClientConfig;
 * context, active-context and feature-flag lookups on an in-memory config; and the store functions
 * that locate, lock and read the config file. The store takes its path from QUENOR_CONFIG, or from
 * HOME when that is unset, and each read holds a lock file beside the config. Lock tests use a
 * FakeClock, so a timeout elapses without real waiting, and a forked child, so the lock can be
 * held by another process. StoreTest points HOME at a temporary directory, so the default path
 * never touches the real one.
 */
#include "runtime/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "runtime/config_lock.h"
#include "runtime_test_util.h"

namespace runtime::config {
namespace {

using runtime::testing::FakeClock;
using runtime::testing::ModeOf;
using runtime::testing::ScopedEnv;
using runtime::testing::TempDir;

// The fixture covers every section the parser knows, a trailing empty list entry, keys it drops,
// such as globalOpts and unknownTopLevel, and feature values that are not quoted strings.
constexpr char kFullConfig[] = R"(# written by the host CLI
contexts:
  - name: mgmt
    contextType: kubernetes
    globalOpts:
      endpoint: https://ignored
    clusterOpts:
      endpoint: https://10.0.0.1:6443
      path: /home/u/.kube/config
      context: mgmt-admin@mgmt
      isManagementCluster: true
  - name: ns-ctx
    contextType: tessaly
    clusterOpts:
      endpoint: https://tessaly.example:443/sub
      path: /home/u/.kube/tessaly
      context: tessaly:ns1
    additionalMetadata:
      namespaceName: ns1
      parentContextName: tenant-ctx
      tenantName: acme
  -
currentContext:
  kubernetes: mgmt
clientOptions:
  features:
    cluster:
      allow-legacy-cluster: "true"
      odd: yes
      numeric: 1
  env:
    A: b
cli:
  discoverySources: []
certs:
  - host: h
    caCertData: abc
    insecure: "false"
unknownTopLevel: kept out
)";

TEST(ParseClientConfigTest, FullFileDecodes) {
  auto cfg = ParseClientConfig(kFullConfig);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  ASSERT_EQ(cfg->KnownContexts.size(), 2u);  // the empty list entry names nothing
  const Context& mgmt = cfg->KnownContexts[0];
  EXPECT_EQ(mgmt.Name, "mgmt");
  EXPECT_EQ(mgmt.ContextType, "kubernetes");
  ASSERT_TRUE(mgmt.ClusterOpts.has_value());
  EXPECT_EQ(mgmt.ClusterOpts->Endpoint, "https://10.0.0.1:6443");
  EXPECT_EQ(mgmt.ClusterOpts->Path, "/home/u/.kube/config");
  EXPECT_EQ(mgmt.ClusterOpts->Context, "mgmt-admin@mgmt");
  // AdditionalMetadata is JSON, so keys are read by indexing, and nested values stay as written.
  EXPECT_EQ(cfg->KnownContexts[1].AdditionalMetadata["tenantName"], "acme");
  EXPECT_EQ(cfg->CurrentContext.at("kubernetes"), "mgmt");
  ASSERT_TRUE(cfg->ClientOptions.has_value());
  // The unquoted YAML integer 1 is kept as the text "1", because feature values are stored as
  // strings.
  EXPECT_EQ(cfg->ClientOptions->Features->at("cluster").at("numeric"), "1");
  EXPECT_EQ(cfg->ClientOptions->Env.at("A"), "b");
  ASSERT_EQ(cfg->Certs.size(), 1u);
  EXPECT_EQ(cfg->Certs[0].CACertData, "abc");
}

// Inputs with no document or a null document (blank text, comments only, a bare separator, a
// tilde) give an empty configuration, not an error.
TEST(ParseClientConfigTest, EmptyLikeFilesAreEmptyConfigurations) {
  for (const char* data : {"", "   \n\t\n", "# only a comment\n# and another\n", "---\n", "~\n"}) {
    auto cfg = ParseClientConfig(data);
    ASSERT_TRUE(cfg.ok()) << common::Quote(data) << ": " << cfg.error().message();
    EXPECT_TRUE(cfg->KnownContexts.empty());
    EXPECT_TRUE(cfg->CurrentContext.empty());
    EXPECT_FALSE(cfg->ClientOptions.has_value());
  }
}

// YAML syntax errors carry the prefix "failed to construct struct from config data", and documents
// of the wrong shape carry "failed to convert node to ClientConfig" with a dotted path to the bad
// node, such as contexts[0].name.
TEST(ParseClientConfigTest, GarbageIsAWrappedErrorNeverACrash) {
  struct Case {
    std::string data;
    std::string prefix;
  };
  // Five thousand unclosed open brackets nest deeply enough to test that the parser fails with an
  // error instead of exhausting the stack.
  std::string deep(5000, '[');
  const Case cases[] = {
      {"contexts: [unclosed", "failed to construct struct from config data: yaml: "},
      {"a: b\n c: d\n: :\n", "failed to construct struct from config data: "},
      {"\t- tab indented", "failed to construct struct from config data: "},
      {deep, "failed to construct struct from config data: "},
      {"contexts: just text", "failed to convert node to ClientConfig: contexts: expected a list"},
      {"contexts:\n  - name: [a, b]\n",
       "failed to convert node to ClientConfig: contexts[0].name: "},
      {"contexts:\n  - 42\n",
       "failed to convert node to ClientConfig: contexts[0]: expected a mapping"},
      {"currentContext: [a]", "failed to convert node to ClientConfig: currentContext: "},
      {"clientOptions:\n  features:\n    cluster: [x]\n",
       "failed to convert node to ClientConfig: clientOptions.features.cluster: "},
      {"contexts:\n  - additionalMetadata: text\n",
       "failed to convert node to ClientConfig: contexts[0].additionalMetadata: "},
      {"- a\n- b\n", "failed to convert node to ClientConfig: configuration: expected a mapping"},
      {"just a scalar", "failed to convert node to ClientConfig: "},
  };
  for (const Case& c : cases) {
    auto cfg = ParseClientConfig(c.data);
    ASSERT_FALSE(cfg.ok()) << c.data.substr(0, 40);
    // rfind with position 0 only matches at the start, so this is a starts-with test on the
    // message.
    EXPECT_EQ(cfg.error().message().rfind(c.prefix, 0), 0u)
        << c.data.substr(0, 40) << " gave: " << cfg.error().message();
  }
}

// There are three entries, and the third reuses the name mgmt with another type, so the lookups
// below can show which duplicate wins.
ClientConfig TwoContexts() {
  ClientConfig cfg;
  cfg.KnownContexts = {{.Name = "mgmt", .ContextType = "kubernetes"},
                       {.Name = "ns", .ContextType = "tessaly"},
                       {.Name = "mgmt", .ContextType = "duplicate"}};
  return cfg;
}

// Lookup by name scans the entries in order, so "mgmt" resolves to the kubernetes entry, and an
// empty name never matches.
TEST(ClientConfigTest, ContextLookups) {
  ClientConfig cfg = TwoContexts();
  EXPECT_EQ(cfg.GetContext("mgmt")->ContextType, "kubernetes");  // the first of that name
  EXPECT_EQ(cfg.GetContext("nope").error().message(), "could not find context \"nope\"");
  EXPECT_TRUE(cfg.HasContext("ns"));
  EXPECT_FALSE(cfg.HasContext(""));
}

// An active context needs a non-empty name in CurrentContext that also resolves to a known
// context; otherwise GetActiveContext fails, while the map form just leaves the type out.
TEST(ClientConfigTest, ActiveContexts) {
  ClientConfig cfg = TwoContexts();
  EXPECT_EQ(cfg.GetActiveContext("kubernetes").error().message(),
            "no current context set for type \"kubernetes\"");
  // An empty name counts as no name, giving the same error as a missing key.
  cfg.CurrentContext["kubernetes"] = "";
  EXPECT_EQ(cfg.GetActiveContext("kubernetes").error().message(),
            "no current context set for type \"kubernetes\"");
  // A name that resolves to nothing gets the lookup error wrapped, not the "no current context"
  // error.
  cfg.CurrentContext["kubernetes"] = "gone";
  EXPECT_EQ(cfg.GetActiveContext("kubernetes").error().message(),
            "unable to get current context: could not find context \"gone\"");
  EXPECT_TRUE(cfg.GetAllActiveContextsMap().empty());  // a dangling name is skipped silently

  cfg.CurrentContext["tessaly"] = "ns";
  auto active = cfg.GetAllActiveContextsMap();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active.at("tessaly").Name, "ns");

  // SetActiveContext keeps the new name even when it fails.
  EXPECT_EQ(cfg.SetActiveContext("kubernetes", "other").error().message(),
            "could not find context \"other\"");
  EXPECT_EQ(cfg.CurrentContext.at("kubernetes"), "other");
  ASSERT_TRUE(cfg.SetActiveContext("kubernetes", "mgmt").ok());
  // The list comes from the active map, whose order the test does not rely on, so it is sorted
  // before comparing.
  auto names = cfg.GetAllActiveContextsList();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mgmt", "ns"}));
  cfg.CurrentContext["unknown-type"] = "mgmt";  // types the store does not know are ignored
  EXPECT_EQ(cfg.GetAllActiveContextsMap().size(), 2u);
}

// Feature flags live under ClientOptions.Features, keyed by plugin and then feature name, with
// string values.
TEST(ClientConfigTest, FeatureFlags) {
  ClientConfig cfg;
  EXPECT_EQ(cfg.GetAllFeatureFlags().error().message(), "not found");
  cfg.ClientOptions = ClientOptions{};
  EXPECT_EQ(cfg.GetAllFeatureFlags().error().message(), "not found");
  // With no features at all, the path query answers false without an error, unlike
  // GetAllFeatureFlags.
  EXPECT_EQ(cfg.IsConfigFeatureActivated("features.cluster.x").value(), false);

  cfg.ClientOptions->Features =
      FeatureMap{{"cluster", {{"on", "True"}, {"off", "0"}, {"x", "yes"}}}};
  // IsFeatureFlagSet is true for the value yes, which the path query below rejects as a boolean.
  EXPECT_TRUE(cfg.IsFeatureFlagSet("cluster", "x"));
  EXPECT_FALSE(cfg.IsFeatureFlagSet("cluster", "y"));
  EXPECT_FALSE(cfg.IsFeatureFlagSet("other", "x"));

  struct Case {
    std::string path;
    bool want;
    std::string error;
  };
  // A path must have exactly three dot-separated parts, the first being features; a missing plugin
  // or feature gives false, and a present value must parse as a boolean, so True and 0 are
  // accepted and yes is not.
  const Case cases[] = {
      {"features.cluster.on", true, ""},
      {"features.cluster.off", false, ""},
      {"features.cluster.absent", false, ""},
      {"features.other.on", false, ""},
      {"features.cluster.x", false,
       "error converting features.cluster.x entry 'yes' to boolean value: "
       "strconv.ParseBool: parsing \"yes\": invalid syntax"},
      {"feature.cluster.x", false,
       "unsupported feature config path parameter [feature] (was expecting "
       "'features.<plugin>.<feature>')"},
      {"features.cluster", false,
       "unable to parse feature name config parameter into three parts [features.cluster]  (was "
       "expecting features.<plugin>.<feature>)"},
      {"features.a.b.c", false,
       "unable to parse feature name config parameter into three parts [features.a.b.c]  (was "
       "expecting features.<plugin>.<feature>)"},
      {"", false,
       "unsupported feature config path parameter [] (was expecting "
       "'features.<plugin>.<feature>')"},
  };
  for (const Case& c : cases) {
    auto got = cfg.IsConfigFeatureActivated(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      ASSERT_FALSE(got.ok()) << c.path;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // SplitFeaturePath returns the plugin as first and the feature name as second; a hyphenated
  // feature stays whole.
  auto split = SplitFeaturePath("features.cluster.allow-legacy-cluster");
  ASSERT_TRUE(split.ok());
  EXPECT_EQ(split->first, "cluster");
  EXPECT_EQ(split->second, "allow-legacy-cluster");
}

// The store reads the file named by QUENOR_CONFIG, or ~/.config/quenor/config.yaml.
class StoreTest : public ::testing::Test {
 protected:
  // The lock path is reset before and after each test so that a path chosen under one test's
  // environment does not carry into another.
  void SetUp() override { ResetLockPathForTesting(); }
  void TearDown() override { ResetLockPathForTesting(); }
  // Parent directories are created owner-only, and the file is replaced atomically with mode 0600,
  // as the store itself requires.
  void Write(const std::string& path, const std::string& data) {
    ASSERT_TRUE(common::MakeDirs(common::DirName(path), 0700).ok());
    ASSERT_TRUE(common::WriteFileAtomic(path, data, 0600).ok());
  }
  TempDir dir_;
  // dir_ is declared first, so it exists before HOME is pointed at it, and it outlives the
  // restoring of HOME.
  ScopedEnv home_{"HOME", dir_.path()};
};

// The lock file always sits in the config file's directory and is named .quenor.lock.
TEST_F(StoreTest, PathRules) {
  {
    ScopedEnv config("QUENOR_CONFIG", std::nullopt);
    EXPECT_EQ(*LocalDir(), dir_.Join(".config/quenor"));
    EXPECT_EQ(*ClientConfigPath(), dir_.Join(".config/quenor/config.yaml"));
  }
  {
    ScopedEnv config("QUENOR_CONFIG", "/elsewhere/cfg.yaml");
    EXPECT_EQ(*ClientConfigPath(), "/elsewhere/cfg.yaml");
    EXPECT_EQ(LockPathFor(*ClientConfigPath()), "/elsewhere/.quenor.lock");
  }
  {
    // Set but empty is not treated as unset: the path stays empty, and the lock falls back to the
    // current directory.
    ScopedEnv config("QUENOR_CONFIG", "");
    EXPECT_EQ(*ClientConfigPath(), "");
    EXPECT_EQ(LockPathFor(""), "./.quenor.lock");
  }
}

TEST_F(StoreTest, QuenorConfigIsHonouredEvenWhenEmpty) {
  // A usable configuration in the default place...
  Write(dir_.Join(".config/quenor/config.yaml"),
        "contexts:\n- name: a\n  contextType: kubernetes\ncurrentContext:\n  kubernetes: a\n");
  {
    ScopedEnv config("QUENOR_CONFIG", std::nullopt);
    auto active = GetAllActiveContextsMap();
    ASSERT_TRUE(active.ok());
    EXPECT_EQ(active->size(), 1u);
  }
  // ...is not read when QUENOR_CONFIG names a missing file or is set to nothing.
  for (std::string value : {dir_.Join("missing.yaml"), std::string()}) {
    // Setting QUENOR_CONFIG, even to a missing file or to nothing, stops the store from falling
    // back to the default file, so the result is an empty set of contexts rather than an error.
    ScopedEnv config("QUENOR_CONFIG", value);
    auto active = GetAllActiveContextsMap();
    ASSERT_TRUE(active.ok()) << value;
    EXPECT_TRUE(active->empty()) << value;
  }
}

TEST_F(StoreTest, ReadingErrorsAndMissingFiles) {
  std::string path = dir_.Join("config.yaml");
  ScopedEnv config("QUENOR_CONFIG", path);
  EXPECT_TRUE(ReadClientConfig()->KnownContexts.empty());  // missing file
  Write(path, "");
  EXPECT_TRUE(ReadClientConfig()->KnownContexts.empty());  // empty file
  // A parse failure reaches every store reader as an error, unlike a missing or empty file.
  Write(path, "contexts: [");
  EXPECT_EQ(GetAllActiveContextsMap().error().message().rfind(
                "failed to construct struct from config data: ", 0),
            0u);
  // The locked read reports the reading error before looking at the name.
  EXPECT_EQ(GetContext("").error().message().rfind("failed to construct struct", 0), 0u);
}

// The store's locked GetContext reads the file under the lock and gives messages of its own, which
// differ from ClientConfig::GetContext.
TEST_F(StoreTest, LockedGetContext) {
  std::string path = dir_.Join("sub/config.yaml");
  ScopedEnv config("QUENOR_CONFIG", path);
  Write(path, kFullConfig);
  EXPECT_EQ(GetContext("").error().message(), "context name cannot be empty");
  EXPECT_EQ(GetContext("nope").error().message(), "context nope not found");
  auto c = GetContext("ns-ctx");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->ClusterOpts->Context, "tessaly:ns1");
  // The lock file is created beside the config in sub/ with owner-only mode.
  EXPECT_EQ(ModeOf(dir_.Join("sub/.quenor.lock")), 0600u);
  // The lock is released after the read: another holder gets it at once.
  FakeClock clock;
  EXPECT_TRUE(
      GetFileLockWithTimeout(dir_.Join("sub/.quenor.lock"), std::chrono::seconds(0), clock).ok());
}

// Each missing directory on the lock path is created with mode 0700 before the lock file is
// opened.
TEST_F(StoreTest, LockDirectoryIsCreatedOwnerOnly) {
  FakeClock clock;
  std::string lock_path = dir_.Join("a/b/.quenor.lock");
  auto lock = GetFileLockWithTimeout(lock_path, kConfigLockTimeout, clock);
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_EQ(ModeOf(dir_.Join("a")), 0700u);
  EXPECT_EQ(ModeOf(dir_.Join("a/b")), 0700u);
  EXPECT_EQ(ModeOf(lock_path), 0600u);
  // A directory that cannot be made (a file is in the way) is an error, not a crash.
  Write(dir_.Join("file"), "x");
  // With a regular file where a directory must go, creating the directories fails, and the lock
  // call returns that failure.
  EXPECT_FALSE(
      GetFileLockWithTimeout(dir_.Join("file/d/.quenor.lock"), kConfigLockTimeout, clock).ok());
}

// While the first lock is held, a second request for the same path fails, even from this process.
TEST_F(StoreTest, HeldLockTimesOutAfterTheLimit) {
  std::string lock_path = dir_.Join(".quenor.lock");
  FakeClock clock;
  auto first = GetFileLockWithTimeout(lock_path, kConfigLockTimeout, clock);
  ASSERT_TRUE(first.ok());
  common::TimePoint start = clock.Now();
  // The fake clock lets the full limit pass without real sleeping.
  auto second = GetFileLockWithTimeout(lock_path, kConfigLockTimeout, clock);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "timeout waiting for lock");
  EXPECT_GE(clock.Now() - start, kConfigLockTimeout);  // it waited the whole limit (fake time)
  // After Unlock the same path can be locked again at once.
  ASSERT_TRUE((*first)->Unlock().ok());
  EXPECT_TRUE(GetFileLockWithTimeout(lock_path, kConfigLockTimeout, clock).ok());
}

// A forked child holds an exclusive flock on the lock file, to show that a lock held by another
// process blocks the store's lock.
TEST_F(StoreTest, AnotherProcessHoldingTheLockMakesUsWait) {
  std::string lock_path = dir_.Join(".quenor.lock");
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // Two pipes order the steps: the child reports on to_parent once it holds the lock, and then
  // waits for a byte on to_child before exiting.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child reports E instead of L if it cannot open or lock the file, so the parent's check
    // fails instead of hanging.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    // _exit ends the child without running the test framework's exit handlers, and its exit drops
    // the flock.
    char c = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'L' : 'E';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  // The parent blocks until the child holds the lock, so the attempt below cannot run first.
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  FakeClock clock;
  // The ten-minute limit passes on the fake clock, so the failure arrives without a real wait.
  auto blocked = GetFileLockWithTimeout(lock_path, std::chrono::minutes(10), clock);
  EXPECT_FALSE(blocked.ok());
  (void)!::write(to_child[1], "x", 1);
  // After waitpid the child has exited and its lock is gone, so a zero-timeout attempt succeeds.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(GetFileLockWithTimeout(lock_path, std::chrono::seconds(0), clock).ok());
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) ::close(fd);
}

// AcquireQuenorConfigLock takes the lock file next to the configured path and also blocks other
// threads of this process until ReleaseQuenorConfigLock.
TEST_F(StoreTest, SecondThreadWaitsForTheProcessLock) {
  ScopedEnv config("QUENOR_CONFIG", dir_.Join("config.yaml"));
  AcquireQuenorConfigLock();
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    AcquireQuenorConfigLock();
    acquired = true;
    ReleaseQuenorConfigLock();
  });
  // While we hold it, nobody else gets the file lock (no waiting needed to see that).
  FakeClock clock;
  // The file lock is held while the main thread owns the lock, so even an immediate attempt from
  // here fails.
  EXPECT_FALSE(
      GetFileLockWithTimeout(dir_.Join(".quenor.lock"), std::chrono::seconds(0), clock).ok());
  // The pause gives the other thread time to reach AcquireQuenorConfigLock; acquired still false
  // shows that it is waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  ReleaseQuenorConfigLock();
  other.join();
  EXPECT_TRUE(acquired.load());
  ReleaseQuenorConfigLock();  // not held: nothing happens
}

// When the lock cannot be taken, the process exits with code 1 and the reason on stderr;
// EXPECT_EXIT runs this in a child process.
TEST_F(StoreTest, LockFailureEndsTheProcess) {
  Write(dir_.Join("file"), "x");
  ScopedEnv config("QUENOR_CONFIG", dir_.Join("file/config.yaml"));
  // The config path lies under a regular file, so making the lock directory fails, and the reason
  // names that mkdir.
  EXPECT_EXIT(AcquireQuenorConfigLock(), ::testing::ExitedWithCode(1),
              "cannot acquire lock for quenor config file, reason: mkdir .*file");
}

}  // namespace
}  // namespace runtime::config
