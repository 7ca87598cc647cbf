#include "kube/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace kube {

RateLimiter::RateLimiter(double qps, int burst, common::Clock& clock)
    : qps_(qps),
      burst_(burst < 1 ? 1 : burst),
      clock_(clock),
      tokens_(burst_),
      last_(clock.Now()) {}

void RateLimiter::Refill(common::TimePoint now) {
  if (now > last_) {
    double elapsed = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * qps_);
    last_ = now;
  }
}

void RateLimiter::Accept() {
  if (qps_ <= 0) return;
  common::Duration wait{0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    Refill(clock_.Now());
    // The token is reserved now; a negative balance is the queue of callers still waiting, so
    // each one waits for its own share of the refill.
    tokens_ -= 1;
    if (tokens_ < 0) {
      wait = std::chrono::round<common::Duration>(std::chrono::duration<double>(-tokens_ / qps_));
    }
  }
  if (wait.count() > 0) clock_.Sleep(wait);
}

common::Duration RateLimiter::Delay() {
  if (qps_ <= 0) return common::Duration{0};
  std::lock_guard<std::mutex> lock(mu_);
  Refill(clock_.Now());
  double missing = 1 - tokens_;
  if (missing <= 0) return common::Duration{0};
  return std::chrono::round<common::Duration>(std::chrono::duration<double>(missing / qps_));
}

}  // namespace kube
