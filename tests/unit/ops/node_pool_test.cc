// Node pools against the fake management cluster: the topology entry a set leaves (new from a
// base or from nothing, existing ones updated, overrides started from the cluster-wide values),
// delete and list for both cluster kinds, and the refusals that leave the object unchanged.
#include "ops/node_pool.h"

#include "gtest/gtest.h"
#include "model/labels.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops::node_pool_test {

using kube::Json;

// Cluster-wide "worker" value. The machine-type case edits a copy of it, and every successful case
// checks that the cluster's own "worker" variable still equals it afterwards.
const Json kWorker = {
    {"instanceType", "small"},
    {"machine", {{"numCPUs", 2}, {"numCoresPerSocket", 1}, {"diskGiB", 40}, {"memoryMiB", 4096}}},
    {"network", {{"nameservers", Json::array()}}}};
// Cluster-wide "dravik" value. A new pool's placement override starts from a copy of it, and the
// undefined-variable test erases it to have nothing to start from.
const Json kDravik = {{"datacenter", "/dc0"}, {"server", "dk.local"}, {"cloneMode", "fullClone"}};

// The order matters: index 3 is dravik and index 1 is storageClass, which the undefined-variable
// test erases by position.
Json ClusterVariables() {
  return Json::array({{{"name", "vmClass"}, {"value", "small"}},
                      {{"name", "storageClass"}, {"value", "std"}},
                      {{"name", "worker"}, {"value", kWorker}},
                      {{"name", "dravik"}, {"value", kDravik}},
                      {{"name", "nodePoolLabels"}, {"value", Json::array()}},
                      {{"name", "nodePoolTaints"}, {"value", Json::array()}}});
}

// np-1: its own VM class, a failure domain and an OS resolver; np-2: nothing of its own.
Json Deployments() {
  // np-1's overrides hold vmClass first and nodePoolLabels second, so overrides[1] is the labels
  // entry that the label cases rewrite. np-2 has no variables key at all, yet after any set its
  // expected entry carries an overrides array, possibly empty.
  return Json::array(
      {{{"class", "node-pool"},
        {"name", "np-1"},
        {"replicas", 2},
        {"failureDomain", "z1"},
        {"metadata", {{"annotations", {{model::kResolveOSImageAnnotation, "os-name=debian"}}}}},
        {"variables",
         {{"overrides",
           Json::array({{{"name", "vmClass"}, {"value", "big"}},
                        {{"name", "nodePoolLabels"},
                         {"value", Json::array({{{"key", "a"}, {"value", "1"}}})}}})}}}},
       {{"class", "node-pool"}, {"name", "np-2"}, {"replicas", 1}}});
}

// Each call builds a new cluster, so no case sees another case's changes.
model::Cluster TestCluster(Json variables = ClusterVariables()) {
  return model::Cluster(testing::ClassCluster("wc1", "ns1", Deployments(), std::move(variables)));
}

// Only the identity fields are filled; every other option stays at its default, which the cases
// treat as not requested.
SetMachineDeploymentOptions Request(const std::string& name) {
  SetMachineDeploymentOptions o;
  o.ClusterName = "wc1";
  o.Namespace = "ns1";
  o.Name = name;
  return o;
}

// Overrides are built in the order given, and entries compare as whole JSON, so the order must
// match the order the set writes them.
Json Overrides(std::initializer_list<std::pair<const char*, Json>> entries) {
  Json list = Json::array();
  for (const auto& [name, value] : entries) list.push_back({{"name", name}, {"value", value}});
  return list;
}

