/*
 * Table tests for parsing and matching label and field selectors, and for the name and label
 * checks, which return an empty string for valid input and a message otherwise. Every table
 * selector must parse before it is matched, so a parse failure stops the case with the parser's
 * message.
 */
#include "sim/api/selector.h"

#include <gtest/gtest.h>

namespace sim::api {
namespace {

// Against env=dev, tier=gold and replicas=3, the rules are these. != and notin match when the key
// is absent. A bare key needs the key, and "!" needs its absence. Commas AND the requirements
// together. > and < compare numerically, so replicas>2 holds because 3>2. An empty selector
// matches everything, while empty= still needs the key to exist.
TEST(LabelSelectorTest, MatchesTable) {
  const Labels labels = {{"env", "dev"}, {"tier", "gold"}, {"replicas", "3"}};
  struct Case {
    std::string selector;
    bool want;
  };
  const Case cases[] = {
      {"", true},
      {"env=dev", true},
      {"env==dev", true},
      {"env=prod", false},
      {"env!=prod", true},
      {"env!=dev", false},
      {"missing!=x", true},
      {"env in (prod, dev)", true},
      {"env in (prod)", false},
      {"env notin (prod,qa)", true},
      {"env notin (dev)", false},
      {"missing notin (dev)", true},
      {"tier", true},
      {"missing", false},
      {"!missing", true},
      {"!tier", false},
      {"env=dev,tier=gold", true},
      {"env=dev, tier=silver", false},
      {"replicas>2", true},
      {"replicas<2", false},
      {"example.com/role", false},
      {"empty=", false},
  };
  for (const Case& c : cases) {
    auto sel = LabelSelector::Parse(c.selector);
    ASSERT_TRUE(sel.ok()) << c.selector << ": " << sel.error().message();
    EXPECT_EQ(sel->Matches(labels), c.want) << c.selector;
  }
}

// Every malformed form is a bad request whose message carries the same prefix, including a
// trailing comma and a non-numeric operand to >.
TEST(LabelSelectorTest, RejectsMalformedSelectors) {
  for (const std::string bad : {"=dev", "env in dev", "env in (a", "a==b=c", "env=in valid",
                                "bad key=x", "env=dev,", "x>abc"}) {
    auto sel = LabelSelector::Parse(bad);
    ASSERT_FALSE(sel.ok()) << bad;
    EXPECT_TRUE(sel.error().Is(common::ErrorKind::kBadRequest)) << bad;
    EXPECT_EQ(sel.error().message().rfind("unable to parse requirement: ", 0), 0u)
        << sel.error().message();
  }
}

TEST(FieldSelectorTest, NameNamespaceAndKindFields) {
  // Stands in for an object's field lookup, and any other field reads as empty.
  auto get = [](const std::string& f) -> std::string {
    if (f == "metadata.name") return "wc1";
    if (f == "metadata.namespace") return "ns1";
    if (f == "type") return "Opaque";
    return "";
  };
  struct Case {
    std::string selector;
    bool want;
  };
  const Case cases[] = {{"metadata.name=wc1", true},
                        {"metadata.name==wc1", true},
                        {"metadata.name!=wc1", false},
                        {"metadata.name=wc2", false},
                        {"metadata.name=wc1,metadata.namespace=ns1", true},
                        {"metadata.namespace=ns2", false},
                        {"type=Opaque", true}};
  for (const Case& c : cases) {
    // The second argument permits fields beyond the built-in name and namespace, and type parses
    // only because it is listed.
    auto sel = FieldSelector::Parse(c.selector, {"type"});
    ASSERT_TRUE(sel.ok()) << c.selector;
    EXPECT_EQ(sel->Matches(get), c.want) << c.selector;
  }
  // spec.replicas is neither built in nor listed, so it fails with this message. A field with no
  // operator fails too.
  auto unsupported = FieldSelector::Parse("spec.replicas=3", {});
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(), "field label not supported: spec.replicas");
  EXPECT_FALSE(FieldSelector::Parse("metadata.name", {}).ok());
}

TEST(NameRulesTest, SubdomainsLabelsAndLabelKeys) {
  EXPECT_EQ(CheckDns1123Subdomain("a.b-c"), "");
  EXPECT_NE(CheckDns1123Subdomain("Upper"), "");
  EXPECT_NE(CheckDns1123Subdomain("-lead"), "");
  EXPECT_NE(CheckDns1123Label("a.b"), "");
  // A label is limited to 63 characters, so 64 is refused. An empty label value is allowed.
  EXPECT_NE(CheckDns1123Label(std::string(64, 'a')), "");
  EXPECT_EQ(CheckLabelKey("cluster.x-k8s.io/cluster-name"), "");
  EXPECT_NE(CheckLabelKey("Bad_Prefix/x"), "");
  EXPECT_NE(CheckLabelKey("x/"), "");
  EXPECT_EQ(CheckLabelValue(""), "");
  EXPECT_NE(CheckLabelValue("no spaces"), "");
}

}  // namespace
}  // namespace sim::api
