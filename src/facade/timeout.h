// The timeout of the long waits (create, upgrade): at least 15 minutes, else 30 minutes; the
// operations client gets it for the operation and 30 seconds again on every way out.
#pragma once

#include "common/duration.h"
#include "ops/client.h"

namespace facade {

inline constexpr common::Duration kMinimumWaitTimeout = std::chrono::minutes(15);
inline constexpr common::Duration kDefaultWaitTimeout = std::chrono::minutes(30);

// The requested timeout, or 30 minutes (logged at verbosity 6) when it is below 15 minutes.
common::Duration ApplyTimeoutFloor(common::Duration requested);

// Sets the floored timeout on the client for its life; restores the 30-second default.
class OperationTimeoutScope {
 public:
  OperationTimeoutScope(ops::Client& client, common::Duration requested);
  ~OperationTimeoutScope();
  OperationTimeoutScope(const OperationTimeoutScope&) = delete;
  OperationTimeoutScope& operator=(const OperationTimeoutScope&) = delete;

 private:
  ops::Client& client_;
};

}  // namespace facade
