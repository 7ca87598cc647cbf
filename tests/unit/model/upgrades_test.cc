/*
 * Tests that AvailableUpgrades takes version names from the message of an UpdatesAvailable
 * condition only when its status is True. An empty cluster, or one with no such condition, gives
 * an empty set. It also tests that StringSet drops duplicates, that Slice returns its elements
 * sorted, and that Map and Filter build new sets without touching the original.
 */
#include "model/upgrades.h"

#include <gtest/gtest.h>

namespace model {
namespace {

Cluster ClusterWithCondition(const std::string& status, const std::string& message) {
  return Cluster(
      kube::Json{{"metadata", {{"name", "wc-1"}}},
                 {"status",
                  {{"conditions",
                    {{{"type", "Ready"}, {"status", "True"}},
                     {{"type", "UpdatesAvailable"}, {"status", status}, {"message", message}}}}}}});
}

TEST(AvailableUpgradesTest, ReadsATrueUpdatesAvailableCondition) {
  struct Case {
    std::string status, message;
    StringSet want;
  };
  const std::string two = "[v1.30.1+corvane.1-pelmo.1 v1.31.0+corvane.1-pelmo.1]";
  const Case cases[] = {
      {"True", two, {"v1.30.1+corvane.1-pelmo.1", "v1.31.0+corvane.1-pelmo.1"}},
      {"False", two, {}},
      {"Unknown", two, {}},
      {"True", "", {}},
      {"True", "v1.30.1+a", {"v1.30.1+a"}},
      {"True", "[[v1.30.1+a]]", {"v1.30.1+a"}},
      {"True", "[v1.30.1+a  v1.31.0+a]", {"v1.30.1+a", "", "v1.31.0+a"}},  // two spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status + " " + c.message);
    EXPECT_EQ(AvailableUpgrades(ClusterWithCondition(c.status, c.message)), c.want);
  }
}

TEST(AvailableUpgradesTest, NoConditionMeansNoUpgrades) {
  EXPECT_TRUE(AvailableUpgrades(Cluster()).empty());
  Cluster only_ready(
      kube::Json{{"status", {{"conditions", {{{"type", "Ready"}, {"status", "True"}}}}}}});
  EXPECT_TRUE(AvailableUpgrades(only_ready).empty());
}

TEST(StringSetTest, Operations) {
  StringSet s = Strings({"b", "a", "b"});
  EXPECT_EQ(s.size(), 2u);
  s.Add({"c", "a"});
  EXPECT_EQ(s.Slice(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(s.Has("c"));
  EXPECT_FALSE(s.Has("d"));

  // Map collects its results into a fresh set, so c can map to a while a itself maps to aa, giving
  // three elements.
  StringSet upper = s.Map([](const std::string& x) { return x == "c" ? std::string("a") : x + x; });
  EXPECT_EQ(upper, (StringSet{"aa", "bb", "a"}));
  StringSet filtered = s.Filter([](const std::string& x) { return x != "b"; });
  EXPECT_EQ(filtered, (StringSet{"a", "c"}));
  EXPECT_EQ(s.size(), 3u);  // Map and Filter leave the set alone
}

}  // namespace
}  // namespace model
