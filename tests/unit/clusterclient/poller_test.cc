/*
 * Tests the poller's retry loops on a fake clock, so every wait is an instant jump in simulated
 * time and attempt times can be checked exactly. Make builds a poller whose logger writes into the
 * recording sink, with a scale factor applied to intervals and timeouts. The cases cover a finite
 * getter that runs until success, deadline or a stopping error; an infinite getter driven by a
 * script of attempts; PollImmediate's own time-out error; the parsing of the scale value; and the
 * recognition of a denied request.
 */
#include "clusterclient/poller.h"

#include <gtest/gtest.h>

#include "clusterclient/wait_scale.h"
#include "fake_kube.h"

namespace clusterclient {
namespace {

using std::chrono::seconds;
using testing::FakeClock;
using testing::RecordingSink;

struct PollerFixture : ::testing::Test {
  std::shared_ptr<Poller> Make(double scale = 1.0) {
    return NewPoller(clock, Log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink)),
                     scale);
  }
  FakeClock clock;
  RecordingSink sink;
};

TEST_F(PollerFixture, FiniteGetterRetriesEveryIntervalAndEndsWithTheLastError) {
  auto poller = Make();
  std::vector<common::Duration> attempts;
  // With a 5s interval and a 30s timeout, attempts fall at 0, 5, …, 30 seconds: seven in all, the
  // last exactly at the deadline.
  common::Status st = poller->PollImmediateWithGetter(seconds(5), seconds(30), [&] {
    attempts.push_back(clock.Elapsed());
    return common::Status(common::Error("attempt " + std::to_string(attempts.size())));
  });
  ASSERT_FALSE(st.ok());
  // The getter's own error, not a time-out of the poll.
  EXPECT_EQ(st.error().message(), "attempt 7");
  ASSERT_EQ(attempts.size(), 7u);
  // Attempt i runs at 5*i seconds, so the attempt at 30s, the deadline itself, still happens.
  for (size_t i = 0; i < attempts.size(); ++i) EXPECT_EQ(attempts[i], seconds(5 * i));
  EXPECT_EQ(clock.Elapsed(), seconds(30));
  // Each failed attempt is logged with ", retrying" appended, at kLevelRetry.
  EXPECT_TRUE(sink.Has("attempt 1, retrying", kLevelRetry));
}

TEST_F(PollerFixture, FiniteGetterStopsAtSuccessOrAtADeniedRequest) {
  auto poller = Make();
  int calls = 0;
  common::Status ok = poller->PollImmediateWithGetter(seconds(1), seconds(60), [&] {
    // Fails on calls 1 and 2 and succeeds on call 3, which ends the poll at once.
    return ++calls < 3 ? common::Status(common::Error("not yet")) : common::Ok();
  });
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(calls, 3);

  calls = 0;
  common::Status denied = poller->PollImmediateWithGetter(seconds(1), seconds(60), [&] {
    ++calls;
    // An admission-webhook refusal is not retried; the poll ends after the first call with that
    // error's text.
    return common::Status(testing::Denied("cluster is locked"));
  });
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(denied.error().message(),
            "admission webhook \"guard.example\" denied the request: cluster is locked");

  // A name refused before any request was sent is refused again on every attempt.
  calls = 0;
  common::Status refused = poller->PollImmediateWithGetter(seconds(1), seconds(60), [&] {
    ++calls;
    // An error of kind kInvalidInput also stops after one call, like a denial.
    return common::Status(common::Error("invalid name", common::ErrorKind::kInvalidInput));
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(calls, 1);
}

TEST_F(PollerFixture, InfiniteGetterOutcomes) {
  struct Case {
    std::string label;
    // From the cases: an attempt with no error succeeds, one marked true with an error ends the
    // poll with that error, and one marked false with an error is retried unless it is a denial or
    // invalid input.
    std::vector<Attempt> script;  // the last entry repeats
    bool ok;
    std::string error;
    size_t attempts;
  } cases[] = {
      {"success after retries",
       {{false, common::Error("wait")}, {false, std::nullopt}},
       true,
       "",
       2},
      {"fatal error stops",
       {{false, common::Error("wait")}, {true, common::Error("broken")}},
       false,
       "broken",
       2},
      {"denied request stops",
       {{false, testing::Denied("no")}},
       false,
       "admission webhook \"guard.example\" denied the request: no",
       1},
      {"a value refused before sending stops",
       {{false, common::Error("invalid name", common::ErrorKind::kInvalidInput)}},
       false,
       "invalid name",
       1},
  };
  for (const Case& c : cases) {
    auto poller = Make();
    size_t n = 0;
    common::Status st = poller->PollImmediateInfiniteWithGetter(
        seconds(15), [&] { return c.script[std::min(n++, c.script.size() - 1)]; });
    EXPECT_EQ(st.ok(), c.ok) << c.label;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message(), c.error) << c.label;
    }
    EXPECT_EQ(n, c.attempts) << c.label;
  }
}