// Each case edits a default request for one pool, applies SetNodePoolInTopology to a freshly built
// wc1, and compares either the entry with that name or, when want is a string, the error message.
// Every successful case also checks that the cluster-wide variables and the other entries are
// unchanged, so a set that writes beyond its own pool fails.
TEST(SetNodePoolInTopologyTest, EntryAfterTheSet) {
  struct Case {
    std::string name;
    SetMachineDeploymentOptions options;
    Json want;  // the entry of that name afterwards, or a string: the error
  };
  std::vector<Case> cases;
  // Each case starts from Request(pool), and edit sets only the fields that the case is about.
  auto add = [&](std::string name, const std::function<void(SetMachineDeploymentOptions&)>& edit,
                 const std::string& pool, Json want) {
    SetMachineDeploymentOptions o = Request(pool);
    edit(o);
    cases.push_back({std::move(name), o, std::move(want)});
  };
  // np-1 as stored; most expected entries for np-1 are this with one part changed.
  const Json np1 = Deployments()[0];

  // Without a base, both a worker class and a resolver are needed; missing either one gives the
  // same message.
  add(
      "new pool without a class is refused", [](auto& o) { o.KRResolver = "os-name=ubuntu"; },
      "np-3",
      "workerClass and mkrResolver are required for new node pools without a "
      "baseMachineDeployment");
  add(
      "new pool without a resolver is refused", [](auto& o) { o.WorkerClass = "node-pool"; },
      "np-3",
      "workerClass and mkrResolver are required for new node pools without a "
      "baseMachineDeployment");
  // A base is accepted only when the named pool does not exist yet.
  add(
      "a base for an existing pool is refused", [](auto& o) { o.BaseMachineDeployment = "np-2"; },
      "np-1", "can not specify a base machine deployment when updating a node pool");
  add(
      "a base that does not exist is refused", [](auto& o) { o.BaseMachineDeployment = "np-9"; },
      "np-3", "can not find the base machine deployment");

  // Replicas is left unset here, and the new entry gets 1. The resolver lands in the OS-image
  // annotation, and overrides is an empty array.
  add("new pool from nothing: one replica, its class and resolver",
      [](auto& o) {
        o.WorkerClass = "node-pool";
        o.KRResolver = "os-name=ubuntu";
      },
      "np-3",
      {{"class", "node-pool"},
       {"name", "np-3"},
       {"replicas", 1},
       {"metadata", {{"annotations", {{model::kResolveOSImageAnnotation, "os-name=ubuntu"}}}}},
       {"variables", {{"overrides", Json::array()}}}});
  // Copying np-1 keeps its class, failure domain z1, annotation and both overrides; only the name
  // and replica count come from the request.
  Json copied = np1;
  copied["name"] = "np-3";
  copied["replicas"] = 5;
  add(
      "new pool copies its base (class, overrides, annotations, failure domain)",
      [](auto& o) {
        o.BaseMachineDeployment = "np-1";
        o.Replicas = 5;
      },
      "np-3", copied);

  // Labels merge by key: a already exists, so its value goes from 1 to 2 in place, while b is new
  // and is appended after it.
  Json relabelled = np1;
  relabelled["variables"]["overrides"][1]["value"] =
      Json::array({{{"key", "a"}, {"value", "2"}}, {{"key", "b"}, {"value", "3"}}});
  add(
      "labels: a key's value replaced, new keys appended",
      [](auto& o) {
        o.Labels = kube::StringMap{{"a", "2"}, {"b", "3"}};
      },
      "np-1", relabelled);
  // Setting a key to the value it already has leaves the entry exactly equal to np-1.
  add(
      "labels set again change nothing",
      [](auto& o) {
        o.Labels = kube::StringMap{{"a", "1"}};
      },
      "np-1", np1);

  // np-2 has no overrides, so the requested taints become its only override, nodePoolTaints.
  Json tainted = Deployments()[1];
  const Json taints = Json::array({{{"key", "gpu"}, {"effect", "NoSchedule"}}});
  tainted["variables"]["overrides"] = Overrides({{"nodePoolTaints", taints}});
  add(
      "taints become the entry's override", [&](auto& o) { o.Taints = taints; }, "np-2", tainted);
  // The cluster's nodePoolTaints is an empty array, so asking for no taints writes no override;
  // the entry still gains an empty overrides list.
  Json untainted = Deployments()[1];
  untainted["variables"]["overrides"] = Json::array();
  add(
      "taints equal to the cluster's: no override", [](auto& o) { o.Taints = Json::array(); },
      "np-2", untainted);

  // Expected order is vmClass, storageClass, nodePoolVolumes; the volume's own storage class does
  // not appear in the expected JSON.
  Json moved = Deployments()[1];
  moved["replicas"] = 4;
  moved["variables"]["overrides"] = Overrides(
      {{"vmClass", "big"},
       {"storageClass", "fast"},
       {"nodePoolVolumes",
        Json::array(
            {{{"mountPath", "/data"}, {"name", "data"}, {"capacity", {{"storage", "20Gi"}}}}})}});
  // AZ, machine type and the datacenter are also set, but np-2 already exists, so the expected
  // entry has no failureDomain and no worker or dravik override.
  add(
      "existing pool: replicas, VM class, storage class and volumes; failure domain and "
      "virtualization settings only make new pools",
      [](auto& o) {
        o.Replicas = 4;
        o.VMClass = "big";
        o.StorageClass = "fast";
        o.Volumes = std::vector<NodePoolVolume>{
            {"data", "/data", kube::StringMap{{"storage", "20Gi"}}, "fast"}};
        o.AZ = "z9";
        o.NodeMachineType = "huge";
        o.Fenrow.Datacenter = "/dc9";
      },
      "np-2", moved);

  // Expected worker override: the machine type sets instanceType to large, and numCPUs becomes 8,
  // memoryMiB 16384 and one nameserver is added, while numCoresPerSocket 1 and diskGiB 40 stay
  // from the cluster value. Likewise, dravik keeps cloneMode fullClone and takes the new
  // datacenter and, from DKIP, the server.
  Json worker = kWorker;
  worker["instanceType"] = "large";
  worker["machine"]["numCPUs"] = 8;
  worker["machine"]["memoryMiB"] = 16384;
  worker["network"]["nameservers"] = {"10.0.0.53"};
  Json dravik = kDravik;
  dravik["datacenter"] = "/dc1";
  dravik["server"] = "dk2.local";
  add("new pool: machine type, failure domain, machine size and placement start from the "
      "cluster's values",
      [](auto& o) {
        o.WorkerClass = "node-pool";
        o.KRResolver = "os-name=ubuntu";
        o.NodeMachineType = "large";
        o.AZ = "z2";
        o.Fenrow.NumCPUs = 8;
        o.Fenrow.MemoryMiB = 16384;
        o.Fenrow.Nameservers = {"10.0.0.53"};
        o.Fenrow.Datacenter = "/dc1";
        o.Fenrow.DKIP = "dk2.local";
      },
      "np-3",
      {{"class", "node-pool"},
       {"name", "np-3"},
       {"replicas", 1},
       {"failureDomain", "z2"},
       {"metadata", {{"annotations", {{model::kResolveOSImageAnnotation, "os-name=ubuntu"}}}}},
       {"variables", {{"overrides", Overrides({{"worker", worker}, {"dravik", dravik}})}}}});

  for (const Case& c : cases) {
    const model::Cluster before = TestCluster();
    common::Result<model::Cluster> got = SetNodePoolInTopology(before, c.options);
    if (c.want.is_string()) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), c.want.get<std::string>()) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    std::optional<model::MachineDeploymentTopologyView> entry =
        got->FindMachineDeployment(c.options.Name);
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->json(), c.want) << c.name;
    // The cluster-wide variables and the other pools stay as they were.
    EXPECT_EQ(got->Variable("worker") != nullptr ? *got->Variable("worker") : Json(), kWorker)
        << c.name;
    EXPECT_EQ(*got->Find({"spec", "topology", "variables"}),
              *before.Find({"spec", "topology", "variables"}))
        << c.name;
    // Entries are matched by name, so a reordering that keeps the contents still passes.
    for (const auto& md : before.MachineDeployments()) {
      if (md.Name() != c.options.Name) {
        EXPECT_EQ(got->FindMachineDeployment(md.Name())->json(), md.json()) << c.name;
      }
    }
  }
}

