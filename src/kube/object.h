// A Kubernetes object as a JSON document. Unknown fields travel untouched through a
// read-modify-write: typed views (src/model) read and write only the fields they know.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nlohmann/json.hpp"

namespace kube {

using Json = nlohmann::json;
using Path = std::initializer_list<std::string_view>;
using StringMap = std::map<std::string, std::string>;

// Readers and writers of the field at a path of keys inside any JSON document (a whole object,
// a list entry, a nested record).
// The value at path, or nullptr when a step is missing or is not an object.
const Json* FindField(const Json* j, Path path);
// The string at path; "" when missing or not a string.
std::string StringField(const Json* j, Path path);
// The integer at path; nullopt when missing, not an integer, or beyond the 64-bit range.
std::optional<int64_t> Int64Field(const Json* j, Path path);
std::optional<bool> BoolField(const Json* j, Path path);
// Sets the value at path, creating intermediate objects (replacing non-objects on the way).
void SetField(Json* j, Path path, Json value);
// Removes the key at the end of path; nothing happens when it is missing.
void RemoveField(Json* j, Path path);

class Object {
 public:
  Object();  // an empty object document {}
  explicit Object(Json doc);

  const Json& json() const { return doc_; }
  Json& json() { return doc_; }

  std::string APIVersion() const;
  std::string Kind() const;
  std::string Name() const;
  std::string Namespace() const;
  std::string UID() const;
  std::string ResourceVersion() const;
  int64_t Generation() const;
  std::string CreationTimestamp() const;
  std::string DeletionTimestamp() const;
  StringMap Labels() const;
  StringMap Annotations() const;
  std::optional<std::string> Label(const std::string& key) const;
  std::optional<std::string> Annotation(const std::string& key) const;

  void SetAPIVersion(const std::string& v);
  void SetKind(const std::string& v);
  void SetName(const std::string& v);
  void SetNamespace(const std::string& v);
  void SetLabel(const std::string& key, const std::string& value);
  void SetAnnotation(const std::string& key, const std::string& value);
  void RemoveLabel(const std::string& key);
  void RemoveAnnotation(const std::string& key);

  // Field access by path of object keys. Find returns nullptr when any step is missing or is
  // not an object.
  const Json* Find(Path path) const;
  bool Has(Path path) const { return Find(path) != nullptr; }
  // The string at path; "" when missing or not a string.
  std::string GetString(Path path) const;
  // The integer at path; `fallback` when missing or not an integer.
  int64_t GetInt(Path path, int64_t fallback = 0) const;
  std::optional<int64_t> GetOptionalInt(Path path) const;
  bool GetBool(Path path, bool fallback = false) const;
  // Sets the value at path, creating intermediate objects (replacing non-objects on the way).
  void Set(Path path, Json value);
  // Removes the key at the end of path; nothing happens when it is missing.
  void Remove(Path path);

 private:
  Json doc_;
};

// Reads a string map (labels, annotations, selectors) from a JSON object; other values are
// skipped.
StringMap ToStringMap(const Json* obj);

// The JSON merge patch (RFC 7386) that turns `from` into `to`: changed and new members, null for
// removed ones, arrays whole. Applied to `from`, it gives `to`; an unchanged document gives {}.
Json CreateMergePatch(const Json& from, const Json& to);

}  // namespace kube
