#include "model/fields.h"

#include <limits>

namespace model {

const Json* FindField(const Json* j, Path path) {
  const Json* cur = j;
  for (std::string_view key : path) {
    if (cur == nullptr || !cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

Json* FindMutableField(Json* j, Path path) { return const_cast<Json*>(FindField(j, path)); }

std::string StringField(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<int64_t> Int64Field(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::optional<int32_t> Int32Field(const Json* j, Path path) {
  std::optional<int64_t> v = Int64Field(j, path);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*v);
}

std::optional<bool> BoolField(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

void SetField(Json* j, Path path, Json value) {
  Json* cur = j;
  for (std::string_view key : path) {
    if (!cur->is_object()) *cur = Json::object();
    cur = &(*cur)[std::string(key)];
  }
  *cur = std::move(value);
}

void RemoveField(Json* j, Path path) {
  if (path.size() == 0) return;
  Json* cur = j;
  auto last = path.end() - 1;
  for (auto it = path.begin(); it != last; ++it) {
    if (!cur->is_object()) return;
    auto found = cur->find(*it);
    if (found == cur->end()) return;
    cur = &*found;
  }
  if (cur->is_object()) cur->erase(std::string(*last));
}

Json& ArrayField(Json* j, Path path) {
  Json* found = FindMutableField(j, path);
  if (found != nullptr && found->is_array()) return *found;
  SetField(j, path, Json::array());
  return *FindMutableField(j, path);
}

const Json& ArrayOrEmpty(const Json* j, Path path) {
  static const Json kEmpty = Json::array();
  const Json* v = FindField(j, path);
  return v != nullptr && v->is_array() ? *v : kEmpty;
}

}  // namespace model
