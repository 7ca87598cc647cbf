/*
 * Reads the tree's display annotations off a kube::Object and builds the group-items value. Text
 * readers give "" when absent, flags go through ParseBool, and numbers go through a strict decimal
 * parse. Group items are split and joined on ", ".
 */
#include "tree/annotations.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

namespace tree {
namespace {

bool Flag(const kube::Object& obj, const char* key) {
  std::optional<std::string> value = obj.Annotation(key);
  if (!value) return false;
  common::Result<bool> parsed = common::ParseBool(*value);
  // A value that fails to parse counts as false, the same as an absent one.
  return parsed.ok() && *parsed;
}

int64_t Decimal(const kube::Object& obj, const char* key) {
  std::optional<std::string> value = obj.Annotation(key);
  if (!value || value->empty()) return 0;
  int64_t n = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, n, 10);
  // The whole value must be a decimal number: "12x" and " 5" give 0, "-3" gives -3, and a value
  // beyond int64_t range gives 0.
  return ec == std::errc() && ptr == end ? n : 0;
}

}  // namespace

std::string GetMetaName(const kube::Object& obj) {
  return obj.Annotation(kObjectMetaNameAnnotation).value_or("");
}

std::vector<std::string> GetGroupItems(const kube::Object& obj) {
  std::optional<std::string> value = obj.Annotation(kGroupItemsAnnotation);
  if (!value || value->empty()) return {};
  // Splits on the exact two-character ", " that JoinGroupItems writes.
  return common::Split(*value, ", ");
}

bool IsGroupingObject(const kube::Object& obj) { return Flag(obj, kGroupingObjectAnnotation); }
bool IsGroupObject(const kube::Object& obj) { return Flag(obj, kGroupObjectAnnotation); }
bool IsVirtualObject(const kube::Object& obj) { return Flag(obj, kVirtualObjectAnnotation); }
bool IsShowConditionsObject(const kube::Object& obj) {
  return Flag(obj, kShowConditionsAnnotation);
}

int64_t GetZOrder(const kube::Object& obj) { return Decimal(obj, kZOrderAnnotation); }
int64_t GetGroupItemsAvailableCounter(const kube::Object& obj) {
  return Decimal(obj, kGroupItemsAvailableCounter);
}
int64_t GetGroupItemsReadyCounter(const kube::Object& obj) {
  return Decimal(obj, kGroupItemsReadyCounter);
}
int64_t GetGroupItemsUpToDateCounter(const kube::Object& obj) {
  return Decimal(obj, kGroupItemsUpToDateCounter);
}

std::string JoinGroupItems(std::vector<std::string> names) {
  // The vector is taken by value and sorted, so ["b", "a"] becomes "a, b" without touching the
  // caller's list.
  std::sort(names.begin(), names.end());
  return common::Join(names, ", ");
}

}  // namespace tree
