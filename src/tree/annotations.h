// Display hints the tree writes on its in-memory objects (never on the cluster). The keys are
// spelled with the doubled ".io.io" on purpose: readers of the tree rely on them as they are.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kube/object.h"
#include "model/labels.h"

namespace tree {

inline constexpr char kObjectContractAnnotation[] = "tree.cluster.x-k8s.io.io/object-contract";
inline constexpr char kShowConditionsAnnotation[] = "tree.cluster.x-k8s.io.io/show-conditions";
inline constexpr char kObjectMetaNameAnnotation[] = "tree.cluster.x-k8s.io.io/meta-name";
inline constexpr char kZOrderAnnotation[] = "tree.cluster.x-k8s.io.io/z-order";
inline constexpr char kGroupingObjectAnnotation[] = "tree.cluster.x-k8s.io.io/grouping-object";
inline constexpr char kGroupObjectAnnotation[] = "tree.cluster.x-k8s.io.io/group-object";
inline constexpr char kGroupItemsAnnotation[] = "tree.cluster.x-k8s.io.io/group-items";
inline constexpr char kGroupItemsAvailableCounter[] =
    "tree.cluster.x-k8s.io.io/group-items-available-count";
inline constexpr char kGroupItemsReadyCounter[] =
    "tree.cluster.x-k8s.io.io/group-items-ready-count";
inline constexpr char kGroupItemsUpToDateCounter[] =
    "tree.cluster.x-k8s.io.io/group-items-up-to-date-count";
inline constexpr char kVirtualObjectAnnotation[] = "tree.cluster.x-k8s.io.io/virtual-object";

// The value of the object-contract annotation on a cluster's control plane.
inline constexpr char kControlPlaneContract[] = "ControlPlane";

static_assert(
    std::string_view(kObjectContractAnnotation).starts_with(model::kTreeAnnotationPrefix));
static_assert(std::string_view(kVirtualObjectAnnotation).starts_with(model::kTreeAnnotationPrefix));

// Readers: text annotations are "" when absent; flags are true only for a value that parses as
// a true boolean ("1", "t", "T", "true", "TRUE", "True"); numbers are decimal, 0 when absent or
// invalid.
std::string GetMetaName(const kube::Object& obj);
// The member names of a group node, in their stored (sorted) order; empty when absent.
std::vector<std::string> GetGroupItems(const kube::Object& obj);
bool IsGroupingObject(const kube::Object& obj);
bool IsGroupObject(const kube::Object& obj);
bool IsVirtualObject(const kube::Object& obj);
bool IsShowConditionsObject(const kube::Object& obj);
int64_t GetZOrder(const kube::Object& obj);
int64_t GetGroupItemsAvailableCounter(const kube::Object& obj);
int64_t GetGroupItemsReadyCounter(const kube::Object& obj);
int64_t GetGroupItemsUpToDateCounter(const kube::Object& obj);

// The names sorted (byte order) and joined by ", ", as the group-items annotation holds them.
std::string JoinGroupItems(std::vector<std::string> names);

}  // namespace tree
