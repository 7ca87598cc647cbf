/*
 * Applies the minimum-wait rule and ties the floored timeout to a scope: the constructor sets it
 * on the client, and the destructor sets ops::kDefaultTimeout back even on an early return.
 */
#include "facade/timeout.h"

#include "runtime/log.h"

namespace facade {

common::Duration ApplyTimeoutFloor(common::Duration requested) {
  // Example: 10 minutes is below the floor and becomes 30 minutes; exactly 15 minutes is kept.
  if (requested >= kMinimumWaitTimeout) return requested;
  runtime::log::V(6).Infof(
      "timeout duration of at least 15 minutes is required, using default timeout {}",
      common::FormatDuration(kDefaultWaitTimeout));
  return kDefaultWaitTimeout;
}

OperationTimeoutScope::OperationTimeoutScope(ops::Client& client, common::Duration requested)
    : client_(client) {
  client_.ConfigureTimeout(ApplyTimeoutFloor(requested));
}

OperationTimeoutScope::~OperationTimeoutScope() { client_.ConfigureTimeout(ops::kDefaultTimeout); }

}  // namespace facade