// A partial setting such as a datastore must start from an existing value. Here neither the new
// pool nor the cluster, whose dravik was erased, has one, so the error names both the variable and
// the pool.
TEST(SetNodePoolInTopologyTest, AVariableNeitherThePoolNorTheClusterSetsIsNamed) {
  Json variables = ClusterVariables();
  variables.erase(3);  // dravik
  SetMachineDeploymentOptions o = Request("np-3");
  o.WorkerClass = "node-pool";
  o.KRResolver = "os-name=ubuntu";
  o.Fenrow.Datastore = "/ds1";
  common::Result<model::Cluster> got = SetNodePoolInTopology(TestCluster(variables), o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "cannot set \"dravik\" of node pool np-3: neither the node pool nor the cluster "
            "defines the variable");

  // Whole values (VM class, storage class, volumes) need nothing to start from.
  o.Fenrow = {};
  // After erase(3), the list is vmClass, storageClass, worker, nodePoolLabels, nodePoolTaints, so
  // erase(1) removes storageClass. The set still succeeds because a whole value is written as
  // given.
  o.StorageClass = "fast";
  variables.erase(1);  // storageClass
  got = SetNodePoolInTopology(TestCluster(variables), o);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got->FindMachineDeployment("np-3")->Override("storageClass"), "fast");
}

