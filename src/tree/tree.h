// The object tree of one workload cluster: the Cluster at the root, every other node by UID,
// each node's children and parent. Add decides what is shown: it drops objects that only echo
// their parent's state, folds machines in identical state into group nodes, and writes the
// display hints (annotations.h) that the renderer reads.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/node.h"

namespace tree {

struct ObjectTreeOptions {
  // Comma-separated "all", kinds, or kind/name pairs whose full condition lists are shown.
  std::string ShowOtherConditions;
  bool ShowMachineSets = false;
  bool ShowClusterResourceSets = false;
  bool ShowTemplates = false;
  bool AddTemplateVirtualNode = false;
  // Show machine infrastructure and bootstrap objects even when they only repeat the machine.
  bool Echo = false;
  // Fold children in identical state into group nodes below grouping objects.
  bool Grouping = false;
  // Compare and show v1beta1-style conditions instead of current ones.
  bool V1Beta1 = false;
};
// What discovery takes: the same fields.
using DiscoverOptions = ObjectTreeOptions;

// How one object is added.
struct AddObjectOptions {
  std::string MetaName;         // role shown before the kind and name
  bool GroupingObject = false;  // its children in identical state may be grouped
  bool NoEcho = false;          // dropped when it only repeats its parent's readiness
  int64_t ZOrder = 0;
};
using AddOption = std::function<void(AddObjectOptions*)>;
AddOption ObjectMetaName(std::string name);
AddOption GroupingObject(bool grouping);
AddOption NoEcho(bool no_echo);
AddOption ZOrder(int64_t z);

struct AddResult {
  bool added = false;    // placed in the tree, or merged into a group
  bool visible = false;  // became a node of its own
};

// The object's UID, or for an object without one, one made from its kind, namespace and name
// (NodeUID): the key the tree files it under.
std::string UIDOf(const kube::Object& obj);

// Whether the ShowOtherConditions text names the object: "all", its kind (case-insensitive), or
// its kind and exact lower-case name as kind/name.
bool MatchesShowOtherConditions(std::string_view filter, const kube::Object& obj);

class ObjectTree {
 public:
  // An empty tree; the root gets the show-conditions annotation when the filter names it.
  ObjectTree(Node root, ObjectTreeOptions options);

  // Adds obj under the node with parent_uid (the root's or an item's UID). An object without a
  // UID gets one made from its kind, namespace and name; an object whose UID is already in the
  // tree is not added.
  AddResult Add(std::string_view parent_uid, Node obj,
                std::initializer_list<AddOption> options = {});

  // The item (nullptr for the root or a UID not in the tree).
  const Node* GetObject(std::string_view uid) const;
  // The children, in no particular order.
  std::vector<const Node*> GetObjectsByParent(std::string_view uid) const;
  // The parent: the root, an item, or nullptr.
  const Node* GetParent(std::string_view uid) const;
  const Node& GetRoot() const { return root_; }
  bool IsObjectWithChild(std::string_view uid) const;
  const ObjectTreeOptions& options() const { return options_; }

 private:
  const Node* Find(std::string_view uid) const;
  // Folds obj into a sibling in the same state below a grouping parent; false when none is.
  bool MergeIntoSibling(const std::string& parent_uid, const Node& obj, int64_t z_order);
  void Store(const std::string& parent_uid, Node obj);
  void Remove(const std::string& uid);

  Node root_;
  ObjectTreeOptions options_;
  std::unordered_map<std::string, Node> items_;
  std::unordered_map<std::string, std::set<std::string>> ownership_;
  std::unordered_map<std::string, std::string> parentship_;
};

std::unique_ptr<ObjectTree> NewObjectTree(Node root, ObjectTreeOptions options);

// Group nodes (group.cc). A group of the object's kind followed by "Group", named after its
// readiness with a random suffix, listing both members and carrying their shared conditions.
Node NewGroupNode(const Node& sibling, const Node& obj, bool v1beta1);
// Adds the object to the group's members, counters and shared conditions.
void UpdateGroupNode(Node& group, const Node& obj, bool v1beta1);

}  // namespace tree
