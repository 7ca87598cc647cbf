// The webhooks of admission.h: per kind, the defaults one fills in and the rules another checks.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/version.h"
#include "nlohmann/json.hpp"
#include "sim/api/admission.h"
#include "sim/api/errors.h"

namespace sim::api::admission {

// One object under review: the request, the object (storage form, defaults go into it), the
// problems found and the warnings to return.
struct Review {
  const AdmissionRequest& req;
  nlohmann::json& obj;
  std::vector<FieldProblem> problems;
  std::vector<std::string>* warnings;

  const nlohmann::json* old() const { return req.old; }
  void Problem(std::string field, std::string detail) {
    problems.push_back({std::move(field), std::move(detail)});
  }
};

struct Webhook {
  std::string group;
  std::string kind;
  std::string name;                       // as denials name it
  std::function<void(Review&)> defaults;  // mutating, may be empty
  std::function<void(Review&)> validate;  // validating, may be empty
};

const std::vector<Webhook>& CapiWebhooks();
const std::vector<Webhook>& PlatformWebhooks();

// --- helpers shared by the rules ---
// The value at a dotted path, or nullptr.
const nlohmann::json* At(const nlohmann::json& obj, const std::string& dotted);
// Go's %q of a semantic version without its "v" ("1.31.1+corvane.1"), as messages print them.
std::string Quoted(const model::Version& v);
// a < b by major, minor, patch and pre-release (build metadata does not order).
bool SemverLess(const model::Version& a, const model::Version& b);
// "Forbidden: field is immutable" for `field` when old and new values differ (and old had one).
void Immutable(Review& r, const std::string& field, bool only_once_set = false);
// The value text of an "Invalid value: <v>: ..." detail.
std::string ValueText(const nlohmann::json& v);

}  // namespace sim::api::admission
