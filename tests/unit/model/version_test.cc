/*
 * Tests the strict semantic-version parser, which accepts an optional leading v, and the split of
 * build metadata into chunks. It also covers the order LessThan gives to versions, to missing
 * versions and to chunk lists, and the string helpers for prefixes, release names and the leading
 * v.
 */
#include "model/version.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace model {
namespace {

TEST(ParseSemanticTest, AcceptsStrictVersions) {
  struct Case {
    std::string text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre;
    std::string build;
  };
  // Pre-release identifiers are split on dots but keep inner hyphens, so alpha-1 is one
  // identifier. The major number may reach the largest uint64 value.
  const Case cases[] = {
      {"v1.20.1+corvane.1-pelmo.2", 1, 20, 1, {}, "corvane.1-pelmo.2"},
      {"1.20.1", 1, 20, 1, {}, ""},
      {"v0.0.0", 0, 0, 0, {}, ""},
      {"v1.2.3-rc.1+meta", 1, 2, 3, {"rc", "1"}, "meta"},
      {"v1.2.3-alpha-1.x", 1, 2, 3, {"alpha-1", "x"}, ""},
      {"v18446744073709551615.0.0", 18446744073709551615ULL, 0, 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    common::Result<Version> v = ParseSemantic(c.text);
    ASSERT_TRUE(v.ok()) << v.error().message();
    EXPECT_EQ(v->Major, c.major);
    EXPECT_EQ(v->Minor, c.minor);
    EXPECT_EQ(v->Patch, c.patch);
    EXPECT_EQ(v->PreRelease, c.pre);
    EXPECT_EQ(v->Build, c.build);
    // BuildChunks must equal ParseBuildMetadata applied to Build, so the two ways of splitting
    // cannot drift apart.
    EXPECT_EQ(v->BuildChunks, ParseBuildMetadata(c.build));
  }
}

TEST(ParseSemanticTest, RefusesLooseForms) {
  // The refused forms include leading zeros in a numeric part, an uppercase V, surrounding spaces,
  // an empty pre-release or build section, a second plus, an empty build identifier, a numeric
  // pre-release with a leading zero, an underscore, and a major number one past the uint64 range.
  // Every error must begin with the fixed prefix that quotes the input.
  const char* cases[] = {
      "",           "v",           "v1.20",
      "v1.20.1.4",  "v01.2.3",     "v1.02.3",
      "v1.2.x",     "V1.2.3",      " v1.2.3",
      "v1.2.3 ",    "v1.2.3-",     "v1.2.3+",
      "v1.2.3+a+b", "v1.2.3+a..b", "v1.2.3-01",
      "v1.2.3-a_b", "vv1.2.3",     "v18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    common::Result<Version> v = ParseSemantic(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_EQ(v.error().message().rfind(
                  std::string("parsing semantic version from string '") + text + "': ", 0),
              0u)
        << v.error().message();
  }
}

TEST(ParseBuildMetadataTest, SplitsIntoRunsAndSeparators) {
  struct Case {
    std::string text;
    BuildMetadata chunks;
  };
  // A chunk is a maximal run of characters other than dot and hyphen, and each separator is a
  // chunk of its own. Adjacent separators therefore give adjacent chunks, and no chunk is ever
  // empty.
  const Case cases[] = {
      {"corvane.1-pelmo.2", {"corvane", ".", "1", "-", "pelmo", ".", "2"}},
      {"", {}},
      {"abc123", {"abc123"}},
      {"a..b", {"a", ".", ".", "b"}},
      {"-x-", {"-", "x", "-"}},
      {"a\xC3\xA9"
       "b",
       {"a", "\xC3\xA9", "b"}},  // one chunk for the whole UTF-8 sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseBuildMetadata(c.text), c.chunks) << c.text;
  }
}

