/*
 * Parses a JSON fault configuration into FaultRule values and decides, for each request, which
 * fault applies. Load checks every rule before replacing the list under the mutex, so a rejected
 * document leaves the previous rules in place. Load also reseeds the generator, so probabilistic
 * rules repeat their choices across runs that use the same seed. Evaluate walks the rules in
 * order, counts a hit on each rule that fires and sums their latencies. The first firing rule that
 * carries an action decides the answer. GlobMatch compares rule paths with request paths.
 */
#include "sim/api/faults.h"

#include <vector>

#include "fmt/format.h"

namespace sim::api {

using nlohmann::json;

bool GlobMatch(const std::string& pattern, const std::string& text) {
  // Dynamic programming over (pattern position, text position): linear memory, no recursion.
  const size_t n = text.size();
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  cur[0] = 1;
  size_t i = 0;
  while (i < pattern.size()) {
    std::fill(next.begin(), next.end(), 0);
    if (pattern[i] == '*') {
      // "**" is consumed as one token that may cross '/'.
      bool deep = i + 1 < pattern.size() && pattern[i + 1] == '*';
      // next[j] = any cur[k] with k <= j and text[k..j) free of '/' unless deep
      bool reach = false;
      for (size_t j = 0; j <= n; ++j) {
        if (cur[j]) reach = true;
        next[j] = reach ? 1 : 0;
        // The reach is cut after a slash position is marked, so a single '*' may end just before a
        // '/' but never step over it.
        if (j < n && !deep && text[j] == '/') reach = false;
      }
      i += deep ? 2 : 1;
    } else {
      for (size_t j = 0; j < n; ++j) {
        // '?' matches any one character except '/', and every other pattern character matches only
        // itself; there is no escaping.
        if (cur[j] && (pattern[i] == '?' ? text[j] != '/' : pattern[i] == text[j])) next[j + 1] = 1;
      }
      ++i;
    }
    std::swap(cur, next);
  }
  return cur[n] != 0;
}

common::Status FaultInjector::Load(const json& doc) {
  if (!doc.is_object()) return common::Error("fault configuration must be a JSON object");
  std::vector<FaultRule> rules;
  // A missing "rules" key gives an empty list, so {} loads zero rules.
  const json list = doc.value("rules", json::array());
  if (!list.is_array()) return common::Error("fault configuration: \"rules\" must be a list");
  for (size_t i = 0; i < list.size(); ++i) {
    const json& r = list[i];
    if (!r.is_object()) return common::Error(fmt::format("fault rule {}: must be an object", i));
    FaultRule rule;
    // value() throws when a key is present with the wrong JSON type, for example "status": "500",
    // and the error is reported with the rule's index.
    try {
      rule.method = r.value("method", "*");
      rule.path = r.value("path", "");
      rule.latency_ms = r.value("latencyMs", int64_t{0});
      rule.status = r.value("status", 0);
      rule.reason = r.value("reason", "");
      rule.message = r.value("message", "");
      rule.webhook = r.value("webhook", "");
      rule.conflict = r.value("conflict", false);
      rule.times = r.value("times", int64_t{-1});
      rule.probability = r.value("probability", 1.0);
    } catch (const json::exception& e) {
      return common::Error(fmt::format("fault rule {}: {}", i, e.what()));
    }
    if (rule.path.empty())
      return common::Error(fmt::format("fault rule {}: \"path\" is required", i));
    // A status of 0 means the rule gives no status answer, so only nonzero values are
    // range-checked.
    if (rule.status != 0 && (rule.status < 400 || rule.status > 599)) {
      return common::Error(fmt::format("fault rule {}: status must be between 400 and 599", i));
    }
    if (rule.probability < 0 || rule.probability > 1) {
      return common::Error(fmt::format("fault rule {}: probability must be between 0 and 1", i));
    }
    if (rule.latency_ms < 0 || rule.latency_ms > 600000) {
      return common::Error(fmt::format("fault rule {}: latencyMs must be between 0 and 600000", i));
    }
    rules.push_back(std::move(rule));
  }
  // The lock is taken only after every rule has passed validation. The new rules all start with
  // hits at 0.
  std::lock_guard<std::mutex> lock(mu_);
  rules_ = std::move(rules);
  seed_ = doc.value("seed", uint64_t{1});
  rng_.seed(seed_);
  return common::Ok();
}

json FaultInjector::ToJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  json rules = json::array();
  for (const FaultRule& r : rules_) {
    json j = {{"method", r.method},
              {"path", r.path},
              {"times", r.times},
              {"probability", r.probability},
              {"hits", r.hits}};
    if (r.latency_ms > 0) j["latencyMs"] = r.latency_ms;
    if (r.status != 0) j["status"] = r.status;
    if (!r.reason.empty()) j["reason"] = r.reason;
    if (!r.message.empty()) j["message"] = r.message;
    if (!r.webhook.empty()) j["webhook"] = r.webhook;
    if (r.conflict) j["conflict"] = true;
    rules.push_back(j);
  }
  return {{"seed", seed_}, {"rules", rules}};
}

// Clear keeps the seed and the generator state; only Load resets them.
void FaultInjector::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

FaultDecision FaultInjector::Evaluate(const std::string& method, const std::string& path) {
  FaultDecision d;
  std::lock_guard<std::mutex> lock(mu_);
  for (FaultRule& r : rules_) {
    if (r.method != "*" && r.method != method) continue;
    if (!GlobMatch(r.path, path)) continue;
    // times -1 means no limit, and times 0 makes the rule never fire.
    if (r.times >= 0 && r.hits >= r.times) continue;
    // Rules with probability 1 skip the draw, so the random sequence advances only for
    // probabilistic rules. The draw lies in [0, 1), so probability 0 never fires.
    if (r.probability < 1.0) {
      std::uniform_real_distribution<double> dist(0.0, 1.0);
      if (dist(rng_) >= r.probability) continue;
    }
    ++r.hits;
    d.latency_ms += r.latency_ms;
    // Once a decision is set, later firing rules still count hits and add latency but do not
    // change the answer.
    if (d.kind != FaultDecision::Kind::kNone) continue;
    // Within one rule, webhook wins over conflict, and conflict wins over status. A webhook denial
    // defaults to code 400.
    if (!r.webhook.empty()) {
      d.kind = FaultDecision::Kind::kDenied;
      d.status = r.status != 0 ? r.status : 400;
      d.reason = r.reason;
      // With webhook "w" and no message, this gives `admission webhook "w" denied the request
      // without explanation`.
      d.message = fmt::format("admission webhook \"{}\" denied the request{}", r.webhook,
                              r.message.empty() ? " without explanation" : ": " + r.message);
    } else if (r.conflict) {
      d.kind = FaultDecision::Kind::kConflict;
    } else if (r.status != 0) {
      d.kind = FaultDecision::Kind::kStatus;
      d.status = r.status;
      d.reason = r.reason;
      d.message = r.message;
    }
  }
  return d;
}

}  // namespace sim::api
