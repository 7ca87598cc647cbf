/*
 * Checks three parts of the simulated API's table output: how ages print as short human durations,
 * how JSONPath-style column paths are evaluated against an object, and how MakeTable turns a
 * resource type's custom columns into rows of typed cells. Each test loops over a table of cases
 * and tags every failure with its input, so the failing case shows in the output.
 */
#include "sim/api/table.h"

#include <gtest/gtest.h>

namespace sim::api {
namespace {

using nlohmann::json;

TEST(HumanDurationTest, AgesAsKubectlPrintsThem) {
  struct Case {
    long long seconds;
    std::string want;
  };
  // The unit steps: under 120 seconds only seconds print, so 119 gives "119s" but 120 gives "2m".
  // A zero second unit is dropped, so 150 gives "2m30s" while 600 gives "10m". Days and years also
  // show a second unit only when it is nonzero, so 50 hours gives "2d2h". A negative age gives
  // "<invalid>".
  const Case cases[] = {{-5, "<invalid>"},       {0, "0s"},
                        {119, "119s"},           {120, "2m"},
                        {150, "2m30s"},          {600, "10m"},
                        {3 * 3600, "3h"},        {3 * 3600 + 60, "3h1m"},
                        {9 * 3600, "9h"},        {50 * 3600, "2d2h"},
                        {48 * 3600, "2d"},       {10 * 86400, "10d"},
                        {3 * 365 * 86400, "3y"}, {3 * 365 * 86400 + 86400, "3y1d"},
                        {9 * 365 * 86400, "9y"}};
  for (const Case& c : cases) {
    EXPECT_EQ(HumanDuration(std::chrono::seconds(c.seconds)), c.want) << c.seconds;
  }
}

TEST(JsonPathTest, ColumnPaths) {
  json obj =
      json::parse(R"({"metadata":{"name":"a","labels":{"cluster.x-k8s.io/cluster-name":"wc"}},
      "spec":{"replicas":3,"list":[{"n":1},{"n":2}]},
      "status":{"conditions":[{"type":"Ready","status":"False"},{"type":"Available","status":"True"}]}})");
  struct Case {
    std::string path;
    json want;  // null: no result
  };
  // Covers negative indexes counted from the end, out-of-range indexes and missing fields that
  // yield no value, filters quoted with double or single quotes, bracketed keys holding dots and
  // slashes, and a path wrapped in braces.
  const Case cases[] = {
      {".metadata.name", "a"},
      {".spec.replicas", 3},
      {".spec.list[1].n", 2},
      {".spec.list[-1].n", 2},
      {".spec.list[5].n", nullptr},
      {".status.conditions[?(@.type==\"Available\")].status", "True"},
      {".status.conditions[?(@.type=='Ready')].status", "False"},
      {".status.conditions[?(@.type==\"Missing\")].status", nullptr},
      {".metadata.labels['cluster.x-k8s.io/cluster-name']", "wc"},
      {"{.spec.replicas}", 3},
      {".spec.nothing.deeper", nullptr},
  };
  for (const Case& c : cases) {
    auto got = EvalJsonPath(obj, c.path);
    // A null expectation means no value at all, so this checks has_value rather than comparing
    // against JSON null.
    if (c.want.is_null()) {
      EXPECT_FALSE(got.has_value()) << c.path;
    } else {
      // ASSERT ends this case before an empty optional could be dereferenced.
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(*got, c.want) << c.path;
    }
  }
}

TEST(TableTest, CustomColumnsTypedCells) {
  ResourceType t;
  t.kind = "Widget";
  t.columns = {{"Replicas", "integer", "", "", ".spec.replicas", 0},
               {"Ready", "string", "", "", ".status.ready", 0},
               {"Age", "date", "", "", ".metadata.creationTimestamp", 0}};
  json obj = json::parse(R"({"metadata":{"name":"w","creationTimestamp":"2026-01-01T00:00:00Z"},
                             "spec":{"replicas":2.0},"status":{"ready":true}})");
  // The clock sits 90 minutes after creationTimestamp, so the Age cell shows "90m".
  auto now = common::ParseRFC3339("2026-01-01T01:30:00Z");
  ASSERT_TRUE(now.ok());
  json table = MakeTable(t, {obj}, *now, {});
  // The name cell comes first, then one cell per column, converted to that column's type: the
  // float 2.0 becomes the integer 2 and the boolean true becomes the string "true". The name
  // column plus three custom columns gives four definitions.
  EXPECT_EQ(table["rows"][0]["cells"], json::parse(R"(["w",2,"true","90m"])"));
  EXPECT_EQ(table["columnDefinitions"].size(), 4u);
  // With include_object set to "None", rows carry no object field.
  TableOptions none;
  none.include_object = "None";
  EXPECT_FALSE(MakeTable(t, {obj}, *now, none)["rows"][0].contains("object"));
}

}  // namespace
}  // namespace sim::api
