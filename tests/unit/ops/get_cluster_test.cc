/*
 * Checks how a cluster's status and counts come from its objects, and how those objects are read
 * and combined. The status tests build JSON documents of one cluster, summarise them into
 * ClusterObjects, and judge MakeClusterInfo or getClusterStatus against the fixed instant kNow.
 * CombinedReadTest runs GetClusterObjects over a FakeClusterClient whose FakeManagementCluster
 * records each list call, with warnings going to a RecordingSink. ListClustersTest goes one level
 * higher, through PelmoClient::New. There a FakeClusterClientFactory records each client request
 * and a FakeClock supplies the time the stall check uses.
 */
#include "ops/get_cluster.h"

#include <functional>

#include "gtest/gtest.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::FakeClusterClient;
using testing::FakeClusterClientFactory;
using testing::FakeManagementCluster;
using testing::Json;
using testing::Object;
using testing::RecordingSink;

// The objects of one cluster, as JSON documents.
struct Objects {
  Json cluster;
  // Empty means the cluster has no KubeadmControlPlane, and Summarise then sets no control plane.
  std::optional<Json> kcp;
  std::vector<Json> mds;
  std::vector<Json> machines;
};

// A cluster that has settled: control plane 3 of 3, one machine deployment 2 of 2, every
// machine at the control plane's version.
Objects RunningCluster() {
  // Every object sits in namespace ns1 and belongs to cluster wc1, so the fixture needs no
  // cluster-name labels.
  Objects o;
  o.cluster = Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc1", "ns1");
  o.cluster["status"] = {
      {"phase", "Provisioned"},
      {"initialization", {{"infrastructureProvisioned", true}, {"controlPlaneInitialized", true}}}};
  o.kcp = Object("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "wc1-cp", "ns1");
  (*o.kcp)["spec"] = {{"replicas", 3}, {"version", "v1.30.1"}};
  (*o.kcp)["status"] = {{"replicas", 3}, {"readyReplicas", 3}, {"upToDateReplicas", 3}};
  Json md = Object("cluster.x-k8s.io/v1beta2", "MachineDeployment", "wc1-md", "ns1");
  md["spec"] = {{"replicas", 2}};
  md["status"] = {{"replicas", 2}, {"readyReplicas", 2}, {"upToDateReplicas", 2}};
  o.mds.push_back(md);
  // Five machines, matching the 3 control-plane and 2 worker replicas, all at the control plane's
  // spec version, so no version mismatch makes the settled cluster read as updating.
  for (int i = 0; i < 5; ++i) {
    Json m = Object("cluster.x-k8s.io/v1beta2", "Machine", "wc1-m" + std::to_string(i), "ns1");
    m["spec"] = {{"version", "v1.30.1"}};
    o.machines.push_back(m);
  }
  return o;
}

// Builds fresh model objects from the JSON each time, so a case's edits to its own Objects copy
// reach only that summary; the control plane is set only when kcp holds a value.
ClusterObjects Summarise(const Objects& o) {
  ClusterObjects r = ClusterObjects::FromCluster(model::Cluster(o.cluster));
  if (o.kcp) r.SetControlPlane(model::KubeadmControlPlane(kube::Object(*o.kcp)));
  for (const Json& md : o.mds) r.AddMachineDeployment(model::MachineDeployment(kube::Object(md)));
  for (const Json& m : o.machines) r.AddMachine(model::Machine(kube::Object(m)));
  return r;
}

// Parses the last-observed annotation layout, for example "2024-05-01 14:00:00 +0000 UTC"; every
// text passed here is in that layout.
common::TimePoint At(const std::string& text) { return *model::ParseLastObservedTimestamp(text); }

// Every stall case is measured from this instant: an observation at 13:50:00 with a 600-second
// timeout ends exactly at kNow.
const common::TimePoint kNow = At("2024-05-01 14:00:00 +0000 UTC");

// Replaces the whole annotations object, so only the operation info and last-observed entries
// remain.
void Annotate(Objects& o, const std::string& info, const std::string& observed) {
  o.cluster["metadata"]["annotations"] = {{model::kOperationInfoAnnotation, info},
                                          {model::kOperationLastObservedAnnotation, observed}};
}

TEST(ClusterStatusTest, StatusWordAndWorkerCountFromTheObjects) {
  struct Case {
    std::string name;
    std::function<void(Objects&)> change;
    std::string want;
    std::string workers;  // ready over desired
  };
  const std::vector<Case> cases = {
      {"settled cluster", [](Objects&) {}, kStatusRunning, "2/2"},
      {"deleting in any letter case wins over everything",
       [](Objects& o) {
         // The mixed letter case and the removed control plane together show that the deleting
         // phase is matched without regard to case and beats the missing-control-plane rule, which
         // would otherwise give Creating.
         o.cluster["status"]["phase"] = "DeLeTiNg";
         o.kcp.reset();
       },
       kStatusDeleting, "2/2"},
      {"no control plane object", [](Objects& o) { o.kcp.reset(); }, kStatusCreating, "2/2"},
      {"infrastructure not provisioned",
       [](Objects& o) {
         // Any one of infrastructureProvisioned false, a missing controlPlaneInitialized, or zero
         // ready control-plane machines is enough to keep the cluster Creating.
         o.cluster["status"]["initialization"]["infrastructureProvisioned"] = false;
       },
       kStatusCreating, "2/2"},
      {"control plane initialisation not reported",
       [](Objects& o) { o.cluster["status"]["initialization"].erase("controlPlaneInitialized"); },
       kStatusCreating, "2/2"},
      {"no ready control-plane machine",
       [](Objects& o) { (*o.kcp)["status"]["readyReplicas"] = 0; }, kStatusCreating, "2/2"},
      {"workers exist but none is ready, control plane ready",
       [](Objects& o) { o.mds[0]["status"]["readyReplicas"] = 0; }, kStatusCreating, "0/2"},
      {"three machines, one of them with a node",
       [](Objects& o) {
         // One ready worker of 3 desired gives "1/3" and Updating, whereas zero ready workers with
         // a ready control plane gives Creating, as the case above expects.
         o.mds[0]["spec"]["replicas"] = 3;
         o.mds[0]["status"] = {{"replicas", 3}, {"readyReplicas", 1}, {"upToDateReplicas", 3}};
       },
       kStatusUpdating, "1/3"},
      {"one machine at an older version",
       [](Objects& o) { o.machines[3]["spec"]["version"] = "v1.29.4"; }, kStatusUpdating, "2/2"},
      {"control plane rolling out a fourth machine",
       [](Objects& o) { (*o.kcp)["status"]["replicas"] = 4; }, kStatusUpdating, "2/2"},
      {"control plane without an up-to-date count",
       [](Objects& o) { (*o.kcp)["status"].erase("upToDateReplicas"); }, kStatusUpdating, "2/2"},
      {"workers scaling up", [](Objects& o) { o.mds[0]["spec"]["replicas"] = 3; }, kStatusUpdating,
       "2/3"},
      {"no machine deployments at all", [](Objects& o) { o.mds.clear(); }, kStatusRunning, "0/0"},
  };
  // Each case starts from a new RunningCluster, so no change carries into the next case.
  for (const Case& c : cases) {
    Objects o = RunningCluster();
    c.change(o);
    ClusterInfo info = MakeClusterInfo(Summarise(o), kNow);
    EXPECT_EQ(info.Status, c.want) << c.name;
    EXPECT_EQ(info.WorkerCount, c.workers) << c.name;
  }
}

TEST(ClusterStatusTest, StalledOperations) {
  // Quotes escaped with backslashes, as an annotation may hold them; it must still be read as a
  // Create operation. Its OperationStartTimestamp "x" is not a time, and stalling is measured from
  // the last-observed annotation instead.
  const std::string create_escaped =
      R"({\"Operation\":\"Create\",\"OperationStartTimestamp\":\"x\",\"OperationTimeout\":600})";
  const std::string upgrade = R"({"Operation":"Upgrade","OperationTimeout":600})";
  // These put the cluster into Creating or Updating. A stall is reported only when the recorded
  // operation matches that state, so upgrade info while only scaling stays Updating.
  auto creating = [](Objects& o) { o.kcp.reset(); };
  auto upgrading = [](Objects& o) { o.machines[0]["spec"]["version"] = "v1.29.4"; };
  auto scaling = [](Objects& o) { o.mds[0]["spec"]["replicas"] = 3; };
  struct Case {
    std::string name;
    std::function<void(Objects&)> state;
    std::string info;
    // The last-observed annotation text; a layout other than "date time zone-offset zone" is not
    // parsed, and then no stall is reported.
    std::string observed;
    std::string want;
  };
  // Worked numbers: 13:49:00 plus 600 s is 13:59:00, before kNow, so stalled; 13:50:00 plus 600 s
  // equals kNow and is not stalled, so the deadline must be strictly passed; 15:49 +0200 is 13:49
  // UTC. For the negative timeout, 14:00:30 minus 60 s is 13:59:30, already past. The year-1600
  // cases count as long past, year 9999 as not yet reached. The largest signed 64-bit timeout and
  // larger values never stall, and the smallest one always stalls.
  const std::vector<Case> cases = {
      {"escaped create info, 11 minutes", creating, create_escaped, "2024-05-01 13:49:00 +0000 UTC",
       kStatusCreateStalled},
      {"exactly the timeout is not stalled", creating, create_escaped,
       "2024-05-01 13:50:00 +0000 UTC", kStatusCreating},
      {"half a second past the timeout", creating, create_escaped,
       "2024-05-01 13:49:59.5 +0000 UTC", kStatusCreateStalled},
      {"zone offset decides the instant", creating, create_escaped,
       "2024-05-01 15:49:00 +0200 CEST", kStatusCreateStalled},
      {"another operation's info", creating, upgrade, "2024-05-01 13:00:00 +0000 UTC",
       kStatusCreating},
      {"info that is not JSON", creating, "{Operation:Create", "2024-05-01 13:00:00 +0000 UTC",
       kStatusCreating},
      {"timestamp in another layout", creating, create_escaped, "2024-05-01T13:00:00Z",
       kStatusCreating},
      {"upgrade of the machines", upgrading, upgrade, "2024-05-01 13:49:00 +0000 UTC",
       kStatusUpdateStalled},
      {"upgrade within its timeout", upgrading, upgrade, "2024-05-01 13:55:00 +0000 UTC",
       kStatusUpdating},
      {"stale upgrade info while only scaling", scaling, upgrade, "2024-05-01 13:00:00 +0000 UTC",
       kStatusUpdating},
      // Odd values: times TimePoint cannot hold and timeouts beyond any real range.
      {"observed in the year 1600", creating, create_escaped, "1600-01-01 00:00:00 +0000 UTC",
       kStatusCreateStalled},
      {"observed in the year 9999", creating, create_escaped, "9999-12-31 23:59:59 +0000 UTC",
       kStatusCreating},
      {"upgrade observed in the year 1600", upgrading, upgrade, "1600-01-01 00:00:00 +0000 UTC",
       kStatusUpdateStalled},
      {"largest timeout", creating,
       R"({"Operation":"Create","OperationTimeout":9223372036854775807})",
       "1600-01-01 00:00:00 +0000 UTC", kStatusCreating},
      {"a timeout beyond 292 years is never reached", creating,
       R"({"Operation":"Create","OperationTimeout":10000000000})", "1600-01-01 00:00:00 +0000 UTC",
       kStatusCreating},
      {"negative timeout", creating, R"({"Operation":"Create","OperationTimeout":-60})",
       "2024-05-01 14:00:30 +0000 UTC", kStatusCreateStalled},
      {"smallest timeout, observed in the year 9999", creating,
       R"({"Operation":"Create","OperationTimeout":-9223372036854775808})",
       "9999-12-31 23:59:59 +0000 UTC", kStatusCreateStalled},
      {"timeout beyond 64 bits", creating,
       R"({"Operation":"Create","OperationTimeout":9223372036854775808})",
       "1600-01-01 00:00:00 +0000 UTC", kStatusCreating},
  };
  for (const Case& c : cases) {
    Objects o = RunningCluster();
    c.state(o);
    Annotate(o, c.info, c.observed);
    EXPECT_EQ(getClusterStatus(Summarise(o), kNow), c.want) << c.name;
  }

  // Operation info without a last-observed annotation gives no instant to measure from, so the
  // status stays Creating.
  Objects missing = RunningCluster();
  missing.kcp.reset();
  missing.cluster["metadata"]["annotations"] = {{model::kOperationInfoAnnotation, create_escaped}};
  EXPECT_EQ(getClusterStatus(Summarise(missing), kNow), kStatusCreating);
}

TEST(ClusterStatusTest, CountsVersionAndRelease) {
  Objects o = RunningCluster();
  Json second = Object("cluster.x-k8s.io/v1beta2", "MachineDeployment", "wc1-md2", "ns1");
  second["spec"] = {{"replicas", 3}};  // no status yet: counts 0
  o.mds.push_back(second);
  // The release label wins over the legacy one; once it is erased below, KR falls back to the
  // legacy value "old".
  o.cluster["metadata"]["labels"] = {{model::kReleaseLabel, "v1.30.1---corvane.1"},
                                     {model::kLegacyReleaseLabel, "old"}};
  // Workers are ready over desired, summed over deployments: ready 2+0 over desired 2+3 gives
  // "2/5".
  ClusterInfo info = MakeClusterInfo(Summarise(o), kNow);
  EXPECT_EQ(info.ControlPlaneCount, "3/3");
  EXPECT_EQ(info.WorkerCount, "2/5");
  EXPECT_EQ(info.K8sVersion, "v1.30.1");
  EXPECT_EQ(info.KR, "v1.30.1---corvane.1");
  EXPECT_EQ(info.Labels.size(), 2u);

  o.cluster["metadata"]["labels"].erase(model::kReleaseLabel);
  (*o.kcp)["status"].erase("readyReplicas");
  o.mds.clear();
  info = MakeClusterInfo(Summarise(o), kNow);
  EXPECT_EQ(info.KR, "old");
  EXPECT_EQ(info.ControlPlaneCount, "");
  EXPECT_EQ(info.WorkerCount, "0/0");

  // With neither control plane nor labels, version and release are empty and the status falls to
  // Creating.
  o.kcp.reset();
  o.cluster["metadata"].erase("labels");
  info = MakeClusterInfo(Summarise(o), kNow);
  EXPECT_EQ(info.ControlPlaneCount, "");
  EXPECT_EQ(info.K8sVersion, "");
  EXPECT_EQ(info.KR, "");
  EXPECT_EQ(info.Status, kStatusCreating);
}

TEST(ClusterStatusTest, RecordJsonHasTheEightKeysInOrder) {
  // Positional fields: name, namespace, status, control-plane count, worker count, Kubernetes
  // version, release and labels.
  ClusterInfo info{"wc1", "ns1", "running", "3/3", "2/2", "v1.30.1", "kr", {{"a", "b"}}};
  // The JSON keys are lowercase and come in this fixed order; K8sVersion is written as
  // "kubernetes" and KR as "kubernetesrelease".
  EXPECT_EQ(ToJson(info).dump(),
            R"({"name":"wc1","namespace":"ns1","status":"running","controlplane":"3/3",)"
            R"("workers":"2/2","kubernetes":"v1.30.1","kubernetesrelease":"kr",)"
            R"("labels":{"a":"b"}})");
}

// --- The combined read

Json Labelled(Json doc, const std::string& cluster) {
  // The combined read ties an object to its cluster only through this label together with the
  // object's own namespace; operator[] creates metadata.labels when it is absent.
  doc["metadata"]["labels"][model::kClusterNameLabel] = cluster;
  return doc;
}

// All replicas are ready, so a matched deployment shows up as "n/n" in the worker count.
Json MD(const std::string& name, const std::string& ns, const std::string& cluster, int replicas) {
  Json md = Labelled(Object("cluster.x-k8s.io/v1beta2", "MachineDeployment", name, ns), cluster);
  md["spec"]["replicas"] = replicas;
  md["status"] = {{"replicas", replicas}, {"readyReplicas", replicas}};
  return md;
}

class CombinedReadTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  RecordingSink sink;
  // Routes the read's warnings into sink, whose entries the tests count.
  clusterclient::Log log{runtime::log::Logger(runtime::log::Flavor::kOperations, &sink)};

  // Keys the result by "namespace/name", so clusters with equal names in different namespaces stay
  // separate; on failure the test is marked failed and the map comes back empty.
  std::map<std::string, ClusterInfo> List(const std::string& ns = "") {
    FakeClusterClient client(state, "kubeconfig");
    common::Result<std::vector<ClusterInfo>> infos = GetClusterObjects(&client, ns, kNow, log);
    EXPECT_TRUE(infos.ok()) << infos.error().message();
    std::map<std::string, ClusterInfo> by_key;
    if (infos.ok()) {
      for (const ClusterInfo& i : *infos) by_key[i.Namespace + "/" + i.Name] = i;
    }
    return by_key;
  }
};

