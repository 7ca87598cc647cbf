// Machine health checks against the fake management cluster: the merge of requested values into
// a topology section and into a standalone check, and the get, set and delete operations of both
// cluster kinds with the refusals an operator meets.
#include "ops/healthcheck.h"

#include <functional>

#include "gtest/gtest.h"
#include "ops/client.h"
#include "ops/healthcheck_topology.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using kube::Json;

// The array keeps the given order, and Json array equality depends on order, so expectations must
// list conditions in the order the merge produces.
Json Conditions(std::initializer_list<std::tuple<const char*, const char*, int>> list) {
  Json out = Json::array();
  for (const auto& [type, status, seconds] : list) {
    out.push_back({{"type", type}, {"status", status}, {"timeoutSeconds", seconds}});
  }
  return out;
}

// A section with conditions, startup timeout and trigger (each left out when null).
Json Section(Json conditions, Json startup, Json trigger) {
  // The checks and remediation objects are created only when a value is present, so a section with
  // all three arguments null is an empty object. The trigger may be a string percentage or an
  // integer.
  Json s = Json::object();
  if (!conditions.is_null()) s["checks"]["unhealthyNodeConditions"] = std::move(conditions);
  if (!startup.is_null()) s["checks"]["nodeStartupTimeoutSeconds"] = std::move(startup);
  if (!trigger.is_null()) s["remediation"]["triggerIf"]["unhealthyLessThanOrEqualTo"] = trigger;
  return s;
}

// Takes the section by value and returns a copy with enabled set to true.
Json Enabled(Json section) {
  section["enabled"] = true;
  return section;
}

// The class-level check that the fixture gives both the control plane and the node-pool class:
// Ready/Unknown for 300 s, a startup timeout of 600 s and a trigger of "100%".
const Json kClassSettings = Section(Conditions({{"Ready", "Unknown", 300}}), 600, "100%");

// The parse result is dereferenced without a check, so callers must pass only texts that parse.
HealthCheckRequest Requested(std::vector<std::string> conditions, std::string startup = "",
                             std::string max = "") {
  SetMachineHealthCheckOptions o;
  o.UnhealthyConditions = std::move(conditions);
  o.NodeStartupTimeout = std::move(startup);
  o.MaxUnhealthy = std::move(max);
  return *ParseHealthCheckRequest(o);
}

