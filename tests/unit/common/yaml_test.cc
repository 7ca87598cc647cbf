/*
 * Tests the YAML layer. YamlToJson reads one document using core-schema scalar rules, and
 * YamlDocumentsToJson reads a stream of documents. JsonToYaml writes block style, quoting and
 * escaping so that its output reads back as the same values. Several tests feed the emitter's
 * output back into the parser to check both sides together.
 */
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
  // Only the core schema's spellings resolve: "yes" stays a string, while 0x10 becomes 16. Quoted
  // scalars always stay strings. A key with no value is null, and 1e3 becomes the float 1000.0.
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
  // Empty, whitespace-only and comment-only input parse as null rather than failing.
  for (const char* text : {"", "   \n", "# only a comment\n# another\n"}) {
    auto doc = YamlToJson(text);
    ASSERT_TRUE(doc.ok()) << text;
    EXPECT_TRUE(doc->is_null()) << text;
  }
}

TEST(YamlTest, MultiDocumentSkipsEmptyDocuments) {
  // Empty and comment-only documents are dropped, so only the two with content are returned, in
  // order.
  auto docs = YamlDocumentsToJson("---\nkind: A\n---\n---\n# c\n---\nkind: B\n");
  ASSERT_TRUE(docs.ok());
  ASSERT_EQ(docs->size(), 2u);
  EXPECT_EQ((*docs)[0]["kind"], "A");
  EXPECT_EQ((*docs)[1]["kind"], "B");
}

TEST(YamlTest, MalformedInputIsAnErrorWithALine) {
  auto doc = YamlToJson("a: [1, 2\nb: c\n");
  ASSERT_FALSE(doc.ok());
  // Only the "yaml: line" part of the message is checked. A bad indentation also fails.
  EXPECT_NE(doc.error().message().find("yaml: line"), std::string::npos);
  EXPECT_FALSE(YamlToJson("key: value\n  bad indent: x\n").ok());
}

TEST(YamlTest, EmitsGoStyleBlocks) {
  // The items in a sequence under a key start at the key's own column. Keys keep the insertion
  // order of ordered_json, and an empty object or array is written in flow form.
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
  // Strings that would read back as a bool, a number or null get double quotes. Text with ": ", a
  // leading "*", "- ", a leading space, " #" or a tab gets single quotes. "-x" and "it's" stay
  // plain.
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

// Strings that a YAML 1.1 or 1.2 reader would resolve to a date, a number, a boolean, null or a
// special key when written plain: each is quoted, and reads back as the same string.
TEST(YamlTest, QuotesWhatAnyYamlVersionWouldResolve) {
  const char* const lookalikes[] = {
      // booleans and null of YAML 1.1
      "yes",
      "No",
      "ON",
      "off",
      "y",
      "N",
      "~",
      "null",
      "NULL",
      // integers: underscores, bases, sexagesimal, signs, leading zeros, beyond 64 bits
      "1_000",
      "190_20_30",
      "190:20:30",
      "12:30",
      "0b101",
      "0B1_0",
      "0x1f",
      "0x_1F",
      "0o17",
      "017",
      "09",
      "+12",
      "-0",
      "99999999999999999999999",
      // floats
      "1e3",
      "1E-3",
      "1.5",
      "1.",
      ".5",
      "-.5",
      "1_000.5",
      "6.8523015e+5",
      "190:20:30.15",
      ".inf",
      "-.Inf",
      "+.INF",
      ".nan",
      ".NaN",
      "1e999",
      // dates and times
      "2024-01-01",
      "2024-1-1",
      "2001-12-14t21:59:43.10-05:00",
      "2001-12-14 21:59:43.10 -5",
      "2001-12-15T02:59:43.1Z",
      "2002-12-14 21:59:43",
      // merge and value keys
      "<<",
      "=",
  };
  for (const char* text : lookalikes) {
    const std::string yaml = JsonToYaml(ordered_json{{"v", text}});
    // Each lookalike must be written in double quotes and read back as the same string.
    EXPECT_EQ(yaml, std::string("v: \"") + text + "\"\n") << text;
    auto back = YamlToJson(yaml);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ((*back)["v"], text) << yaml;
  }
  // Keys are scalars like any other.
  EXPECT_EQ(JsonToYaml(ordered_json{{"on", "2024-01-01"}}), "\"on\": \"2024-01-01\"\n");
  // Text that only looks a little like those stays plain.
  for (const char* text : {"v1.31.4+corvane.1-pelmo.2", "0.1.2", "1.2.3-rc.1", "2024-01-01x",
                           "12:60", "yes-please", "nothing", "0x", "1e", "a=b", "_1"}) {
    // Each near-miss is written plain, with no quotes.
    EXPECT_EQ(JsonToYaml(ordered_json{{"v", text}}), std::string("v: ") + text + "\n") << text;
  }
}

// YAML output reaches terminals: control characters, the C1 range and the line separators a
// YAML 1.1 reader breaks lines at are written as escapes, and read back as they were.
TEST(YamlTest, EscapesControlCharacters) {
  struct Case {
    std::string in, want;
  };
  // These escapes use uppercase hex (\x1B), unlike the lowercase hex of EscapeControls. A two-byte
  // C1 character is written as a single \x escape. Printable UTF-8 stays plain and unquoted.
  const Case cases[] = {
      {"\x1b[31mRED\x1b[0m", "v: \"\\x1B[31mRED\\x1B[0m\"\n"},
      {"title\x1b]0;pwned\x07", "v: \"title\\x1B]0;pwned\\x07\"\n"},
      {"csi\xC2\x9B"
       "2J",
       "v: \"csi\\x9B2J\"\n"},
      {"nel\xC2\x85"
       "x",
       "v: \"nel\\x85x\"\n"},
      {"line\xE2\x80\xA8"
       "sep",
       "v: \"line\\u2028sep\"\n"},
      {"cr\rhidden", "v: \"cr\\rhidden\"\n"},
      {"multi\nline\x1b[2K", "v: \"multi\\nline\\x1B[2K\"\n"},
      {"caf\xC3\xA9 \xE4\xB8\xAD", "v: caf\xC3\xA9 \xE4\xB8\xAD\n"},
  };
  for (const Case& c : cases) {
    const std::string yaml = JsonToYaml(ordered_json{{"v", c.in}});
    EXPECT_EQ(yaml, c.want);
    auto back = YamlToJson(yaml);
    ASSERT_TRUE(back.ok()) << yaml;
    // Reading the output back yields the original bytes.
    EXPECT_EQ((*back)["v"], c.in) << yaml;
  }
}

TEST(YamlTest, RoundTripsThroughEmitter) {
  // The values cover newlines, trailing newlines and both kinds of quote. The whole parsed
  // document must equal the input.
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
