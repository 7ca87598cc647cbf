// The retry engine every retried read and every wait of the cluster client runs on. Attempts
// start at once and then once per interval; time comes from the injected clock.
//
//  - finite retry (PollImmediateWithGetter): the getter's error makes the poller try again until
//    the timeout, and the result is the getter's latest error, not a time-out of the poll;
//  - infinite retry (PollImmediateInfiniteWithGetter): the getter says whether its error is
//    fatal; a non-fatal error is retried for ever (the waits bound themselves by counting).
// Either way an admission refusal ("denied the request") and a value refused before any request
// was sent (kInvalidInput) stop the retry at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "clusterclient/log.h"
#include "common/clock.h"
#include "common/duration.h"
#include "common/error.h"

namespace clusterclient {

// Done (true), not yet (false), or an error that stops the poll.
using ConditionFunc = std::function<common::Result<bool>()>;
// One attempt of a finite retry; the value it reads is kept by the caller's closure.
using GetterFunc = std::function<common::Status()>;
// One attempt of an infinite retry: `fatal` stops the wait with `error`.
struct Attempt {
  bool fatal = false;
  std::optional<common::Error> error;
};
using InfiniteGetterFunc = std::function<Attempt()>;

inline constexpr char kPollTimeoutMessage[] = "timed out waiting for the condition";

class Poller {
 public:
  virtual ~Poller() = default;
  // Runs the condition at once and then once per interval until it reports done, returns an
  // error, or the timeout passes (error kTimeout, kPollTimeoutMessage).
  virtual common::Status PollImmediate(common::Duration interval, common::Duration timeout,
                                       const ConditionFunc& condition) = 0;
  virtual common::Status PollImmediateInfinite(common::Duration interval,
                                               const ConditionFunc& condition) = 0;
  virtual common::Status PollImmediateInfiniteWithGetter(common::Duration interval,
                                                         const InfiniteGetterFunc& getter) = 0;
  virtual common::Status PollImmediateWithGetter(common::Duration interval,
                                                 common::Duration timeout,
                                                 const GetterFunc& getter) = 0;
};

// The default poller. `scale` multiplies every interval and timeout (see wait_scale.h).
std::shared_ptr<Poller> NewPoller(common::Clock& clock, Log log, double scale);
std::shared_ptr<Poller> NewPoller();

// True when the error is present and its text, lower-cased, contains "denied the request".
bool IsDeniedRequestError(const std::optional<common::Error>& err);

// A finite retry that hands back the getter's value.
template <typename T>
common::Result<T> PollForValue(Poller& poller, common::Duration interval, common::Duration timeout,
                               const std::function<common::Result<T>()>& getter) {
  std::optional<T> value;
  common::Status st = poller.PollImmediateWithGetter(interval, timeout, [&]() -> common::Status {
    common::Result<T> r = getter();
    if (!r.ok()) return r.error();
    value = std::move(*r);
    return common::Ok();
  });
  if (!st.ok()) return st.error();
  return std::move(*value);
}

}  // namespace clusterclient
