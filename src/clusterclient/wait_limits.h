// The counting rules the long waits share: polls every 15 seconds, an overall budget of three
// operation timeouts, at most one operation timeout without a detected change, and at most 20
// polls in a row that report the control plane as not initialized for a lasting reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "clusterclient/poller.h"
#include "common/duration.h"
#include "model/conditions.h"

namespace clusterclient {

inline constexpr common::Duration kClusterPollInterval = std::chrono::seconds(15);
inline constexpr int64_t kFailureLimit = 20;

struct WaitCounters {
  int64_t polls = 0;      // polls done so far
  int64_t unchanged = 0;  // consecutive polls without a detected change
  int64_t failures = 0;   // not-initialized polls with a lasting reason since the last good one
};

// The texts of a wait whose Cluster reports "ControlPlaneInitialized" False; each takes the
// condition's reason and message.
struct NotInitializedTexts {
  const char* timed_out;  // fatal: the overall budget is spent
  const char* failed;     // fatal: too many lasting failures
};

inline constexpr NotInitializedTexts kCreationTexts = {
    "timed out waiting for cluster creation, reason:'{}', message:'{}'",
    "cluster creation failed, reason:'{}', message:'{}'"};
inline constexpr NotInitializedTexts kUpdateTexts = {
    "timed out waiting for cluster update, reason:'{}', message:'{}'",
    "cluster update failed, reason:'{}', message:'{}'"};

// Messages that say the platform itself is slow, not that the operation failed.
inline constexpr std::string_view kCreationTransient[] = {
    "context deadline exceeded", "context canceled", "not yet initialized"};
inline constexpr std::string_view kUpdateTransient[] = {
    "Failed to refresh the Token for request to", "context deadline exceeded", "context canceled"};

// One poll that found "ControlPlaneInitialized" False: counts it and decides between retrying
// ("cluster not ready, ...") and giving up.
Attempt NotInitialized(WaitCounters& n, const model::Condition& condition, common::Duration budget,
                       const NotInitializedTexts& texts,
                       std::span<const std::string_view> transient);

// Both limits hold: unchanged polls within one operation timeout, all polls within the budget.
inline bool WithinLimits(const WaitCounters& n, common::Duration operation_timeout,
                         common::Duration budget) {
  return kClusterPollInterval * n.unchanged <= operation_timeout &&
         kClusterPollInterval * n.polls <= budget;
}

}  // namespace clusterclient