TEST_F(CombinedReadTest, ObjectsCountOnlyForTheClusterOfTheirOwnNamespace) {
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc", "ns1"));
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc", "ns2"));
  // The deployment is labelled wc but lives in ns2, so only ns2/wc counts its 4 workers and ns1/wc
  // keeps "0/0".
  state->Add(MD("wc-md", "ns2", "wc", 4));
  std::map<std::string, ClusterInfo> got = List();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["ns1/wc"].WorkerCount, "0/0");
  EXPECT_EQ(got["ns2/wc"].WorkerCount, "4/4");
}

TEST_F(CombinedReadTest, NamesThatJoinAlikeStayApart) {
  // "a-b" in "c" and "a" in "b-c" would share the text key "a-b-c".
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "a-b", "c"));
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "a", "b-c"));
  // Belongs to cluster "a" in "b-c" only; a key joined with a plain dash would also hand it to
  // "a-b" in "c".
  state->Add(MD("a-md", "b-c", "a", 2));
  std::map<std::string, ClusterInfo> got = List();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["c/a-b"].WorkerCount, "0/0");
  EXPECT_EQ(got["b-c/a"].WorkerCount, "2/2");
}

TEST_F(CombinedReadTest, DanglingAndUnlabelledObjects) {
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc", "ns1"));
  Json first = Labelled(
      Object("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "cp1", "ns1"), "wc");
  first["spec"] = {{"replicas", 1}, {"version", "v1.29.0"}};
  // A second control plane labelled for the same cluster; the later one in list order replaces the
  // first, so its version v1.30.1 is the one reported.
  Json second = first;
  second["metadata"]["name"] = "cp2";
  second["spec"]["version"] = "v1.30.1";
  state->Add(first);
  state->Add(second);
  // Has no cluster-name label, so it is skipped and writes no warning.
  state->Add(
      Object("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "loose", "ns1"));
  state->Add(MD("ghost-md", "ns1", "ghost", 2));
  // The label names an existing cluster, but wc has no cluster in ns9, so this deployment is
  // dangling and gets a warning.
  state->Add(MD("wc-md-elsewhere", "ns9", "wc", 2));
  state->Add(Labelled(Object("cluster.x-k8s.io/v1beta2", "Machine", "ghost-m", "ns1"), "ghost"));

  std::map<std::string, ClusterInfo> got = List();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got["ns1/wc"].K8sVersion, "v1.30.1");  // the later control plane replaces the first
  EXPECT_EQ(got["ns1/wc"].WorkerCount, "0/0");
  EXPECT_TRUE(
      sink.Has("unable to find cluster object 'ghost' for MachineDeployment object "
               "'ghost-md'",
               3));
  EXPECT_TRUE(
      sink.Has("unable to find cluster object 'wc' for MachineDeployment object "
               "'wc-md-elsewhere'",
               3));
  EXPECT_TRUE(sink.Has("unable to find cluster object 'ghost' for Machine object 'ghost-m'", 3));
  EXPECT_EQ(sink.entries.size(), 3u) << "an object without the label is skipped silently";
}

TEST_F(CombinedReadTest, EveryListUsesTheNamespaceAndTheFirstFailureEndsTheRead) {
  // Lists go in the order Cluster, KubeadmControlPlane, MachineDeployment, Machine, and each one
  // uses the namespace that was passed in.
  List("ns1");
  EXPECT_EQ(state->calls,
            (std::vector<std::string>{"list Cluster ns=ns1", "list KubeadmControlPlane ns=ns1",
                                      "list MachineDeployment ns=ns1", "list Machine ns=ns1"}));

  struct Case {
    std::string kind;
    std::string text;
    size_t lists;
  };
  const std::vector<Case> cases = {
      {"Cluster", "unable to get list of clusters", 1},
      {"KubeadmControlPlane", "unable to get list of KubeadmControlPlane objects", 2},
      {"MachineDeployment", "unable to get list of MachineDeployment objects", 3},
      {"Machine", "unable to get list of Machine objects", 4},
  };
  for (const Case& c : cases) {
    state->calls.clear();
    // Assignment replaces the errors map each round, so only this case's kind fails.
    state->list_errors = {{c.kind, common::Error("forbidden", common::ErrorKind::kForbidden)}};
    FakeClusterClient client(state, "kubeconfig");
    common::Result<std::vector<ClusterInfo>> infos = GetClusterObjects(&client, "", kNow, log);
    ASSERT_FALSE(infos.ok()) << c.kind;
    // The message nests the read's prefix, the text for the failing kind, and the cause; the error
    // kind survives that wrapping. The call count shows that no later list runs after a failure.
    EXPECT_EQ(infos.error().message(),
              "unable to retrieve combined cluster info: " + c.text + ": forbidden");
    EXPECT_TRUE(infos.error().Is(common::ErrorKind::kForbidden));
    EXPECT_EQ(state->calls.size(), c.lists) << c.kind;
  }
}

// --- ListPELMOClusters through the operations client

class ListClustersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A kubeconfig whose only context, "mgmt", is also the current one.
    kubeconfig = dir.Write("config", testing::KubeconfigText({"mgmt"}, "mgmt"));
  }
  // Each call builds a new PelmoClient, and each ListPELMOClusters through it adds one factory
  // request. Passing false leaves clusterKubeConfig unset.
  std::unique_ptr<PelmoClient> Client(bool with_kubeconfig = true) {
    PelmoClientParams p;
    if (with_kubeconfig) p.clusterKubeConfig = ClusterKubeConfig{kubeconfig, "mgmt"};
    p.clusterClientFactory = factory;
    p.clock = &clock;
    return PelmoClient::New(std::move(p));
  }

  testing::TempDir dir;
  std::string kubeconfig;
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  std::shared_ptr<FakeClusterClientFactory> factory =
      std::make_shared<FakeClusterClientFactory>(state);
  testing::FakeClock clock;
};

TEST_F(ListClustersTest, UsesTheRegionContextAndTheInjectedClock) {
  Json cluster = Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc1", "ns1");
  cluster["metadata"]["annotations"] = {
      {model::kOperationInfoAnnotation, R"({"Operation":"Create","OperationTimeout":600})"},
      {model::kOperationLastObservedAnnotation, "2024-05-01 13:50:00 +0000 UTC"}};
  state->Add(cluster);

  // Observed 13:50:00 plus the 600-second timeout ends exactly here, so the cluster is still
  // Creating; one second later the injected clock makes it stalled.
  clock.now = At("2024-05-01 14:00:00 +0000 UTC");
  common::Result<std::vector<ClusterInfo>> infos = Client()->ListPELMOClusters({"ns1"});
  ASSERT_TRUE(infos.ok()) << infos.error().message();
  ASSERT_EQ(infos->size(), 1u);
  EXPECT_EQ((*infos)[0].Status, kStatusCreating);

  clock.now += std::chrono::seconds(1);
  infos = Client()->ListPELMOClusters({"ns1"});
  ASSERT_TRUE(infos.ok());
  EXPECT_EQ((*infos)[0].Status, kStatusCreateStalled);

  ASSERT_EQ(factory->requests.size(), 2u);
  const FakeClusterClientFactory::Request& r = factory->requests[0];
  EXPECT_EQ(r.kubeconfig, kubeconfig);
  EXPECT_EQ(r.context, "mgmt");
  // The management client is requested with a 1-second polling interval, a 3-second timeout and no
  // operation timeout.
  EXPECT_EQ(r.options.GetClientInterval, std::chrono::seconds(1));
  EXPECT_EQ(r.options.GetClientTimeout, std::chrono::seconds(3));
  EXPECT_EQ(r.options.OperationTimeout, common::Duration(0));
  EXPECT_EQ(state->calls[0], "list Cluster ns=ns1");
}

TEST_F(ListClustersTest, FailuresCarryTheirContext) {
  // With no kubeconfig set, the call fails before any client is requested.
  common::Result<std::vector<ClusterInfo>> infos = Client(false)->ListPELMOClusters({});
  ASSERT_FALSE(infos.ok());
  EXPECT_EQ(infos.error().message(),
            "cannot get current supervisor cluster context: error while getting current "
            "management cluster context");

  // The first factory request fails; ListPELMOClusters wraps the message and keeps the Unavailable
  // kind.
  factory->errors = {
      common::Error("unable to get client: connection refused", common::ErrorKind::kUnavailable)};
  infos = Client()->ListPELMOClusters({});
  ASSERT_FALSE(infos.ok());
  EXPECT_EQ(infos.error().message(),
            "unable to get cluster client while listing kubernetes clusters: unable to get "
            "client: connection refused");
  EXPECT_TRUE(infos.error().Is(common::ErrorKind::kUnavailable));
}

}  // namespace
}  // namespace ops
