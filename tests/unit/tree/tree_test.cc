/*
 * Unit tests for ObjectTree and the annotation helpers around it. Most grouping tests build a
 * DeploymentTree, add machines under its MachineDeployment and inspect what GetObjectsByParent
 * returns. Machines in the same readiness state fold into virtual MachineGroup nodes that carry
 * name lists and counters. Other tests cover the echo filter on no-echo children, the bookkeeping
 * and refusals of Add, the show-other-conditions filter, the annotation parsers, and how virtual
 * and reference nodes get their UIDs.
 */
#include "tree/tree.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "fixtures.h"
#include "tree/annotations.h"
#include "tree/conditions.h"

namespace tree {
namespace {

using testing::Cond;
using testing::Json;

// A Cluster API object of that kind in one state (Available, Ready and UpToDate alike).
Node Typed(const std::string& kind, const std::string& name, const std::string& status = "True",
           const std::string& reason = "Ready", const std::string& time = testing::kTime) {
  // The fixture objects carry UIDs of the form Kind-name, as the literal lookups such as
  // "Cluster-wc" and "Machine-m" below rely on.
  Json obj = testing::Obj("cluster.x-k8s.io/v1beta2", kind, name);
  testing::SetReadiness(obj, status, reason);
  // Both the v1beta2 and the deprecated v1beta1 condition lists get the given transition time, so
  // a test can set which machine's time a group keeps.
  obj["status"]["conditions"][1]["lastTransitionTime"] = time;
  obj["status"]["deprecated"]["v1beta1"]["conditions"][0]["lastTransitionTime"] = time;
  return TypedNode(kube::Object(obj));
}

// Add takes the parent as a UID string, so tests pass the UID of the node they mean as parent.
std::string UID(const Node& n) { return n.object.UID(); }

// A tree of a ready Cluster with a machine deployment that groups its machines.
struct DeploymentTree {
  // The root is a ready Cluster named wc; the MachineDeployment is added under it with
  // GroupingObject(true), which lets its children be folded when options.Grouping is on.
  explicit DeploymentTree(ObjectTreeOptions options)
      : tree(Typed("Cluster", "wc"), std::move(options)) {
    tree.Add(UID(tree.GetRoot()), md, {GroupingObject(true)});
  }
  // Only direct children of the MachineDeployment, so after folding a group counts once, not once
  // per machine.
  std::vector<const Node*> Children() { return tree.GetObjectsByParent(UID(md)); }