TEST_F(PollerFixture, PollImmediateTimesOutWithoutAnAttemptPastTheDeadline) {
  auto poller = Make();
  int calls = 0;
  // With a 10s interval and a 25s timeout, attempts run at 0, 10 and 20 seconds; one at 30 would
  // pass the deadline and is not made.
  common::Status st = poller->PollImmediate(seconds(10), seconds(25), [&] {
    ++calls;
    return common::Result<bool>(false);
  });
  ASSERT_FALSE(st.ok());
  // Unlike the getter loops, which return the getter's last error, PollImmediate ends with its own
  // time-out message and kind.
  EXPECT_EQ(st.error().message(), kPollTimeoutMessage);
  EXPECT_TRUE(st.error().Is(common::ErrorKind::kTimeout));
  EXPECT_EQ(calls, 3);  // at 0, 10 and 20 seconds
}

TEST_F(PollerFixture, ScaleShortensIntervalsAndTimeouts) {
  // A scale of 0.01 turns the 5s interval into 50ms and the 30s timeout into 300ms, so the count
  // of attempts stays 7.
  auto poller = Make(0.01);
  int calls = 0;
  (void)poller->PollImmediateWithGetter(seconds(5), seconds(30), [&] {
    ++calls;
    return common::Status(common::Error("no"));
  });
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(clock.Elapsed(), std::chrono::milliseconds(300));
}

TEST(WaitScaleTest, ParsesOnlyFactorsBetweenZeroAndOne) {
  struct {
    const char* value;
    double want;
  } cases[] = {{nullptr, 1.0}, {"", 1.0},  {"0.01", 0.01}, {"1", 1.0},    {"0", 1.0},
               {"-0.5", 1.0},  {"2", 1.0}, {"abc", 1.0},   {"0.1x", 1.0}, {"nan", 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseWaitScale(c.value), c.want) << (c.value ? c.value : "(unset)");
  }
  // 15s times 0.01 is 150ms.
  EXPECT_EQ(Scaled(seconds(15), 0.01), std::chrono::milliseconds(150));
  // 10µs times 0.01 would be 0.1µs, yet the result is 1ms rather than a value rounded toward zero.
  EXPECT_EQ(Scaled(std::chrono::microseconds(10), 0.01), std::chrono::milliseconds(1));
}

TEST(DeniedRequestTest, RecognisesTheTextInAnyCase) {
  // The phrase is matched in any case and anywhere in a longer message; "request denied" lacks it,
  // and a missing error is never a denial.
  EXPECT_TRUE(IsDeniedRequestError(common::Error("x: Admission Webhook DENIED THE REQUEST: y")));
  EXPECT_FALSE(IsDeniedRequestError(common::Error("request denied")));
  EXPECT_FALSE(IsDeniedRequestError(std::nullopt));
}

}  // namespace
}  // namespace clusterclient
