/*
 * Locates and sets an object's conditions for a tree Node according to its layout. Readers pick
 * the JSON list, current or v1beta1, by layout and search it for one condition type. Setters write
 * only on kNodeObject nodes and force the condition's Type to the one the setter stands for.
 */
#include "tree/conditions.h"

namespace tree {
namespace {

const kube::Json* Deprecated(const kube::Object& obj) {
  return obj.Find({"status", "deprecated", "v1beta1", "conditions"});
}

// Sets the condition under the type the setter is for.
bool SetCurrent(Node& node, model::Condition condition, const char* type) {
  // Other layouts are left unchanged, and the false return tells the caller nothing was written.
  if (node.layout != Layout::kNodeObject) return false;
  // The condition is a by-value copy, so overriding its Type does not affect the caller's.
  condition.Type = type;
  model::SetCondition(node.object, {"status", "conditions"}, condition);
  return true;
}

}  // namespace

const kube::Json* CurrentConditions(const Node& node) {
  if (node.layout == Layout::kGeneric) {
    // Generic objects keep newer conditions under status.v1beta2 when present; otherwise
    // status.conditions is taken for every layout.
    if (const kube::Json* v1beta2 = node.object.Find({"status", "v1beta2", "conditions"})) {
      return v1beta2;
    }
  }
  return node.object.Find({"status", "conditions"});
}

const kube::Json* V1Beta1Conditions(const Node& node) {
  const kube::Json* deprecated = Deprecated(node.object);
  // The deprecated list wins for every layout when present. Without it, a non-generic node gets
  // null, while a generic node falls back to status.conditions.
  if (node.layout != Layout::kGeneric || deprecated != nullptr) return deprecated;
  return node.object.Find({"status", "conditions"});
}

std::optional<model::Condition> GetReadyCondition(const Node& node) {
  return model::FindCondition(CurrentConditions(node), model::kReadyCondition);
}

std::optional<model::Condition> GetAvailableCondition(const Node& node) {
  return model::FindCondition(CurrentConditions(node), model::kAvailableCondition);
}

std::optional<model::Condition> GetMachineUpToDateCondition(const Node& node) {
  // Generic objects have no up-to-date condition read here.
  if (node.layout == Layout::kGeneric) return std::nullopt;
  return model::FindCondition(CurrentConditions(node), model::kUpToDateCondition);
}

std::optional<model::Condition> GetV1Beta1ReadyCondition(const Node& node) {
  return model::FindCondition(V1Beta1Conditions(node), model::kReadyCondition);
}

bool SetAvailableCondition(Node& node, const model::Condition& condition) {
  return SetCurrent(node, condition, model::kAvailableCondition);
}
bool SetReadyCondition(Node& node, const model::Condition& condition) {
  return SetCurrent(node, condition, model::kReadyCondition);
}
bool SetUpToDateCondition(Node& node, const model::Condition& condition) {
  return SetCurrent(node, condition, model::kUpToDateCondition);
}

bool SetV1Beta1ReadyCondition(Node& node, const model::Condition& condition) {
  if (node.layout != Layout::kNodeObject) return false;
  model::Condition ready = condition;
  ready.Type = model::kReadyCondition;
  // Written through SetV1Beta1 instead of the SetCondition call on status.conditions that the
  // other setters use.
  model::SetV1Beta1(node.object, ready);
  return true;
}

}  // namespace tree