// A MachineDeployment the topology controller made for an entry.
Json GeneratedMD(const std::string& cluster, const std::string& entry, const std::string& suffix,
                 int replicas) {
  // The name is cluster-entry-suffix, for example wc1-np-1-x7k2p. The cluster-name label and the
  // deployment-name label on the template tie it to its entry, and the status reports every
  // replica ready.
  Json md = testing::Object("cluster.x-k8s.io/v1beta2", "MachineDeployment",
                            cluster + "-" + entry + "-" + suffix, "ns1");
  md["metadata"]["labels"][model::kClusterNameLabel] = cluster;
  md["spec"]["template"]["metadata"]["labels"][model::kDeploymentNameLabel] = entry;
  md["status"] = {{"replicas", replicas}, {"readyReplicas", replicas}, {"phase", "Running"}};
  return md;
}

// The state, temp dir, log sink and Params come from WorkloadFixture; each test starts from the
// objects SetUp adds.
class NodePoolOperationTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  // Seeds wc1 with np-1 and np-2, "one" with only np-2, "single" with one control-plane replica
  // and no pools, and "bare" with no pools. It also adds a legacy MostriKubernetesCluster "leg"
  // with pools a and b, its owned Cluster, and generated MachineDeployments: three for wc1,
  // including "gone" with no entry, and one for leg's pool a.
  void SetUp() override {
    Json wc = testing::ClassCluster("wc1", "ns1", Deployments(), ClusterVariables());
    wc["metadata"]["resourceVersion"] = "1";
    state->Add(wc);
    Json one = testing::ClassCluster("one", "ns1", Json::array({Deployments()[1]}));
    state->Add(one);
    Json single = testing::ClassCluster("single", "ns1", Json::array());
    single["spec"]["topology"]["controlPlane"]["replicas"] = 1;
    state->Add(single);
    state->Add(testing::ClassCluster("bare", "ns1", Json::array()));
    state->Add(GeneratedMD("wc1", "np-1", "x7k2p", 2));
    state->Add(GeneratedMD("wc1", "np-2", "b9c4d", 1));
    state->Add(GeneratedMD("wc1", "gone", "aaaaa", 1));  // its entry was deleted
    Json mkc =
        testing::Object("run.quenor.corvane.com/v1alpha2", "MostriKubernetesCluster", "leg", "ns1");
    mkc["spec"]["topology"]["nodePools"] = Json::array(
        {{{"name", "a"}, {"replicas", 2}, {"vmClass", "small"}}, {{"name", "b"}, {"replicas", 1}}});
    state->Add(mkc);
    // The owner reference to the MostriKubernetesCluster makes the Cluster "leg" count as not
    // class-based, so node-pool operations on leg go to that object's nodePools list.
    Json owned = testing::ClassCluster("leg", "ns1", Json::array());
    owned["metadata"]["ownerReferences"] =
        Json::array({{{"kind", "MostriKubernetesCluster"}, {"name", "leg"}}});
    state->Add(owned);
    state->Add(GeneratedMD("leg", "a", "f00ba", 2));
  }
  // A new client for each call, built from the fixture's params.
  std::unique_ptr<PelmoClient> Client() { return PelmoClient::New(Params(temp.path())); }
  // Finds the object by kind and name in ns1 and dereferences the result directly, so the object
  // must be present.
  Json Stored(const std::string& kind, const std::string& name) {
    kube::Object like;
    like.SetKind(kind);
    like.SetName(name);
    like.SetNamespace("ns1");
    return state->Find(like)->json();
  }
  // An empty string means success, so an expectation of "" shows the actual message when a call
  // fails.
  std::string Error(const common::Status& st) { return st.ok() ? "" : st.error().message(); }
  template <typename T>
  std::string Error(const common::Result<T>& r) {
    return r.ok() ? "" : r.error().message();
  }
};

