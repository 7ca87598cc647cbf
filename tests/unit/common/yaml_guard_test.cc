#include "common/yaml_guard.h"

#include <gtest/gtest.h>

#include "common/yaml.h"

namespace common {
namespace {

// Ten aliases of the previous level at each of `levels` levels: 10^levels nodes from a few lines.
std::string Laughs(int levels) {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= levels; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) text += (k ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

TEST(YamlGuardTest, InputsTheLoaderCannotSurviveAreErrors) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {",", "yaml: line 1: did not find expected node content"},
      {" ,a", "yaml: line 1: did not find expected node content"},
      {"# comment\n,", "yaml: line 2: did not find expected node content"},
      {"- a\n,", "yaml: line 2: did not find expected node content"},
      {"---\n,x", "yaml: line 2: did not find expected node content"},
      {"\"x\"\n,", "yaml: line 2: did not find expected node content"},
      {"&a [*a]", "yaml: line 1: anchor value contains itself"},
      {"a: &a\n  b: [1, *a]\n", "yaml: line 2: anchor value contains itself"},
      {Laughs(7), "yaml: document contains excessive aliasing"},
  };
  for (const Case& c : cases) {
    Status st = CheckYamlLoadable(c.text);
    ASSERT_FALSE(st.ok()) << c.text.substr(0, 30);
    EXPECT_EQ(st.error().message(), c.want);
    // The YAML layer reports the same instead of looping, overflowing or exhausting memory.
    auto one = YamlToJson(c.text);
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().message(), c.want);
    auto all = YamlDocumentsToJson(c.text);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().message(), c.want);
  }
}

TEST(YamlGuardTest, OrdinaryInputPasses) {
  const std::string ok[] = {
      "",
      "# only a comment\n",
      "a: 1\nb: [x, y]\n",
      "---\na: 1\n---\nb: 2\n...\n",
      "---\n---\n",  // empty documents are fine
      "base: &base {cpu: 2}\nsmall: *base\nlarge: *base\n",
      "list: &l [1, 2]\nagain: *l\nredefined: &l [3]\nlast: *l\n",
      Laughs(4),       // 10,000 nodes through aliases stays within the budget
      "a: [unclosed",  // the loader reports its own parse errors
  };
  for (const std::string& text : ok) {
    EXPECT_TRUE(CheckYamlLoadable(text).ok()) << text.substr(0, 30);
  }
  auto doc = YamlToJson("base: &base {cpu: 2}\nsmall: *base\n");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ((*doc)["small"]["cpu"], 2);
}

}  // namespace
}  // namespace common
