/*
 * Keeps an object tree in three maps keyed by UID. items_ holds every node but the root,
 * ownership_ maps a parent UID to its children's UIDs, and parentship_ maps a child to its parent.
 * Add is the public way in: it resolves the parent, gives the object a UID, refuses duplicates,
 * drops echoes when asked and writes display annotations. It then either merges the object into a
 * same-state sibling below a grouping parent or stores it. Store and Remove keep the three maps in
 * step, and the V1Beta1 option chosen at construction decides which conditions every comparison
 * reads.
 */
#include "tree/tree.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/text.h"
#include "tree/annotations.h"
#include "tree/conditions.h"

namespace tree {
namespace {

using model::Condition;
using MaybeCondition = std::optional<Condition>;

// Both absent, or both present with the same status and reason.
bool SameCurrent(const MaybeCondition& a, const MaybeCondition& b) {
  if (!a || !b) return !a && !b;
  // Message and transition time are not compared, so objects that differ only in those count as
  // being in the same state.
  return a->Status == b->Status && a->Reason == b->Reason;
}

// Both absent, or both present with the same status, severity and reason.
bool SameV1Beta1(const MaybeCondition& a, const MaybeCondition& b) {
  if (!a || !b) return !a && !b;
  return a->Status == b->Status && a->Severity == b->Severity && a->Reason == b->Reason;
}

// The readiness Add compares: v1beta1-style Ready with V1Beta1, else the current conditions.
struct State {
  // In v1beta1 mode only ready is filled; available and up_to_date stay empty, so they compare
  // equal.
  MaybeCondition available;
  MaybeCondition ready;
  MaybeCondition up_to_date;
};

State StateOf(const Node& node, bool v1beta1) {
  if (v1beta1) return State{std::nullopt, GetV1Beta1ReadyCondition(node), std::nullopt};
  return State{GetAvailableCondition(node), GetReadyCondition(node),
               GetMachineUpToDateCondition(node)};
}

// In v1beta1 mode only Ready matters. Otherwise Available, Ready and UpToDate must all agree for
// two nodes to share a group.
bool SameState(const State& a, const State& b, bool v1beta1) {
  if (v1beta1) return SameV1Beta1(a.ready, b.ready);
  return SameCurrent(a.available, b.available) && SameCurrent(a.ready, b.ready) &&
         SameCurrent(a.up_to_date, b.up_to_date);
}

// Objects whose readiness only repeats their parent's are dropped unless Echo is on.
bool IsEcho(const MaybeCondition& ready, const MaybeCondition& parent_ready, bool v1beta1) {
  // A Ready condition that is True counts as an echo whatever the parent shows. Otherwise the
  // object echoes when its Ready matches the parent's, including when both are missing.
  if (ready && ready->IsTrue()) return true;
  return v1beta1 ? SameV1Beta1(ready, parent_ready) : SameCurrent(ready, parent_ready);
}

// Writes the derived UID into metadata.uid, so later UID() calls, the maps and Find all agree on
// the object's key.
void EnsureUID(kube::Object& obj) {
  if (obj.UID().empty()) obj.Set({"metadata", "uid"}, UIDOf(obj));
}

}  // namespace

std::string UIDOf(const kube::Object& obj) {
  std::string uid = obj.UID();
  return uid.empty() ? NodeUID(obj.APIVersion(), obj.Kind(), obj.Namespace(), obj.Name()) : uid;
}

// Each option is a closure that sets one field of AddObjectOptions. Add applies them in the order
// given, so a later option of the same kind wins.
AddOption ObjectMetaName(std::string name) {
  return [name = std::move(name)](AddObjectOptions* o) { o->MetaName = name; };
}
AddOption GroupingObject(bool grouping) {
  return [grouping](AddObjectOptions* o) { o->GroupingObject = grouping; };
}
AddOption NoEcho(bool no_echo) {
  return [no_echo](AddObjectOptions* o) { o->NoEcho = no_echo; };
}
AddOption ZOrder(int64_t z) {
  return [z](AddObjectOptions* o) { o->ZOrder = z; };
}

bool MatchesShowOtherConditions(std::string_view filter, const kube::Object& obj) {
  const std::string kind = common::ToLower(obj.Kind());
  // The filter and the kind are both lower-cased, each comma-separated part is trimmed, and empty
  // parts are skipped.
  for (const std::string& raw : common::Split(common::ToLower(filter), ",")) {
    const std::string part = common::TrimSpace(raw);
    if (part.empty()) continue;
    if (part == "all") return true;
    const size_t slash = part.find('/');
    // A part with exactly one slash needs both kind and name to match. Only the filter is lowered,
    // so "machine/m-1" matches kind Machine named m-1 but not M-1. A part with no slash compares
    // the whole part to the kind; with two or more slashes, the text before the first one is
    // compared.
    if (slash != std::string::npos && part.find('/', slash + 1) == std::string::npos) {
      if (kind == part.substr(0, slash) && obj.Name() == part.substr(slash + 1)) return true;
      continue;
    }
    if (kind == part.substr(0, slash)) return true;
  }
  return false;
}

// The root is never stored in the maps. Find reaches it by comparing UIDs, so it needs a UID too.
// The show-conditions filter is applied here because the root does not pass through Add.
ObjectTree::ObjectTree(Node root, ObjectTreeOptions options)
    : root_(std::move(root)), options_(std::move(options)) {
  EnsureUID(root_.object);
  if (MatchesShowOtherConditions(options_.ShowOtherConditions, root_.object)) {
    root_.object.SetAnnotation(kShowConditionsAnnotation, "True");
  }
}

std::unique_ptr<ObjectTree> NewObjectTree(Node root, ObjectTreeOptions options) {
  return std::make_unique<ObjectTree>(std::move(root), std::move(options));
}

// Returns {false, false} when the parent is unknown, the UID is already present, or the object is
// dropped as an echo. It returns {true, false} when the object is merged into a group, and {true,
// true} when it is stored as its own node.
AddResult ObjectTree::Add(std::string_view parent_uid, Node obj,
                          std::initializer_list<AddOption> options) {
  // The parent must already be in the tree, so callers add parents before their children.
  const Node* parent = Find(parent_uid);
  if (parent == nullptr) return {};
  AddObjectOptions opts;
  for (const AddOption& option : options) option(&opts);
  const bool v1beta1 = options_.V1Beta1;
  EnsureUID(obj.object);
  // A UID already in the tree (the same object twice, or a server's broken data) is refused:
  // filing it again would make the node its own ancestor.
  if (Find(obj.object.UID()) != nullptr) return {};

  const State state = StateOf(obj, v1beta1);
  const MaybeCondition parent_ready =
      v1beta1 ? GetV1Beta1ReadyCondition(*parent) : GetReadyCondition(*parent);

  if (MatchesShowOtherConditions(options_.ShowOtherConditions, obj.object)) {
    obj.object.SetAnnotation(kShowConditionsAnnotation, "True");
  }
  // Echo dropping applies only to objects added with NoEcho, and only while the tree's Echo option
  // is off.
  if (opts.NoEcho && !options_.Echo && IsEcho(state.ready, parent_ready, v1beta1)) return {};
  if (!opts.MetaName.empty()) obj.object.SetAnnotation(kObjectMetaNameAnnotation, opts.MetaName);
  // The z-order is written on every object that gets this far, as "0" when no ZOrder option was
  // given.
  obj.object.SetAnnotation(kZOrderAnnotation, std::to_string(opts.ZOrder));

  const std::string parent_key(parent_uid);
  // A merged object gets no node of its own, so its result is added but not visible.
  if (IsGroupingObject(parent->object) && MergeIntoSibling(parent_key, obj, opts.ZOrder)) {
    return {true, false};
  }
  if (opts.GroupingObject && options_.Grouping) {
    obj.object.SetAnnotation(kGroupingObjectAnnotation, "True");
  }
  Store(parent_key, std::move(obj));
  return {true, true};
}

// Siblings are scanned in kind order, then UID order, so the same sibling is chosen on every run.
// The first same-state match wins. An existing group of kind + "Group" takes the object in place.
// A plain sibling of the same kind is replaced by a new group holding both. Same-state plain
// siblings of another kind are passed over.
bool ObjectTree::MergeIntoSibling(const std::string& parent_uid, const Node& obj, int64_t z_order) {
  const bool v1beta1 = options_.V1Beta1;
  std::vector<const Node*> siblings = GetObjectsByParent(parent_uid);
  std::sort(siblings.begin(), siblings.end(), [](const Node* a, const Node* b) {
    const std::string ka = a->object.Kind(), kb = b->object.Kind();
    return ka != kb ? ka < kb : a->object.UID() < b->object.UID();
  });
  const State state = StateOf(obj, v1beta1);
  const std::string kind = obj.object.Kind();
  for (const Node* sibling : siblings) {
    if (!SameState(StateOf(*sibling, v1beta1), state, v1beta1)) continue;
    const std::string sibling_kind = sibling->object.Kind();
    if (IsGroupObject(sibling->object)) {
      if (sibling_kind == kind + "Group") {
        // The group is edited in place inside items_. at cannot fail here, because the sibling
        // came from GetObjectsByParent, which only returns stored items.
        UpdateGroupNode(items_.at(sibling->object.UID()), obj, v1beta1);
        return true;
      }
    } else if (sibling_kind != kind) {
      continue;
    }
    Node group = NewGroupNode(*sibling, obj, v1beta1);
    group.object.SetAnnotation(kZOrderAnnotation, std::to_string(z_order));
    // Store comes before Remove: the group is filed under the parent first, then the replaced
    // sibling is dropped along with anything filed under it.
    const std::string replaced = sibling->object.UID();
    Store(parent_uid, std::move(group));
    Remove(replaced);
    return true;
  }
  return false;
}

// Files obj under its parent in both directions and overwrites any item already stored under the
// same UID.
void ObjectTree::Store(const std::string& parent_uid, Node obj) {
  const std::string uid = obj.object.UID();
  ownership_[parent_uid].insert(uid);
  parentship_[uid] = parent_uid;
  items_.insert_or_assign(uid, std::move(obj));
}

// Children go first, recursing over a copy of the child set, because each child's removal erases
// it from this very set. Then the node leaves items_ and its parent's child set. root_ is never
// touched.
void ObjectTree::Remove(const std::string& uid) {
  if (auto children = ownership_.find(uid); children != ownership_.end()) {
    const std::set<std::string> copy = children->second;
    for (const std::string& child : copy) Remove(child);
    ownership_.erase(uid);
  }
  items_.erase(uid);
  if (auto parent = parentship_.find(uid); parent != parentship_.end()) {
    if (auto siblings = ownership_.find(parent->second); siblings != ownership_.end()) {
      siblings->second.erase(uid);
    }
    parentship_.erase(parent);
  }
}

// The root is checked first, since it lives in root_ and not in items_.
const Node* ObjectTree::Find(std::string_view uid) const {
  if (uid == root_.object.UID()) return &root_;
  return GetObject(uid);
}

const Node* ObjectTree::GetObject(std::string_view uid) const {
  auto it = items_.find(std::string(uid));
  return it == items_.end() ? nullptr : &it->second;
}

// Child UIDs without a stored item are skipped. The order is that of the std::set, which is by UID
// string.
std::vector<const Node*> ObjectTree::GetObjectsByParent(std::string_view uid) const {
  std::vector<const Node*> children;
  auto it = ownership_.find(std::string(uid));
  if (it == ownership_.end()) return children;
  for (const std::string& child : it->second) {
    if (const Node* node = GetObject(child)) children.push_back(node);
  }
  return children;
}

// Resolves through Find, so a child of the root gets the root back. The root itself has no parent
// entry and gives nullptr.
const Node* ObjectTree::GetParent(std::string_view uid) const {
  auto it = parentship_.find(std::string(uid));
  if (it == parentship_.end()) return nullptr;
  return Find(it->second);
}

// The renderer uses this to choose "│ " or blanks below a node's condition rows.
bool ObjectTree::IsObjectWithChild(std::string_view uid) const {
  auto it = ownership_.find(std::string(uid));
  return it != ownership_.end() && !it->second.empty();
}

}  // namespace tree
