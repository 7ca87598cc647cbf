/*
 * Turns the texts of a set request into typed values and writes those values into a health-check
 * section. ParseHealthCheckRequest runs the per-field parsers in a fixed order (match labels,
 * conditions, startup timeout, max unhealthy) and returns the first error it meets, so a request
 * comes back either fully parsed or not at all. UpdateMachineHealthCheckSection is the only
 * function here that writes into a section. ParseMatchLabels and
 * setDefaultSetMachineHealthCheckOptions work on the raw option texts before any parsing.
 */
#include "ops/healthcheck_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "common/duration.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/names.h"
#include "model/labels.h"

namespace ops {
namespace {

using common::Error;
using common::ErrorKind;
using common::Result;

constexpr std::array<std::string_view, 5> kNodeConditionTypes = {
    "Ready", "MemoryPressure", "DiskPressure", "PIDPressure", "NetworkUnavailable"};
constexpr std::array<std::string_view, 3> kConditionStatuses = {"True", "False", "Unknown"};

// The comparison is exact and case-sensitive, so "ready" and "Ready " both fall outside
// kNodeConditionTypes.
bool OneOf(std::string_view value, const auto& vocabulary) {
  return std::find(vocabulary.begin(), vocabulary.end(), value) != vocabulary.end();
}

Error Refused(std::string text) { return Error(std::move(text), ErrorKind::kInvalidInput); }

// A whole number written with decimal digits only, within 32 bits.
std::optional<int32_t> parseDigits(std::string_view text) {
  // The digit check refuses "-3", "+3" and " 3" before from_chars sees them; from_chars alone
  // would accept the leading minus.
  if (text.empty() || !std::all_of(text.begin(), text.end(), common::IsDigit)) return std::nullopt;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports out of range for digit strings beyond 2147483647, such as "3000000000", and
  // those yield no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<MatchLabel> parseMatchLabel(std::string_view text) {
  // The text is split on every colon, so "a:b:c" gives three parts and is refused, and a value
  // cannot contain a colon.
  std::vector<std::string> parts = common::Split(text, ":");
  if (parts.size() != 2) {
    return Refused(
        "please specify the matchLabels using the following format: label-key:label-value");
  }
  // Trimming comes before validation, so " app : web " becomes the key "app" with the value "web".
  MatchLabel label{common::TrimSpace(parts[0]), common::TrimSpace(parts[1])};
  // A selector the API would refuse is refused here, before anything is written.
  if (common::Status key = kube::ValidateLabelKey(label.Key, "match label key"); !key.ok()) {
    return key.error();
  }
  if (common::Status value = kube::ValidateLabelValue(label.Value, "match label value");
      !value.ok()) {
    return value.error();
  }
  return label;
}

Result<model::UnhealthyNodeCondition> parseUnhealthyCondition(std::string_view text) {
  std::vector<std::string> parts = common::Split(text, ":");
  if (parts.size() != 3) {
    return Refused(
        "please specify the unhealthConditions using the following format:  "
        "NodeConditionType:ConditionStatus:Timeout");
  }
  // Compared as written: " Ready" is not a condition type.
  if (!OneOf(parts[0], kNodeConditionTypes)) {
    return Refused(fmt::format("NodeConditionType {} is not supported", parts[0]));
  }
  if (!OneOf(parts[1], kConditionStatuses)) {
    return Refused(fmt::format("ConditionStatus {} is not supported", parts[1]));
  }
  // The timeout goes through the same parser as the node startup timeout: "Ready:False:5m" gives
  // 300 seconds.
  Result<int32_t> seconds = parseTimeoutSeconds(parts[2]);
  if (!seconds.ok()) return seconds.error();
  return model::UnhealthyNodeCondition{std::move(parts[0]), std::move(parts[1]), *seconds};
}

Result<std::vector<model::UnhealthyNodeCondition>> getUnhealthConditions(
    const std::vector<std::string>& texts) {
  std::vector<model::UnhealthyNodeCondition> conditions;
  // Parsing stops at the first malformed text, and the conditions already parsed are discarded
  // along with the error.
  for (const std::string& text : texts) {
    Result<model::UnhealthyNodeCondition> condition = parseUnhealthyCondition(text);
    if (!condition.ok()) return condition.error();
    conditions.push_back(std::move(*condition));
  }
  return conditions;
}

Result<int32_t> parseTimeoutSeconds(std::string_view text) {
  constexpr std::string_view kCannotParse = "cannot parse the timeout value";
  Result<common::Duration> duration = common::ParseDuration(text);
  if (!duration.ok()) {
    return Error::Wrap(std::string(kCannotParse),
                       Error(duration.error().message(), ErrorKind::kInvalidInput));
  }
  // Whole seconds, the fraction dropped.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(*duration).count();
  // The sign is checked on the unconverted duration, so "-0.5s" is refused even though it
  // truncates to 0 seconds. "1.9s" gives 1.
  if (duration->count() < 0 || seconds > std::numeric_limits<int32_t>::max()) {
    return Refused(fmt::format("{}: {} is not between 0s and {}s", kCannotParse,
                               common::Quote(text), std::numeric_limits<int32_t>::max()));
  }
  return static_cast<int32_t>(seconds);
}

Result<kube::Json> ValidateMaxUnhealthy(std::string_view text) {
  // A plain count is tried first, so "3" yields the JSON integer 3; "3000000000" fails here and is
  // then refused for lacking a percent sign.
  if (std::optional<int32_t> count = parseDigits(text)) return kube::Json(*count);
  if (!common::EndsWith(text, "%")) {
    return Refused(fmt::format(
        "MaxUnhealthy {} is not supported. It could be either an absolute number or a percentage",
        text));
  }
  // For "40%" the digits "40" are accepted and the text "40%" is kept as a string. "101%", "%" and
  // "-5%" are refused.
  std::optional<int32_t> percent = parseDigits(text.substr(0, text.size() - 1));
  if (!percent || *percent > 100) {
    return Refused(fmt::format("Invalid percentage for MaxUnhealthy {}", text));
  }
  return kube::Json(std::string(text));
}

Result<HealthCheckRequest> ParseHealthCheckRequest(const SetMachineHealthCheckOptions& options) {
  HealthCheckRequest request;
  for (const std::string& text : options.MatchLables) {
    Result<MatchLabel> label = parseMatchLabel(text);
    if (!label.ok()) return label.error();
    request.MatchLabels.push_back(std::move(*label));
  }
  Result<std::vector<model::UnhealthyNodeCondition>> conditions =
      getUnhealthConditions(options.UnhealthyConditions);
  if (!conditions.ok()) return conditions.error();
  request.UnhealthyConditions = std::move(*conditions);
  // An empty text means "not requested": the optional stays unset and the section keeps its
  // current value.
  if (!options.NodeStartupTimeout.empty()) {
    Result<int32_t> seconds = parseTimeoutSeconds(options.NodeStartupTimeout);
    if (!seconds.ok()) return seconds.error();
    request.NodeStartupTimeoutSeconds = *seconds;
  }
  if (!options.MaxUnhealthy.empty()) {
    Result<kube::Json> max = ValidateMaxUnhealthy(options.MaxUnhealthy);
    if (!max.ok()) return max.error();
    request.MaxUnhealthy = std::move(*max);
  }
  return request;
}

void UpdateMachineHealthCheckSection(model::HealthCheckSection* section,
                                     const HealthCheckRequest& request, bool update) {
  // Only the fields the request carries are written; an unset optional leaves the section's value
  // as it was.
  if (request.MaxUnhealthy) section->SetUnhealthyLessThanOrEqualTo(*request.MaxUnhealthy);
  for (const model::UnhealthyNodeCondition& condition : request.UnhealthyConditions) {
    // Example: with update true, a request for Ready:False:120 and a section holding Ready False
    // 300, the timeout becomes 120 and nothing is appended. A requested Ready Unknown that the
    // section lacks is appended. With update false the count is forced to 0, so every condition is
    // appended even if its type and status already exist.
    int matched = update ? section->SetUnhealthyNodeConditionTimeout(
                               condition.Type, condition.Status, condition.TimeoutSeconds)
                         : 0;
    if (matched == 0) section->AppendUnhealthyNodeCondition(condition);
  }
  if (request.NodeStartupTimeoutSeconds) {
    section->SetNodeStartupTimeoutSeconds(*request.NodeStartupTimeoutSeconds);
  }
}

MatchLabel ParseMatchLabels(const std::vector<std::string>& labels, bool cluster_class_based) {
  for (const std::string& text : labels) {
    std::vector<std::string> parts = common::Split(text, ":");
    // The first text whose key matches wins, so the order of the labels matters. A value given
    // with the control-plane key is dropped.
    std::string key = common::TrimSpace(parts[0]);
    if (key == model::kControlPlaneLabel) return {key, ""};
    if (key == model::kDeploymentNameLabel && parts.size() == 2) {
      return {key, common::TrimSpace(parts[1])};
    }
  }
  return {cluster_class_based ? model::kDeploymentNameLabel : model::kNodePoolLabel, ""};
}

void setDefaultSetMachineHealthCheckOptions(SetMachineHealthCheckOptions* options) {
  if (options->MachineHealthCheckName.empty()) {
    // Example for cluster "c1" with empty options: the name becomes "c1" and the match label
    // becomes the node-pool key with the value "c1-worker-pool".
    options->MachineHealthCheckName = options->ClusterName;
  }
  if (options->MatchLables.empty()) {
    options->MatchLables = {
        fmt::format("{}:{}-{}", model::kNodePoolLabel, options->ClusterName, "worker-pool")};
  }
  // The defaults are texts, so they later go through the same parsers as operator input.
  if (options->NodeStartupTimeout.empty()) options->NodeStartupTimeout = "20m";
  if (options->MaxUnhealthy.empty()) options->MaxUnhealthy = "100%";
  if (options->UnhealthyConditions.empty()) {
    options->UnhealthyConditions = {fmt::format("{}:{}:{}", "Ready", "False", "5m"),
                                    fmt::format("{}:{}:{}", "Ready", "Unknown", "5m")};
  }
}

}  // namespace ops