// Shows how mergeClassyHealthCheckSection combines its inputs. An enabled existing section is the
// base. A disabled or missing section starts from the class settings instead, and an enabled
// section with gaps takes the missing values from the class. A requested condition with the same
// type and status as an existing one replaces its timeout; any other condition is appended at the
// end. A requested startup timeout or max replaces the old value. Example "all fields": 2m becomes
// 120 on Ready/Unknown, PIDPressure is appended, and 10m becomes 600.
TEST(ClassySectionTest, RequestedValuesMergeIntoTheSection) {
  // The shared starting section has two Ready conditions of 60 s each, a startup timeout of 120
  // and an integer trigger of 5, so the tests can tell them apart from the class's values.
  const Json existing =
      Enabled(Section(Conditions({{"Ready", "False", 60}, {"Ready", "Unknown", 60}}), 120, 5));
  struct Case {
    std::string name;
    Json existing;  // null: no section
    Json from_class;
    HealthCheckRequest request;
    Json want;
  };
  const std::vector<Case> cases = {
      {"the timeout of a matching condition", existing, kClassSettings,
       Requested({"Ready:False:5m"}),
       Enabled(Section(Conditions({{"Ready", "False", 300}, {"Ready", "Unknown", 60}}), 120, 5))},
      {"a new condition is appended", existing, kClassSettings, Requested({"DiskPressure:True:1m"}),
       Enabled(Section(
           Conditions(
               {{"Ready", "False", 60}, {"Ready", "Unknown", 60}, {"DiskPressure", "True", 60}}),
           120, 5))},
      {"the startup timeout alone", existing, kClassSettings, Requested({}, "30m"),
       Enabled(Section(Conditions({{"Ready", "False", 60}, {"Ready", "Unknown", 60}}), 1800, 5))},
      {"max unhealthy alone", existing, kClassSettings, Requested({}, "", "40%"),
       Enabled(
           Section(Conditions({{"Ready", "False", 60}, {"Ready", "Unknown", 60}}), 120, "40%"))},
      {"all fields", existing, kClassSettings,
       Requested({"Ready:Unknown:2m", "PIDPressure:True:30s"}, "10m", "2"),
       Enabled(Section(
           Conditions(
               {{"Ready", "False", 60}, {"Ready", "Unknown", 120}, {"PIDPressure", "True", 30}}),
           600, 2))},
      {"no section: the class's settings with the request", Json(), kClassSettings,
       Requested({"Ready:Unknown:5m"}, "", "40%"),
       Enabled(Section(Conditions({{"Ready", "Unknown", 300}}), 600, "40%"))},
      {"no section, nothing requested: the class's settings", Json(), kClassSettings, Requested({}),
       Enabled(kClassSettings)},
      {"a disabled section starts afresh, the class fills the rest", Json{{"enabled", false}},
       kClassSettings, Requested({"Ready:Unknown:1m"}),
       Enabled(Section(Conditions({{"Ready", "Unknown", 60}}), 600, "100%"))},
      {"an enabled section missing values takes them from the class",
       Json{{"enabled", true},
            {"remediation", {{"triggerIf", {{"unhealthyLessThanOrEqualTo", 1}}}}}},
       kClassSettings, Requested({}),
       Enabled(Section(Conditions({{"Ready", "Unknown", 300}}), 600, 1))},
      {"without class settings the request alone", Json(), Json(), Requested({"Ready:False:5m"}),
       Enabled(Section(Conditions({{"Ready", "False", 300}}), Json(), Json()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null Json in a case stands for a null pointer. The last argument is the message returned
    // when there is nothing to build from.
    common::Result<Json> got = mergeClassyHealthCheckSection(
        c.existing.is_null() ? nullptr : &c.existing,
        c.from_class.is_null() ? nullptr : &c.from_class, c.request, "none");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want) << got->dump();
  }
  // With no section, no class settings and an empty request, the result is an error whose message
  // is exactly the given text.
  common::Result<Json> none =
      mergeClassyHealthCheckSection(nullptr, nullptr, Requested({}), "none");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "none");
}

// Sets up the fixture's shared store. ClusterClass cc gives the control plane and the node-pool
// class a check, while the "bare" class has none. Cluster wc1 has a topology with np-1 (node-pool)
// at index 0 and np-2 (bare) at index 1. Cluster "plain" has no topology. Objects are added in the
// order cc, wc1, plain, and later tests depend on this by indexing state->objects[0] and [1] and
// by calling resize(3).
class HealthCheckTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  void SetUp() override {
    Json cc = testing::Object("cluster.x-k8s.io/v1beta2", "ClusterClass", "cc", "ns1");
    cc["spec"]["controlPlane"]["healthCheck"] = kClassSettings;
    cc["spec"]["workers"]["machineDeployments"] = {
        {{"class", "node-pool"}, {"healthCheck", kClassSettings}}, {{"class", "bare"}}};
    state->Add(cc);
    Json wc1 = testing::ClassCluster("wc1", "ns1",
                                     {{{"name", "np-1"}, {"class", "node-pool"}, {"replicas", 2}},
                                      {{"name", "np-2"}, {"class", "bare"}, {"replicas", 1}}});
    // Fixed resourceVersions let tests check the version that a patch carries.
    wc1["metadata"]["resourceVersion"] = "7";
    state->Add(wc1);
    Json plain = testing::Object("cluster.x-k8s.io/v1beta2", "Cluster", "plain", "ns1");
    plain["metadata"]["resourceVersion"] = "8";
    state->Add(plain);
  }
  // Each call builds a new client from Params on the temp directory, so every operation starts
  // fresh against the same shared state.
  std::unique_ptr<PelmoClient> Client() { return PelmoClient::New(Params(temp.path())); }
  // Looks up an object by kind and name in ns1 and returns a copy of its Json, or null Json when
  // it is absent; tests use the null result to confirm a deletion.
  Json Stored(const std::string& kind, const std::string& name) {
    kube::Object like(testing::Object("", kind, name, "ns1"));
    kube::Object* found = state->Find(like);
    return found == nullptr ? Json() : found->json();
  }
  Json ClusterSpec(const std::string& name) { return Stored("Cluster", name)["spec"]; }
  // Builds set options in ns1. An empty md means no MachineDeployment is named.
  SetMachineHealthCheckOptions Set(const std::string& cluster, std::string md = "",
                                   std::vector<std::string> labels = {}) {
    SetMachineHealthCheckOptions o;
    o.ClusterName = cluster;
    o.Namespace = "ns1";
    o.MachineDeploymentName = std::move(md);
    o.MatchLables = std::move(labels);
    return o;
  }
  // The label goes in the last position. The same options also serve as filters for
  // GetMachineHealthChecks.
  MachineHealthCheckOptions Delete(const std::string& cluster, const std::string& label,
                                   std::string md = "") {
    return {cluster, "", std::move(md), "ns1", label};
  }
  // A standalone check with resourceVersion 3, Ready/False for 60 s, a startup timeout of 120 and
  // a trigger of "100%", bound to the cluster and selector labels given.
  Json StandaloneCheck(const std::string& name, const std::string& cluster, Json labels) {
    Json doc = testing::Object("cluster.x-k8s.io/v1beta2", "MachineHealthCheck", name, "ns1");
    doc["metadata"]["resourceVersion"] = "3";
    doc["spec"] = Section(Conditions({{"Ready", "False", 60}}), 120, "100%");
    doc["spec"]["clusterName"] = cluster;
    doc["spec"]["selector"]["matchLabels"] = std::move(labels);
    return doc;
  }
};

