// Group nodes: machines (or other children of a grouping object) in identical state shown as
// one row.
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/random.h"
#include "fmt/format.h"
#include "tree/annotations.h"
#include "tree/conditions.h"
#include "tree/tree.h"

namespace tree {
namespace {

using model::Condition;

// The earlier of two transition times; a time that is missing or unreadable loses to the other.
std::string Earlier(const std::string& a, const std::string& b) {
  // On a tie the first time, a, is kept.
  common::Result<common::TimePoint> ta = common::ParseRFC3339(a);
  common::Result<common::TimePoint> tb = common::ParseRFC3339(b);
  if (!ta.ok()) return tb.ok() ? b : a;
  if (!tb.ok()) return a;
  return *tb < *ta ? b : a;
}

// An absent condition yields an empty time, which Earlier then treats as missing.
std::string TransitionTime(const std::optional<Condition>& c) {
  return c ? c->LastTransitionTime : std::string();
}

// The condition as a group carries it: no message, and the earliest transition among members.
Condition Shared(Condition c, const std::string& other_time) {
  c.LastTransitionTime = Earlier(c.LastTransitionTime, other_time);
  c.Message.clear();
  return c;
}

// The condition without its transition time and message.
Condition Untimed(Condition c) {
  c.LastTransitionTime.clear();
  c.Message.clear();
  return c;
}

// Group names, and with them their UIDs, would otherwise collide for groups in the same state; the
// random suffix keeps them apart.
std::string RandomSuffix() { return common::GenerateRandomID(6, true); }

// A new group has two members: the counter is 2 when they share a true condition, else 0.
void StartCounter(Node& group, const char* key, const std::optional<Condition>& c) {
  // Counters are stored as decimal text in annotations.
  group.object.SetAnnotation(key, c && c->IsTrue() ? "2" : "0");
}

// current is the counter read back from the group; when the member does not count, the annotation
// is left unchanged.
void AddToCounter(Node& group, const char* key, int64_t current, bool member_counts) {
  if (member_counts) group.object.SetAnnotation(key, std::to_string(current + 1));
}

}  // namespace

// The name encodes the member's Ready state, e.g. "zz_False_<reason>_<suffix>", or "zzz_<suffix>"
// when there is no Ready condition. The group's kind is the member's kind plus "Group", e.g.
// "MachineGroup".
Node NewGroupNode(const Node& sibling, const Node& obj, bool v1beta1) {
  const kube::Object& o = obj.object;
  std::optional<Condition> ready = v1beta1 ? GetV1Beta1ReadyCondition(obj) : GetReadyCondition(obj);
  std::string name;
  if (!ready) {
    name = fmt::format("zzz_{}", RandomSuffix());
  } else if (v1beta1) {
    name = fmt::format("zz_{}_{}_{}_{}", ready->Status, ready->Severity, ready->Reason,
                       RandomSuffix());
  } else {
    name = fmt::format("zz_{}_{}_{}", ready->Status, ready->Reason, RandomSuffix());
  }
  Node group = VirtualObject(o.Namespace(), o.Kind() + "Group", name);
  group.object.SetAnnotation(kGroupObjectAnnotation, "True");
  // Items are listed sibling first, then the new member.
  group.object.SetAnnotation(kGroupItemsAnnotation,
                             JoinGroupItems({sibling.object.Name(), o.Name()}));

  // v1beta1 groups carry only the shared Ready condition and keep no counters.
  if (v1beta1) {
    if (ready) {
      SetV1Beta1ReadyCondition(group,
                               Shared(*ready, TransitionTime(GetV1Beta1ReadyCondition(sibling))));
    }
    return group;
  }

  // Counters and the Available and UpToDate conditions come from obj alone, on the assumption that
  // the sibling is in the same state. For example, a true Ready condition starts the ready counter
  // at "2".
  const std::optional<Condition> available = GetAvailableCondition(obj);
  if (available) SetAvailableCondition(group, Untimed(*available));
  StartCounter(group, kGroupItemsAvailableCounter, available);
  if (ready) SetReadyCondition(group, Shared(*ready, TransitionTime(GetReadyCondition(sibling))));
  StartCounter(group, kGroupItemsReadyCounter, ready);
  const std::optional<Condition> up_to_date = GetMachineUpToDateCondition(obj);
  if (up_to_date) SetUpToDateCondition(group, Untimed(*up_to_date));
  StartCounter(group, kGroupItemsUpToDateCounter, up_to_date);
  return group;
}

// Appends one member. For example, a ready counter of "2" with a newly ready member becomes "3",
// while a member with no Ready condition leaves it at "2".
void UpdateGroupNode(Node& group, const Node& obj, bool v1beta1) {
  std::vector<std::string> items = GetGroupItems(group.object);
  items.push_back(obj.object.Name());
  group.object.SetAnnotation(kGroupItemsAnnotation, JoinGroupItems(std::move(items)));

  if (v1beta1) {
    if (std::optional<Condition> ready = GetV1Beta1ReadyCondition(group)) {
      SetV1Beta1ReadyCondition(group,
                               Shared(*ready, TransitionTime(GetV1Beta1ReadyCondition(obj))));
    }
    return;
  }

  const std::optional<Condition> available = GetAvailableCondition(obj);
  AddToCounter(group, kGroupItemsAvailableCounter, GetGroupItemsAvailableCounter(group.object),
               available && available->IsTrue());
  // The group's own Ready condition is kept and only its transition time moves to the earlier of
  // the two; the member's status and reason are not merged.
  if (std::optional<Condition> ready = GetReadyCondition(group)) {
    SetReadyCondition(group, Shared(*ready, TransitionTime(GetReadyCondition(obj))));
  }
  const std::optional<Condition> ready = GetReadyCondition(obj);
  AddToCounter(group, kGroupItemsReadyCounter, GetGroupItemsReadyCounter(group.object),
               ready && ready->IsTrue());
  const std::optional<Condition> up_to_date = GetMachineUpToDateCondition(obj);
  AddToCounter(group, kGroupItemsUpToDateCounter, GetGroupItemsUpToDateCounter(group.object),
               up_to_date && up_to_date->IsTrue());
}

}  // namespace tree
