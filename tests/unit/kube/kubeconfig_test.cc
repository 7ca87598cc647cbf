/*
 * Tests the kubeconfig model: loading and writing files, choosing a context, merging the files a
 * KUBECONFIG list names, merging one configuration into another, and refusing malformed documents.
 * The helpers build small kubeconfig texts and set environment variables for one scope, so each
 * test depends only on the temporary directory it creates. Round-trip checks read the file back
 * with LoadConfigFile, so what is checked is what reached disk rather than the object in memory.
 */
#include "kube/kubeconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/files.h"
#include "kube/kubeconfig_loader.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::TempDir;

// Keeps only the permission bits, since the mask 07777 drops the file-type bits, so the result
// compares directly with 0600 or 0700. A failed stat is reported as a nonfatal test failure that
// names the path.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is saved only when the variable is set, so the destructor can tell a variable
  // that was unset (old_ stays empty) from one that was set to an empty string. The overwrite flag
  // 1 replaces any value already there.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Puts back the saved value, or removes the variable if it was unset before. A test that changes
  // KUBECONFIG or HOME therefore leaves the process environment as it found it.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer without copying it, so the name must outlive the object; the string
  // literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// Builds a one-cluster kubeconfig whose user and token names come from the cluster name, so
// cluster "c1" gives user "u-c1" and token "t-c1". current-context and the context namespace are
// written only when they are non-empty, which lets callers test the cases where they are unset.
std::string Kubeconfig(const std::string& cluster, const std::string& server,
                       const std::string& context, const std::string& current,
                       const std::string& ns = "") {
  std::string out = "apiVersion: v1\nkind: Config\n";
  if (!current.empty()) out += "current-context: " + current + "\n";
  out += "clusters:\n- name: " + cluster + "\n  cluster:\n    server: " + server + "\n";
  out += "users:\n- name: u-" + cluster + "\n  user:\n    token: t-" + cluster + "\n";
  out += "contexts:\n- name: " + context + "\n  context:\n    cluster: " + cluster +
         "\n    user: u-" + cluster + "\n";
  if (!ns.empty()) out += "    namespace: " + ns + "\n";
  return out;
}

// Covers fields the model has no members for: top-level ones must survive in rest and per-entry
// ones in each body. Relative paths must be written back exactly as they were, not resolved.
TEST(KubeconfigTest, ReadModifyWriteKeepsUnknownFieldsAndRelativePaths) {
  TempDir dir;
  std::string path = dir.Write("config", R"(apiVersion: v1
kind: Config
current-context: a
preferences:
  colors: true
extensions:
- name: vendor-ext
  extension:
    some: value
clusters:
- name: a
  cluster:
    server: https://a.example:6443
    certificate-authority: certs/ca.crt
    extensions:
    - name: cluster-ext
      extension: {x: 1}
users:
- name: a
  user:
    client-certificate: certs/client.crt
    client-key: certs/client.key
    future-field: keep-me
contexts:
- name: a
  context: {cluster: a, user: a, namespace: team}
)");
  auto config = LoadConfigFile(path);
  ASSERT_TRUE(config.ok()) << config.error().message();
  // Modify: add a context and switch to it.
  config->SetContext(NamedEntry{"b", OrderedJson{{"cluster", "a"}, {"user", "a"}}, ""});
  config->current_context = "b";
  ASSERT_TRUE(WriteConfigFile(*config, path).ok());

  auto again = LoadConfigFile(path);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(again->current_context, "b");
  // Each of these values passes through the write and reload unchanged: the unknown top-level map,
  // the vendor extension, the nested cluster extension, the relative CA path and the user field.
  EXPECT_EQ(again->rest["preferences"]["colors"], true);
  EXPECT_EQ(again->rest["extensions"][0]["extension"]["some"], "value");
  EXPECT_EQ(again->FindCluster("a")->body["extensions"][0]["extension"]["x"], 1);
  EXPECT_EQ(again->FindCluster("a")->body["certificate-authority"], "certs/ca.crt");
  EXPECT_EQ(again->FindUser("a")->body["future-field"], "keep-me");
  // Context "b" was added with only cluster and user in its body, so ContextNamespace returns the
  // fallback "default" for it.
  EXPECT_EQ(*ContextNamespace(*again, "a"), "team");
  EXPECT_EQ(*ContextNamespace(*again, "b"), "default");
}

