/*
 * Implements the poller on an injected clock, with every entry point running through Poll. Poll
 * runs a condition at once and then once per scaled interval. The finite forms scale their
 * timeout, while the infinite forms never time out. The getter forms retry on an error and log it
 * at kLevelRetry, but stop at once on a denied request or kInvalidInput.
 */
#include "clusterclient/poller.h"

#include <algorithm>

#include "clusterclient/wait_scale.h"
#include "common/text.h"

namespace clusterclient {
namespace {

using common::Duration;
using common::Status;

class DefaultPoller : public Poller {
 public:
  DefaultPoller(common::Clock& clock, Log log, double scale)
      : clock_(clock), log_(std::move(log)), scale_(scale) {}

  Status PollImmediate(Duration interval, Duration timeout,
                       const ConditionFunc& condition) override {
    // Only the timeout is scaled here; Poll scales the interval itself.
    return Poll(interval, Scaled(timeout, scale_), true, condition);
  }

  Status PollImmediateInfinite(Duration interval, const ConditionFunc& condition) override {
    // finite is false, so the zero timeout never ends the loop.
    return Poll(interval, Duration(0), false, condition);
  }

  Status PollImmediateInfiniteWithGetter(Duration interval,
                                         const InfiniteGetterFunc& getter) override {
    return PollImmediateInfinite(interval, [&]() -> common::Result<bool> {
      Attempt a = getter();
      // A fatal attempt ends the wait, returning its error if it has one and success if not.
      if (a.fatal) {
        if (a.error) {
          log_.V(kLevelRetry).Info(a.error->message());
          return *a.error;
        }
        return true;
      }
      if (!a.error) return true;
      // A non-fatal error still stops the wait at once if it is an admission refusal or invalid
      // input.
      if (IsDeniedRequestError(a.error) || a.error->Is(common::ErrorKind::kInvalidInput)) {
        return *a.error;
      }
      log_.V(kLevelRetry).Infof("{}, retrying", a.error->message());
      return false;
    });
  }

  Status PollImmediateWithGetter(Duration interval, Duration timeout,
                                 const GetterFunc& getter) override {
    std::optional<common::Error> last;
    Status st = PollImmediate(interval, timeout, [&]() -> common::Result<bool> {
      Status r = getter();
      if (r.ok()) {
        last.reset();
        return true;
      }
      last = r.error();
      if (IsDeniedRequestError(last) || last->Is(common::ErrorKind::kInvalidInput)) return *last;
      log_.V(kLevelRetry).Infof("{}, retrying", last->message());
      return false;
    });
    if (st.ok()) return st;
    // A time-out is replaced by the last getter error. For example, if a connection error occurs
    // on every try, that error is returned instead of kPollTimeoutMessage.
    return last ? Status(*last) : st;
  }

 private:
  // Attempts start at once, then `interval` after the previous start; with a deadline, no
  // attempt starts after it. An interval below a millisecond (zero, negative) counts as one.
  Status Poll(Duration interval, Duration timeout, bool finite, const ConditionFunc& condition) {
    const Duration step =
        std::max<Duration>(Scaled(interval, scale_), std::chrono::milliseconds(1));
    const common::TimePoint deadline = clock_.Now() + timeout;
    for (;;) {
      const common::TimePoint started = clock_.Now();
      common::Result<bool> done = condition();
      if (!done.ok()) return done.error();
      if (*done) return common::Ok();
      const common::TimePoint next = started + step;
      // The deadline is compared with the next start. With a 5s timeout and 2s steps, attempts run
      // at 0, 2 and 4s, and the poll fails right after the third instead of sleeping until 6s.
      if (finite && next > deadline) {
        return common::Error(kPollTimeoutMessage, common::ErrorKind::kTimeout);
      }
      const common::TimePoint now = clock_.Now();
      // Time spent in the condition counts against the step, so a condition slower than the step
      // leads straight into the next attempt.
      if (next > now) clock_.Sleep(next - now);
    }
  }

  common::Clock& clock_;
  Log log_;
  double scale_;
};

}  // namespace

std::shared_ptr<Poller> NewPoller(common::Clock& clock, Log log, double scale) {
  return std::make_shared<DefaultPoller>(clock, std::move(log), scale);
}

std::shared_ptr<Poller> NewPoller() { return NewPoller(common::SystemClock(), Log(), WaitScale()); }

bool IsDeniedRequestError(const std::optional<common::Error>& err) {
  // The match is case-insensitive, and an absent error never counts as denied.
  return err.has_value() && common::Contains(common::ToLower(err->message()), "denied the request");
}

}  // namespace clusterclient
