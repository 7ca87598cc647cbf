// A set of strings. Iteration is in byte order, so output built from a set is stable.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace model {

class StringSet {
 public:
  StringSet() = default;
  StringSet(std::initializer_list<std::string> items) : items_(items) {}

  // Inserts the strings and returns the set.
  StringSet& Add(std::initializer_list<std::string> items);
  StringSet& Add(const std::string& item);
  bool Has(const std::string& item) const { return items_.count(item) != 0; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  // A new set of f(x) for every member.
  StringSet Map(const std::function<std::string(const std::string&)>& f) const;
  // A new set of the members for which the predicate holds.
  StringSet Filter(const std::function<bool(const std::string&)>& pred) const;
  // The members as a list, in iteration order.
  std::vector<std::string> Slice() const;

  std::set<std::string>::const_iterator begin() const { return items_.begin(); }
  std::set<std::string>::const_iterator end() const { return items_.end(); }
  bool operator==(const StringSet& other) const = default;

 private:
  std::set<std::string> items_;
};

// A set made from a list.
StringSet Strings(const std::vector<std::string>& items);

}  // namespace model
