#include "ops/kubeconfig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "common/files.h"
#include "gtest/gtest.h"
#include "kube/kubeconfig.h"
#include "unit/ops/fake_cluster_client.h"
#include "unit/runtime/runtime_test_util.h"

namespace ops {
namespace {

using runtime::testing::ModeOf;
using runtime::testing::ScopedEnv;
using testing::KubeconfigText;

// A populated kubeconfig: two contexts, a context "new" that the incoming text replaces, and
// top-level settings a merge must keep.
constexpr char kPopulated[] = R"(apiVersion: v1
kind: Config
clusters:
- name: old-cluster
  cluster: {server: "https://10.0.0.1:6443", extensions: [{name: keep, extension: {a: 1}}]}
- name: new-cluster
  cluster: {server: "https://stale:6443"}
contexts:
- name: old
  context: {cluster: old-cluster, user: old-user, namespace: team}
- name: new
  context: {cluster: new-cluster, user: new-user}
users:
- name: old-user
  user: {token: secret}
current-context: old
preferences: {colors: true}
extensions:
- name: mine
  extension: {b: 2}
)";

std::vector<std::string> Names(const std::vector<kube::NamedEntry>& entries) {
  std::vector<std::string> names;
  for (const kube::NamedEntry& e : entries) names.push_back(e.name);
  return names;
}

TEST(KubeconfigMergeTest, MissingEmptyAndPopulatedTargets) {
  testing::TempDir dir;
  const std::string incoming = KubeconfigText({"new"}, "new");

  // A missing file (in a missing directory) gets exactly the new content, owner-only.
  const std::string fresh = dir.path() + "/sub/fresh";
  common::Result<std::string> ctx = MergeKubeConfigAndSwitchContext(incoming, fresh);
  ASSERT_TRUE(ctx.ok()) << ctx.error().message();
  EXPECT_EQ(*ctx, "new");
  EXPECT_EQ(*common::ReadFile(fresh), incoming);
  EXPECT_EQ(ModeOf(fresh), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/sub"), 0700u);

  // An empty file is an empty kubeconfig: it gets the new entries, and keeps having no current
  // context when the merge does not switch.
  const std::string empty = dir.Write("empty", "");
  ASSERT_TRUE(MergeKubeConfigWithoutSwitchContext(incoming, empty).ok());
  common::Result<kube::Config> merged = kube::LoadConfigFile(empty);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(Names(merged->contexts), std::vector<std::string>{"new"});
  EXPECT_EQ(merged->current_context, "");

  // A populated file keeps everything the new text does not replace; same-named entries are
  // replaced in place; the current context moves only when switching. A world-readable file
  // becomes owner-only.
  for (bool switching : {false, true}) {
    const std::string target = dir.Write("populated", kPopulated);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    if (switching) {
      ctx = MergeKubeConfigAndSwitchContext(incoming, target);
      ASSERT_TRUE(ctx.ok()) << ctx.error().message();
      EXPECT_EQ(*ctx, "new");
    } else {
      ASSERT_TRUE(MergeKubeConfigWithoutSwitchContext(incoming, target).ok());
    }
    merged = kube::LoadConfigFile(target);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(Names(merged->clusters), (std::vector<std::string>{"old-cluster", "new-cluster"}));
    EXPECT_EQ(merged->FindCluster("new-cluster")->body["server"], "https://127.0.0.1:6443");
    EXPECT_EQ(Names(merged->contexts), (std::vector<std::string>{"old", "new"}));
    EXPECT_EQ(Names(merged->users), (std::vector<std::string>{"old-user", "new-user"}));
    EXPECT_EQ(merged->FindContext("old")->body["namespace"], "team");
    EXPECT_EQ(merged->FindContext("new")->body["user"], "new-user");
    EXPECT_EQ(merged->FindCluster("old-cluster")->body["extensions"][0]["name"], "keep");
    EXPECT_EQ(merged->rest["preferences"]["colors"], true);
    EXPECT_EQ(merged->rest["extensions"][0]["name"], "mine");
    EXPECT_EQ(merged->current_context, switching ? "new" : "old");
    EXPECT_EQ(ModeOf(target), 0600u);
  }
}

TEST(KubeconfigMergeTest, WhatIsNotAKubeconfigIsRefusedAndLeftAlone) {
  testing::TempDir dir;
  const std::string incoming = KubeconfigText({"new"}, "new");
  struct Case {
    std::string content;
    std::string want;  // the error after "unable to load kube config: <path> "
  };
  const std::vector<Case> cases = {
      {"hello: world\n", "is not a kubeconfig file: it has none of the fields of a kubeconfig"},
      {"just some words\n", "is not a kubeconfig file: the document is not a mapping"},
      {"- a\n- b\n", "is not a kubeconfig file: the document is not a mapping"},
      {"apiVersion: v1\nkind: Pod\nmetadata: {name: p}\n",
       "is not a kubeconfig file: kind is \"Pod\", not \"Config\""},
      {"apiVersion: v2\nkind: Config\n",
       "is not a kubeconfig file: apiVersion is \"v2\", not \"v1\""},
      // A CLI configuration: its contexts are not kubeconfig contexts, and rewriting them as
      // such would drop their fields.
      {"contexts:\n- name: sim\n  contextType: kubernetes\n  clusterOpts: {path: /x}\n"
       "currentContext: {kubernetes: sim}\n",
       "is not a kubeconfig file: contexts[0] has the field \"contextType\", which a kubeconfig "
       "entry does not have"},
  };
  for (const Case& c : cases) {
    const std::string target = dir.Write("target", c.content);
    common::Status st = MergeKubeConfigWithoutSwitchContext(incoming, target);
    ASSERT_FALSE(st.ok()) << c.content;
    EXPECT_EQ(st.error().message(), "unable to load kube config: " + target + " " + c.want);
    EXPECT_EQ(*common::ReadFile(target), c.content);
  }

  const std::string broken = dir.Write("broken", "contexts: {");
  common::Status st = MergeKubeConfigWithoutSwitchContext(incoming, broken);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(
      st.error().message().starts_with("unable to load kube config: error loading config "
                                       "file \"" +
                                       broken + "\": "))
      << st.error().message();
  EXPECT_EQ(*common::ReadFile(broken), "contexts: {");

  st = MergeKubeConfigWithoutSwitchContext("clusters: [", broken);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("unable to load kubeconfig: "));

  st = MergeKubeConfigWithoutSwitchContext(incoming, dir.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "unable to load kube config: read " + dir.path() + ": is a directory");
}

// Runs the merge into a read-only file as an ordinary user: as root in a child process that
// gives up its privileges (root may write any file), otherwise directly. Prints the error.
void MergeIntoReadOnly(const std::string& incoming, const std::string& target, bool switching) {
  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
  common::Status st = common::Ok();
  if (switching) {
    common::Result<std::string> ctx = MergeKubeConfigAndSwitchContext(incoming, target);
    if (!ctx.ok()) st = ctx.error();
  } else {
    st = MergeKubeConfigWithoutSwitchContext(incoming, target);
  }
  std::fprintf(stderr, "%s\n", st.ok() ? "merged" : st.error().message().c_str());
  std::fflush(stderr);
  std::_Exit(st.ok() ? 0 : 1);
}

TEST(KubeconfigMergeTest, AReadOnlyTargetIsRefusedNotReplaced) {
  testing::TempDir dir;
  const std::string incoming = KubeconfigText({"new"}, "new");
  const std::string target = dir.Write("readonly", kPopulated);
  ASSERT_EQ(::chmod(target.c_str(), 0400), 0);
  if (::geteuid() == 0) {
    // The directory stays writable for the user: a rename over the file would succeed.
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  }
  ASSERT_EXIT(MergeIntoReadOnly(incoming, target, false), ::testing::ExitedWithCode(1),
              "^open " + target + ": permission denied\n$");
  ASSERT_EXIT(
      MergeIntoReadOnly(incoming, target, true), ::testing::ExitedWithCode(1),
      "^failed to write config to " + target + ": open " + target + ": permission denied\n$");
  EXPECT_EQ(*common::ReadFile(target), kPopulated);
  EXPECT_EQ(ModeOf(target), 0400u);
}

TEST(KubeconfigPathTest, DefaultFileFollowsKUBECONFIG) {
  testing::TempDir dir;
  ScopedEnv home("HOME", dir.path());
  {
    ScopedEnv kubeconfig("KUBECONFIG", std::nullopt);
    EXPECT_EQ(getDefaultKubeConfigFile(), dir.path() + "/.kube/config");
    // A merge into the default file makes ~/.kube, owner-only.
    ASSERT_TRUE(MergeKubeConfigWithoutSwitchContext(KubeconfigText({"a"}, "a"), "").ok());
    EXPECT_EQ(ModeOf(dir.path() + "/.kube"), 0700u);
    EXPECT_EQ(kube::LoadConfigFile(dir.path() + "/.kube/config")->current_context, "a");
  }
  const std::string first = dir.path() + "/first", second = dir.path() + "/second";
  ScopedEnv kubeconfig("KUBECONFIG", first + ":" + second);
  EXPECT_EQ(getDefaultKubeConfigFile(), first) << "none exists: the first entry";
  dir.Write("second", "");
  EXPECT_EQ(getDefaultKubeConfigFile(), second) << "the first that exists";
}

TEST(KubeconfigPathTest, PluginDirectoryAndTemporaryFiles) {
  testing::TempDir dir;
  ScopedEnv home("HOME", dir.path());
  const std::string root = dir.path() + "/.kube-pelmo";

  common::Result<std::string> persistent = getPELMOKubeConfigPath(true);
  ASSERT_TRUE(persistent.ok()) << persistent.error().message();
  EXPECT_EQ(*persistent, root + "/config");
  EXPECT_EQ(*common::ReadFile(*persistent), "");
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(ModeOf(*persistent), 0600u);
  ASSERT_TRUE(common::WriteFileAtomic(*persistent, "kept", 0600).ok());
  ASSERT_TRUE(getPELMOKubeConfigPath(true).ok());
  EXPECT_EQ(*common::ReadFile(*persistent), "kept") << "an existing file is left as it is";

  std::string kept;
  {
    common::Result<TempKubeconfig> a = TempKubeconfig::New();
    common::Result<TempKubeconfig> b = TempKubeconfig::New();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(std::regex_match(a->path(), std::regex(root + "/tmp/config_[A-Za-z0-9]{8}")))
        << a->path();
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(ModeOf(root + "/tmp"), 0700u);
    EXPECT_EQ(ModeOf(a->path()), 0600u);
    EXPECT_EQ(*common::ReadFile(a->path()), "");

    // Moving hands the file on; assigning over a handle removes the file it had.
    const std::string first = a->path(), second = b->path();
    TempKubeconfig moved = std::move(*a);
    EXPECT_EQ(moved.path(), first);
    EXPECT_EQ(a->path(), "");
    moved = std::move(*b);
    EXPECT_FALSE(common::PathExists(first));
    EXPECT_EQ(moved.path(), second);

    common::Result<TempKubeconfig> c = TempKubeconfig::New();
    ASSERT_TRUE(c.ok());
    kept = c->Release();

    // An interrupt removes the file a handle owns (the moved one), not a released one.
    runtime::RunInterruptCleanupForTesting();
    EXPECT_FALSE(common::PathExists(second));
    EXPECT_TRUE(common::PathExists(kept));
  }
  // Only the released file outlives its handle.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/tmp")) {
    left.push_back(entry.path().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{kept});

  ScopedEnv no_home("HOME", dir.path() + "/file-not-dir");
  dir.Write("file-not-dir", "");
  common::Result<std::string> bad = getPELMOKubeConfigPath(false);
  ASSERT_FALSE(bad.ok());
}

}  // namespace
}  // namespace ops