// On bad input it records a test failure and returns a default Version, so the remaining checks
// still run.
Version V(const std::string& text) {
  common::Result<Version> v = ParseSemantic(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Version{};
}

TEST(VersionOrderTest, SemanticVersionThenBuildMetadata) {
  struct Case {
    std::string a, b;
    bool less;  // a < b; b < a is checked to be false whenever a < b
  };
  // Versions compare by major, minor and patch as numbers, then a pre-release sorts before the
  // plain release, then build metadata is compared chunk by chunk. No metadata sorts first, and a
  // prefix sorts before its extension. Chunks that both read as hexadecimal numbers compare by
  // value, so 9 < b (11) and 01 equals 1; other chunks compare as bytes.
  const Case cases[] = {
      {"v1.20.1+corvane.1-pelmo.2", "v1.20.1+corvane.1-pelmo.10", true},
      {"v1.20.1+corvane.1-pelmo.9", "v1.20.1+corvane.1-pelmo.b", true},  // b reads as 11
      {"v1.20.1+corvane.2-pelmo.1", "v1.21.0+corvane.1-pelmo.1", true},
      {"v1.9.0+corvane.9", "v1.10.0+corvane.1", true},
      {"v1.20.1", "v1.20.1+corvane.1", true},                    // no build metadata first
      {"v1.20.1+corvane.1", "v1.20.1+corvane.1", false},         // equal: neither is less
      {"v1.20.1+corvane.1", "v1.20.1+corvane.1-pelmo.1", true},  // a prefix is less
      {"v1.20.1-rc.1+corvane.9", "v1.20.1+corvane.1", true},     // pre-release sorts first
      {"v1.20.1-rc.2", "v1.20.1-rc.10", true},
      {"v1.20.1-1", "v1.20.1-alpha", true},
      {"v1.20.1+corvane.zz", "v1.20.1+pelmo.1", true},  // non-numeric chunks compare as bytes
      {"v1.20.1+x.01", "v1.20.1+x.1", false},           // equal as numbers
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    Version a = V(c.a), b = V(c.b);
    EXPECT_EQ(LessThan(a, b), c.less);
    if (c.less) {
      EXPECT_FALSE(LessThan(b, a));
    }
  }
}

TEST(VersionOrderTest, AbsentVersions) {
  Version v = V("v1.0.0");
  EXPECT_FALSE(LessThan(&v, nullptr));
  EXPECT_TRUE(LessThan(nullptr, &v));
  // A missing version sorts before any present one, and two missing versions are equal. The cast
  // makes the call resolve to the pointer overload.
  EXPECT_FALSE(LessThan(static_cast<const Version*>(nullptr), nullptr));
}

TEST(VersionOrderTest, BuildMetadataChunks) {
  struct Case {
    BuildMetadata a, b;
    bool less;
  };
  const Case cases[] = {
      {{}, {}, false},
      {{}, {"a"}, true},
      {{"a"}, {}, false},
      {{"ab"}, {"b"}, false},  // both hexadecimal: 171 > 11
      {{"g"}, {"h"}, true},
      {{"10"}, {"9"}, false},
      {{"9"}, {"10000000000000000000"}, false},  // too large for a number: byte order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LessThan(c.a, c.b), c.less)
        << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
  }
}

TEST(VersionOrderTest, SortingPicksTheNewest) {
  std::vector<std::string> texts = {"v1.20.1+corvane.1-pelmo.9", "v1.21.2+corvane.1-pelmo.1",
                                    "v1.20.1+corvane.1-pelmo.10", "v1.20.5+corvane.1-pelmo.1"};
  std::vector<Version> versions;
  for (const std::string& t : texts) versions.push_back(V(t));
  std::sort(versions.begin(), versions.end(),
            [](const Version& a, const Version& b) { return LessThan(a, b); });
  std::vector<std::string> sorted;
  for (const Version& v : versions) sorted.push_back(v.String());
  // String() leaves out the leading v. Numeric chunk order places build .9 before .10, and 1.20.5
  // before 1.21.2.
  EXPECT_EQ(sorted,
            (std::vector<std::string>{"1.20.1+corvane.1-pelmo.9", "1.20.1+corvane.1-pelmo.10",
                                      "1.20.5+corvane.1-pelmo.1", "1.21.2+corvane.1-pelmo.1"}));
}

TEST(PrefixesTest, CutsAtComponentBoundaries) {
  struct Case {
    std::string version;
    StringSet want;
  };
  // Prefixes cuts before each dot, hyphen or plus and also keeps the whole string. Separators at a
  // cut are dropped and empty results are discarded: a triple hyphen is one boundary, a trailing
  // dot adds the text before it, and a string made only of separators gives just itself.
  const Case cases[] = {
      {"v1.20.1+corvane.1-pelmo.2",
       {"v1.20.1+corvane.1-pelmo.2", "v1.20.1+corvane.1-pelmo", "v1.20.1+corvane.1",
        "v1.20.1+corvane", "v1.20.1", "v1.20", "v1"}},
      {"v1", {"v1"}},
      {"v1.", {"v1.", "v1"}},
      {"", {}},
      {"v1.20.1---corvane.1",
       {"v1.20.1---corvane.1", "v1.20.1---corvane", "v1.20.1", "v1.20", "v1"}},
      {"..", {".."}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prefixes(c.version), c.want) << c.version;
  }
  // A prefix ends at a component boundary: v1.2 is not a prefix of v1.20.1.
  EXPECT_FALSE(Prefixes("v1.20.1+corvane.1-pelmo.2").Has("v1.2"));
}

TEST(NameFormTest, PlusAndTripleHyphen) {
  struct Case {
    std::string version, name;
  };
  // A plus becomes three hyphens only when the string has exactly one plus. The reverse direction,
  // checked below, replaces every triple hyphen.
  const Case cases[] = {
      {"v1.20.1+corvane.1-pelmo.2", "v1.20.1---corvane.1-pelmo.2"},
      {"v1.20.1", "v1.20.1"},
      {"a+b+c", "a+b+c"},  // two "+": unchanged
      {"+x", "---x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReleaseNameFromVersion(c.version), c.name) << c.version;
  }
  EXPECT_EQ(VersionFromReleaseName("v1.20.1---corvane.1-pelmo.2"), "v1.20.1+corvane.1-pelmo.2");
  EXPECT_EQ(VersionFromReleaseName("v1.20.1"), "v1.20.1");
  EXPECT_EQ(VersionFromReleaseName("a---b---c"), "a+b+c");
}

TEST(WithVTest, AddsALeadingV) {
  EXPECT_EQ(WithV("1.2.3"), "v1.2.3");
  EXPECT_EQ(WithV("v1.2.3"), "v1.2.3");
  EXPECT_EQ(WithV(""), "v");
}

}  // namespace
}  // namespace model