// np-1 has no section yet, so the class settings are the base. The requested Ready/False is
// appended after the class's Ready/Unknown, 600 comes from the class, and 40% replaces the
// trigger.
TEST_F(HealthCheckTest, ClassySetChangesOnlyThatPoolsSection) {
  Json before = ClusterSpec("wc1");
  SetMachineHealthCheckOptions o = Set("wc1", "np-1");
  o.UnhealthyConditions = {"Ready:False:5m"};
  o.MaxUnhealthy = "40%";
  o.MachineHealthCheckName = "ignored";
  ASSERT_TRUE(Client()->SetMachineHealthCheck(o).ok());

  // Starting from the whole prior spec means any change outside the np-1 section makes the
  // comparison fail.
  Json want = before;
  want["topology"]["workers"]["machineDeployments"][0]["healthCheck"] = Enabled(
      Section(Conditions({{"Ready", "Unknown", 300}, {"Ready", "False", 300}}), 600, "40%"));
  EXPECT_EQ(ClusterSpec("wc1"), want);
  // One merge patch, guarded by the resourceVersion read, carrying only the changed entry list.
  ASSERT_EQ(state->patches.size(), 1u);
  // The merge patch carries the resourceVersion that was read, so the server can refuse it if wc1
  // changed meanwhile. It replaces the whole machineDeployments list, not just index 0.
  Json patch = Json::parse(state->patches[0]);
  EXPECT_EQ(patch["metadata"], (Json{{"resourceVersion", "7"}}));
  EXPECT_EQ(
      patch["spec"],
      (Json{{"topology",
             {{"workers",
               {{"machineDeployments", want["topology"]["workers"]["machineDeployments"]}}}}}}));
  EXPECT_TRUE(
      sink.Has("--mhc-name is ignored when setting MachineHealthCheck for classy clusters", 0));

  // A second set edits the enabled section in place.
  o.UnhealthyConditions = {"Ready:False:10m"};
  o.MaxUnhealthy = "";
  ASSERT_TRUE(Client()->SetMachineHealthCheck(o).ok());
  EXPECT_EQ(ClusterSpec("wc1")["topology"]["workers"]["machineDeployments"][0]["healthCheck"],
            Enabled(Section(Conditions({{"Ready", "Unknown", 300}, {"Ready", "False", 600}}), 600,
                            "40%")));
  EXPECT_TRUE(sink.Has(
      "Updating MachineHealthCheck for MachineDeployment np-1 with index 0 for cluster wc1", 0));
}

