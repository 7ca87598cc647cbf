// The merge patch between two documents: applied to the first (RFC 7386), it gives the second.
#include "kube/object.h"

#include "gtest/gtest.h"

namespace kube {
namespace {

// Each case checks the exact patch and also checks that applying it with the JSON library's
// merge_patch gives back the target. A patch that differs from want, or one that does not rebuild
// to, fails either way.
TEST(CreateMergePatchTest, GivesTheSecondDocumentWhenApplied) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* want;
  };
  // Under RFC 7386 an array that differs is sent whole, with no merge by element. A removed member
  // becomes null, and an emptied object lists each removed key as null rather than being replaced
  // by {}.
  const Case cases[] = {
      {"unchanged", R"({"a": 1, "b": {"c": [1, 2]}})", R"({"a": 1, "b": {"c": [1, 2]}})", "{}"},
      {"changed, added and removed members", R"({"a": 1, "b": {"c": 2, "d": 3}, "gone": true})",
       R"({"a": 2, "b": {"c": 2, "e": 4}})", R"({"a": 2, "b": {"d": null, "e": 4}, "gone": null})"},
      {"arrays go whole", R"({"l": [{"n": "a"}, {"n": "b"}]})",
       R"({"l": [{"n": "a"}, {"n": "b", "x": 1}]})", R"({"l": [{"n": "a"}, {"n": "b", "x": 1}]})"},
      {"an object replaced by a value", R"({"a": {"b": 1}})", R"({"a": "text"})",
       R"({"a": "text"})"},
      {"a value replaced by an object", R"({"a": 3})", R"({"a": {"b": 1}})", R"({"a": {"b": 1}})"},
      {"an object emptied", R"({"a": {"b": 1, "c": 2}})", R"({"a": {}})",
       R"({"a": {"b": null, "c": null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json from = Json::parse(c.from), to = Json::parse(c.to);
    Json patch = CreateMergePatch(from, to);
    EXPECT_EQ(patch, Json::parse(c.want));
    Json applied = from;
    applied.merge_patch(patch);
    EXPECT_EQ(applied, to);
  }
}

}  // namespace
}  // namespace kube
