// Label keys as a selector may hold them.
#include "kube/names.h"

#include "gtest/gtest.h"

namespace kube {
namespace {

// Accepted keys are a name, or a lowercase dotted prefix, a slash and a name. Inside the name,
// letters, digits, dots, dashes and underscores are allowed.
TEST(ValidateLabelKeyTest, QualifiedNamesOnly) {
  for (const char* good : {"node-pool", "a", "A_b.c-9", "cluster.x-k8s.io/control-plane",
                           "topology.cluster.x-k8s.io/deployment-name"}) {
    EXPECT_TRUE(ValidateLabelKey(good, "key").ok()) << good;
  }
  // 64 characters is one over the name limit that the 63-character check at the end accepts. A
  // 254-character prefix is also too long.
  const std::string long_name(64, 'a');
  const std::string long_prefix = std::string(254, 'a') + "/n";
  for (const std::string& bad :
       {std::string(), std::string("-a"), std::string("a-"), std::string("a b"), std::string("x/"),
        std::string("/x"), std::string("Upper.io/x"), std::string("a/b/c"), std::string("a\xff"),
        long_name, long_prefix}) {
    // The second argument names the field, and it appears in the message.
    common::Status st = ValidateLabelKey(bad, "match label key");
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_TRUE(st.error().Is(common::ErrorKind::kInvalidInput));
    EXPECT_TRUE(st.error().message().starts_with("invalid match label key \""))
        << st.error().message();
  }
  EXPECT_TRUE(ValidateLabelKey(std::string(63, 'a'), "key").ok());
}

}  // namespace
}  // namespace kube
