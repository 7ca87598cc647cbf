#include "sim/api/patch.h"

#include <gtest/gtest.h>

namespace sim::api {
namespace {

using nlohmann::json;

TEST(MergePatchTest, Rfc7386Examples) {
  struct Case {
    const char* target;
    const char* patch;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})"},
      {R"({"a":"b"})", R"({"a":null})", R"({})"},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})"},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})"},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})"},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})"},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})"},
      {R"({})", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergePatch(json::parse(c.target), json::parse(c.patch)), json::parse(c.want))
        << c.target << " + " << c.patch;
  }
}

TEST(JsonPatchTest, AllOperations) {
  const json doc = json::parse(R"({"spec":{"a":1,"list":["x","y"]},"meta":{"n":"v"}})");
  struct Case {
    const char* ops;
    const char* want;
  };
  const Case cases[] = {
      {R"([{"op":"add","path":"/spec/b","value":2}])",
       R"({"spec":{"a":1,"b":2,"list":["x","y"]},"meta":{"n":"v"}})"},
      {R"([{"op":"add","path":"/spec/list/1","value":"z"}])",
       R"({"spec":{"a":1,"list":["x","z","y"]},"meta":{"n":"v"}})"},
      {R"([{"op":"add","path":"/spec/list/-","value":"z"}])",
       R"({"spec":{"a":1,"list":["x","y","z"]},"meta":{"n":"v"}})"},
      {R"([{"op":"remove","path":"/spec/list/0"}])",
       R"({"spec":{"a":1,"list":["y"]},"meta":{"n":"v"}})"},
      {R"([{"op":"replace","path":"/spec/a","value":{"deep":true}}])",
       R"({"spec":{"a":{"deep":true},"list":["x","y"]},"meta":{"n":"v"}})"},
      {R"([{"op":"move","from":"/meta/n","path":"/spec/n"}])",
       R"({"spec":{"a":1,"list":["x","y"],"n":"v"},"meta":{}})"},
      {R"([{"op":"copy","from":"/spec/list","path":"/meta/list"}])",
       R"({"spec":{"a":1,"list":["x","y"]},"meta":{"n":"v","list":["x","y"]}})"},
      {R"([{"op":"test","path":"/spec/a","value":1},{"op":"remove","path":"/meta"}])",
       R"({"spec":{"a":1,"list":["x","y"]}})"},
      {R"([{"op":"add","path":"/a~1b","value":1},{"op":"remove","path":"/a~1b"}])",
       R"({"spec":{"a":1,"list":["x","y"]},"meta":{"n":"v"}})"},
  };
  for (const Case& c : cases) {
    auto got = JsonPatch(doc, json::parse(c.ops));
    ASSERT_TRUE(got.ok()) << c.ops << ": " << got.error().message();
    EXPECT_EQ(*got, json::parse(c.want)) << c.ops;
  }
}

TEST(JsonPatchTest, FailuresLeaveNothingHalfApplied) {
  const json doc = json::parse(R"({"spec":{"a":1}})");
  struct Case {
    const char* ops;
    const char* message;
  };
  const Case cases[] = {
      {R"([{"op":"test","path":"/spec/a","value":2}])",
       "testing value /spec/a failed: test failed"},
      {R"([{"op":"replace","path":"/spec/b","value":2}])",
       "replace operation does not apply: doc is missing key: /spec/b: missing value"},
      {R"([{"op":"remove","path":"/spec/b"}])",
       "remove operation does not apply: doc is missing path: /spec/b: missing value"},
      {R"([{"op":"add","path":"/nope/x","value":1}])",
       "add operation does not apply: doc is missing path: /nope/x: missing value"},
      {R"([{"op":"move","from":"/spec","path":"/spec/a/x"}])",
       "move operation does not apply: cannot move /spec into its own child /spec/a/x"},
      {R"([{"op":"frob","path":"/spec"}])", "Unexpected kind: frob"},
      {R"([{"op":"add","path":"/spec/c","value":1},{"op":"test","path":"/spec/a","value":5}])",
       "testing value /spec/a failed: test failed"},
  };
  for (const Case& c : cases) {
    auto got = JsonPatch(doc, json::parse(c.ops));
    ASSERT_FALSE(got.ok()) << c.ops;
    EXPECT_EQ(got.error().message(), c.message);
  }
  EXPECT_FALSE(JsonPatch(doc, json::parse(R"({"op":"add"})")).ok());
}

