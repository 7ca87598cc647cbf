/*
 * Implements Object as a wrapper around one JSON document, together with the free path helpers it
 * delegates to. Every getter goes through FindField, which walks object keys and yields nullptr at
 * the first missing or non-object step. The typed readers then turn a missing value into "",
 * nullopt or a fallback instead of failing. Setters go through SetField, which creates or
 * overwrites the objects in between, so a write always lands. CreateMergePatch compares two
 * documents recursively to build a merge patch.
 */
#include "kube/object.h"

#include <limits>

namespace kube {

Object::Object() : doc_(Json::object()) {}

Object::Object(Json doc) : doc_(std::move(doc)) {
  // An array, null or scalar document is swapped for {}, so the document is an object after
  // construction.
  if (!doc_.is_object()) doc_ = Json::object();
}

std::string Object::APIVersion() const { return GetString({"apiVersion"}); }
std::string Object::Kind() const { return GetString({"kind"}); }
std::string Object::Name() const { return GetString({"metadata", "name"}); }
std::string Object::Namespace() const { return GetString({"metadata", "namespace"}); }
std::string Object::UID() const { return GetString({"metadata", "uid"}); }
std::string Object::ResourceVersion() const { return GetString({"metadata", "resourceVersion"}); }
// A missing, fractional or out-of-range generation reads as 0 through GetInt's default fallback.
int64_t Object::Generation() const { return GetInt({"metadata", "generation"}); }
std::string Object::CreationTimestamp() const {
  return GetString({"metadata", "creationTimestamp"});
}
std::string Object::DeletionTimestamp() const {
  return GetString({"metadata", "deletionTimestamp"});
}
// A missing or non-object labels field gives an empty map, and labels whose values are not strings
// are left out.
StringMap Object::Labels() const { return ToStringMap(Find({"metadata", "labels"})); }
StringMap Object::Annotations() const { return ToStringMap(Find({"metadata", "annotations"})); }

std::optional<std::string> Object::Label(const std::string& key) const {
  const Json* labels = Find({"metadata", "labels"});
  if (labels == nullptr || !labels->is_object()) return std::nullopt;
  auto it = labels->find(key);
  // A value that is not a string reads as absent, the same as a missing key.
  if (it == labels->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> Object::Annotation(const std::string& key) const {
  const Json* annotations = Find({"metadata", "annotations"});
  if (annotations == nullptr || !annotations->is_object()) return std::nullopt;
  auto it = annotations->find(key);
  if (it == annotations->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void Object::SetAPIVersion(const std::string& v) { doc_["apiVersion"] = v; }
void Object::SetKind(const std::string& v) { doc_["kind"] = v; }
void Object::SetName(const std::string& v) { Set({"metadata", "name"}, v); }
void Object::SetNamespace(const std::string& v) { Set({"metadata", "namespace"}, v); }
void Object::SetLabel(const std::string& key, const std::string& value) {
  // The key is one path step, so a label key with dots and slashes, such as
  // "app.kubernetes.io/name", stays a single key.
  Set({"metadata", "labels", key}, value);
}
void Object::SetAnnotation(const std::string& key, const std::string& value) {
  Set({"metadata", "annotations", key}, value);
}
void Object::RemoveLabel(const std::string& key) { Remove({"metadata", "labels", key}); }
void Object::RemoveAnnotation(const std::string& key) { Remove({"metadata", "annotations", key}); }

const Json* FindField(const Json* j, Path path) {
  const Json* cur = j;
  for (std::string_view key : path) {
    // An empty path returns j itself; stepping into a scalar returns nullptr rather than failing.
    if (cur == nullptr || !cur->is_object()) return nullptr;
    auto it = cur->find(key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string StringField(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<int64_t> Int64Field(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  if (v == nullptr) return std::nullopt;
  // Unsigned numbers are tested first, since is_number_integer also holds for them; a value above
  // the int64_t maximum, such as 2^63, gives nullopt instead of wrapping negative.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  // A float such as 1.5 gives nullopt; it is not truncated.
  return std::nullopt;
}

std::optional<bool> BoolField(const Json* j, Path path) {
  const Json* v = FindField(j, path);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

void SetField(Json* j, Path path, Json value) {
  Json* cur = j;
  for (std::string_view key : path) {
    // A scalar in the way is overwritten with {}, and its old value is lost.
    if (!cur->is_object()) *cur = Json::object();
    // operator[] inserts a null member for a missing key; the next step or the final assignment
    // replaces it.
    cur = &(*cur)[std::string(key)];
  }
  *cur = std::move(value);
}

void RemoveField(Json* j, Path path) {
  // Without this check, end() - 1 on an empty path would point before begin().
  if (path.size() == 0) return;
  Json* cur = j;
  auto last = path.end() - 1;
  // Walks every key but the last and stops silently at a missing or non-object step.
  for (auto it = path.begin(); it != last; ++it) {
    if (!cur->is_object()) return;
    auto found = cur->find(*it);
    if (found == cur->end()) return;
    cur = &*found;
  }
  // Erasing a key that is not there changes nothing.
  if (cur->is_object()) cur->erase(std::string(*last));
}

const Json* Object::Find(Path path) const { return FindField(&doc_, path); }
std::string Object::GetString(Path path) const { return StringField(&doc_, path); }
int64_t Object::GetInt(Path path, int64_t fallback) const {
  return GetOptionalInt(path).value_or(fallback);
}
std::optional<int64_t> Object::GetOptionalInt(Path path) const { return Int64Field(&doc_, path); }
bool Object::GetBool(Path path, bool fallback) const {
  return BoolField(&doc_, path).value_or(fallback);
}
void Object::Set(Path path, Json value) { SetField(&doc_, path, std::move(value)); }
void Object::Remove(Path path) { RemoveField(&doc_, path); }

StringMap ToStringMap(const Json* obj) {
  StringMap out;
  if (obj == nullptr || !obj->is_object()) return out;
  for (auto it = obj->begin(); it != obj->end(); ++it) {
    if (it.value().is_string()) out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

Json CreateMergePatch(const Json& from, const Json& to) {
  // When either side is not an object, the patch is `to` itself, so arrays and scalars are
  // replaced whole.
  if (!from.is_object() || !to.is_object()) return to;
  Json patch = Json::object();
  for (auto it = from.begin(); it != from.end(); ++it) {
    // A key found only in `from` gets null, which in a merge patch deletes it.
    if (!to.contains(it.key())) patch[it.key()] = nullptr;
  }
  for (auto it = to.begin(); it != to.end(); ++it) {
    auto old = from.find(it.key());
    if (old == from.end()) {
      patch[it.key()] = it.value();
    } else if (*old != it.value()) {
      patch[it.key()] = CreateMergePatch(*old, it.value());
    }
  }
  return patch;
}

}  // namespace kube
