// The texts an operator writes for a machine health check, and what they become:
//   match label          "key:value", both trimmed and valid as a label key and value
//   unhealthy condition  "Type:Status:timeout", e.g. "Ready:False:5m"; type and status from fixed
//                        vocabularies, compared as written (blanks around them are refused)
//   node startup timeout a duration text, e.g. "20m", kept as whole seconds
//   max unhealthy        a count ("3") or a percentage from 0% to 100% ("40%")
// Every text of a request is parsed before anything is sent, so a malformed one changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "kube/object.h"
#include "model/healthcheck.h"
#include "ops/options.h"

namespace ops {

struct MatchLabel {
  std::string Key;
  std::string Value;

  bool operator==(const MatchLabel&) const = default;
};

// One "key:value" match label.
common::Result<MatchLabel> parseMatchLabel(std::string_view text);
// One "Type:Status:timeout" unhealthy node condition; the timeout in whole seconds.
common::Result<model::UnhealthyNodeCondition> parseUnhealthyCondition(std::string_view text);
common::Result<std::vector<model::UnhealthyNodeCondition>> getUnhealthConditions(
    const std::vector<std::string>& texts);
// A duration text as whole seconds (the fraction dropped); negative or beyond 32 bits is refused.
common::Result<int32_t> parseTimeoutSeconds(std::string_view text);
// The remediation trigger of a max-unhealthy text: an integer for a count, the text itself for
// a percentage.
common::Result<kube::Json> ValidateMaxUnhealthy(std::string_view text);

// The values of a set request, parsed. Absent values are not requested.
struct HealthCheckRequest {
  std::vector<MatchLabel> MatchLabels;
  std::vector<model::UnhealthyNodeCondition> UnhealthyConditions;
  std::optional<int32_t> NodeStartupTimeoutSeconds;
  std::optional<kube::Json> MaxUnhealthy;
};
common::Result<HealthCheckRequest> ParseHealthCheckRequest(
    const SetMachineHealthCheckOptions& options);

// Writes the requested values into a health-check section (a standalone check's spec or a
// topology section). With `update`, a requested condition sets the timeout of the existing
// conditions of its type and status and is appended only when there are none; otherwise every
// requested condition is appended.
void UpdateMachineHealthCheckSection(model::HealthCheckSection* section,
                                     const HealthCheckRequest& request, bool update);

// Which checks a set or delete is about, from the requested match labels: the control-plane
// key (no value), or the deployment-name key with its value; otherwise the deployment-name key
// for a cluster-class based cluster and "node-pool" for another, without a value.
MatchLabel ParseMatchLabels(const std::vector<std::string>& labels, bool cluster_class_based);

// The values of a new standalone check that the request leaves empty: named after the cluster,
// matching node-pool=<cluster>-worker-pool, node startup timeout 20m, max unhealthy 100%, and
// Ready False and Ready Unknown for 5m.
void setDefaultSetMachineHealthCheckOptions(SetMachineHealthCheckOptions* options);

}  // namespace ops
