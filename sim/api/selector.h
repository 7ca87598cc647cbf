// Label selectors (=, ==, !=, in, notin, exists, !exists, gt, lt) and field selectors on
// metadata.name, metadata.namespace and a few per-kind fields.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.h"

namespace sim::api {

using Labels = std::vector<std::pair<std::string, std::string>>;

class LabelSelector {
 public:
  enum class Op { kEquals, kNotEquals, kIn, kNotIn, kExists, kNotExists, kGreater, kLess };
  struct Requirement {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };

  // Parses the text form used in ?labelSelector=. An empty text selects everything.
  static common::Result<LabelSelector> Parse(const std::string& text);
  bool Matches(const Labels& labels) const;
  bool empty() const { return reqs_.empty(); }
  const std::vector<Requirement>& requirements() const { return reqs_; }

 private:
  std::vector<Requirement> reqs_;
};

class FieldSelector {
 public:
  struct Term {
    std::string field;
    bool equal;
    std::string value;
  };
  // `supported` lists the fields this kind accepts besides metadata.name/metadata.namespace.
  static common::Result<FieldSelector> Parse(const std::string& text,
                                             const std::vector<std::string>& supported);
  // `get` returns the value of a field of the object.
  template <typename Getter>
  bool Matches(Getter get) const {
    for (const Term& t : terms_) {
      if ((get(t.field) == t.value) != t.equal) return false;
    }
    return true;
  }
  bool empty() const { return terms_.empty(); }
  // The value of an equality term on the field, when the selector has one.
  const std::string* EqualityValue(const std::string& field) const;

 private:
  std::vector<Term> terms_;
};

// Label key and value rules (qualified names up to 63 characters with an optional DNS prefix).
// Return a problem text or "" when valid.
std::string CheckLabelKey(const std::string& key);
std::string CheckLabelValue(const std::string& value);
// DNS-1123 subdomain (253) and label (63) name rules, messages as the server words them.
std::string CheckDns1123Subdomain(const std::string& name);
std::string CheckDns1123Label(const std::string& name);

}  // namespace sim::api
