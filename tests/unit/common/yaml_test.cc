#include "common/yaml.h"

#include <gtest/gtest.h>

namespace common {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(YamlTest, ScalarsFollowCoreSchema) {
  auto doc = YamlToJson(R"(
a: true
b: "true"
c: 42
d: '42'
e: 1.5
f: null
g: ~
h:
i: yes
j: 0x10
k: v1.20.1+corvane.1
l: 1e3
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const json& j = *doc;
  EXPECT_EQ(j["a"], true);
  EXPECT_EQ(j["b"], "true");
  EXPECT_EQ(j["c"], 42);
  EXPECT_EQ(j["d"], "42");
  EXPECT_EQ(j["e"], 1.5);
  EXPECT_TRUE(j["f"].is_null());
  EXPECT_TRUE(j["g"].is_null());
  EXPECT_TRUE(j["h"].is_null());
  EXPECT_EQ(j["i"], "yes");
  EXPECT_EQ(j["j"], 16);
  EXPECT_EQ(j["k"], "v1.20.1+corvane.1");
  EXPECT_EQ(j["l"], 1000.0);
}

TEST(YamlTest, EmptyAndCommentOnlyDocumentsAreNull) {
  for (const char* text : {"", "   \n", "# only a comment\n# another\n"}) {
    auto doc = YamlToJson(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_TRUE(doc->is_null()) << text;
  }
}

TEST(YamlTest, MultiDocumentSkipsEmptyDocuments) {
  auto docs = YamlDocumentsToJson("---\nkind: A\n---\n---\n# c\n---\nkind: B\n");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0]["kind"], "A");
  EXPECT_EQ((*docs)[1]["kind"], "B");
}

TEST(YamlTest, MalformedInputIsAnErrorWithALine) {
  auto doc = YamlToJson("a: [1, 2\nb: c\n");
  ASSERT_FALSE(doc.ok());
  EXPECT_NE(doc.error().message().find("yaml: line"), std::string::npos);
  EXPECT_FALSE(YamlToJson("key: value\n  bad indent: x\n").ok());
}

TEST(YamlTest, EmitsGoStyleBlocks) {
  ordered_json v = {
      {"name", "wc-1"},
      {"labels", {{"a", "b"}}},
      {"items", {{{"name", "x"}, {"count", 3}}, "plain"}},
      {"empty", json::object()},
      {"none", json::array()},
      {"flag", false},
      {"nothing", nullptr},
  };
  EXPECT_EQ(JsonToYaml(v), R"(name: wc-1
labels:
  a: b
items:
- name: x
  count: 3
- plain
empty: {}
none: []
flag: false
nothing: null
)");
}

TEST(YamlTest, QuotesStringsThatWouldReadBackAsSomethingElse) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"true", "v: \"true\"\n"},      {"123", "v: \"123\"\n"},   {"", "v: \"\"\n"},
      {"yes", "v: \"yes\"\n"},        {"null", "v: \"null\"\n"}, {"a: b", "v: 'a: b'\n"},
      {"*star", "v: '*star'\n"},      {"-x", "v: -x\n"},         {"- x", "v: '- x'\n"},
      {"it's", "v: it's\n"},          {" lead", "v: ' lead'\n"}, {"a #b", "v: 'a #b'\n"},
      {"tab\there", "v: 'tab\there'\n"},
      {"v1.20.1+corvane.1", "v: v1.20.1+corvane.1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonToYaml(ordered_json{{"v", c.in}}), c.want) << c.in;
}

TEST(YamlTest, RoundTripsThroughEmitter) {
  json v = json::parse(R"({
    "a": {"b": [1, 2.5, "3", true, null, {"c": "multi\nline\n"}, ["x"]]},
    "s": "ends\nwithout newline",
    "k": "two trailing\n\n",
    "u": "quote'and\"double",
    "n": -7
  })");
  auto back = YamlToJson(JsonToYaml(v));
  ASSERT_TRUE(back.ok()) << JsonToYaml(v);
  EXPECT_EQ(*back, v) << JsonToYaml(v);
}

}  // namespace
}  // namespace common
