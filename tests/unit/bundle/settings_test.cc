/*
 * Tests how ConfigStore resolves each key from command-line flags, SUPPORT_BUNDLER_ environment
 * variables, a YAML config file and flag defaults, how Decode turns that text into typed fields,
 * and how CheckRunStart validates a run and prompts for passwords. The fixture's Store helper sets
 * the given flags, binds every flag to a new store over an environment map, and then reads the
 * file text. Each store therefore sees all its sources before any Get, Decode or CheckRunStart
 * call. Config and kubeconfig files live in a temporary directory made for each test.
 */
#include "bundle/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bundle/command.h"
#include "common/files.h"

namespace bundle {
namespace {

// The flags of the command that the cases touch, with their defaults.
struct Flags {
  // Each flag gets a long name, a shorthand (empty for none), a default and a usage; the cases
  // rely on these defaults, e.g. batch-size resolves to "5" and windows-event-hours-ago to "12"
  // when no source sets them.
  Flags() {
    set.String(&cluster, "cluster", "c", "", "");
    set.String(&kubeconfig, "kubeconfig", "k", "/home/op/.kube/config", "");
    set.Int(&batch, "batch-size", "b", 5, "");
    set.Bool(&insecure, "insecure", "i", false, "");
    set.String(&channel, "channel", "", "guestops", "");
    set.String(&hours, "windows-event-hours-ago", "e", "12", "");
    set.String(&config, "config", "", "", "");
  }
  // The set is handed the addresses of the fields below, so each case builds its Flags in place
  // and passes it on by reference.
  cli::FlagSet set;
  std::string cluster, kubeconfig, channel, hours, config;
  int64_t batch = 0;
  bool insecure = false;
};

class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A directory per test keeps one test's config files from feeding another.
    auto dir = common::MakeTempDir("settings-test");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { (void)common::RemoveAll(dir_); }