// An empty name selects current-context ("ctx1"). An explicit name selects that context. An
// unknown name fails with a message that quotes it.
TEST(KubeconfigTest, SelectContext) {
  auto config = ParseConfig(Kubeconfig("c1", "https://c1:6443", "ctx1", "ctx1", "ns1"));
  ASSERT_TRUE(config.ok());
  struct Case {
    std::string name;
    std::string want_cluster;  // "" means an error is expected
    std::string want_error;
  } cases[] = {
      {"", "c1", ""},
      {"ctx1", "c1", ""},
      {"missing", "", "context \"missing\" does not exist"},
  };
  for (const Case& c : cases) {
    auto ctx = SelectContext(*config, c.name);
    if (c.want_cluster.empty()) {
      ASSERT_FALSE(ctx.ok()) << c.name;
      EXPECT_EQ(ctx.error().message(), c.want_error);
    } else {
      ASSERT_TRUE(ctx.ok()) << c.name;
      EXPECT_EQ(ctx->cluster, c.want_cluster);
      EXPECT_EQ(ctx->namespace_, "ns1");
    }
  }
  // With no current-context and no name given there is nothing to select, so SelectContext fails.
  auto no_current = ParseConfig(Kubeconfig("c1", "https://c1:6443", "ctx1", ""));
  EXPECT_FALSE(SelectContext(*no_current).ok());
}

TEST(KubeconfigTest, KubeconfigListFollowsFirstFileWinsRules) {
  TempDir dir;
  // The first file sets no current context; both define cluster "shared".
  std::string first = dir.Write("first", Kubeconfig("shared", "https://first:6443", "one", ""));
  std::string second =
      dir.Write("second", Kubeconfig("shared", "https://second:6443", "two", "two"));
  std::string missing = dir.path() + "/missing";
  // The list holds an empty element, a missing file, and first repeated at the end. The precedence
  // check below shows that empty entries and later duplicates are dropped, while the missing file
  // keeps its place.
  ScopedEnv env("KUBECONFIG", first + "::" + missing + ":" + second + ":" + first);

  EXPECT_EQ(KubeconfigPrecedence(), (std::vector<std::string>{first, missing, second}));
  // The default file is the first entry of that precedence list.
  EXPECT_EQ(DefaultKubeconfigFile(), first);
  auto config = LoadKubeconfig();
  ASSERT_TRUE(config.ok()) << config.error().message();
  // first names no current context, so the value comes from second. Cluster "shared" is in both
  // files and the first file's server wins. Contexts from both files are kept.
  EXPECT_EQ(config->current_context, "two");
  EXPECT_EQ(config->FindCluster("shared")->body["server"], "https://first:6443");
  EXPECT_NE(config->FindContext("one"), nullptr);
  EXPECT_NE(config->FindContext("two"), nullptr);

  // The current context comes from the first file that names one, as kubectl takes it.
  struct Case {
    std::string first_current, second_current, want;
  };
  // Each case gives the first file's current context, the second file's current context and the
  // merged result; an empty result means neither file names one.
  const Case cases[] = {
      {"", "two", "two"}, {"one", "two", "one"}, {"one", "", "one"}, {"", "", ""}};
  for (const Case& c : cases) {
    std::string a =
        dir.Write("a", Kubeconfig("shared", "https://first:6443", "one", c.first_current));
    std::string b =
        dir.Write("b", Kubeconfig("shared", "https://second:6443", "two", c.second_current));
    // Each iteration writes files a and b again and sets its own list. Because list is destroyed
    // at the end of each iteration, the outer KUBECONFIG comes back before the next case.
    ScopedEnv list("KUBECONFIG", a + ":" + b);
    auto merged = LoadKubeconfig();
    ASSERT_TRUE(merged.ok()) << merged.error().message();
    EXPECT_EQ(merged->current_context, c.want) << c.first_current << " then " << c.second_current;
  }

  // A file that cannot be parsed is an error naming it; an explicit missing file too.
  std::string broken = dir.Write("broken", "clusters: [1, 2");
  // Unlike the missing file above, which is skipped, a file that exists but does not parse fails
  // the whole load.
  ScopedEnv env2("KUBECONFIG", first + ":" + broken);
  auto bad = LoadKubeconfig();
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("error loading config file \"" + broken + "\""),
            std::string::npos)
      << bad.error().message();
  // A file named explicitly must exist, unlike entries of the variable list; a missing one gives
  // kNotFound.
  EXPECT_TRUE(LoadKubeconfig(missing).error().Is(common::ErrorKind::kNotFound));
}

