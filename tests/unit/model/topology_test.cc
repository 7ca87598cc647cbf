// Per-deployment topology variables: what an entry reads (its override, else the cluster-wide
// value) and how a write lands (override added, replaced, or removed when it equals the
// cluster-wide value), with the cluster-wide variables left as they were unless one was missing.
#include "model/topology.h"

#include <gtest/gtest.h>

namespace model {
namespace {

using kube::Json;

// A Cluster with the given cluster-wide variables and one machine deployment "np" whose
// overrides are `overrides` (null: the entry has no variables section).
Cluster WithTopology(const Json& variables, const Json& overrides) {
  Json entry = {{"class", "node-pool"}, {"name", "np"}};
  // Only a non-null overrides value creates the variables section, so the cases that pass nullptr
  // depend on SetMDVariable creating variables.overrides itself.
  if (!overrides.is_null()) entry["variables"]["overrides"] = overrides;
  Json doc = {{"kind", "Cluster"},
              {"spec",
               {{"topology",
                 {{"classRef", {{"name", "cc"}}},
                  {"variables", variables},
                  {"workers", {{"machineDeployments", Json::array({entry})}}}}}}}};
  return Cluster(doc);
}

const Json kTaint = {{"key", "dedicated"}, {"value", "gpu"}, {"effect", "NoSchedule"}};
const Json kOtherTaint = {{"key", "zone"}, {"effect", "NoExecute"}};

TEST(SetMDVariableTest, OverridesAgainstTheClusterWideValue) {
  // Both variables exist cluster-wide in shared, so only the overrides change in the cases that
  // use it. The cluster-wide nodePoolTaints value is an empty array, so writing an empty array
  // means going back to the default.
  const Json shared = Json::array({{{"name", "vmClass"}, {"value", "small"}},
                                   {{"name", "nodePoolTaints"}, {"value", Json::array()}}});
  struct Case {
    std::string name;
    Json variables;  // cluster-wide, before
    Json overrides;  // the entry's, before
    std::string variable;
    Json value;
    Json want_variables;
    Json want_overrides;
  };
  // A value that differs from the cluster-wide one is added at the end or replaced in its slot.
  // One that equals it is removed; the comparison is by JSON value, so key order does not matter.
  // When the variable is missing cluster-wide, an empty default of the value's kind is appended
  // there first: [] for an array, {} for an object, null for a string. The comparison then runs
  // against that default, so an empty array adds no override.
  const std::vector<Case> cases = {
      {"added to an entry without overrides", shared, nullptr, "nodePoolTaints",
       Json::array({kTaint}), shared,
       Json::array({{{"name", "nodePoolTaints"}, {"value", Json::array({kTaint})}}})},
      {"replaced in place, the other overrides kept in order", shared,
       Json::array({{{"name", "vmClass"}, {"value", "big"}},
                    {{"name", "nodePoolTaints"}, {"value", Json::array({kTaint})}},
                    {{"name", "storageClass"}, {"value", "fast"}}}),
       "nodePoolTaints", Json::array({kOtherTaint}), shared,
       Json::array({{{"name", "vmClass"}, {"value", "big"}},
                    {{"name", "nodePoolTaints"}, {"value", Json::array({kOtherTaint})}},
                    {{"name", "storageClass"}, {"value", "fast"}}})},
      {"equal to the cluster-wide value: removed, the others kept in order", shared,
       Json::array({{{"name", "vmClass"}, {"value", "big"}},
                    {{"name", "nodePoolTaints"}, {"value", Json::array({kTaint})}},
                    {{"name", "storageClass"}, {"value", "fast"}}}),
       "nodePoolTaints", Json::array(), shared,
       Json::array({{{"name", "vmClass"}, {"value", "big"}},
                    {{"name", "storageClass"}, {"value", "fast"}}})},
      {"equal whatever the key order",
       Json::array({{{"name", "worker"}, {"value", {{"b", 1}, {"a", 2}}}}}),
       Json::array({{{"name", "worker"}, {"value", {{"a", 3}}}}}), "worker",
       Json::parse(R"({"a":2,"b":1})"),
       Json::array({{{"name", "worker"}, {"value", {{"a", 2}, {"b", 1}}}}}), Json::array()},
      {"missing cluster-wide list made empty, override set",
       Json::array({{{"name", "vmClass"}, {"value", "small"}}}), nullptr, "nodePoolLabels",
       Json::array({{{"key", "a"}, {"value", "b"}}}),
       Json::array({{{"name", "vmClass"}, {"value", "small"}},
                    {{"name", "nodePoolLabels"}, {"value", Json::array()}}}),
       Json::array({{{"name", "nodePoolLabels"},
                     {"value", Json::array({{{"key", "a"}, {"value", "b"}}})}}})},
      {"missing cluster-wide list and an empty value: no override", Json::array(), Json::array(),
       "nodePoolLabels", Json::array(),
       Json::array({{{"name", "nodePoolLabels"}, {"value", Json::array()}}}), Json::array()},
      {"missing cluster-wide object made {}",
       Json::array(),
       nullptr,
       "worker",
       {{"vmSize", "m"}},
       Json::array({{{"name", "worker"}, {"value", Json::object()}}}),
       Json::array({{{"name", "worker"}, {"value", {{"vmSize", "m"}}}}})},
      {"missing cluster-wide string made null", Json::array(), nullptr, "storageClass", "fast",
       Json::array({{{"name", "storageClass"}, {"value", nullptr}}}),
       Json::array({{{"name", "storageClass"}, {"value", "fast"}}})},
  };
  for (const Case& c : cases) {
    Cluster cluster = WithTopology(c.variables, c.overrides);
    // Index 0 is the only machine deployment that WithTopology creates.
    ASSERT_TRUE(SetMDVariable(&cluster, 0, c.variable, c.value).ok()) << c.name;
    // The cluster-wide list is compared whole, so any reordering of its entries or any extra entry
    // fails the case.
    EXPECT_EQ(*cluster.Find({"spec", "topology", "variables"}), c.want_variables) << c.name;
    const Json* overrides =
        kube::FindField(&cluster.MachineDeployments()[0].json(), {"variables", "overrides"});
    // The overrides array must still exist after removing its last entry. The key-order case
    // expects an empty array here, not a missing field.
    ASSERT_NE(overrides, nullptr) << c.name;
    EXPECT_EQ(*overrides, c.want_overrides) << c.name;
  }
}

TEST(SetMDVariableTest, TextThatIsNotUTF8CannotBeEncoded) {
  Cluster cluster = WithTopology(Json::array(), nullptr);
  // These bytes are not valid UTF-8, so encoding the value to JSON fails. The error must carry the
  // marshaling prefix, and the deployment must be left without the override.
  Json labels = Json::array({{{"key", "k"}, {"value", std::string("\xff\xfe")}}});
  common::Status st = SetMDVariable(&cluster, 0, "nodePoolLabels", labels);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().message().starts_with("marshaling value to JSON: "))
      << st.error().message();
  EXPECT_EQ(cluster.MachineDeployments()[0].Override("nodePoolLabels"), nullptr);
}

TEST(GetMDVariableTest, OverrideThenClusterWideThenNull) {
  Cluster cluster = WithTopology(Json::array({{{"name", "vmClass"}, {"value", "small"}},
                                              {{"name", "storageClass"}, {"value", "fast"}}}),
                                 Json::array({{{"name", "vmClass"}, {"value", "big"}}}));
  // Lookup order: the deployment's override wins (big over small), then the cluster-wide value
  // (fast). A variable defined in neither place reads as JSON null, not as an error.
  EXPECT_EQ(GetMDVariable(cluster, 0, "vmClass"), "big");
  EXPECT_EQ(GetMDVariable(cluster, 0, "storageClass"), "fast");
  EXPECT_TRUE(GetMDVariable(cluster, 0, "worker").is_null());
}

}  // namespace
}  // namespace model
