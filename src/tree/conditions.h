// Condition lookups of tree nodes, in both condition shapes (model/conditions.h), wherever the
// node's layout keeps them (node.h).
#pragma once

#include <optional>

#include "kube/object.h"
#include "model/conditions.h"
#include "tree/node.h"

namespace tree {

// The current condition "Ready" / "Available"; none when the node has no such condition or its
// condition list is not a list.
std::optional<model::Condition> GetReadyCondition(const Node& node);
std::optional<model::Condition> GetAvailableCondition(const Node& node);
// The current condition "UpToDate"; none for generically read objects.
std::optional<model::Condition> GetMachineUpToDateCondition(const Node& node);
// The v1beta1-style condition "Ready".
std::optional<model::Condition> GetV1Beta1ReadyCondition(const Node& node);

// The condition lists themselves (nullptr when absent), as the condition rows show them.
const kube::Json* CurrentConditions(const Node& node);
const kube::Json* V1Beta1Conditions(const Node& node);

// Setters store the condition under their type, replacing one of that type. Only the tree's own
// nodes hold conditions they are given; on any other node they change nothing and return false.
bool SetAvailableCondition(Node& node, const model::Condition& condition);
bool SetReadyCondition(Node& node, const model::Condition& condition);
bool SetUpToDateCondition(Node& node, const model::Condition& condition);
bool SetV1Beta1ReadyCondition(Node& node, const model::Condition& condition);

}  // namespace tree
