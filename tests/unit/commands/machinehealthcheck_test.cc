// What the health-check get commands print: the worker filter of `node get` and the JSON list.
#include "commands/machinehealthcheck.h"

#include <sstream>

#include "gtest/gtest.h"

namespace commands {
namespace {

using kube::Json;

// Builds a check in namespace ns1 whose spec holds only selector.matchLabels set to the given
// labels, with an empty status object.
ops::MachineHealthCheck Check(const std::string& name, Json labels) {
  return {name, "ns1", {{"selector", {{"matchLabels", std::move(labels)}}}}, Json::object()};
}

// Reduces the filter result to names so the kept checks and their order can be compared as one
// vector.
std::vector<std::string> Names(const std::vector<ops::MachineHealthCheck>& checks) {
  std::vector<std::string> names;
  for (const auto& c : checks) names.push_back(c.Name);
  return names;
}

TEST(FilterMachineHealthChecksTest, KeepsTheWorkersChecksInOrder) {
  std::vector<ops::MachineHealthCheck> checks = {
      Check("cp", {{"cluster.x-k8s.io/control-plane", ""}}),
      Check("pool", {{"topology.cluster.x-k8s.io/deployment-name", "np-1"}}),
      Check("empty-pool", {{"topology.cluster.x-k8s.io/deployment-name", ""}}),
      Check("standalone", {{"node-pool", ""}}),
      {"no-spec", "ns1", Json(), Json()},
  };
  // Of the five checks only two survive. The pool with a non-empty deployment name stays, and so
  // does the check selecting by node-pool. The control-plane check, the empty deployment name and
  // the spec-less check are dropped, and the input order is kept.
  EXPECT_EQ(Names(filterMachineHealthChecks(checks)),
            (std::vector<std::string>{"pool", "standalone"}));
  // A list holding only the control-plane check filters to nothing.
  EXPECT_TRUE(filterMachineHealthChecks({checks[0]}).empty());
}

TEST(PrintMachineHealthChecksTest, IndentedJsonList) {
  std::ostringstream out;
  printMachineHealthChecks(out, {});
  // An empty list still prints as a JSON array followed by a newline.
  EXPECT_EQ(out.str(), "[]\n");

  out.str("");
  ops::MachineHealthCheck check = Check("w\x1b[2Jc\xc2\x9b", {{"node-pool", "p"}});
  // Status is set after construction, so the printed object shows it in place of the empty object
  // that Check leaves.
  check.Status = {{"currentHealthy", 2}};
  printMachineHealthChecks(out, {check});
  // Four spaces a level; controls of server text are escaped, never written raw.
  EXPECT_EQ(out.str(), R"([
    {
        "name": "w\u001b[2Jc\u009b",
        "namespace": "ns1",
        "spec": {
            "selector": {
                "matchLabels": {
                    "node-pool": "p"
                }
            }
        },
        "status": {
            "currentHealthy": 2
        }
    }
]
)");
}

}  // namespace
}  // namespace commands