// The control-plane label selects the control plane: conditions and the trigger come from the
// class, 15m becomes 900, and replicas 3 is kept. A deployment-name label selects np-2, whose
// "bare" class has no check, so its section holds only the request and has no startup timeout or
// trigger.
TEST_F(HealthCheckTest, ClassySetTargets) {
  // The control plane: its label, the class's settings and the request.
  SetMachineHealthCheckOptions cp = Set("wc1", "", {"cluster.x-k8s.io/control-plane: "});
  cp.NodeStartupTimeout = "15m";
  ASSERT_TRUE(Client()->SetMachineHealthCheck(cp).ok());
  EXPECT_EQ(ClusterSpec("wc1")["topology"]["controlPlane"],
            (Json{{"replicas", 3},
                  {"healthCheck",
                   Enabled(Section(Conditions({{"Ready", "Unknown", 300}}), 900, "100%"))}}));
  // A pool named by its deployment-name label.
  SetMachineHealthCheckOptions by_label =
      Set("wc1", "", {"topology.cluster.x-k8s.io/deployment-name:np-2"});
  by_label.UnhealthyConditions = {"Ready:False:1m"};
  ASSERT_TRUE(Client()->SetMachineHealthCheck(by_label).ok());
  EXPECT_EQ(ClusterSpec("wc1")["topology"]["workers"]["machineDeployments"][1]["healthCheck"],
            Enabled(Section(Conditions({{"Ready", "False", 60}}), Json(), Json())));
}

