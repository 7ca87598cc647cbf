#include "tree/conditions.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace tree {
namespace {

using testing::Cond;
using testing::Json;

std::string ReadyReason(const std::optional<model::Condition>& c) {
  return c ? c->Reason : "<none>";
}

// Where each kind of node keeps its two condition lists.
TEST(ConditionLookupTest, TypedAndGenericObjectsInBothShapes) {
  // A typed Machine keeps its current conditions in status.conditions and its v1beta1-style ones
  // under status.deprecated.v1beta1.
  Json typed = testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", "m");
  typed["status"]["conditions"] =
      Json::array({Cond("Ready", "True", "current"), Cond("UpToDate", "False", "old")});
  typed["status"]["deprecated"]["v1beta1"]["conditions"] =
      Json::array({Cond("Ready", "True", "v1beta1")});
  const Node t = TypedNode(kube::Object(typed));
  EXPECT_EQ(ReadyReason(GetReadyCondition(t)), "current");
  EXPECT_EQ(ReadyReason(GetV1Beta1ReadyCondition(t)), "v1beta1");
  // UpToDate is False with reason "old" here, which shows that the machine getter reads the
  // current list.
  EXPECT_EQ(ReadyReason(GetMachineUpToDateCondition(t)), "old");
  EXPECT_EQ(ReadyReason(GetAvailableCondition(t)), "<none>");

  // A provider of the previous contract: v1beta1-style list first, current ones under v1beta2.
  Json previous = testing::Obj("x.example.org/v1", "WidgetMachine", "w");
  previous["status"]["conditions"] = Json::array({Cond("Ready", "False", "v1beta1", "", "Info")});
  previous["status"]["v1beta2"]["conditions"] =
      Json::array({Cond("Ready", "False", "current"), Cond("UpToDate", "True")});
  // When a generic node has status.v1beta2.conditions, current conditions come from there and
  // status.conditions is read as the v1beta1 list. GetMachineUpToDateCondition still returns
  // nothing for this node, even though the v1beta2 list holds an UpToDate entry.
  const Node p = GenericNode(kube::Object(previous));
  EXPECT_EQ(ReadyReason(GetReadyCondition(p)), "current");
  EXPECT_EQ(ReadyReason(GetV1Beta1ReadyCondition(p)), "v1beta1");
  EXPECT_EQ(ReadyReason(GetMachineUpToDateCondition(p)), "<none>");

  // A provider of the current contract keeps v1beta1-style conditions in the deprecated block.
  Json current = testing::Obj("x.example.org/v1", "WidgetMachine", "w");
  current["status"]["conditions"] = Json::array({Cond("Ready", "True", "current")});
  current["status"]["deprecated"]["v1beta1"]["conditions"] =
      Json::array({Cond("Ready", "True", "v1beta1")});
  const Node c = GenericNode(kube::Object(current));
  EXPECT_EQ(ReadyReason(GetReadyCondition(c)), "current");
  EXPECT_EQ(ReadyReason(GetV1Beta1ReadyCondition(c)), "v1beta1");

  // Lists that are not lists give no conditions.
  Json broken = testing::Obj("x.example.org/v1", "WidgetMachine", "w");
  // A string where a list belongs, and an object where a list belongs, both make the getters
  // return nothing instead of failing.
  broken["status"]["conditions"] = "Ready";
  broken["status"]["v1beta2"]["conditions"] = Json::object();
  EXPECT_FALSE(GetReadyCondition(GenericNode(kube::Object(broken))));
  EXPECT_FALSE(GetV1Beta1ReadyCondition(GenericNode(kube::Object(broken))));
}

TEST(ConditionSetterTest, OnlyTheTreesOwnNodesTakeConditions) {
  // A virtual group node accepts all four setters. Each getter then returns a condition whose Type
  // matches the setter, even though c was built with type "Whatever".
  Node group = VirtualObject("ns", "MachineGroup", "g");
  model::Condition c = model::Condition::FromJson(Cond("Whatever", "True", "R"));
  EXPECT_TRUE(SetReadyCondition(group, c));
  EXPECT_TRUE(SetAvailableCondition(group, c));
  EXPECT_TRUE(SetUpToDateCondition(group, c));
  EXPECT_TRUE(SetV1Beta1ReadyCondition(group, c));
  EXPECT_EQ(GetReadyCondition(group)->Reason, "R");
  EXPECT_EQ(GetAvailableCondition(group)->Type, "Available");
  EXPECT_EQ(GetMachineUpToDateCondition(group)->Type, "UpToDate");
  EXPECT_EQ(GetV1Beta1ReadyCondition(group)->Type, "Ready");
  c.Reason = "R2";
  // Setting Ready again replaces the existing entry instead of appending. The current list holds
  // Ready, Available and UpToDate (three entries), and Reason is now "R2". The v1beta1 Ready is
  // not counted in this list.
  EXPECT_TRUE(SetReadyCondition(group, c));
  EXPECT_EQ(CurrentConditions(group)->size(), 3u);
  EXPECT_EQ(GetReadyCondition(group)->Reason, "R2");

  // A node that wraps a real object refuses setters: each returns false, and no condition is left
  // behind.
  Node machine = TypedNode(kube::Object(testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", "m")));
  EXPECT_FALSE(SetReadyCondition(machine, c));
  EXPECT_FALSE(SetV1Beta1ReadyCondition(machine, c));
  EXPECT_FALSE(GetReadyCondition(machine));
}

}  // namespace
}  // namespace tree
