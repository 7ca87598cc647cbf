/*
 * Checks the support-bundle account helpers: the user and role names built from a config's cluster
 * name and namespace, the user name with a domain suffix added, and 200 generated passwords. Each
 * password is checked for length, character range, character classes, runs and uniqueness.
 */
#include "bundle/account.h"

#include <gtest/gtest.h>

#include <set>

namespace bundle {
namespace {

TEST(AccountTest, NamesCarryClusterAndNamespace) {
  BundlerCfg cfg;
  cfg.ClusterName = "c1";
  cfg.ClusterNamespace = "ns1";
  auto [user, role] = buildUserAndRoleName(cfg);
  EXPECT_EQ(user, "harlo-support-bundler-user-c1-ns1");
  EXPECT_EQ(role, "harlo-support-bundler-guestops-role-c1-ns1");
  EXPECT_EQ(getUserwithDomain(user, "corvane.local"),
            "harlo-support-bundler-user-c1-ns1@corvane.local");
}

TEST(AccountTest, PasswordsAreSixteenMixedCharactersAndNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto p = NewAccountPassword();
    ASSERT_TRUE(p.ok());
    ASSERT_EQ(p->size(), 16u);
    bool upper = false, lower = false, digit = false, symbol = false;
    for (size_t j = 0; j < p->size(); ++j) {
      const unsigned char c = static_cast<unsigned char>((*p)[j]);
      // 0x21 to 0x7e is printable ASCII without the space.
      ASSERT_TRUE(c > 0x20 && c < 0x7f) << *p;  // printable, no blank
      upper |= std::isupper(c) != 0;
      lower |= std::islower(c) != 0;
      digit |= std::isdigit(c) != 0;
      symbol |= std::ispunct(c) != 0;
      if (j >= 2) {
        // No character may appear three times in a row, as in "aaa".
        ASSERT_FALSE(c == (*p)[j - 1] && c == (*p)[j - 2]) << *p;
      }
    }
    EXPECT_TRUE(upper && lower && digit && symbol) << *p;
    seen.insert(*p);
  }
  // All 200 passwords must differ.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace bundle