// For each refusal, the expected message must come back, no update or patch call may be recorded,
// and every stored object must keep its count and content.
TEST_F(NodePoolOperationTest, SetAndDeleteRefusalsLeaveTheClusterAsItWas) {
  struct Case {
    std::string name;
    std::function<common::Status(PelmoClient&)> run;
    std::string want;
  };
  // Both helpers capture the names by value, so the closures outlive the loop that builds the
  // cases.
  auto del = [](const std::string& cluster, const std::string& pool) {
    return [=](PelmoClient& c) { return c.DeleteMachineDeployment({cluster, pool, "ns1"}); };
  };
  auto set = [](const std::string& cluster, const std::string& pool) {
    return [=](PelmoClient& c) {
      SetMachineDeploymentOptions o = Request(pool);
      o.ClusterName = cluster;
      o.Replicas = 3;
      return c.SetMachineDeployment(o);
    };
  };
  // The class-based and legacy kinds word the not-found message differently; only the legacy one
  // quotes the pool name.
  const std::vector<Case> cases = {
      {"set on a single-node cluster", set("single", "np-1"),
       "Operation not supported for single node clusters"},
      {"set on a cluster without worker topology", set("bare", "np-1"),
       "cluster topology workers are not set. please repair your cluster before trying again"},
      {"set on a missing cluster", set("zz", "np-1"),
       "unable to determine if cluster is clusterclass based: cluster \"zz\" not found"},
      {"delete the last pool", del("one", "np-2"), "unable to delete last node pool"},
      {"delete a pool the cluster lacks", del("wc1", "np-9"),
       "could not find node pool np-9 to delete"},
      {"delete on a single-node cluster", del("single", "np-1"),
       "Operation not supported for single node clusters"},
      {"delete a pool the legacy cluster lacks", del("leg", "c"),
       "could not find node pool \"c\" to delete"},
  };
  for (const Case& c : cases) {
    // Calls are cleared so that only this case's calls are checked for writes.
    state->calls.clear();
    const std::vector<kube::Object> before = state->objects;
    EXPECT_EQ(Error(c.run(*Client())), c.want) << c.name;
    for (const std::string& call : state->calls) {
      EXPECT_FALSE(call.starts_with("update") || call.starts_with("patch"))
          << c.name << ": " << call;
    }
    ASSERT_EQ(state->objects.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(state->objects[i].json(), before[i].json()) << c.name;
    }
  }
}

