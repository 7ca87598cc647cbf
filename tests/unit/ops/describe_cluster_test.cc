/*
 * Checks how describe request flags map onto tree discovery options. With every flag set, grouping
 * turns off while echo, v1beta1 and the condition filter pass through. Machine set, resource set
 * and template display stay off either way.
 */
#include "ops/describe_cluster.h"

#include "gtest/gtest.h"

namespace ops {
namespace {

TEST(DescribeClusterOptionsTest, FlagsOfGetBecomeDiscoveryOptions) {
  tree::DiscoverOptions plain = DiscoverOptionsFor({"wc", "ns", "", false, false, false});
  EXPECT_TRUE(plain.Grouping);  // identical machines are one row unless members are asked for
  EXPECT_FALSE(plain.Echo);
  EXPECT_FALSE(plain.V1Beta1);
  EXPECT_EQ(plain.ShowOtherConditions, "");

  tree::DiscoverOptions all = DiscoverOptionsFor({"wc", "ns", "machine/m1", true, true, true});
  EXPECT_FALSE(all.Grouping);
  EXPECT_TRUE(all.Echo);
  EXPECT_TRUE(all.V1Beta1);
  EXPECT_EQ(all.ShowOtherConditions, "machine/m1");
  for (const tree::DiscoverOptions& o : {plain, all}) {
    EXPECT_FALSE(o.ShowMachineSets);
    EXPECT_FALSE(o.ShowClusterResourceSets);
    EXPECT_FALSE(o.ShowTemplates);
    EXPECT_FALSE(o.AddTemplateVirtualNode);
  }
}

}  // namespace
}  // namespace ops