TEST_F(HealthCheckTest, ClassySetRefusals) {
  struct Case {
    std::string name;
    SetMachineHealthCheckOptions options;
    std::string want;
  };
  std::vector<Case> cases = {
      {"two pools and none named", Set("wc1"),
       "There are multiple MachineDeployments found for classy cluster wc1. Please specify one"},
      {"a pool the topology lacks", Set("wc1", "np-9"),
       "MachineDeployments np-9 for cluster wc1 not found"},
      {"a pool whose class has no check, nothing requested", Set("wc1", "np-2"),
       "cannot set worker machine deployment np-2 MachineHealthCheck for unhealthyConditions "
       "must have at least one entry"},
      {"a cluster that does not exist", Set("nope", "np-1"), "cluster nope not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::Status st = Client()->SetMachineHealthCheck(c.options);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
  }
  EXPECT_TRUE(state->patches.empty());

  // No control-plane settings in the class and none requested.
  state->objects[0].Remove({"spec", "controlPlane", "healthCheck"});
  common::Status st =
      Client()->SetMachineHealthCheck(Set("wc1", "", {"cluster.x-k8s.io/control-plane: "}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "cannot set controlPlane MachineHealthCheck for unhealthyConditions must have at least "
            "one entry");
  // A class that cannot be read.
  state->objects.erase(state->objects.begin());
  st = Client()->SetMachineHealthCheck(Set("wc1", "np-1"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "cannot get ClusterClass cc in namespace ns1: clusterclass \"cc\" not found");
  EXPECT_TRUE(state->patches.empty());
}

// Calls UpsertClassyClusterMachineHealthCheck with a cluster read before another writer changed
// it: the resourceVersion moved to 9 and np-3 was added. Because the patch carries version 7, the
// write fails with kConflict, and np-3 is still stored, so the other writer's pool is not
// overwritten.
TEST_F(HealthCheckTest, ASetOnAClusterChangedMeanwhileIsAConflict) {
  testing::FakeClusterClient client(state, kubeconfig);
  model::Cluster read(Stored("Cluster", "wc1"));
  // Another writer adds a pool after the read.
  kube::Object* stored = state->Find(read);
  stored->json()["metadata"]["resourceVersion"] = "9";
  stored->json()["spec"]["topology"]["workers"]["machineDeployments"].push_back(
      {{"name", "np-3"}, {"class", "node-pool"}});
  common::Status st = UpsertClassyClusterMachineHealthCheck(&client, read, Set("wc1", "np-1"),
                                                            Requested({"Ready:False:5m"}), {});
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(common::ErrorKind::kConflict)) << st.error().message();
  EXPECT_EQ(ClusterSpec("wc1")["topology"]["workers"]["machineDeployments"].size(), 3u);
}

// np-1 takes its check from the class, so deleting it writes {enabled: false} instead of removing
// the key. np-2 is left alone.
TEST_F(HealthCheckTest, ClassyDeleteTurnsTheSectionOff) {
  // A pool whose check comes from the class: the section becomes {enabled: false}.
  ASSERT_TRUE(Client()->DeleteMachineHealthCheck(Delete("wc1", "node-pool", "np-1")).ok());
  Json pools = ClusterSpec("wc1")["topology"]["workers"]["machineDeployments"];
  EXPECT_EQ(pools[0]["healthCheck"], (Json{{"enabled", false}}));
  EXPECT_FALSE(pools[1].contains("healthCheck"));
  // One JSON patch that first checks the entry is still the pool named.
  EXPECT_EQ(
      Json::parse(state->patches.back()),
      Json::parse(
          R"([{"op": "test", "path": "/spec/topology/workers/machineDeployments/0/name", "value": "np-1"},
                            {"op": "add", "path": "/spec/topology/workers/machineDeployments/0/healthCheck", "value": {"enabled": false}}])"));

  // The control plane: an enabled section of its own is turned off too.
  state->objects[1].Set({"spec", "topology", "controlPlane", "healthCheck"},
                        Enabled(kClassSettings));
  MachineHealthCheckOptions cp = Delete("wc1", "cluster.x-k8s.io/control-plane");
  cp.MachineHealthCheckName = "ignored";
  ASSERT_TRUE(Client()->DeleteMachineHealthCheck(cp).ok());
  EXPECT_EQ(ClusterSpec("wc1")["topology"]["controlPlane"],
            (Json{{"replicas", 3}, {"healthCheck", {{"enabled", false}}}}));
  EXPECT_TRUE(sink.Has(
      "For classy clusters, the input --mhc-name is ignored for control-plane delete.", 0));
}

TEST_F(HealthCheckTest, ClassyDeleteRefusals) {
  struct Case {
    std::string name;
    MachineHealthCheckOptions options;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"two pools and none named", Delete("wc1", "node-pool"),
       "multiple or no MachineHealthCheck found for cluster wc1 in namespace ns1. Please specify "
       "the right --machine-deployment"},
      {"a pool the topology lacks", Delete("wc1", "node-pool", "np-9"),
       "MachineDeployments np-9 for cluster wc1 not found"},
      {"no section and a class without a check", Delete("wc1", "node-pool", "np-2"),
       "MachineHealthCheck for the MachineDeployment np-2 of cluster wc1 not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    common::Status st = Client()->DeleteMachineHealthCheck(c.options);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.want);
  }
  // Deleting twice: the second finds the section off.
  ASSERT_TRUE(Client()->DeleteMachineHealthCheck(Delete("wc1", "x", "")).ok());
  common::Status again = Client()->DeleteMachineHealthCheck(Delete("wc1", "x", ""));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "MachineHealthCheck for the control-plane of cluster wc1 not found");
  EXPECT_EQ(state->patches.size(), 1u);
}

// "plain" has no topology, so the set creates a standalone MachineHealthCheck named after the
// cluster with the default values: 5m conditions (300 s), a 20m startup timeout (1200 s), "100%"
// and label node-pool:plain-worker-pool.
TEST_F(HealthCheckTest, StandaloneSetWithNothingCreatesTheDefaultCheck) {
  ASSERT_TRUE(Client()->SetMachineHealthCheck(Set("plain")).ok());
  Json created = Stored("MachineHealthCheck", "plain");
  ASSERT_FALSE(created.is_null());
  EXPECT_EQ(created["apiVersion"], "cluster.x-k8s.io/v1beta2");
  Json want =
      Section(Conditions({{"Ready", "False", 300}, {"Ready", "Unknown", 300}}), 1200, "100%");
  want["clusterName"] = "plain";
  want["selector"]["matchLabels"] = {{"node-pool", "plain-worker-pool"}};
  EXPECT_EQ(created["spec"], want);
}

// The request is merged into the existing check. Labels are added or replaced by key, conditions
// are updated by type and status or else appended, and the startup timeout and max replace the old
// values.
TEST_F(HealthCheckTest, StandaloneSetMergesIntoTheExistingCheck) {
  struct Case {
    std::string name;
    std::vector<std::string> labels, conditions;
    std::string startup, max;
    Json want;  // the spec after the set
  };
  Json base = StandaloneCheck("plain", "plain", {{"node-pool", "p"}})["spec"];
  // Copies the base spec and applies one case's change to the copy.
  auto with = [&](const std::function<void(Json&)>& change) {
    Json spec = base;
    change(spec);
    return spec;
  };
  const std::vector<Case> cases = {
      {"a label", {"node-pool:p", "team:a"}, {}, "", "", with([](Json& s) {
         s["selector"]["matchLabels"]["team"] = "a";
       })},
      {"the timeout of a matching condition", {}, {"Ready:False:5m"}, "", "", with([](Json& s) {
         s["checks"]["unhealthyNodeConditions"][0]["timeoutSeconds"] = 300;
       })},
      {"a new condition", {}, {"Ready:Unknown:1m"}, "", "", with([](Json& s) {
         s["checks"]["unhealthyNodeConditions"].push_back(
             {{"type", "Ready"}, {"status", "Unknown"}, {"timeoutSeconds", 60}});
       })},
      {"the startup timeout", {}, {}, "1h", "", with([](Json& s) {
         s["checks"]["nodeStartupTimeoutSeconds"] = 3600;
       })},
      {"max unhealthy", {}, {}, "", "3", with([](Json& s) {
         s["remediation"]["triggerIf"]["unhealthyLessThanOrEqualTo"] = 3;
       })},
      {"all fields",
       {"node-pool:p2"},
       {"Ready:False:2m", "DiskPressure:True:1m"},
       "5m",
       "50%",
       with([](Json& s) {
         s["selector"]["matchLabels"]["node-pool"] = "p2";
         s["checks"]["unhealthyNodeConditions"] =
             Conditions({{"Ready", "False", 120}, {"DiskPressure", "True", 60}});
         s["checks"]["nodeStartupTimeoutSeconds"] = 300;
         s["remediation"]["triggerIf"]["unhealthyLessThanOrEqualTo"] = "50%";
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // resize(3) keeps cc, wc1 and plain and drops the previous case's check. The check is then
    // added again and the patch log cleared, so every case starts from the same state.
    state->objects.resize(3);
    state->Add(StandaloneCheck("plain", "plain", {{"node-pool", "p"}}));
    state->patches.clear();
    SetMachineHealthCheckOptions o = Set("plain", "", c.labels);
    o.UnhealthyConditions = c.conditions;
    o.NodeStartupTimeout = c.startup;
    o.MaxUnhealthy = c.max;
    common::Status st = Client()->SetMachineHealthCheck(o);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(Stored("MachineHealthCheck", "plain")["spec"], c.want);
    ASSERT_EQ(state->patches.size(), 1u);
    // The patch is guarded by the check's own resourceVersion, 3.
    EXPECT_EQ(Json::parse(state->patches[0])["metadata"]["resourceVersion"], "3");
  }
}

// Candidate checks are filtered by clusterName, so "other" never appears. An empty label returns
// every check of the cluster. A label key picks the checks with that key, and a name picks only
// that check.
TEST_F(HealthCheckTest, StandaloneCandidatesAndDelete) {
  state->Add(StandaloneCheck("workers", "plain", {{"node-pool", "p"}}));
  state->Add(StandaloneCheck("cp", "plain", {{"cluster.x-k8s.io/control-plane", ""}}));
  state->Add(StandaloneCheck("other", "elsewhere", {{"node-pool", "p"}}));

  auto names = [&](MachineHealthCheckOptions o) {
    std::vector<std::string> out;
    common::Result<std::vector<MachineHealthCheck>> got = Client()->GetMachineHealthChecks(o);
    EXPECT_TRUE(got.ok());
    if (got.ok()) {
      for (const MachineHealthCheck& c : *got) out.push_back(c.Name);
    }
    return out;
  };
  EXPECT_EQ(names(Delete("plain", "")), (std::vector<std::string>{"workers", "cp"}));
  EXPECT_EQ(names(Delete("plain", "node-pool")), std::vector<std::string>{"workers"});
  EXPECT_EQ(names(Delete("plain", "cluster.x-k8s.io/control-plane")),
            std::vector<std::string>{"cp"});
  MachineHealthCheckOptions named = Delete("plain", "");
  named.MachineHealthCheckName = "cp";
  EXPECT_EQ(names(named), std::vector<std::string>{"cp"});

  // Two worker checks: set and delete cannot tell which one is meant.
  state->Add(StandaloneCheck("workers-2", "plain", {{"node-pool", "q"}}));
  const std::string kMultiple =
      "multiple MachineHealthCheck found for cluster plain in namespace ns1";
  common::Status st = Client()->SetMachineHealthCheck(Set("plain"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), kMultiple);
  st = Client()->DeleteMachineHealthCheck(Delete("plain", "node-pool"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), kMultiple);

  MachineHealthCheckOptions one = Delete("plain", "node-pool");
  one.MachineHealthCheckName = "workers-2";
  ASSERT_TRUE(Client()->DeleteMachineHealthCheck(one).ok());
  EXPECT_TRUE(Stored("MachineHealthCheck", "workers-2").is_null());
  common::Status gone = Client()->DeleteMachineHealthCheck(one);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message(),
            "MachineHealthCheck not found for cluster plain in namespace ns1");
}

// Shows the failures shared by get, set and delete.
TEST_F(HealthCheckTest, CommonRefusals) {
  // Every malformed text is refused before anything is asked of the management cluster.
  SetMachineHealthCheckOptions bad = Set("wc1", "np-1");
  bad.MaxUnhealthy = "101%";
  common::Status st = Client()->SetMachineHealthCheck(bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Invalid percentage for MaxUnhealthy 101%");
  // An empty request log shows that parsing fails before any cluster client is requested.
  EXPECT_TRUE(factory->requests.empty());

  // Same name in two namespaces, and no namespace given.
  state->Add(testing::ClassCluster("wc1", "ns2", Json::array()));
  MachineHealthCheckOptions everywhere = Delete("wc1", "node-pool");
  // With an empty namespace, the cluster is looked up across namespaces, and wc1 now exists in
  // both ns1 and ns2.
  everywhere.Namespace = "";
  common::Result<std::vector<MachineHealthCheck>> got =
      Client()->GetMachineHealthChecks(everywhere);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "found multiple clusters with name wc1, please specify a namespace");

  // A listing that fails is an error, not an empty answer.
  state->list_errors.emplace("MachineHealthCheck",
                             common::Error("forbidden", common::ErrorKind::kForbidden));
  got = Client()->GetMachineHealthChecks(Delete("wc1", ""));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "forbidden");
  // The same listing failure reaches delete wrapped in its own sentence, while get returns it
  // unchanged.
  st = Client()->DeleteMachineHealthCheck(Delete("plain", "node-pool"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unable to get the MachineHealthCheck object: forbidden");

  // A write the server refuses comes back as it is.
  state->list_errors.clear();
  // This set is otherwise valid, since np-1's class supplies a check, so the refusal can come only
  // from the write.
  state->write_error =
      common::Error("clusters \"wc1\" is forbidden", common::ErrorKind::kForbidden);
  SetMachineHealthCheckOptions ok = Set("wc1", "np-1");
  st = Client()->SetMachineHealthCheck(ok);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "clusters \"wc1\" is forbidden");

  // The client's failures carry the operation's sentence.
  factory->errors = {common::Error("no route"), common::Error("no route")};
  got = Client()->GetMachineHealthChecks(Delete("wc1", ""));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "unable to get cluster client while getting machine health checks: no route");
  st = Client()->DeleteMachineHealthCheck(Delete("wc1", ""));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unable to get cluster client: no route");
}

}  // namespace
}  // namespace ops
