// The client-side rate limit: a token bucket of `burst` tokens refilled at `qps` tokens a
// second. Each request takes one token, waiting (on the injected clock) when none is left.
#pragma once

#include <mutex>

#include "common/clock.h"

namespace kube {

class RateLimiter {
 public:
  // A qps of 0 or less disables the limit.
  RateLimiter(double qps, int burst, common::Clock& clock = common::SystemClock());

  // Takes a token, sleeping on the clock until one is available. Thread-safe; waiting callers
  // are served in the order they arrived.
  void Accept();

  // How long a call to Accept() made now would wait, without taking a token.
  common::Duration Delay();

 private:
  // Refills the bucket up to now; call with mu_ held.
  void Refill(common::TimePoint now);

  const double qps_;
  const double burst_;
  common::Clock& clock_;
  std::mutex mu_;
  double tokens_;
  common::TimePoint last_;
};

}  // namespace kube
