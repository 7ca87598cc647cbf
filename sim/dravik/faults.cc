/*
 * Turns fault type names into SOAP fault errors with stock messages, and converts any error back
 * into a SOAP fault. It also holds a rule list, loaded at run time, that makes matching operations
 * fail or slow down. Load checks a whole rule document before swapping it in under the mutex.
 * Evaluate spends a matching rule's uses under the same mutex, but sleeps outside the lock.
 */
#include "sim/dravik/faults.h"

#include <chrono>
#include <map>
#include <thread>

#include "fmt/format.h"
#include "sim/api/faults.h"

namespace sim::dravik {

using nlohmann::json;

// A type not in the table gets a generic text naming it: "DuplicateName" gives "The operation
// failed (DuplicateName).".
std::string DefaultFaultMessage(const std::string& type) {
  static const std::map<std::string, std::string> kMessages = {
      {"InvalidLogin", "Cannot complete login due to an incorrect user name or password."},
      {"NotAuthenticated", "The session is not authenticated."},
      {"NoPermission", "Permission to perform this operation was denied."},
      {"NotFound", "The object or item referred to could not be found."},
      {"InvalidState", "The operation is not allowed in the current state."},
      {"TaskInProgress", "The object is busy completing another operation."},
      {"HostCommunication",
       "Unable to communicate with the remote host, since it is disconnected."},
      {"GuestOperationsUnavailable", "The guest operations agent could not be contacted."},
      {"InvalidGuestLogin",
       "Failed to authenticate with the guest operating system using the supplied credentials."},
      {"InvalidPowerState",
       "The attempted operation cannot be performed in the current state (Powered off)."},
      {"FailedAuthentication", "The security token could not be authenticated or authorized."},
      {"InvalidArgument", "A specified parameter was not correct."},
      {"SystemError", "A general system error occurred."},
  };
  auto it = kMessages.find(type);
  return it != kMessages.end() ? it->second : fmt::format("The operation failed ({}).", type);
}

// An empty message picks the stock text for the type. The fault code is always ServerFaultCode.
common::Error Fault(const std::string& type, const std::string& message) {
  return ::dravik::soap::FaultError(
      {"ServerFaultCode", message.empty() ? DefaultFaultMessage(type) : message, type});
}

::dravik::soap::Fault ToSoapFault(const common::Error& error) {
  // An error carrying a remote fault keeps that fault's message and type. Any other error becomes
  // SystemError, with its own message appended to the stock text.
  if (const common::Error* fault = error.FindRemote()) {
    return {"ServerFaultCode", fault->message(), fault->remote_type()};
  }
  return {"ServerFaultCode", DefaultFaultMessage("SystemError") + " " + error.message(),
          "SystemError"};
}

// One invalid rule rejects the whole document and keeps the current rules. A message that is not a
// string, or a times or latencyMs that is not an integer, is ignored rather than rejected.
common::Status FaultRules::Load(const json& doc) {
  if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array()) {
    return common::Error("a fault document needs a \"rules\" list");
  }
  std::vector<FaultRule> rules;
  for (const json& r : doc["rules"]) {
    FaultRule rule;
    if (!r.is_object() || !r.contains("operation") || !r["operation"].is_string()) {
      return common::Error("every rule needs an \"operation\" text");
    }
    if (r.contains("fault") && !r["fault"].is_string()) {
      return common::Error("a rule's \"fault\" is a fault type's name");
    }
    rule.operation = r["operation"];
    if (r.contains("fault")) rule.fault = r["fault"];
    if (r.contains("message") && r["message"].is_string()) rule.message = r["message"];
    if (r.contains("times") && r["times"].is_number_integer()) rule.times = r["times"];
    if (r.contains("latencyMs") && r["latencyMs"].is_number_integer()) {
      rule.latency_ms = r["latencyMs"];
    }
    // A rule must either fail the call or delay it. A zero or negative latency with no fault would
    // do nothing, so it is refused.
    if (rule.fault.empty() && rule.latency_ms <= 0) {
      return common::Error("every rule needs a \"fault\" text or a positive \"latencyMs\"");
    }
    rules.push_back(rule);
  }
  std::lock_guard<std::mutex> lock(mu_);
  rules_ = std::move(rules);
  return common::Ok();
}

json FaultRules::ToJson() const {
  std::lock_guard<std::mutex> lock(mu_);
  json rules = json::array();
  for (const FaultRule& r : rules_) {
    rules.push_back({{"operation", r.operation},
                     {"fault", r.fault},
                     {"message", r.message},
                     {"times", r.times},
                     {"latencyMs", r.latency_ms},
                     {"hits", r.hits}});
  }
  return {{"rules", rules}};
}

void FaultRules::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

// Rules are tried in order, and only the first matching rule with uses left applies. A negative
// times never runs out. With times 2, the third matching call skips that rule and tries the later
// ones. The sleep happens after the lock is released, so a slow rule does not hold up other
// callers. One rule may both delay and fail a call.
std::optional<common::Error> FaultRules::Evaluate(const std::string& operation) {
  int64_t latency = 0;
  std::optional<common::Error> fault;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (FaultRule& r : rules_) {
      if (!api::GlobMatch(r.operation, operation)) continue;
      if (r.times >= 0 && r.hits >= r.times) continue;
      ++r.hits;
      latency = r.latency_ms;
      if (!r.fault.empty()) fault = Fault(r.fault, r.message);
      break;
    }
  }
  if (latency > 0) std::this_thread::sleep_for(std::chrono::milliseconds(latency));
  return fault;
}

}  // namespace sim::dravik