TEST(KubeconfigTest, DefaultFileIsHomeKubeconfigWithoutKubeconfigVariable) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  // An empty KUBECONFIG counts as unset, so the default falls back to $HOME/.kube/config.
  ScopedEnv kubeconfig("KUBECONFIG", "");
  EXPECT_EQ(DefaultKubeconfigFile(), dir.path() + "/.kube/config");
  auto config = LoadKubeconfig();  // no file at all: an empty configuration
  ASSERT_TRUE(config.ok());
  EXPECT_TRUE(config->empty());
}

// Entries in the update replace entries with the same name, and all other entries are kept.
// current_context changes only when switch_context is true.
TEST(KubeconfigTest, MergeReplacesSameNamedEntriesAndOptionallySwitches) {
  auto old_config = ParseConfig(Kubeconfig("c", "https://old:6443", "ctx", "ctx"));
  auto other = ParseConfig(Kubeconfig("other", "https://other:6443", "other-ctx", "other-ctx"));
  auto update = ParseConfig(Kubeconfig("c", "https://new:6443", "new-ctx", "new-ctx"));
  ASSERT_TRUE(old_config.ok() && other.ok() && update.ok());
  // An unrelated cluster is added first. After merging the update, a size of 2 then shows that
  // cluster "c" was replaced rather than appended.
  MergeConfig(*old_config, *other, /*switch_context=*/false);

  for (bool switch_context : {false, true}) {
    Config merged = *old_config;
    MergeConfig(merged, *update, switch_context);
    EXPECT_EQ(merged.clusters.size(), 2u);
    EXPECT_EQ(merged.FindCluster("c")->body["server"], "https://new:6443");
    EXPECT_EQ(merged.FindCluster("other")->body["server"], "https://other:6443");
    EXPECT_EQ(merged.current_context, switch_context ? "new-ctx" : "ctx");
  }
}

TEST(KubeconfigTest, WriteIsOwnerOnlyAndFollowsSymlinks) {
  TempDir dir;
  // A umask of 0 makes the modes checked below come from WriteConfigFile itself rather than from
  // the process umask. The old umask is put back right after the write.
  mode_t old_umask = ::umask(0);
  auto config = ParseConfig(Kubeconfig("c", "https://c:6443", "ctx", "ctx"));
  // Neither a nor a/b exists yet, so the write must create both directories, each owner-only at
  // 0700.
  std::string nested = dir.path() + "/a/b/config";
  ASSERT_TRUE(WriteConfigFile(*config, nested).ok());
  ::umask(old_umask);
  EXPECT_EQ(ModeOf(nested), 0600u);
  EXPECT_EQ(ModeOf(dir.path() + "/a"), 0700u);
  EXPECT_EQ(ModeOf(dir.path() + "/a/b"), 0700u);

  // A kubeconfig that is a link to a file kept elsewhere: the file is rewritten, the link stays.
  std::string link = dir.path() + "/link";
  // The relative target resolves against the link's own directory, so the link points at the
  // nested file.
  ASSERT_EQ(::symlink("a/b/config", link.c_str()), 0);
  config->current_context = "changed";
  ASSERT_TRUE(WriteConfigFile(*config, link).ok());
  struct stat st {};
  // lstat does not follow the link, so S_ISLNK shows the link itself was not replaced by a regular
  // file.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(LoadConfigFile(nested)->current_context, "changed");
}

// Refused in turn: a top-level list, clusters given as a map, a name that is not a string, a
// current-context that is not a string, and a user body that is plain text.
TEST(KubeconfigTest, InvalidDocumentsAreRefused) {
  for (const char* text : {"- a\n- b\n", "clusters: {a: b}\n", "clusters:\n- name: [x]\n",
                           "current-context: [x]\n", "users:\n- name: u\n  user: text\n"}) {
    EXPECT_FALSE(ParseConfig(text).ok()) << text;
  }
  // Empty input parses as an empty configuration, not as an error.
  EXPECT_TRUE(ParseConfig("").ok());
}

}  // namespace
}  // namespace kube