  // Declared before tree, so it is built before the constructor body adds it, and stays usable
  // afterwards for UID(md) lookups.
  Node md = Typed("MachineDeployment", "md");
  ObjectTree tree;
};

// Every other option keeps its default, so these tests turn on neither echo nor
// show-other-conditions.
ObjectTreeOptions Grouping(bool on, bool v1beta1 = false) {
  ObjectTreeOptions options;
  options.Grouping = on;
  options.V1Beta1 = v1beta1;
  return options;
}

// Three ready machines added out of time order fold into one group; only the first Add is visible,
// and the later two are stored but report visible false because they merged.
TEST(GroupingTest, IdenticalMachinesFoldIntoOneGroupWithCounters) {
  DeploymentTree t(Grouping(true));
  EXPECT_TRUE(
      t.tree.Add(UID(t.md), Typed("Machine", "m-c", "True", "Ready", "2024-05-01T10:00:00Z"))
          .visible);
  AddResult second =
      t.tree.Add(UID(t.md), Typed("Machine", "m-a", "True", "Ready", "2024-05-01T09:00:00Z"));
  EXPECT_TRUE(second.added);
  EXPECT_FALSE(second.visible);
  AddResult third =
      t.tree.Add(UID(t.md), Typed("Machine", "m-b", "True", "Ready", "2024-05-01T11:00:00Z"));
  EXPECT_TRUE(third.added);
  EXPECT_FALSE(third.visible);

  std::vector<const Node*> children = t.Children();
  ASSERT_EQ(children.size(), 1u);
  const Node& group = *children[0];
  EXPECT_EQ(group.object.Kind(), "MachineGroup");
  EXPECT_EQ(group.object.APIVersion(), "virtual.cluster.x-k8s.io/v1beta2");
  EXPECT_TRUE(IsGroupObject(group.object));
  EXPECT_TRUE(IsVirtualObject(group.object));
  // Group names are zz_, then status and reason, then a six-character suffix of lowercase letters
  // and digits.
  EXPECT_TRUE(std::regex_match(group.object.Name(), std::regex("zz_True_Ready_[a-z0-9]{6}")))
      << group.object.Name();
  // The item list is sorted by name, not by order of adding (m-c, m-a, m-b went in).
  EXPECT_EQ(group.object.Annotation(kGroupItemsAnnotation), "m-a, m-b, m-c");
  EXPECT_EQ(GetGroupItemsReadyCounter(group.object), 3);
  EXPECT_EQ(GetGroupItemsAvailableCounter(group.object), 3);
  EXPECT_EQ(GetGroupItemsUpToDateCounter(group.object), 3);
  // The group's Ready keeps the earliest transition and no message; Available and UpToDate
  // keep neither.
  EXPECT_EQ(GetReadyCondition(group)->LastTransitionTime, "2024-05-01T09:00:00Z");
  EXPECT_EQ(GetReadyCondition(group)->Message, "");
  EXPECT_EQ(GetAvailableCondition(group)->LastTransitionTime, "");
  EXPECT_EQ(GetMachineUpToDateCondition(group)->Status, "True");
  // With V1Beta1 off the group gets no v1beta1 Ready condition.
  EXPECT_FALSE(GetV1Beta1ReadyCondition(group));
}

// All three machines are False/NotReady, so they still group, but every counter stays at 0.
TEST(GroupingTest, CountersCountOnlyTrueConditions) {
  DeploymentTree t(Grouping(true));
  for (const char* name : {"m-a", "m-b", "m-c"}) {
    Node m = Typed("Machine", name, "False", "NotReady");
    t.tree.Add(UID(t.md), std::move(m));
  }
  ASSERT_EQ(t.Children().size(), 1u);
  const kube::Object& group = t.Children()[0]->object;
  EXPECT_TRUE(std::regex_match(group.Name(), std::regex("zz_False_NotReady_[a-z0-9]{6}")));
  EXPECT_EQ(GetGroupItemsReadyCounter(group), 0);
  EXPECT_EQ(GetGroupItemsAvailableCounter(group), 0);
}

// With grouping off, each machine is visible and stays a separate child, and the MachineDeployment
// is not flagged as grouping even though Add was given GroupingObject(true).
TEST(GroupingTest, OffOrDifferentStatesKeepMachinesApart) {
  DeploymentTree off(Grouping(false));
  for (const char* name : {"m-a", "m-b", "m-c"}) {
    EXPECT_TRUE(off.tree.Add(UID(off.md), Typed("Machine", name)).visible);
  }
  EXPECT_EQ(off.Children().size(), 3u);
  EXPECT_FALSE(IsGroupingObject(off.md.object));

  // Same status, other reason; and an object of another kind in the same state.
  DeploymentTree on(Grouping(true));
  on.tree.Add(UID(on.md), Typed("Machine", "m-a", "False", "Deleting"));
  on.tree.Add(UID(on.md), Typed("Machine", "m-b", "False", "Provisioning"));
  on.tree.Add(UID(on.md), Typed("MachineSet", "ms", "False", "Deleting"));
  EXPECT_EQ(on.Children().size(), 3u);
}

// Reason equals status here, so a, c, e (True) and b, d (False) form two groups; even the group of
// two becomes a MachineGroup.
TEST(GroupingTest, TwoGroupsFormByStateAndAMachineJoinsItsOwn) {
  DeploymentTree t(Grouping(true));
  for (auto [name, status] :
       {std::pair{"a", "True"}, {"b", "False"}, {"c", "True"}, {"d", "False"}, {"e", "True"}}) {
    t.tree.Add(UID(t.md), Typed("Machine", name, status, status));
  }
  std::set<std::string> groups;
  for (const Node* child : t.Children()) {
    EXPECT_EQ(child->object.Kind(), "MachineGroup");
    groups.insert(child->object.Annotation(kGroupItemsAnnotation).value_or(""));
  }
  EXPECT_EQ(groups, (std::set<std::string>{"a, c, e", "b, d"}));
}

// When m-b joins m-a, the group replaces m-a, and m-a's provider child goes with it: neither UID
// can be looked up and m-a is no longer recorded as having children.
TEST(GroupingTest, MergingDropsTheFirstMachinesSubtree) {
  DeploymentTree t(Grouping(true));
  Node first = Typed("Machine", "m-a");
  t.tree.Add(UID(t.md), first);
  Json infra = testing::Obj("x.example.org/v1", "WidgetMachine", "m-a");
  testing::SetProviderReadiness(infra, "False", "Starting");
  ASSERT_TRUE(t.tree.Add(UID(first), GenericNode(kube::Object(infra))).visible);
  t.tree.Add(UID(t.md), Typed("Machine", "m-b"));
  EXPECT_EQ(t.tree.GetObject(UID(first)), nullptr);
  EXPECT_EQ(t.tree.GetObject("WidgetMachine-m-a"), nullptr);
  EXPECT_FALSE(t.tree.IsObjectWithChild(UID(first)));
}

// In v1beta1 mode severity is part of the state, so the single Info machine m-c stays an ungrouped
// Machine while the three Warning machines fold.
TEST(GroupingTest, V1Beta1GroupsBySeverityToo) {
  DeploymentTree t(Grouping(true, true));
  auto machine = [](const std::string& name, const std::string& severity, const char* time) {
    Json obj = testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", name);
    obj["status"]["deprecated"]["v1beta1"]["conditions"] =
        Json::array({Cond("Ready", "False", "Draining", "msg " + name, severity, time)});
    return TypedNode(kube::Object(obj));
  };
  t.tree.Add(UID(t.md), machine("m-a", "Warning", "2024-05-01T10:00:00Z"));
  t.tree.Add(UID(t.md), machine("m-b", "Warning", "2024-05-01T08:00:00Z"));
  t.tree.Add(UID(t.md), machine("m-c", "Info", "2024-05-01T07:00:00Z"));
  t.tree.Add(UID(t.md), machine("m-d", "Warning", "2024-05-01T09:00:00Z"));
  ASSERT_EQ(t.Children().size(), 2u);
  for (const Node* child : t.Children()) {
    if (!IsGroupObject(child->object)) {
      EXPECT_EQ(child->object.Name(), "m-c");
      continue;
    }
    EXPECT_TRUE(std::regex_match(child->object.Name(),
                                 std::regex("zz_False_Warning_Draining_[a-z0-9]{6}")));
    EXPECT_EQ(child->object.Annotation(kGroupItemsAnnotation), "m-a, m-b, m-d");
    // No ready counter is written in v1beta1 mode.
    EXPECT_FALSE(child->object.Annotation(kGroupItemsReadyCounter));
    const model::Condition ready = *GetV1Beta1ReadyCondition(*child);
    // m-b's 08:00 is the earliest among the Warning machines; m-c's 07:00 does not count because
    // m-c is not in the group.
    EXPECT_EQ(ready.LastTransitionTime, "2024-05-01T08:00:00Z");
    EXPECT_EQ(ready.Message, "");
    EXPECT_EQ(ready.Severity, "Warning");
  }
}

// Machines with no conditions at all still group, under a zzz_ name that carries no status or
// reason.
TEST(GroupingTest, MachinesWithoutReadyFormAnUnnamedStateGroup) {
  DeploymentTree t(Grouping(true));
  for (const char* name : {"m-a", "m-b"}) {
    t.tree.Add(UID(t.md),
               TypedNode(kube::Object(testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", name))));
  }
  ASSERT_EQ(t.Children().size(), 1u);
  EXPECT_TRUE(std::regex_match(t.Children()[0]->object.Name(), std::regex("zzz_[a-z0-9]{6}")));
  EXPECT_EQ(GetGroupItemsReadyCounter(t.Children()[0]->object), 0);
}

// Echo filter: a no-echo object is dropped when its Ready is true or repeats its parent's.
TEST(EchoFilterTest, Table) {
  struct Case {
    const char* name;
    // nullopt means no readiness is set on that object at all.
    std::optional<std::tuple<std::string, std::string, std::string>> obj,
        parent;  // status, reason, severity
    // shown is checked against both visible and added, so a filtered object is not stored at all
    // rather than stored hidden.
    bool v1beta1, echo, no_echo, shown;
  };
  using S = std::tuple<std::string, std::string, std::string>;
  const Case cases[] = {
      {"ready object", S{"True", "Ready", ""}, S{"False", "X", ""}, false, false, true, false},
      {"same as parent", S{"False", "A", ""}, S{"False", "A", ""}, false, false, true, false},
      {"other reason", S{"False", "A", ""}, S{"False", "B", ""}, false, false, true, true},
      {"both without ready", std::nullopt, std::nullopt, false, false, true, false},
      {"only the parent has one", std::nullopt, S{"False", "A", ""}, false, false, true, true},
      {"echo shows it", S{"True", "Ready", ""}, S{"True", "Ready", ""}, false, true, true, true},
      {"not a no-echo object", S{"True", "Ready", ""}, S{"True", "Ready", ""}, false, false, false,
       true},
      {"v1beta1 other severity", S{"False", "A", "Warning"}, S{"False", "A", "Info"}, true, false,
       true, true},
      {"v1beta1 same", S{"False", "A", "Info"}, S{"False", "A", "Info"}, true, false, true, false},
  };
  for (const Case& c : cases) {
    Json parent = testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", "m");
    Json obj = testing::Obj("x.example.org/v1", "WidgetMachine", "w");
    // The parent gets Cluster API readiness, while the child gets readiness through the provider
    // fixture helper.
    if (c.parent)
      testing::SetReadiness(parent, std::get<0>(*c.parent), std::get<1>(*c.parent),
                            std::get<2>(*c.parent));
    if (c.obj)
      testing::SetProviderReadiness(obj, std::get<0>(*c.obj), std::get<1>(*c.obj),
                                    std::get<2>(*c.obj));
    ObjectTreeOptions options;
    options.V1Beta1 = c.v1beta1;
    options.Echo = c.echo;
    // A fresh tree per case keeps the cases independent; the root's UID is Machine-m, which is the
    // parent passed to Add below.
    ObjectTree tree(TypedNode(kube::Object(parent)), options);
    AddResult r = tree.Add("Machine-m", GenericNode(kube::Object(obj)), {NoEcho(c.no_echo)});
    EXPECT_EQ(r.visible, c.shown) << c.name;
    EXPECT_EQ(r.added, c.shown) << c.name;
  }
}

// Add annotates the stored node, and it returns added false when the parent is unknown or the UID
// is already in the tree.
TEST(AddTest, WritesMetaNameAndZOrderAndRefusesUnknownParentsAndRepeatedUIDs) {
  ObjectTree tree(Typed("Cluster", "wc"), {});
  Node cp = Typed("KubeadmControlPlane", "cp");
  EXPECT_TRUE(tree.Add("Cluster-wc", cp, {ObjectMetaName("ControlPlane"), ZOrder(3)}).visible);
  const Node* stored = tree.GetObject("KubeadmControlPlane-cp");
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(GetMetaName(stored->object), "ControlPlane");
  EXPECT_EQ(stored->object.Annotation(kZOrderAnnotation), "3");
  EXPECT_EQ(GetZOrder(stored->object), 3);

  tree.Add("Cluster-wc", Typed("Machine", "m"));
  // Without a ZOrder option, "0" is still written, while the meta name annotation is simply left
  // out.
  EXPECT_EQ(tree.GetObject("Machine-m")->object.Annotation(kZOrderAnnotation), "0");
  EXPECT_FALSE(tree.GetObject("Machine-m")->object.Annotation(kObjectMetaNameAnnotation));

  EXPECT_FALSE(tree.Add("no-such-uid", Typed("Machine", "n")).added);
  // The parent exists here, but Machine-m is already present, so the repeated UID is refused.
  EXPECT_FALSE(tree.Add("KubeadmControlPlane-cp", Typed("Machine", "m")).added);
  // The root's own UID also counts as taken.
  EXPECT_FALSE(tree.Add("Machine-m", Typed("Cluster", "wc")).added);

  EXPECT_EQ(tree.GetParent("Machine-m"), &tree.GetRoot());
  // GetObject does not return the root, although GetParent does return it and the root is recorded
  // as having children.
  EXPECT_EQ(tree.GetObject("Cluster-wc"), nullptr);
  EXPECT_TRUE(tree.IsObjectWithChild("Cluster-wc"));
  EXPECT_FALSE(tree.IsObjectWithChild("Machine-m"));
  // Only cp and m; the three refused Adds left nothing behind.
  EXPECT_EQ(tree.GetObjectsByParent("Cluster-wc").size(), 2u);
}

// With no uid, the UID is built as "apiVersion, Kind=kind, namespace/name", with the fixture
// namespace ns.
TEST(AddTest, ObjectsWithoutUIDGetOneFromKindAndName) {
  ObjectTree tree(Typed("Cluster", "wc"), {});
  Json obj = testing::Obj("x.example.org/v1", "Widget", "w");
  obj["metadata"].erase("uid");
  EXPECT_TRUE(tree.Add("Cluster-wc", GenericNode(kube::Object(obj))).visible);
  EXPECT_NE(tree.GetObject("x.example.org/v1, Kind=Widget, ns/w"), nullptr);
}

// Filters are comma-separated and trimmed, kinds match whole and case-insensitively, and "all" in
// any case matches everything; an empty filter matches nothing.
TEST(ShowOtherConditionsTest, MatchesAllKindsAndKindNamePairs) {
  struct Case {
    const char* filter;
    const char* kind;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"machine/m1, kubeadmcontrolplane", "Machine", "m1", true},
      {"machine/m1, kubeadmcontrolplane", "Machine", "m2", false},
      {"machine/m1, kubeadmcontrolplane", "KubeadmControlPlane", "any", true},
      {"all", "WidgetMachine", "w", true},
      {" , ALL ", "Cluster", "c", true},
      {"Machine", "Machine", "m", true},
      {"machine", "MachineDeployment", "m", false},
      {"machine/M1", "Machine", "M1", false},   // names are compared lower-cased
      {"machine/a/b", "Machine", "zzz", true},  // two slashes: the kind alone
      {"", "Machine", "m", false},
  };
  for (const Case& c : cases) {
    kube::Object obj(testing::Obj("cluster.x-k8s.io/v1beta2", c.kind, c.name));
    EXPECT_EQ(MatchesShowOtherConditions(c.filter, obj), c.want) << c.filter << " " << c.name;
  }
  // The option is applied as nodes enter the tree: the root Cluster matches "cluster" and gets
  // flagged, the Machine does not.
  ObjectTreeOptions options;
  options.ShowOtherConditions = "cluster";
  ObjectTree tree(Typed("Cluster", "wc"), options);
  EXPECT_TRUE(IsShowConditionsObject(tree.GetRoot().object));
  tree.Add("Cluster-wc", Typed("Machine", "m"));
  EXPECT_FALSE(IsShowConditionsObject(tree.GetObject("Machine-m")->object));
}

// An object with no annotations reads as not a group, z-order 0, empty meta name and no items.
TEST(AnnotationsTest, FlagsAndNumbersReadOnlyValidValues) {
  kube::Object obj;
  EXPECT_FALSE(IsGroupObject(obj));
  EXPECT_EQ(GetZOrder(obj), 0);
  EXPECT_EQ(GetMetaName(obj), "");
  EXPECT_TRUE(GetGroupItems(obj).empty());
  // Only these exact spellings count as true; mixed case such as tRuE and words such as yes do
  // not.
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    obj.SetAnnotation(kGroupObjectAnnotation, yes);
    EXPECT_TRUE(IsGroupObject(obj)) << yes;
  }
  for (const char* no : {"0", "f", "False", "yes", "", "tRuE"}) {
    obj.SetAnnotation(kGroupObjectAnnotation, no);
    EXPECT_FALSE(IsGroupObject(obj)) << no;
  }
  // Z-order must be a whole plain decimal; hex or trailing text yields 0, not a partial value.
  for (auto [text, want] : {std::pair{"7", 7}, {"-3", -3}, {"0x10", 0}, {"abc", 0}, {"12a", 0}}) {
    obj.SetAnnotation(kZOrderAnnotation, text);
    EXPECT_EQ(GetZOrder(obj), want) << text;
  }
  obj.SetAnnotation(kGroupItemsAnnotation, "b, a");
  // GetGroupItems keeps stored order, while JoinGroupItems sorts before joining.
  EXPECT_EQ(GetGroupItems(obj), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(JoinGroupItems({"m-b", "m-a"}), "m-a, m-b");
}

TEST(NodeTest, VirtualAndReferenceNodes) {
  // Virtual nodes get the virtual API group, and their UID uses the same "apiVersion, Kind=kind,
  // namespace/name" form as objects without a uid.
  Node workers = VirtualObject("ns", "WorkerGroup", "Workers");
  EXPECT_EQ(workers.object.APIVersion(), "virtual.cluster.x-k8s.io/v1beta2");
  EXPECT_EQ(workers.object.UID(), "virtual.cluster.x-k8s.io/v1beta2, Kind=WorkerGroup, ns/Workers");
  EXPECT_TRUE(IsVirtualObject(workers.object));
  // A reference node keeps the reference's own apiVersion, so it is not treated as virtual.
  Node crs = ObjectReferenceObject(
      {"ClusterResourceSet", "ns", "crs-1", "addons.cluster.x-k8s.io/v1beta2"});
  EXPECT_EQ(crs.object.UID(), "addons.cluster.x-k8s.io/v1beta2, Kind=ClusterResourceSet, ns/crs-1");
  EXPECT_FALSE(IsVirtualObject(crs.object));
}

}  // namespace
}  // namespace tree
