/*
 * Implements the set operations over a std::set, so duplicates collapse and members stay in byte
 * order. Map and Filter build fresh sets and leave the source unchanged.
 */
#include "model/stringset.h"

namespace model {

StringSet& StringSet::Add(std::initializer_list<std::string> items) {
  items_.insert(items.begin(), items.end());
  return *this;
}

StringSet& StringSet::Add(const std::string& item) {
  items_.insert(item);
  return *this;
}

StringSet StringSet::Map(const std::function<std::string(const std::string&)>& f) const {
  StringSet out;
  // Results that collide are merged, so Map can return fewer members than the source: mapping "a"
  // and "A" to lower case gives one.
  for (const std::string& item : items_) out.items_.insert(f(item));
  return out;
}

StringSet StringSet::Filter(const std::function<bool(const std::string&)>& pred) const {
  StringSet out;
  for (const std::string& item : items_) {
    if (pred(item)) out.items_.insert(item);
  }
  return out;
}

std::vector<std::string> StringSet::Slice() const {
  return std::vector<std::string>(items_.begin(), items_.end());
}

StringSet Strings(const std::vector<std::string>& items) {
  StringSet out;
  for (const std::string& item : items) out.Add(item);
  return out;
}

}  // namespace model
