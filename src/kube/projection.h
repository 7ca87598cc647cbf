// Reading big lists lean: a projection names the fields of each listed object worth keeping, and
// list pages are decoded straight into objects that hold only those fields, one page at a time.
// A list of thousands of objects then costs the memory of one page and of the kept fields.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "kube/object.h"

namespace kube {

class Projection {
 public:
  using FieldPath = std::vector<std::string>;

  Projection() = default;
  // Each path is a list of keys ({"metadata", "labels"}); the value at the end of a path is
  // kept whole. Keys are given one by one because label keys contain dots and slashes.
  explicit Projection(std::initializer_list<FieldPath> paths);

  // The node for a key below this one, or nullptr when nothing under the key is kept.
  const Projection* Child(std::string_view key) const;
  // True for the end of a path: everything below is kept.
  bool KeepsAll() const { return keep_all_; }

  // The kept part of a value (used where a whole object is at hand).
  Json Apply(const Json& value) const;

 private:
  void Add(const FieldPath& path, size_t from);

  bool keep_all_ = false;
  std::map<std::string, Projection, std::less<>> children_;
};

// One page of a list response, decoded with a projection.
struct ProjectedPage {
  std::vector<Object> items;
  std::string continue_token;
  std::string resource_version;
};

// Decodes a list response body ({"metadata": {...}, "items": [...]}) keeping, of each item, the
// projected fields. `body` is consumed (its buffer is reused for decoding).
common::Result<ProjectedPage> ParseListPage(std::string body, const Projection& fields);

}  // namespace kube
