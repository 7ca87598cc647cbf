// The operator's health-check texts: every good and bad form of a set request, what it becomes,
// and which target the match labels pick.
#include "ops/healthcheck_format.h"

#include "gtest/gtest.h"

namespace ops {
namespace {

using kube::Json;

// Builds options for cluster wc1 from label and condition texts. An empty startup or max string
// means the field was not given; the first GoodTexts case shows both then parse to nullopt.
SetMachineHealthCheckOptions Request(std::vector<std::string> labels,
                                     std::vector<std::string> conditions, std::string startup = "",
                                     std::string max = "") {
  SetMachineHealthCheckOptions o;
  o.ClusterName = "wc1";
  o.MatchLables = std::move(labels);
  o.UnhealthyConditions = std::move(conditions);
  o.NodeStartupTimeout = std::move(startup);
  o.MaxUnhealthy = std::move(max);
  return o;
}

// Each case runs ParseHealthCheckRequest and compares all four parsed fields. Durations become
// whole seconds with the fraction dropped: "1m30.9s" is 90.9 s and becomes 90, and "1.5s" becomes
// 1. A percentage for MaxUnhealthy stays a Json string, while a plain count becomes a Json
// integer.
TEST(HealthCheckFormatTest, GoodTexts) {
  // startup holds seconds, and max is Json because it is either a percentage string or an integer
  // count.
  struct Case {
    std::string name;
    SetMachineHealthCheckOptions options;
    std::vector<MatchLabel> labels;
    std::vector<model::UnhealthyNodeCondition> conditions;
    std::optional<int32_t> startup;
    std::optional<Json> max;
  };
  // Cases that list fewer members leave the trailing optionals value-initialised, so those cases
  // expect nullopt.
  const std::vector<Case> cases = {
      {"nothing requested", Request({}, {}), {}, {}, std::nullopt, std::nullopt},
      {"labels are trimmed; an empty value is a value",
       Request({" node-pool : wc1-worker-pool ", "cluster.x-k8s.io/control-plane: "}, {}),
       {{"node-pool", "wc1-worker-pool"}, {"cluster.x-k8s.io/control-plane", ""}}},
      {"conditions of every type and status, timeouts in whole seconds",
       Request({}, {"Ready:False:5m", "MemoryPressure:True:300s", "DiskPressure:Unknown:1m30.9s",
                    "PIDPressure:True:0s", "NetworkUnavailable:False:1h"}),
       {},
       {{"Ready", "False", 300},
        {"MemoryPressure", "True", 300},
        {"DiskPressure", "Unknown", 90},
        {"PIDPressure", "True", 0},
        {"NetworkUnavailable", "False", 3600}}},
      {"startup timeout and a percentage", Request({}, {}, "20m", "40%"), {}, {}, 1200, "40%"},
      {"0% and 100%", Request({}, {}, "1.5s", "0%"), {}, {}, 1, "0%"},
      {"100% is the top", Request({}, {}, "", "100%"), {}, {}, std::nullopt, "100%"},
      {"a count is an integer", Request({}, {}, "", "3"), {}, {}, std::nullopt, 3},
      {"a zero count", Request({}, {}, "", "0"), {}, {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::Result<HealthCheckRequest> r = ParseHealthCheckRequest(c.options);
    // ASSERT_TRUE returns from the whole test, so one failing case hides the cases after it. The
    // streamed message is read only when the result is an error.
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->MatchLabels, c.labels);
    EXPECT_EQ(r->UnhealthyConditions, c.conditions);
    EXPECT_EQ(r->NodeStartupTimeoutSeconds, c.startup);
    EXPECT_EQ(r->MaxUnhealthy, c.max);
  }
}

// Every refused text must give this exact message and the kInvalidInput kind. Unlike labels,
// condition parts are not trimmed, so " Ready" keeps its space and the message shows two spaces.
// Types are case-sensitive ("ready" fails). A bad entry anywhere in the list fails the whole
// request. The upper bound is 2147483647 s: 596524h is 596524 × 3600 = 2147486400 s, which is over
// it. A count of 4294967296 is also refused.
TEST(HealthCheckFormatTest, BadTextsAreRefusedWithTheirMessages) {
  // Messages are compared byte for byte, so this text must match the parser's wording exactly.
  const std::string kConditionFormat =
      "please specify the unhealthConditions using the following format:  "
      "NodeConditionType:ConditionStatus:Timeout";
  const std::string kLabelFormat =
      "please specify the matchLabels using the following format: label-key:label-value";
  struct Case {
    SetMachineHealthCheckOptions options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Request({}, {"Ready:Maybe:5m"}), "ConditionStatus Maybe is not supported"},
      {Request({}, {" Ready:False:5m"}), "NodeConditionType  Ready is not supported"},
      {Request({}, {"Ready :False:5m"}), "NodeConditionType Ready  is not supported"},
      {Request({}, {"Ready: False:5m"}), "ConditionStatus  False is not supported"},
      {Request({}, {"ready:False:5m"}), "NodeConditionType ready is not supported"},
      {Request({}, {"Ready:False"}), kConditionFormat},
      {Request({}, {"Ready:False:5m:1"}), kConditionFormat},
      {Request({}, {""}), kConditionFormat},
      {Request({}, {"Ready:False:5m", "Ready:True"}), kConditionFormat},
      {Request({}, {"Ready:False:5"}),
       "cannot parse the timeout value: time: missing unit in duration \"5\""},
      {Request({}, {"Ready:False: 5m"}),
       "cannot parse the timeout value: time: invalid duration \" 5m\""},
      {Request({}, {"Ready:False:-5m"}),
       "cannot parse the timeout value: \"-5m\" is not between 0s and 2147483647s"},
      {Request({}, {}, "abc"), "cannot parse the timeout value: time: invalid duration \"abc\""},
      {Request({}, {}, "596524h"),
       "cannot parse the timeout value: \"596524h\" is not between 0s and 2147483647s"},
      {Request({}, {}, "", "101%"), "Invalid percentage for MaxUnhealthy 101%"},
      {Request({}, {}, "", "-1%"), "Invalid percentage for MaxUnhealthy -1%"},
      {Request({}, {}, "", "%"), "Invalid percentage for MaxUnhealthy %"},
      {Request({}, {}, "", "4%0%"), "Invalid percentage for MaxUnhealthy 4%0%"},
      {Request({}, {}, "", "abc"),
       "MaxUnhealthy abc is not supported. It could be either an absolute number or a percentage"},
      {Request({}, {}, "", "-1"),
       "MaxUnhealthy -1 is not supported. It could be either an absolute number or a percentage"},
      {Request({}, {}, "", "4294967296"),
       "MaxUnhealthy 4294967296 is not supported. It could be either an absolute number or a "
       "percentage"},
      {Request({"node-pool"}, {}), kLabelFormat},
      {Request({"a:b:c"}, {}), kLabelFormat},
      {Request({"bad key:v"}, {}),
       "invalid match label key \"bad key\": a valid label key must be a name of at most 63 "
       "alphanumeric characters, '-', '_' or '.' that starts and ends with an alphanumeric "
       "character, optionally prefixed by a DNS subdomain and '/'"},
      {Request({":v"}, {}),
       "invalid match label key \"\": a valid label key must be a name of at most 63 "
       "alphanumeric characters, '-', '_' or '.' that starts and ends with an alphanumeric "
       "character, optionally prefixed by a DNS subdomain and '/'"},
      {Request({"k:v\xff"}, {}),
       "invalid match label value \"v\\xff\": a valid label value must be an empty string or "
       "consist of at most 63 alphanumeric characters, '-', '_' or '.', and must start and end "
       "with an alphanumeric character"},
  };
  // SCOPED_TRACE uses the expected message because these cases have no name field.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    common::Result<HealthCheckRequest> r = ParseHealthCheckRequest(c.options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(r.error().Is(common::ErrorKind::kInvalidInput));
  }
}

// ParseMatchLabels returns the one label pair that names the target. With no usable label, a
// classy cluster defaults to the deployment-name key with an empty value, and any other cluster
// defaults to node-pool. A control-plane label always has its value cleared: ":x" gives "". A
// node-pool label alone never names a classy target. When node-pool, deployment-name and
// control-plane labels are all given, the deployment-name pair is returned. A key with no colon is
// not an error here.
TEST(HealthCheckFormatTest, MatchLabelsPickTheTarget) {
  struct Case {
    std::vector<std::string> labels;
    bool classy;
    MatchLabel want;
  };
  const std::string kCP = "cluster.x-k8s.io/control-plane";
  const std::string kMD = "topology.cluster.x-k8s.io/deployment-name";
  const std::vector<Case> cases = {
      {{}, true, {kMD, ""}},
      {{}, false, {"node-pool", ""}},
      {{kCP + ": "}, true, {kCP, ""}},
      {{kCP + ":x"}, false, {kCP, ""}},
      {{" " + kMD + " : np-1 "}, true, {kMD, "np-1"}},
      {{kMD + ":np-1"}, false, {kMD, "np-1"}},
      // The deployment-name key counts only with a value part.
      {{kMD}, false, {"node-pool", ""}},
      {{"node-pool:p", kMD + ":np-2", kCP + ":"}, true, {kMD, "np-2"}},
      {{"node-pool:p"}, true, {kMD, ""}},
  };
  for (const Case& c : cases) {
    // Only the first label is printed to identify the failing case.
    EXPECT_EQ(ParseMatchLabels(c.labels, c.classy), c.want)
        << (c.labels.empty() ? "(none)" : c.labels[0]) << " classy=" << c.classy;
  }
}

// For a new standalone check, defaults fill only the empty fields: the name becomes the cluster
// name, the label becomes "node-pool:<cluster>-worker-pool", and the fields get 20m, 100% and two
// Ready conditions of 5m each.
TEST(HealthCheckFormatTest, DefaultsOfANewStandaloneCheck) {
  SetMachineHealthCheckOptions o;
  o.ClusterName = "wc1";
  setDefaultSetMachineHealthCheckOptions(&o);
  EXPECT_EQ(o.MachineHealthCheckName, "wc1");
  EXPECT_EQ(o.MatchLables, std::vector<std::string>{"node-pool:wc1-worker-pool"});
  EXPECT_EQ(o.NodeStartupTimeout, "20m");
  EXPECT_EQ(o.MaxUnhealthy, "100%");
  EXPECT_EQ(o.UnhealthyConditions,
            (std::vector<std::string>{"Ready:False:5m", "Ready:Unknown:5m"}));

  // Given values stay.
  SetMachineHealthCheckOptions given = Request({"a:b"}, {"Ready:True:1m"}, "1m", "3");
  given.MachineHealthCheckName = "mine";
  // A copy taken before the call lets the vector fields be compared afterwards.
  SetMachineHealthCheckOptions before = given;
  setDefaultSetMachineHealthCheckOptions(&given);
  EXPECT_EQ(given.MachineHealthCheckName, "mine");
  EXPECT_EQ(given.MatchLables, before.MatchLables);
  EXPECT_EQ(given.UnhealthyConditions, before.UnhealthyConditions);
  EXPECT_EQ(given.NodeStartupTimeout, "1m");
  EXPECT_EQ(given.MaxUnhealthy, "3");
}

}  // namespace
}  // namespace ops
