#include "kube/rate_limiter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "test_support.h"

namespace kube {
namespace {

using std::chrono::milliseconds;
using testing::FakeClock;

TEST(RateLimiterTest, BurstThenSteadyRate) {
  FakeClock clock;
  RateLimiter limiter(200, 200, clock);
  for (int i = 0; i < 200; ++i) limiter.Accept();
  EXPECT_EQ(clock.slept(), common::Duration{0});  // the burst passes at once
  limiter.Accept();
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.slept()), milliseconds(5));
  // 800 more requests at 200 a second take 4 seconds in all after the burst.
  for (int i = 0; i < 799; ++i) limiter.Accept();
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.slept()), milliseconds(4000));
}

TEST(RateLimiterTest, RefillsWhileIdleUpToTheBurst) {
  FakeClock clock;
  RateLimiter limiter(10, 5, clock);
  for (int i = 0; i < 5; ++i) limiter.Accept();
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(limiter.Delay()), milliseconds(100));
  clock.Advance(std::chrono::hours(1));  // a long pause refills only up to the burst
  for (int i = 0; i < 5; ++i) limiter.Accept();
  EXPECT_EQ(clock.slept(), common::Duration{0});
  limiter.Accept();
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.slept()), milliseconds(100));
}

// A clock that stands still and adds up the sleeps asked of it.
class StoppedClock : public common::Clock {
 public:
  common::TimePoint Now() override { return common::TimePoint(std::chrono::hours(1)); }
  void Sleep(common::Duration d) override {
    std::lock_guard<std::mutex> lock(mu_);
    total_ += d;
  }
  common::Duration total() {
    std::lock_guard<std::mutex> lock(mu_);
    return total_;
  }

 private:
  std::mutex mu_;
  common::Duration total_{0};
};

TEST(RateLimiterTest, ConcurrentCallersEachWaitForTheirOwnPlace) {
  StoppedClock clock;
  RateLimiter limiter(100, 1, clock);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) limiter.Accept();
    });
  }
  for (auto& t : threads) t.join();
  // With time standing still, the k-th caller after the burst waits k * 10 ms whatever the
  // interleaving: 10 ms * (1 + ... + 99) in all. A token handed out twice would lower it.
  EXPECT_EQ(std::chrono::duration_cast<milliseconds>(clock.total()), milliseconds(49500));
}

TEST(RateLimiterTest, ZeroRateDisablesTheLimit) {
  FakeClock clock;
  RateLimiter limiter(0, 1, clock);
  for (int i = 0; i < 1000; ++i) limiter.Accept();
  EXPECT_EQ(clock.slept(), common::Duration{0});
}

}  // namespace
}  // namespace kube
