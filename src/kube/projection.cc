/*
 * Builds a Projection as a tree of keys and applies it in two ways: to an in-memory Json, or
 * through ParseListPage while simdjson's on-demand parser reads a list response. During decoding,
 * Must throws DecodeError on any simdjson failure, and ParseListPage catches it in one place and
 * turns it into an error result. Project walks an item's fields and goes down only where the tree
 * has a child. Whole converts a value that is kept entirely into nlohmann JSON. Add builds the
 * tree; a path that ends at a node makes that node keep everything.
 */
#include "kube/projection.h"

#include <simdjson.h>

#include "fmt/format.h"

namespace kube {
namespace {

namespace od = simdjson::ondemand;

// Decoding errors arrive as simdjson error codes; one wrapper turns them into our errors.
class DecodeError {
 public:
  explicit DecodeError(simdjson::error_code code) : code_(code) {}
  simdjson::error_code code() const { return code_; }

 private:
  simdjson::error_code code_;
};

// Unwraps a result or throws, so the decoders below read as straight-line code; every throw is
// caught in ParseListPage.
template <typename T>
T Must(simdjson::simdjson_result<T>&& result) {
  T value;
  simdjson::error_code code = std::move(result).get(value);
  if (code != simdjson::SUCCESS) throw DecodeError(code);
  return value;
}

Json Whole(od::value value);

Json WholeObject(od::object object) {
  Json out = Json::object();
  for (auto field_result : object) {
    od::field field = Must(std::move(field_result));
    std::string_view key = Must(field.unescaped_key());
    // When a key repeats, the later value overwrites the earlier one.
    out[std::string(key)] = Whole(field.value());
  }
  return out;
}

Json Whole(od::value value) {
  switch (Must(value.type())) {
    case od::json_type::object:
      return WholeObject(Must(value.get_object()));
    case od::json_type::array: {
      Json out = Json::array();
      for (auto element : Must(value.get_array())) out.push_back(Whole(Must(std::move(element))));
      return out;
    }
    case od::json_type::string:
      return std::string(Must(value.get_string()));
    case od::json_type::number: {
      od::number n = Must(value.get_number());
      // Whole numbers become int64 when they fit, uint64 when they exceed the int64 range, and
      // double otherwise.
      if (n.is_int64()) return n.get_int64();
      if (n.is_uint64()) return n.get_uint64();
      return n.get_double();
    }
    case od::json_type::boolean:
      return Must(value.get_bool());
    case od::json_type::null:
      (void)value.is_null();
      return nullptr;
  }
  // Reached only for a type value that none of the cases above handles.
  return nullptr;
}

// The projected part of a value; fields outside the projection are skipped without decoding.
Json Project(od::value value, const Projection& fields) {
  if (fields.KeepsAll()) return Whole(value);
  // A non-object where the projection needs to go deeper gives null, which the caller then drops.
  if (Must(value.type()) != od::json_type::object) return nullptr;
  Json out = Json::object();
  for (auto field_result : Must(value.get_object())) {
    od::field field = Must(std::move(field_result));
    std::string_view key = Must(field.unescaped_key());
    const Projection* child = fields.Child(key);
    // A field with no child node is never asked for its value, so the parser skips over it without
    // decoding it.
    if (child == nullptr) continue;
    Json kept = Project(field.value(), *child);
    // A null is kept only where a path ends (the value itself was null); a null that comes from a
    // shape mismatch is dropped. For example, projecting {"metadata","labels"} over
    // {"metadata":"x"} gives {}.
    if (!kept.is_null() || child->KeepsAll()) out[std::string(key)] = std::move(kept);
  }
  return out;
}

}  // namespace

Projection::Projection(std::initializer_list<FieldPath> paths) {
  for (const FieldPath& path : paths) Add(path, 0);
}

void Projection::Add(const FieldPath& path, size_t from) {
  // Given {"metadata"} and then {"metadata","name"}, the first path makes the metadata node keep
  // everything, and the second stops at the check below.
  if (from == path.size()) {
    keep_all_ = true;
    children_.clear();
    return;
  }
  if (keep_all_) return;
  // operator[] creates the child node the first time a key is seen; the std::less<> comparator
  // lets Child look keys up by string_view.
  children_[path[from]].Add(path, from + 1);
}

const Projection* Projection::Child(std::string_view key) const {
  auto it = children_.find(key);
  return it == children_.end() ? nullptr : &it->second;
}

Json Projection::Apply(const Json& value) const {
  // Mirrors Project for a value already in memory; a node that keeps everything copies the value
  // whole.
  if (keep_all_) return value;
  if (!value.is_object()) return nullptr;
  Json out = Json::object();
  for (const auto& [key, child] : children_) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    Json kept = child.Apply(*it);
    if (!kept.is_null() || child.KeepsAll()) out[key] = std::move(kept);
  }
  return out;
}

common::Result<ProjectedPage> ParseListPage(std::string body, const Projection& fields) {
  ProjectedPage page;
  bool has_items = false;
  // The decoder reads a little past the end of its input: give it padding.
  const size_t length = body.size();
  // `length` keeps the real size; resize fills the padding with zero bytes.
  body.resize(length + simdjson::SIMDJSON_PADDING);
  try {
    // One parser a thread, kept: its buffers grow to the largest page and are reused.
    thread_local od::parser parser;
    od::document doc = Must(parser.iterate(body.data(), length, body.size()));
    for (auto field_result : Must(doc.get_object())) {
      od::field field = Must(std::move(field_result));
      std::string_view key = Must(field.unescaped_key());
      if (key == "metadata") {
        for (auto meta_result : Must(field.value().get_object())) {
          od::field meta = Must(std::move(meta_result));
          std::string_view meta_key = Must(meta.unescaped_key());
          if (meta_key == "continue") {
            // Only the continue token and resourceVersion are read from metadata; a value that is
            // not a string there fails the whole page.
            page.continue_token = std::string(Must(meta.value().get_string()));
          } else if (meta_key == "resourceVersion") {
            page.resource_version = std::string(Must(meta.value().get_string()));
          }
        }
      } else if (key == "items") {
        has_items = true;
        od::value items = field.value();
        // "items": null still counts as a list, one with no items, because has_items is already
        // set.
        if (Must(items.type()) == od::json_type::null) continue;
        for (auto item : Must(items.get_array())) {
          page.items.emplace_back(Project(Must(std::move(item)), fields));
        }
      }
    }
  } catch (const DecodeError& e) {
    return common::Error(
        fmt::format("unable to decode the list: {}", simdjson::error_message(e.code())));
  }
  // A body that decodes but has no items key, such as a Status object, is refused.
  if (!has_items) return common::Error("the server's answer is not a list");
  return page;
}

}  // namespace kube
