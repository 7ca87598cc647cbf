/*
 * Tests FeaturesClient, which keeps feature flags as a flat JSON object of string values in one
 * file (features.json by default) inside a given directory. SetUp makes a fresh temporary
 * directory for each test and TearDown removes it. The tests cover the path rule, a write and read
 * round trip, read failures and write failures, with errors matched by the start of their message.
 */
#include "localconfig/features.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/files.h"

namespace localconfig {
namespace {

class FeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::Result<std::string> dir = common::MakeTempDir("features-test");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
  }
  void TearDown() override { (void)common::RemoveAll(dir_); }

  // Writes text straight to the flag file without FeaturesClient, to plant content the client
  // would never write itself.
  void WriteRaw(const std::string& text) {
    ASSERT_TRUE(common::WriteFileAtomic(dir_ + "/features.json", text, 0644).ok());
  }

  std::string dir_;
};

TEST_F(FeaturesTest, NewNeedsADirectory) {
  common::Result<FeaturesClient> c = FeaturesClient::New("");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "featureFlagsConfigFolder connot be empty");
  EXPECT_EQ(FeaturesClient::New(dir_)->path(), dir_ + "/features.json");
  EXPECT_EQ(FeaturesClient::New(dir_, "flags.json")->path(), dir_ + "/flags.json");
}

TEST_F(FeaturesTest, WriteThenRead) {
  FeaturesClient c = *FeaturesClient::New(dir_);
  // The key " a " is stored as "a", so keys are trimmed on write, and the file comes out compact
  // with keys in order.
  ASSERT_TRUE(c.WriteFeatureFlags({{" a ", "true"}, {"b", "false"}}).ok());
  common::Result<std::string> text = common::ReadFile(c.path());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"a":"true","b":"false"})");
  struct stat st {};
  ASSERT_EQ(::stat(c.path().c_str(), &st), 0);
  // Only the permission bits are compared, and they must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(*c.GetFeatureFlags(), (FeatureFlags{{"a", "true"}, {"b", "false"}}));
  EXPECT_EQ(*c.GetFeatureFlag("a"), "true");
  EXPECT_TRUE(*c.IsFeatureFlagEnabled("b"));  // present counts, whatever the value
  EXPECT_FALSE(*c.IsFeatureFlagEnabled("c"));
  common::Result<std::string> missing = c.GetFeatureFlag("c");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "feature flag c not set");

  // Writing again replaces the whole file.
  ASSERT_TRUE(c.WriteFeatureFlags({{"z", "1"}}).ok());
  EXPECT_EQ(*c.GetFeatureFlags(), (FeatureFlags{{"z", "1"}}));
}

TEST_F(FeaturesTest, ReadErrors) {
  FeaturesClient c = *FeaturesClient::New(dir_);
  struct Case {
    const char* content;  // nullptr: no file
    std::string prefix;
  };
  const Case cases[] = {
      {nullptr, "failed to open feature flag file: open "},
      {"{not json", "failed to unmarshal feature flag json data: "},
      {R"(["a"])", "failed to unmarshal feature flag json data: "},
      {R"({"a": true})", "failed to unmarshal feature flag json data: "},
  };
  // JSON that is not an object, or that holds a value that is not a string, fails like malformed
  // text.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.content ? k.content : "(no file)");
    (void)common::RemoveFile(c.path());
    if (k.content != nullptr) WriteRaw(k.content);
    common::Result<FeatureFlags> flags = c.GetFeatureFlags();
    ASSERT_FALSE(flags.ok());
    // rfind(prefix, 0) returning 0 means the message starts with prefix.
    EXPECT_EQ(flags.error().message().rfind(k.prefix, 0), 0u) << flags.error().message();
    EXPECT_FALSE(c.IsFeatureFlagEnabled("a").ok());
    EXPECT_FALSE(c.GetFeatureFlag("a").ok());
  }

  // A directory with the flag file's name can be opened but not read, so this gives the read error
  // rather than the open error.
  ASSERT_TRUE(common::MakeDirs(dir_ + "/dir.json", 0700).ok());
  common::Result<FeatureFlags> dir_flags = FeaturesClient::New(dir_, "dir.json")->GetFeatureFlags();
  ASSERT_FALSE(dir_flags.ok());
  EXPECT_EQ(dir_flags.error().message().rfind("failed to read feature flag file: ", 0), 0u)
      << dir_flags.error().message();
}

TEST_F(FeaturesTest, WriteErrorsLeaveTheOldFile) {
  FeaturesClient c = *FeaturesClient::New(dir_);
  ASSERT_TRUE(c.WriteFeatureFlags({{"keep", "1"}}).ok());

  // " a" trims to "a" and so collides with the key "a", which makes the write fail.
  common::Status clash = c.WriteFeatureFlags({{"a", "1"}, {" a", "2"}});
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(clash.error().message().rfind("failed to parse the feature flags as valid json: ", 0),
            0u);
  // "\xff" is not valid UTF-8, so the flags cannot be encoded as JSON.
  common::Status bad_text = c.WriteFeatureFlags({{"a", "\xff"}});
  ASSERT_FALSE(bad_text.ok());
  EXPECT_EQ(
      bad_text.error().message().rfind("failed to parse the feature flags as valid json: ", 0), 0u);
  // Neither failed write changed the file written before them.
  EXPECT_EQ(*c.GetFeatureFlags(), (FeatureFlags{{"keep", "1"}}));

  // New accepts a directory that does not exist; the failure only shows when a write tries to
  // create the file there.
  FeaturesClient nowhere = *FeaturesClient::New(dir_ + "/missing-dir");
  common::Status st = nowhere.WriteFeatureFlags({{"a", "1"}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("failed to create feature flag file: ", 0), 0u)
      << st.error().message();
}

}  // namespace
}  // namespace localconfig
