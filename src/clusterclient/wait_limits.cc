/*
 * Decides the fate of one poll that found ControlPlaneInitialized False. It counts the poll and
 * ends the wait once the budget is spent. Otherwise it retries, counting only failures whose
 * message contains no transient text, and ends the wait once that count reaches the limit.
 */
#include "clusterclient/wait_limits.h"

#include "common/text.h"
#include "fmt/format.h"

namespace clusterclient {

Attempt NotInitialized(WaitCounters& n, const model::Condition& condition, common::Duration budget,
                       const NotInitializedTexts& texts,
                       std::span<const std::string_view> transient) {
  ++n.polls;
  // Checked after counting: with a 90-minute budget, the 361st poll ends here with the timed-out
  // text.
  if (kClusterPollInterval * n.polls > budget) {
    return {true, common::Error(fmt::format(fmt::runtime(texts.timed_out), condition.Reason,
                                            condition.Message))};
  }
  // Once 20 lasting failures are counted, the next False poll ends the wait with the failed text,
  // whatever its message.
  if (n.failures < kFailureLimit) {
    bool lasting = true;
    for (std::string_view t : transient) {
      lasting = lasting && !common::Contains(condition.Message, t);
    }
    if (lasting) ++n.failures;
    return {false, common::Error(fmt::format("cluster not ready, reason:'{}', message:'{}'",
                                             condition.Reason, condition.Message))};
  }
  return {true, common::Error(
                    fmt::format(fmt::runtime(texts.failed), condition.Reason, condition.Message))};
}

}  // namespace clusterclient
