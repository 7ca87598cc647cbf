/*
 * Tests the condition helpers on kube::Object: lookup by type in status.conditions, the separate
 * list under status.deprecated.v1beta1, the true, false, reason, message and severity accessors
 * that rest on lookup, and Set and SetV1Beta1. Every read starts from one JSON fixture whose list
 * holds an entry that is not an object, two Available entries, and conditions with and without
 * severity.
 */
#include "model/conditions.h"

#include <gtest/gtest.h>

namespace model {
namespace {

// A Cluster API object with both condition shapes, a duplicate type and a malformed entry.
kube::Object Fixture() {
  return kube::Object(kube::Json::parse(R"({
    "status": {
      "conditions": [
        "not-an-object",
        {"type": "Available", "status": "False", "reason": "WaitingForControlPlane",
         "message": "cp not ready", "lastTransitionTime": "2024-05-01T13:45:00Z",
         "observedGeneration": 3},
        {"type": "Available", "status": "True", "reason": "Later"},
        {"type": "Ready", "status": "True", "severity": "Info"},
        {"type": "Paused", "status": "Unknown"}
      ],
      "deprecated": {"v1beta1": {"conditions": [
        {"type": "Ready", "status": "False", "severity": "Error", "reason": "Failed",
         "message": "boom"}
      ]}}
    }
  })"));
}

// The first Available entry must win over the later one, and the string entry ahead of it is
// skipped.
TEST(ConditionLookupTest, FirstConditionOfTheType) {
  kube::Object obj = Fixture();
  std::optional<Condition> c = Get(obj, "Available");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Status, "False");
  EXPECT_EQ(c->Reason, "WaitingForControlPlane");
  EXPECT_EQ(c->Message, "cp not ready");
  EXPECT_EQ(c->LastTransitionTime, "2024-05-01T13:45:00Z");
  EXPECT_EQ(c->ObservedGeneration, 3);
  EXPECT_FALSE(Get(obj, "Missing").has_value());
  // An empty object gives no condition rather than an error.
  EXPECT_FALSE(Get(kube::Object(), "Ready").has_value());
  // Here conditions is an object, not a list, which also gives no condition.
  kube::Object not_a_list(kube::Json{{"status", {{"conditions", {{"type", "Ready"}}}}}});
  EXPECT_FALSE(Get(not_a_list, "Ready").has_value());
}

TEST(ConditionLookupTest, TruthReasonMessageSeverity) {
  kube::Object obj = Fixture();
  struct Case {
    std::string type;
    bool is_true, is_false;
    std::string reason, message;
    std::optional<std::string> severity;
  };
  // A present condition without severity gives "" while a missing condition gives nullopt; reason
  // and message are "" in both cases.
  const Case cases[] = {
      {"Available", false, true, "WaitingForControlPlane", "cp not ready", ""},
      {"Ready", true, false, "", "", "Info"},
      {"Paused", false, false, "", "", ""},  // Unknown is neither
      {"Missing", false, false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(IsTrue(obj, c.type), c.is_true);
    EXPECT_EQ(IsFalse(obj, c.type), c.is_false);
    EXPECT_EQ(GetReason(obj, c.type), c.reason);
    EXPECT_EQ(GetMessage(obj, c.type), c.message);
    EXPECT_EQ(GetSeverity(obj, c.type), c.severity);
  }
}

TEST(ConditionLookupTest, DeprecatedV1Beta1Block) {
  kube::Object obj = Fixture();
  // GetV1Beta1 reads only the deprecated block, so Ready comes back False there although
  // status.conditions says True.
  std::optional<Condition> c = GetV1Beta1(obj, "Ready");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Status, "False");
  EXPECT_EQ(c->Severity, "Error");
  EXPECT_EQ(c->Message, "boom");
  EXPECT_FALSE(GetV1Beta1(obj, "Available").has_value());
}

TEST(ConditionSetTest, ReplacesTheSameTypeAndKeepsTheRest) {
  kube::Object obj = Fixture();
  // Replacing Ready keeps it at index 3 but drops its old fields such as severity, and the new
  // type is appended, growing the list from 5 to 6.
  Set(obj, Condition{.Type = "Ready", .Status = "False", .Reason = "Down"});
  Set(obj, Condition{.Type = "New", .Status = "True"});
  const kube::Json& list = obj.json()["status"]["conditions"];
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], "not-an-object");
  EXPECT_EQ(list[3], (kube::Json{{"type", "Ready"}, {"status", "False"}, {"reason", "Down"}}));
  EXPECT_EQ(list[5], (kube::Json{{"type", "New"}, {"status", "True"}}));
  // Set leaves the deprecated list untouched.
  EXPECT_EQ(obj.json()["status"]["deprecated"]["v1beta1"]["conditions"].size(), 1u);

  kube::Object empty;
  // SetV1Beta1 creates the missing status, deprecated and v1beta1 maps on an empty object.
  SetV1Beta1(empty, Condition{.Type = "Ready", .Status = "True", .Severity = "Info"});
  EXPECT_EQ(empty.json(), kube::Json::parse(R"({"status": {"deprecated": {"v1beta1": {"conditions":
      [{"type": "Ready", "status": "True", "severity": "Info"}]}}}})"));
}

}  // namespace
}  // namespace model
