/*
 * Tests PELMOConfigReaderWriter, a key-value store whose Get looks first at values set in code,
 * then at environment variables, then at loaded YAML files, and ConfigClient, which is built on
 * it. Keys are matched without regard to case and map to an environment name by upper-casing and
 * turning dashes into underscores. ScopedEnv makes the process environment fixed for each test,
 * and the fixture gives each test a temporary directory into which it writes YAML files with mode
 * 0600. Merging a second file, decoding a key into typed values, and loads that fail without
 * changing the store are covered too.
 */
#include "localconfig/readerwriter.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.h"
#include "localconfig/config_client.h"

namespace localconfig {
namespace {

// Sets an environment variable for one test and restores the old state afterwards.
class ScopedEnv {
 public:
  // Saves any old value before changing the variable; a null value unsets it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  // Restores the saved value, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ReaderWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::Result<std::string> dir = common::MakeTempDir("readerwriter-test");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { (void)common::RemoveAll(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(common::WriteFileAtomic(path, text, 0600).ok());
    return path;
  }

  std::string dir_;
};

TEST_F(ReaderWriterTest, LookupOrderSetThenEnvironmentThenFile) {
  std::string file = Write("config.yaml",
                           "CLUSTER_NAME: from-file\n"
                           "namespace: ns-file\n"
                           "timeout: 30\n"
                           "enabled: true\n"
                           "nested:\n  a: [1, 2]\n"
                           "empty:\n");
  // CLUSTER_NAME in the environment beats the file, while NAMESPACE and EMPTY are cleared so Get
  // falls through to the file for namespace and empty.
  ScopedEnv cluster("CLUSTER_NAME", "from-env");
  ScopedEnv ns("NAMESPACE", nullptr);
  // Set but empty, to show that an empty environment value still counts as set.
  ScopedEnv empty("QUENOR_TEST_EMPTY_VAR", "");
  ScopedEnv empty_in_file("EMPTY", nullptr);
  ScopedEnv missing("QUENOR_TEST_MISSING_VAR", nullptr);

  // The default constructor reads the process environment, which the ScopedEnv objects above
  // control.
  PELMOConfigReaderWriter rw;
  ASSERT_TRUE(rw.Init(file).ok());
  struct Case {
    std::string key;
    std::optional<std::string> want;  // nullopt: not set
  };
  const Case before_set[] = {
      {"cluster-name", "from-env"},  // key mapped to CLUSTER_NAME
      {"CLUSTER_NAME", "from-env"},
      {"namespace", "ns-file"},
      {"NAMESPACE", "ns-file"},  // keys are case-insensitive
      {"timeout", "30"},
      {"enabled", "true"},
      {"nested", R"({"a":[1,2]})"},
      {"quenor-test-empty-var", ""},  // set to empty in the environment: set
      {"empty", std::nullopt},        // a null in the file: not set
      {"quenor-test-missing-var", std::nullopt},
  };
  for (const Case& c : before_set) {
    SCOPED_TRACE(c.key);
    // Scalars come back as their text and a nested value as compact JSON, e.g. {"a":[1,2]} for the
    // nested map.
    common::Result<std::string> got = rw.Get(c.key);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got.ok());
      // The message quotes the key as it was asked for, not its environment name.
      EXPECT_EQ(got.error().message(),
                "Failed to get value for variable \"" + c.key +
                    "\". Please set the variable value using os env variables or using the config "
                    "file");
    }
  }

  // Set keys are matched without regard to case, so "Cluster-Name" serves a later
  // Get("cluster-name").
  rw.Set("Cluster-Name", "explicit");
  rw.SetMap({{"namespace", "ns-set"}, {"quenor-test-missing-var", "now-set"}});
  EXPECT_EQ(*rw.Get("cluster-name"), "explicit");  // a set value wins over the environment
  // A different key that only shares the environment variable still reads the environment.
  EXPECT_EQ(*rw.Get("CLUSTER_NAME"), "from-env");
  // NAMESPACE differs from the set key namespace only in case, so the set value wins over the file
  // here.
  EXPECT_EQ(*rw.Get("NAMESPACE"), "ns-set");
  EXPECT_EQ(*rw.Get("quenor-test-missing-var"), "now-set");
}

