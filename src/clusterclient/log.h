// The cluster client's path to the operations logger: an injected logger (tests), or the
// process-wide one as it stands when each message is written.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/log.h"

namespace clusterclient {

// Verbosity levels of the operations logger this module writes at.
inline constexpr int32_t kLevelPatch = 3;      // patches applied
inline constexpr int32_t kLevelWait = 4;       // waits started
inline constexpr int32_t kLevelRetry = 6;      // retries and time-out notes
inline constexpr int32_t kLevelUnchanged = 7;  // unchanged-state notes
inline constexpr int32_t kLevelRead = 9;       // detailed reads

class Log {
 public:
  Log() = default;
  explicit Log(runtime::log::Logger logger) : logger_(std::move(logger)) {}

  runtime::log::Logger V(int32_t level) const {
    return logger_ ? logger_->V(level) : runtime::log::V(level);
  }
  runtime::log::Logger Info() const { return V(0); }

 private:
  std::optional<runtime::log::Logger> logger_;
};

}  // namespace clusterclient
