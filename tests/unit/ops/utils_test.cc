/*
 * Checks the small helpers used by the cluster operations: turning a version into a release name,
 * random IDs, owner-only temporary files, and splitting a worker count over machine deployments.
 * The tests are table-driven or check properties of the result rather than fixed values.
 */
#include "ops/utils.h"

#include <sys/stat.h>

#include <set>

#include "common/files.h"
#include "gtest/gtest.h"
#include "ops/scale.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

// Only a version with exactly one '+' has it replaced by "---"; "a+b+c" keeps both, and a trailing
// '+' still becomes "---".
TEST(ReleaseNameTest, PlusBecomesThreeHyphensOnlyWhenThereIsExactlyOne) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"v1.30.1+corvane.1-pelmo.2", "v1.30.1---corvane.1-pelmo.2"},
      {"v1.2.3", "v1.2.3"},
      {"a+b+c", "a+b+c"},
      {"v1.2.3+", "v1.2.3---"},
      {"", ""},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(ReleaseNameFromVersion(version), want);
}

TEST(RandomIDTest, LengthAndAlphabet) {
  // 4000 characters make it very likely that every allowed class shows up; the second argument
  // limits the alphabet to lowercase letters and digits.
  const std::string all = GenerateRandomID(4000, false);
  const std::string lower = GenerateRandomID(4000, true);
  ASSERT_EQ(all.size(), 4000u);
  ASSERT_EQ(lower.size(), 4000u);
  EXPECT_EQ(GenerateRandomID(0, false), "");
  auto classes = [](const std::string& s) {
    std::set<std::string> seen;
    for (char c : s) {
      if (c >= 'a' && c <= 'z')
        seen.insert("lower");
      else if (c >= 'A' && c <= 'Z')
        seen.insert("upper");
      else if (c >= '0' && c <= '9')
        seen.insert("digit");
      else
        seen.insert("other");
    }
    return seen;
  };
  EXPECT_EQ(classes(all), (std::set<std::string>{"digit", "lower", "upper"}));
  EXPECT_EQ(classes(lower), (std::set<std::string>{"digit", "lower"}));
  // Two 16-character IDs are expected to differ.
  EXPECT_NE(GenerateRandomID(16, false), GenerateRandomID(16, false));
}

TEST(TempFileTest, OwnerOnlyFreshFiles) {
  testing::TempDir dir;
  // Two files with the same prefix get different names in the given directory; each is empty and
  // readable and writable by its owner only.
  common::Result<std::string> a = CreateTempFile(dir.path(), "workload-kubeconfig");
  common::Result<std::string> b = CreateTempFile(dir.path(), "workload-kubeconfig");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(common::DirName(*a), dir.path());
  EXPECT_TRUE(common::BaseName(*a).starts_with("workload-kubeconfig"));
  struct stat st {};
  ASSERT_EQ(::stat(a->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);

  // A prefix holding "../" is refused, and deleting a file that is already gone is an error.
  EXPECT_FALSE(CreateTempFile(dir.path(), "../escape").ok());
  ASSERT_TRUE(DeleteFile(*a).ok());
  EXPECT_FALSE(common::PathExists(*a));
  EXPECT_FALSE(DeleteFile(*a).ok());
}

TEST(DistributeWorkersTest, RemainderGoesToTheFirstDeployments) {
  struct Case {
    int32_t workers;
    int64_t deployments;
    std::vector<int32_t> want;
    std::string error;
  };
  // The remainder goes one each to the first deployments: 2147483646 over 4 is 536870911 remainder
  // 2, so the first two get 536870912. The deployment count is 64-bit, so 2147483648 is reported
  // as given. A zero or negative deployment count is reported before the worker count is checked,
  // as the 0/0 case shows.
  const std::vector<Case> cases = {
      {7, 3, {3, 2, 2}, ""},
      {6, 3, {2, 2, 2}, ""},
      {5, 2, {3, 2}, ""},
      {2, 2, {1, 1}, ""},
      {1,
       2,
       {},
       "new worker count must be greater than or equal to the number of machine deployments. "
       "worker count: 1, machine deployment count: 2"},
      {0,
       1,
       {},
       "new worker count must be greater than or equal to the number of machine deployments. "
       "worker count: 0, machine deployment count: 1"},
      {3, 0, {}, "number of machine deployments must be greater than zero"},
      {0, 0, {}, "number of machine deployments must be greater than zero"},
      // Near the 32-bit limit: the shares add up to the count and nothing overflows.
      {2147483647, 1, {2147483647}, ""},
      {2147483647, 2, {1073741824, 1073741823}, ""},
      {2147483646, 4, {536870912, 536870912, 536870911, 536870911}, ""},
      {2147483647,
       2147483648,
       {},
       "new worker count must be greater than or equal to the number of machine deployments. "
       "worker count: 2147483647, machine deployment count: 2147483648"},
      {3, -1, {}, "number of machine deployments must be greater than zero"},
  };
  for (const Case& c : cases) {
    common::Result<std::vector<int32_t>> got = DistributeWorkerReplicas(c.workers, c.deployments);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.workers << "/" << c.deployments;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace ops