TEST(StrategicMergePatchTest, ListStrategiesAndDirectives) {
  json live = json::parse(R"({"metadata":{"finalizers":["a"],"labels":{"x":"1","y":"2"},
      "ownerReferences":[{"uid":"u1","name":"one"},{"uid":"u2","name":"two"}]},
      "data":{"k":"v"}})");
  struct Case {
    const char* patch;
    const char* path;  // JSON pointer checked
    const char* want;
  };
  const Case cases[] = {
      {R"({"metadata":{"finalizers":["b","a"]}})", "/metadata/finalizers", R"(["a","b"])"},
      {R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["a"]}})", "/metadata/finalizers",
       R"([])"},
      {R"({"metadata":{"ownerReferences":[{"uid":"u2","name":"renamed"}]}})",
       "/metadata/ownerReferences", R"([{"uid":"u1","name":"one"},{"uid":"u2","name":"renamed"}])"},
      {R"({"metadata":{"ownerReferences":[{"uid":"u1","$patch":"delete"}]}})",
       "/metadata/ownerReferences", R"([{"uid":"u2","name":"two"}])"},
      {R"({"metadata":{"$setElementOrder/ownerReferences":[{"uid":"u2"},{"uid":"u1"}]}})",
       "/metadata/ownerReferences", R"([{"uid":"u2","name":"two"},{"uid":"u1","name":"one"}])"},
      {R"({"metadata":{"labels":{"$patch":"replace","z":"3"}}})", "/metadata/labels",
       R"({"z":"3"})"},
      {R"({"metadata":{"labels":{"x":null}}})", "/metadata/labels", R"({"y":"2"})"},
      {R"({"data":{"$retainKeys":["k2"],"k2":"v2"}})", "/data", R"({"k2":"v2"})"},
  };
  for (const Case& c : cases) {
    auto got = StrategicMergePatch(live, json::parse(c.patch));
    ASSERT_TRUE(got.ok()) << c.patch << ": " << got.error().message();
    EXPECT_EQ(got->at(json::json_pointer(c.path)), json::parse(c.want)) << c.patch;
  }
  EXPECT_FALSE(StrategicMergePatch(
                   live, json::parse(R"({"metadata":{"ownerReferences":[{"name":"no-key"}]}})"))
                   .ok());
  EXPECT_FALSE(StrategicMergePatch(live, json::parse(R"({"data":{"$patch":"explode"}})")).ok());
}

TEST(ApplyTest, SingleManagerAddsChangesAndRemovesItsFields) {
  json live = json::parse(R"({"metadata":{"name":"a","labels":{"keep":"1"}},
      "spec":{"replicas":1,"version":"v1","other":"set-by-someone-else"}})");
  json first = json::parse(R"({"metadata":{"name":"a"},"spec":{"replicas":2,"version":"v1"}})");
  json after_first = ApplyMerge(live, first, json::object());
  EXPECT_EQ(after_first["spec"]["replicas"], 2);
  EXPECT_EQ(after_first["spec"]["other"], "set-by-someone-else");
  EXPECT_EQ(FieldSet(first), json::parse(R"({"f:spec":{"f:replicas":{},"f:version":{}}})"));

  // The second apply no longer sets spec.version: the manager's field goes, others stay.
  json second = json::parse(R"({"metadata":{"name":"a"},"spec":{"replicas":3}})");
  json after_second = ApplyMerge(after_first, second, FieldSet(first));
  EXPECT_EQ(after_second["spec"], json::parse(R"({"replicas":3,"other":"set-by-someone-else"})"));
  EXPECT_EQ(after_second["metadata"]["labels"]["keep"], "1");
}

}  // namespace
}  // namespace sim::api