TEST_F(ReaderWriterTest, InjectedEnvironment) {
  // Environment lookups go through this function instead of the process environment, so only
  // PACKAGE_INSTALL_TIMEOUT exists.
  PELMOConfigReaderWriter rw([](const std::string& name) -> std::optional<std::string> {
    if (name == "PACKAGE_INSTALL_TIMEOUT") return "30m";
    return std::nullopt;
  });
  EXPECT_EQ(*rw.Get("package-install-timeout"), "30m");
  EXPECT_FALSE(rw.Get("other").ok());
  // EnvName upper-cases and replaces dashes with underscores but leaves dots as they are.
  EXPECT_EQ(PELMOConfigReaderWriter::EnvName("a-b-c.d"), "A_B_C.D");
}

TEST_F(ReaderWriterTest, MergeInConfigAndInitErrors) {
  // With no environment, only file and set values can answer Get.
  auto no_env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  PELMOConfigReaderWriter rw(no_env);
  ASSERT_TRUE(rw.Init(Write("a.yaml", "x: 1\nmap: {a: 1, b: 2}\n")).ok());
  // Maps are merged key by key: b from the second file replaces 2 with 3, a stays and c is added.
  ASSERT_TRUE(rw.MergeInConfig(Write("b.yaml", "y: 2\nmap: {b: 3, c: 4}\n")).ok());
  EXPECT_EQ(*rw.Get("x"), "1");
  EXPECT_EQ(*rw.Get("y"), "2");
  nlohmann::json map;
  ASSERT_TRUE(rw.UnmarshalKey("map", &map).ok());
  EXPECT_EQ(map, (nlohmann::json{{"a", 1}, {"b", 3}, {"c", 4}}));
  std::map<std::string, int> typed;
  // UnmarshalKey decodes into any type the stored JSON fits; a map into a vector fails, and so
  // does a key that is absent.
  ASSERT_TRUE(rw.UnmarshalKey("map", &typed).ok());
  EXPECT_EQ(typed, (std::map<std::string, int>{{"a", 1}, {"b", 3}, {"c", 4}}));
  std::vector<int> wrong;
  EXPECT_FALSE(rw.UnmarshalKey("map", &wrong).ok());
  EXPECT_FALSE(rw.UnmarshalKey("absent", &map).ok());

  struct Case {
    std::string path;
  };
  // A missing file, a file whose top level is a list, and malformed YAML; each must fail with the
  // same message prefix.
  const std::string bad[] = {dir_ + "/missing.yaml", Write("list.yaml", "- a\n- b\n"),
                             Write("broken.yaml", "a: [1, 2\n")};
  rw.Set("kept", "yes");
  for (const std::string& path : bad) {
    SCOPED_TRACE(path);
    // Both Init and MergeInConfig are tried on each bad path.
    for (common::Status st : {rw.Init(path), rw.MergeInConfig(path)}) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(
          st.error().message().rfind("Error reading configuration file \"" + path + "\": ", 0), 0u)
          << st.error().message();
    }
    // A failed read leaves the store as it was.
    EXPECT_EQ(*rw.Get("x"), "1");
    EXPECT_EQ(*rw.Get("kept"), "yes");
  }

  // Init with an empty path clears everything, values set in code included, and loads no file.
  ASSERT_TRUE(rw.Init("").ok());  // starts over: nothing set, no file
  EXPECT_FALSE(rw.Get("x").ok());
  EXPECT_FALSE(rw.Get("kept").ok());
}

TEST_F(ReaderWriterTest, ConfigClientSharesTheStore) {
  common::Result<ConfigClient> client =
      ConfigClient::New(Write("c.yaml", "KUBERNETES_VERSION: v1.30.1\n"));
  ASSERT_TRUE(client.ok()) << client.error().message();
  // A value set through the reader-writer is seen by the cluster config client and the other way
  // round, so both use one store.
  client->PELMOConfigReaderWriter()->Set("CLUSTER_NAME", "wc-1");
  EXPECT_EQ(*client->ClusterConfigClient().GetVariable("CLUSTER_NAME"), "wc-1");
  EXPECT_EQ(*client->ClusterConfigClient().GetVariable("KUBERNETES_VERSION"), "v1.30.1");
  client->ClusterConfigClient().SetVariable("NAMESPACE", "ns1");
  EXPECT_EQ(*client->PELMOConfigReaderWriter()->Get("NAMESPACE"), "ns1");

  // New wraps the reader-writer's Init error behind its own prefix.
  common::Result<ConfigClient> bad = ConfigClient::New(dir_ + "/missing.yaml");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("unable to initialize reader writer: Error reading "
                                        "configuration file ",
                                        0),
            0u);
  // A null reader-writer is refused when the client is made.
  common::Result<ConfigClient> none = ConfigClient::NewWithReaderWriter(nullptr);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind("unable to create clusterctl config Client", 0), 0u);
}

}  // namespace
}  // namespace localconfig