// With an empty namespace, the set falls back to the current namespace, ns1. The base np-2 exists,
// so np-3 is added as a copy of it, giving three entries.
TEST_F(NodePoolOperationTest, ClassBasedSetDeleteAndList) {
  SetMachineDeploymentOptions o = Request("np-3");
  o.Namespace = "";  // the context's namespace
  state->current_namespace = "ns1";
  o.BaseMachineDeployment = "np-2";
  ASSERT_EQ(Error(Client()->SetMachineDeployment(o)), "");
  EXPECT_EQ(Stored("Cluster", "wc1")["spec"]["topology"]["workers"]["machineDeployments"].size(),
            3u);

  // Deleting np-1 keeps the remaining entries in their order: np-2, then np-3.
  ASSERT_EQ(Error(Client()->DeleteMachineDeployment({"wc1", "np-1", "ns1"})), "");
  Json left = Stored("Cluster", "wc1")["spec"]["topology"]["workers"]["machineDeployments"];
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]["name"], "np-2");
  EXPECT_EQ(left[1]["name"], "np-3");

  // A write failure on delete is wrapped with the cluster name, while the conflict on set comes
  // back unwrapped as "stale"; write_error is reset so the listing below can proceed.
  state->write_error = common::Error("denied");
  EXPECT_EQ(Error(Client()->DeleteMachineDeployment({"wc1", "np-2", "ns1"})),
            "unable to delete node pools on cluster wc1: denied");
  state->write_error = common::Error("stale", common::ErrorKind::kConflict);
  EXPECT_EQ(Error(Client()->SetMachineDeployment(Request("np-2"))), "stale");
  state->write_error.reset();

  // The listing: MachineDeployments of entries, under the entries' names ("gone" has none now).
  auto all = Client()->GetMachineDeployments({"wc1", "", "ns1"});
  ASSERT_TRUE(all.ok()) << all.error().message();
  std::vector<std::string> names;
  for (const auto& md : *all) names.push_back(md.Name());
  EXPECT_EQ(names, std::vector<std::string>({"np-2"}));
  auto one = Client()->GetMachineDeployments({"wc1", "np-2", "ns1"});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].Status().Replicas, 1);
  // np-1's MachineDeployment is still stored, but without an entry it is not found.
  EXPECT_EQ(Error(Client()->GetMachineDeployments({"wc1", "np-1", "ns1"})),
            "node pool named np-1 not found");
  EXPECT_EQ(Error(Client()->GetMachineDeployments({"zz", "", "ns1"})), "cluster doesn't exist");
  EXPECT_EQ(Error(Client()->GetMachineDeployments({"single", "", "ns1"})),
            "Operation not supported for single node clusters");
  // A failed list is reported with a fixed message; the underlying "timeout" text does not appear.
  state->list_errors.emplace("MachineDeployment", common::Error("timeout"));
  EXPECT_EQ(Error(Client()->GetMachineDeployments({"wc1", "", "ns1"})),
            "error retrieving node pools");
}

