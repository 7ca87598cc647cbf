/*
 * Admit collects the webhooks registered for the request's group and kind, the platform list
 * before the Cluster API list, and runs every defaulting function on `obj` in that order. It then
 * runs the validating functions in the same order. The first one that records problems ends
 * admission with a denial naming that webhook, so later validators never run. The helpers below,
 * from path lookup to the immutability check, are shared by the rule files.
 */
#include "sim/api/admission.h"

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/admission_rules.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"

namespace sim::api {

using nlohmann::json;

namespace admission {

// Walks the dotted path one key at a time and gives nullptr as soon as a step meets a non-object
// or a missing key: "spec.topology.version" on {"spec":{}} stops at "topology".
const json* At(const json& obj, const std::string& dotted) {
  const json* cur = &obj;
  for (const std::string& step : common::Split(dotted, ".")) {
    if (!cur->is_object()) return nullptr;
    auto it = cur->find(step);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

std::string Quoted(const model::Version& v) { return common::Quote(v.String()); }

bool SemverLess(const model::Version& a, const model::Version& b) {
  // Copies with build metadata cleared, so v1.30.1+a and v1.30.1+b compare equal and neither is
  // less.
  model::Version x = a, y = b;
  x.Build.clear();
  x.BuildChunks.clear();
  y.Build.clear();
  y.BuildChunks.clear();
  return model::LessThan(x, y);
}

std::string ValueText(const json& v) {
  // Strings come back quoted; any other value is its compact JSON dump, e.g. 3 or {"a":1}.
  if (v.is_string()) return common::Quote(v.get<std::string>());
  return v.dump();
}

void Immutable(Review& r, const std::string& field, bool only_once_set) {
  // On create there is no stored object, so nothing can have changed.
  if (r.old() == nullptr) return;
  const json* before = At(*r.old(), field);
  const json* now = At(r.obj, field);
  // Cases: absent before and now passes; absent before and set now passes only with only_once_set
  // (a reference set for the first time); a removed or changed value falls through to the problem.
  if (before == nullptr && (only_once_set || now == nullptr)) return;
  if (before != nullptr && now != nullptr && *before == *now) return;
  r.Problem(field, "Forbidden: field is immutable");
}

}  // namespace admission

common::Status Admit(const AdmissionRequest& req, json& obj, std::vector<std::string>* warnings) {
  std::vector<const admission::Webhook*> hooks;
  // The platform's webhooks are registered before the Cluster API ones.
  for (const auto* list : {&admission::PlatformWebhooks(), &admission::CapiWebhooks()}) {
    for (const admission::Webhook& w : *list) {
      // Only group and kind are compared, so every version of a kind gets the same webhooks.
      if (w.group == req.type.group && w.kind == req.type.kind) hooks.push_back(&w);
    }
  }
  if (hooks.empty()) return common::Ok();
  // Mutating webhooks first, then the validating ones, as the server calls them.
  for (const admission::Webhook* w : hooks) {
    if (!w->defaults) continue;
    // Each webhook gets a fresh Review; problems a defaulting function records are never read.
    admission::Review r{req, obj, {}, warnings};
    w->defaults(r);
  }
  for (const admission::Webhook* w : hooks) {
    if (!w->validate) continue;
    admission::Review r{req, obj, {}, warnings};
    w->validate(r);
    if (r.problems.empty()) continue;
    // Only the first validator with problems is reported; its problems become an Invalid error
    // whose message is wrapped in the webhook's denial text.
    common::Error invalid = Invalid(req.type, MetaString(obj, "name"), r.problems);
    std::string message =
        fmt::format("admission webhook {} denied the request: {}", Q(w->name), invalid.message());
    // Without a cause the denial is a plain kInvalid error with code 422; otherwise the cause of
    // the Invalid error is carried over through WithCause.
    if (invalid.cause() == nullptr) return common::Error(message, common::ErrorKind::kInvalid, 422);
    return common::Error::WithCause(message, *invalid.cause(), common::ErrorKind::kInvalid);
  }
  return common::Ok();
}

}  // namespace sim::api