  // A store over the flags given on the command line, the environment and the file text.
  ConfigStore Store(Flags& flags, const std::map<std::string, std::string>& given,
                    const std::map<std::string, std::string>& env, const std::string& file) {
    // Given values go in through the flag itself, as command-line parsing would set them, before
    // the store is built.
    for (const auto& [name, value] : given) {
      EXPECT_TRUE(flags.set.Lookup(name)->Set(value).ok()) << name;
    }
    // The lookup copies the environment map because the returned store outlives the caller's
    // reference; a missing name yields nullopt, while a name mapped to "" is handed to the store,
    // which treats it as unset.
    ConfigStore store([env](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    // Binding every flag makes its name a known key even when the file never mentions it, which is
    // how defaults such as kubeconfig resolve.
    for (cli::Flag* f : flags.set.All()) store.BindFlag(f);
    // With empty text no file is written or read, so file-only keys stay unknown.
    if (!file.empty()) {
      const std::string path = dir_ + "/config.yaml";
      EXPECT_TRUE(common::WriteFileAtomic(path, file, 0600).ok());
      EXPECT_TRUE(store.ReadConfigFile(path).ok());
    }
    return store;
  }
  std::string dir_;
};

TEST_F(ConfigStoreTest, FlagOverEnvironmentOverFileOverDefaultAndFileOnlyKeys) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> flags;
    std::map<std::string, std::string> env;
    std::string file;
    std::string key;
    std::optional<std::string> want;
  };
  // Precedence is flag, then environment, then file, then default. The variable name is
  // SUPPORT_BUNDLER_ plus the key in upper case with its dash kept, so for batch-size the dashed
  // variable gives 9 and the underscore spelling's 8 is ignored. Keys no flag declares, such as
  // password, come from the file, and their variable is read only once the file names the key.
  const std::vector<Case> cases = {
      {"flag wins",
       {{"cluster", "from-flag"}},
       {{"SUPPORT_BUNDLER_CLUSTER", "from-env"}},
       "cluster: from-file\n",
       "cluster",
       "from-flag"},
      {"environment over file",
       {},
       {{"SUPPORT_BUNDLER_CLUSTER", "from-env"}},
       "cluster: from-file\n",
       "cluster",
       "from-env"},
      {"empty variable counts as unset",
       {},
       {{"SUPPORT_BUNDLER_CLUSTER", ""}},
       "cluster: from-file\n",
       "cluster",
       "from-file"},
      {"file over default", {}, {}, "kubeconfig: /srv/kc\n", "kubeconfig", "/srv/kc"},
      {"default", {}, {}, "", "kubeconfig", "/home/op/.kube/config"},
      {"default of a flag given its default text", {}, {}, "", "batch-size", "5"},
      {"key with a dash: variable keeps the dash",
       {},
       {{"SUPPORT_BUNDLER_BATCH-SIZE", "9"}, {"SUPPORT_BUNDLER_BATCH_SIZE", "8"}},
       "",
       "batch-size",
       "9"},
      {"file number as text", {}, {}, "batch-size: 3\n", "batch-size", "3"},
      {"file-only key from the file", {}, {}, "password: s3cret\n", "password", "s3cret"},
      {"file-only key: variable once the file names it",
       {},
       {{"SUPPORT_BUNDLER_PASSWORD", "env-secret"}},
       "password: s3cret\n",
       "password",
       "env-secret"},
      {"file-only key: variable alone is not read",
       {},
       {{"SUPPORT_BUNDLER_PASSWORD", "env-secret"}},
       "",
       "password",
       std::nullopt},
      {"file keys are case-insensitive", {}, {}, "In-Cluster: true\n", "in-cluster", "true"},
  };
  // A fresh Flags per case keeps one case's flag values out of the next.
  for (const Case& c : cases) {
    Flags flags;
    ConfigStore store = Store(flags, c.flags, c.env, c.file);
    EXPECT_EQ(store.Get(c.key), c.want) << c.name;
  }
}

TEST_F(ConfigStoreTest, DecodesEveryTypeAndRefusesValuesThatDoNotFit) {
  Flags flags;
  // The sources are mixed: insecure from a flag, channel from the environment, batch-size and the
  // file-only keys from the file, the rest from defaults.
  ConfigStore store = Store(flags, {{"insecure", "true"}}, {{"SUPPORT_BUNDLER_CHANNEL", "ssh"}},
                            "batch-size: 2\nin-cluster: true\nbundle-file-name: b.tgz\n"
                            "windows-admin-password: w\nuser: a@b\n");
  // Decode converts text by field type: "true" becomes a bool, the file's "2" an integer, and
  // windows-admin-password fills WindowsPassword.
  auto cfg = store.Decode();
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_TRUE(cfg->InsecureFlag);
  EXPECT_EQ(cfg->Channel, "ssh");
  EXPECT_EQ(cfg->BatchSize, 2);
  EXPECT_TRUE(cfg->InCluster);
  EXPECT_EQ(cfg->BundleFileName, "b.tgz");
  EXPECT_EQ(cfg->WindowsPassword, "w");
  EXPECT_EQ(cfg->User, "a@b");
  EXPECT_EQ(cfg->WindowsEventHoursAgo, "12");
  EXPECT_EQ(cfg->KubeConfig, "/home/op/.kube/config");

  struct Bad {
    std::map<std::string, std::string> env;
    std::string file;
    std::string want;
  };
  // A bool from the environment and an int from the file both fail Decode; the message only has to
  // contain the quoted key and the target type.
  for (const Bad& b : std::vector<Bad>{
           {{{"SUPPORT_BUNDLER_INSECURE", "maybe"}}, "", "cannot parse \"insecure\" as bool"},
           {{}, "batch-size: many\n", "cannot parse \"batch-size\" as int"},
       }) {
    Flags f;
    auto bad = Store(f, {}, b.env, b.file).Decode();
    ASSERT_FALSE(bad.ok()) << b.want;
    EXPECT_NE(bad.error().message().find(b.want), std::string::npos) << bad.error().message();
  }
}

// Every failure message starts with "read config file error", the path and a colon, then the
// cause: a missing file, a top-level list where a mapping is expected, or a list value where a
// scalar is expected.
TEST_F(ConfigStoreTest, UnreadableConfigFileIsNamed) {
  Flags flags;
  ConfigStore store = Store(flags, {}, {}, "");
  for (const auto& [text, part] : std::vector<std::pair<std::string, std::string>>{
           {"", "no such file"},
           {"- a\n- b\n", "expected a mapping"},
           {"cluster: [a, b]\n", "expected a scalar"}}) {
    std::string path = dir_ + "/missing.yaml";
    // Empty text marks the missing-file case: missing.yaml is never written.
    if (!text.empty()) {
      path = dir_ + "/bad.yaml";
      ASSERT_TRUE(common::WriteFileAtomic(path, text, 0600).ok());
    }
    auto st = store.ReadConfigFile(path);
    ASSERT_FALSE(st.ok());
    // rfind at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(st.error().message().rfind("read config file error " + path + ": ", 0), 0u)
        << st.error().message();
    EXPECT_NE(st.error().message().find(part), std::string::npos) << st.error().message();
  }
}

// Every run-start check, each case set up so that only the checks before it pass and several
// after it would fail too: the first failing check in order is the one reported.
TEST_F(ConfigStoreTest, RunStartChecksInOrder) {
  const std::string out = dir_;
  const std::string kc = dir_ + "/kubeconfig";
  ASSERT_TRUE(common::WriteFileAtomic(kc, "apiVersion: v1\n", 0600).ok());
  // ok_base passes every generic check: out is the existing test directory and kc a kubeconfig
  // file that exists.
  const std::string ok_base =
      "cluster: c1\nnamespace: ns1\noutput: " + out + "\nkubeconfig: " + kc + "\n";
  struct Case {
    std::string file;
    std::map<std::string, std::string> flags;
    std::string want;  // "" = passes
  };
  // Order traced by the cases: cluster, namespace, output given, batch size of at least 1,
  // kubeconfig given unless in-cluster, kubeconfig path reachable, channel guestops or ssh, for
  // ssh no insecure, user or dk, then output directory reachable, then for guestops a user with
  // '@' and a password. The fourth case has output /nowhere and batch-size 0 and reports the batch
  // size, so the directory is checked later, as the ssh case with /nowhere shows.
  const std::vector<Case> cases = {
      {"channel: ftp\n", {}, "cluster name is required (provide via --cluster flag"},
      {"cluster: c1\noutput: /nowhere\n", {}, "namespace is required (provide via --namespace"},
      {"cluster: c1\nnamespace: ns1\n", {{"batch-size", "0"}}, "output directory is required"},
      {"cluster: c1\nnamespace: ns1\noutput: /nowhere\n",
       {{"batch-size", "0"}},
       "batch size must be at least 1, got 0"},
      {"cluster: c1\nnamespace: ns1\noutput: /nowhere\nkubeconfig: \"\"\nchannel: ftp\n",
       {},
       "kubeconfig is required (provide via --kubeconfig flag, SUPPORT_BUNDLER_KUBECONFIG env "
       "var, config file, or use --in-cluster)"},
      {"cluster: c1\nnamespace: ns1\noutput: /nowhere\nkubeconfig: /no/kc\nchannel: ftp\n",
       {},
       "error accessing path /no/kc: "},
      {"cluster: c1\nnamespace: ns1\noutput: /nowhere\nkubeconfig: \"\"\nin-cluster: true\n"
       "channel: ftp\n",
       {},
       "invalid channel value: ftp. Must be 'guestops' or 'ssh'"},
      {ok_base + "channel: \"\"\n", {}, "invalid channel value: . Must be"},
      {ok_base + "channel: ssh\nuser: a@b\ndk: h\n",
       {{"insecure", "true"}},
       "--insecure (-i) parameter is not allowed when --channel is 'ssh'. This parameter is "
       "only needed for 'guestops' channel"},
      {ok_base + "channel: ssh\nuser: a@b\ndk: h\n", {}, "--user (-u) parameter is not allowed"},
      {ok_base + "channel: ssh\ndk: h\n", {}, "--dk (-v) parameter is not allowed"},
      {"cluster: c1\nnamespace: ns1\noutput: /nowhere\nkubeconfig: " + kc + "\nchannel: ssh\n",
       {},
       "error accessing path /nowhere: "},
      {ok_base + "channel: ssh\n", {}, ""},
      {ok_base + "user: admin\npassword: p\n",
       {},
       "failed to verify DK admin domain name for user admin: invalid username format: missing "
       "'@' character"},
      {ok_base + "user: admin@sso.local\n", {}, "Unable to get DK password: no terminal"},
      {ok_base + "user: admin@sso.local\npassword: p\n", {}, ""},
  };
  // Unlike an empty environment variable, an empty value in the file is kept: kubeconfig "" and
  // channel "" replace their defaults and give the kubeconfig-required and empty-channel errors.
  for (const Case& c : cases) {
    Flags flags;
    ConfigStore store = Store(flags, c.flags, {}, c.file);
    std::ostringstream console;
    StartOptions o;
    o.out = &console;
    // This prompt always fails, so a guestops case whose file has a valid user but no password
    // reports "Unable to get DK password: no terminal".
    o.prompt = [](const std::string&) -> common::Result<std::string> {
      return common::Error("no terminal");
    };
    auto cfg = CheckRunStart(store, o);
    if (c.want.empty()) {
      EXPECT_TRUE(cfg.ok()) << c.file << (cfg.ok() ? "" : cfg.error().message());
      continue;
    }
    ASSERT_FALSE(cfg.ok()) << c.file;
    EXPECT_EQ(cfg.error().message().rfind(c.want, 0), 0u)
        << c.file << "\n got: " << cfg.error().message();
  }
}

// The user holds two '@' and the domain is what follows the last one, sso.local; the file's
// domain-name is not used. Neither password is in the file, so the prompt is asked for DKPassword
// and then WindowsAdminPassword, the latter because windows-admin-username is set, and each answer
// becomes the matching password.
TEST_F(ConfigStoreTest, PromptsForMissingPasswordsAndTakesTheDomainFromTheUser) {
  const std::string kc = dir_ + "/kubeconfig";
  ASSERT_TRUE(common::WriteFileAtomic(kc, "apiVersion: v1\n", 0600).ok());
  Flags flags;
  ConfigStore store = Store(flags, {{"config", ""}}, {},
                            "cluster: c1\nnamespace: ns1\noutput: " + dir_ + "\nkubeconfig: " + kc +
                                "\nuser: ops@corp@sso.local\ndomain-name: ignored\n"
                                "windows-admin-username: wadmin\n");
  std::vector<std::string> asked;
  std::ostringstream console;
  StartOptions o;
  o.out = &console;
  o.prompt = [&asked](const std::string& label) -> common::Result<std::string> {
    asked.push_back(label);
    return "pw-" + label;
  };
  auto cfg = CheckRunStart(store, o);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(asked, (std::vector<std::string>{"DKPassword", "WindowsAdminPassword"}));
  EXPECT_EQ(cfg->Password, "pw-DKPassword");
  EXPECT_EQ(cfg->WindowsPassword, "pw-WindowsAdminPassword");
  EXPECT_EQ(cfg->DomainName, "sso.local");
  EXPECT_EQ(console.str(), "Using kubeconfig authentication\n");
}

TEST(RunNamesTest, LogFileAndDebugFolderNames) {
  BundlerCfg cfg;
  cfg.ClusterName = "c1";
  cfg.ClusterNamespace = "ns1";
  // RunName joins cluster, namespace and the given seconds with dashes and appends support-bundle.
  EXPECT_EQ(RunName(cfg, 1700000000), "c1-ns1-1700000000-support-bundle");
  // Pinning TZ makes the local-time rendering fixed; the change lasts for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-03-07 09:05:01 UTC.
  const std::time_t t = 1741338301;
  // The nanosecond fraction loses trailing zeros: 500000000 gives .5, 123456789 keeps all nine
  // digits, and 0 drops the fraction and its dot.
  EXPECT_EQ(DebugFolderName(t, 500000000), "2025-03-07T09-05-01.5");
  EXPECT_EQ(DebugFolderName(t, 0), "2025-03-07T09-05-01");
  EXPECT_EQ(DebugFolderName(t, 123456789), "2025-03-07T09-05-01.123456789");
  auto env = [](const std::string& k) -> std::optional<std::string> {
    if (k == "SUPPORT_BUNDLER_HOME") return "/srv/hsb";
    return std::nullopt;
  };
  // ToolHome reads SUPPORT_BUNDLER_HOME through the given lookup.
  EXPECT_EQ(ToolHome(env), "/srv/hsb");
}

}  // namespace
}  // namespace bundle