// On the legacy kind, a set with a new name appends to nodePools, and a set on an existing name
// changes only what is requested. Pool a keeps vmClass small while replicas go to 5. The new pool
// shows the written forms: the image under mkr.reference, a drain timeout of 5 minutes as "5m0s",
// and the volume without the empty storage class.
TEST_F(NodePoolOperationTest, LegacyKind) {
  SetMachineDeploymentOptions add = Request("c");
  add.ClusterName = "leg";
  add.Replicas = 3;
  add.VMClass = "big";
  add.Labels = kube::StringMap{{"tier", "batch"}};
  add.MKR = Json{{"name", "v1.30.5---corvane.1-pelmo.1"}};
  add.NodeDrainTimeout = std::chrono::minutes(5);
  add.Volumes = std::vector<NodePoolVolume>{{"d", "/d", kube::StringMap{{"storage", "1Gi"}}, ""}};
  ASSERT_EQ(Error(Client()->SetMachineDeployment(add)), "");
  SetMachineDeploymentOptions grow = Request("a");
  grow.ClusterName = "leg";
  grow.Replicas = 5;
  ASSERT_EQ(Error(Client()->SetMachineDeployment(grow)), "");
  EXPECT_EQ(Stored("MostriKubernetesCluster", "leg")["spec"]["topology"]["nodePools"],
            Json::parse(R"([
      {"name": "a", "replicas": 5, "vmClass": "small"},
      {"name": "b", "replicas": 1},
      {"name": "c", "replicas": 3, "vmClass": "big", "labels": {"tier": "batch"},
       "mkr": {"reference": {"name": "v1.30.5---corvane.1-pelmo.1"}}, "nodeDrainTimeout": "5m0s",
       "volumes": [{"name": "d", "mountPath": "/d", "capacity": {"storage": "1Gi"}}]}])"));

  // Removal by index, tied to the pool read.
  ASSERT_EQ(Error(Client()->DeleteMachineDeployment({"leg", "b", "ns1"})), "");
  // The patch first tests that index 1 still holds the name b and then removes it, so a list that
  // changed since it was read makes the patch fail instead of removing another pool.
  EXPECT_EQ(state->calls.back(), "patch MostriKubernetesCluster ns1/leg json");
  EXPECT_EQ(
      state->patches.back(),
      R"([{"op":"test","path":"/spec/topology/nodePools/1/name","value":"b"},{"op":"remove","path":"/spec/topology/nodePools/1","value":null}])");
  // The same patch text is also logged before it is applied.
  EXPECT_TRUE(sink.Has(
      R"(Applying MostriKubernetesCluster node pool delete patch: [{"op":"test","path":"/spec/topology/nodePools/1/name","value":"b"},{"op":"remove","path":"/spec/topology/nodePools/1","value":null}])",
      3));
  // After b and c are gone only a is left, and deleting the last pool is refused.
  ASSERT_EQ(Error(Client()->DeleteMachineDeployment({"leg", "c", "ns1"})), "");
  EXPECT_EQ(Error(Client()->DeleteMachineDeployment({"leg", "a", "ns1"})),
            "cannot delete last worker node pool in cluster");

  // For the legacy kind the pool name is ignored and every pool is listed. Each result carries the
  // pool name and the status of its generated MachineDeployment, so a reports 2 replicas from
  // leg-a-f00ba although its spec now asks for 5.
  auto pools = Client()->GetMachineDeployments({"leg", "ignored", "ns1"});
  ASSERT_TRUE(pools.ok()) << pools.error().message();
  ASSERT_EQ(pools->size(), 1u);
  EXPECT_EQ((*pools)[0].json(), Json::parse(R"({"metadata": {"name": "a", "namespace": "ns1"},
      "status": {"replicas": 2, "readyReplicas": 2, "phase": "Running"}})"));
}

// The cluster prefix and the last dash-separated part are stripped: wc1-np-gpu-7d9f gives np-gpu.
// wc1-np1 has no part after the pool name and gives "". A name without the wc1- prefix keeps
// everything except the last part, so other-np1-7d9f gives other-np1.
TEST(NodePoolNameTest, FromMachineDeploymentName) {
  struct Case {
    std::string cluster, md, want;
  };
  const std::vector<Case> cases = {
      {"wc1", "wc1-np1-7d9f", "np1"},
      {"wc1", "wc1-np-gpu-7d9f", "np-gpu"},
      {"wc1", "wc1-np1", ""},
      {"wc1", "other-np1-7d9f", "other-np1"},
      {"wc1", "wc1-", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getNodePoolNameFromMDName(c.cluster, c.md), c.want) << c.md;
}

}  // namespace ops::node_pool_test
