/*
 * Checks three pieces of the fault simulation: glob matching of request paths, the API fault
 * injector, and the rules that fault management-server operations by name. The injector is loaded
 * from JSON rules and evaluated per method and path. Each call can use up a rule's `times` budget,
 * count a hit, or draw from a seeded random source, so each test replays one fixed sequence of
 * calls. Malformed rule sets must make `Load` fail rather than load partly.
 */
#include "sim/api/faults.h"

#include <gtest/gtest.h>

#include "sim/dravik/faults.h"

namespace sim::api {
namespace {

using nlohmann::json;

TEST(GlobMatchTest, SegmentsAndDeepWildcards) {
  struct Case {
    std::string pattern;
    std::string text;
    bool want;
  };
  // `*` stays within one path segment, `**` also crosses '/', and `?` is exactly one character.
  // The last case, with 300 stars against 5000 characters and no 'x', must still come back false.
  const Case cases[] = {
      {"/apis/*/v1", "/apis/x.io/v1", true},
      {"/apis/*/v1", "/apis/x/y/v1", false},
      {"/apis/**", "/apis/x/y/v1", true},
      {"/apis/**/status", "/apis/a/b/status", true},
      {"/apis/**/status", "/apis/a/b/spec", false},
      {"/api/v?", "/api/v1", true},
      {"*", "", true},
      {"", "", true},
      {"/exact", "/exact", true},
      {"/exact", "/exactly", false},
      {"/a*c", "/abbbc", true},
      {std::string(300, '*') + "x", std::string(5000, 'a'), false},
  };
  for (const Case& c : cases) {
    // The text is cut to 40 characters so the 5000-character case keeps failure output short.
    EXPECT_EQ(GlobMatch(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text.substr(0, 40);
  }
}

TEST(FaultInjectorTest, TimesProbabilityAndOrder) {
  FaultInjector f;
  // Rules are tried in order. The first two GETs get the first rule's 500 together with the second
  // rule's 5 ms latency. The third finds the first rule spent at `times` 2, so the second rule's
  // webhook denial applies, with status 400.
  ASSERT_TRUE(f.Load(json::parse(R"({"seed":7,"rules":[
      {"method":"GET","path":"/x","status":500,"times":2},
      {"path":"/x","latencyMs":5,"webhook":"w","message":"no"}]})"))
                  .ok());
  auto first = f.Evaluate("GET", "/x");
  EXPECT_EQ(first.kind, FaultDecision::Kind::kStatus);
  EXPECT_EQ(first.latency_ms, 5);
  EXPECT_EQ(f.Evaluate("GET", "/x").kind, FaultDecision::Kind::kStatus);
  auto third = f.Evaluate("GET", "/x");  // the first rule is spent
  EXPECT_EQ(third.kind, FaultDecision::Kind::kDenied);
  EXPECT_EQ(third.status, 400);
  EXPECT_EQ(third.message, R"(admission webhook "w" denied the request: no)");
  EXPECT_EQ(f.Evaluate("POST", "/y").kind, FaultDecision::Kind::kNone);
  // Each of the first two calls counted a hit on the first rule.
  EXPECT_EQ(f.ToJson()["rules"][0]["hits"], 2);

  // A seeded probability gives the same sequence every time.
  auto run = [] {
    FaultInjector p;
    EXPECT_TRUE(
        p.Load(json::parse(
                   R"({"seed":42,"rules":[{"path":"/p","conflict":true,"probability":0.5}]})"))
            .ok());
    std::string seq;
    for (int i = 0; i < 40; ++i)
      seq += p.Evaluate("GET", "/p").kind == FaultDecision::Kind::kConflict ? '1' : '0';
    return seq;
  };
  std::string a = run();
  EXPECT_EQ(a, run());
  EXPECT_NE(a.find('1'), std::string::npos);
  EXPECT_NE(a.find('0'), std::string::npos);
}

TEST(FaultInjectorTest, RefusesBadRules) {
  FaultInjector f;
  // Refused in turn: a top-level array, rules that are not a list, a rule without a path, a status
  // of 200, probability 2, and a latency given as text.
  for (const char* bad :
       {R"([])", R"({"rules":{}})", R"({"rules":[{"status":500}]})",
        R"({"rules":[{"path":"/x","status":200}]})", R"({"rules":[{"path":"/x","probability":2}]})",
        R"({"rules":[{"path":"/x","latencyMs":"slow"}]})"}) {
    EXPECT_FALSE(f.Load(json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace sim::api

namespace sim::dravik {
namespace {

TEST(DravikFaultRulesTest, DelayOnlyRulesAndRefusals) {
  FaultRules rules;
  ASSERT_TRUE(rules
                  .Load(nlohmann::json::parse(R"({"rules":[
      {"operation":"StartProgramInGuest","latencyMs":1,"times":1},
      {"operation":"*InGuest","fault":"TaskInProgress"}]})"))
                  .ok());
  // The first rule has `times` 1 and only delays, so the first call gets no fault. On the second
  // call that rule is spent, and "*InGuest" matches with a TaskInProgress fault.
  EXPECT_FALSE(rules.Evaluate("StartProgramInGuest").has_value());  // delayed, then answered
  auto fault = rules.Evaluate("StartProgramInGuest");               // the delay is spent
  ASSERT_TRUE(fault.has_value());
  ASSERT_NE(fault->FindRemote(), nullptr);
  EXPECT_EQ(fault->FindRemote()->remote_type(), "TaskInProgress");
  // Login matches neither operation pattern, so no fault is returned.
  EXPECT_FALSE(rules.Evaluate("Login").has_value());

  // Refused in turn: a rule with neither delay nor fault, a delay of zero, a fault that is not a
  // string, and a rule without an operation.
  for (const char* bad :
       {R"({"rules":[{"operation":"Login"}]})",
        R"({"rules":[{"operation":"Login","latencyMs":0}]})",
        R"({"rules":[{"operation":"Login","fault":7}]})", R"({"rules":[{"fault":"NotFound"}]})"}) {
    EXPECT_FALSE(rules.Load(nlohmann::json::parse(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace sim::dravik
