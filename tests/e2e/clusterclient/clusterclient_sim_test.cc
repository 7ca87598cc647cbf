// The cluster client against a running quenor-sim. One server per test binary run, on a free
// loopback port with a fresh state directory; the simulator binary comes from $QUENOR_SIM.
// Waits run with a scale of 0.01, so their intervals are tens of milliseconds.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/files.h"
#include "kube/client.h"
#include "model/labels.h"
#include "runtime/log.h"
#include "tests/e2e/sim_process.h"

namespace clusterclient {
namespace {

using kube::Json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Fixture shared by every test in the binary: one simulator and one admin kubeconfig are created
// in SetUpTestSuite and kept in static members, so objects made by one test stay on the server for
// the tests after it.
class ClusterClientSimTest : public ::testing::Test {
 protected:
  // The kubeconfig path lies inside the server's directory, so Start must run before it is built.
  // The kubeconfig names cc-e2e as its namespace, which is why calls that pass an empty namespace
  // land there.
  static void SetUpTestSuite() {
    runtime::log::SetVerbosity(0);  // retries and waits stay out of the test's output
    server_.Start("clusterclient-sim-test-");
    kubeconfig_ = server_.dir() + "/admin.kubeconfig";
    server_.WriteKubeconfig(kubeconfig_, "--auth token --namespace cc-e2e");
  }

  // Runs once, after the last test, so the server outlives every test body.
  static void TearDownTestSuite() { server_.Stop(); }

  // Client lookups poll every 200 ms for up to 5 s, which is about 25 attempts before a build
  // gives up.
  static Options Fast() {
    Options o;
    o.GetClientInterval = milliseconds(200);
    o.GetClientTimeout = seconds(5);
    o.waitScale = 0.01;
    return o;
  }

  // Defaults to the admin kubeconfig; other tests pass a kubeconfig scoped to a different cluster.
  // e2e::Check receives Ok or the build error with a label, and the built client is moved out of
  // the result.
  static std::unique_ptr<ClusterClient> Client(const std::string& kubeconfig = kubeconfig_) {
    auto c = NewClusterClient(kubeconfig, "", Fast());
    e2e::Check(c.ok() ? common::Ok() : common::Status(c.error()), "client");
    return std::move(*c);
  }

  // A plain kube client for what the test does behind the cluster client's back (status).
  static std::unique_ptr<kube::Client> Raw() {
    // Built from the same admin kubeconfig with an empty second argument, mirroring what
    // NewClusterClient receives.
    auto c = kube::Client::FromKubeconfig(kubeconfig_, "");
    e2e::Check(c.ok() ? common::Ok() : common::Status(c.error()), "kube client");
    return std::move(*c);
  }

  // Sends a merge patch of {"status": ...} to the status subresource, the named last argument. The
  // kind must be one the default scheme knows, because its group, version and resource pick the
  // URL. A new client is built for each call, so the background thread in the wait test can use it
  // too.
  static void PatchStatus(const std::string& kind, const std::string& name, const Json& status) {
    auto raw = Raw();
    const kube::KindInfo* k = kube::Scheme::Default().ByKind(kind);
    Json body = {{"status", status}};
    auto r = raw->rest().Patch(k->GVR(), "cc-e2e", name, kube::PatchType::kMerge, body.dump(), {},
                               "status");
    e2e::Check(r.ok() ? common::Ok() : common::Status(r.error()), "status patch of " + name);
  }

  // Applied by each test that creates objects in cc-e2e, so the test still works when run alone or
  // in another order. Applying an existing namespace again succeeds.
  static void EnsureNamespace() {
    auto c = Client();
    e2e::Check(c->Apply("apiVersion: v1\nkind: Namespace\nmetadata:\n  name: cc-e2e\n"),
               "namespace");
  }

  // Inline statics give one shared instance without an out-of-class definition.
  static inline e2e::SimProcess server_;
  static inline std::string kubeconfig_;
};

// Clusters of a class that does not exist: nothing on the server provisions them, so what the
// test sees is what the test did.
Json ClusterDoc(const std::string& name) {
  // The clusterNetwork field is what the round-trip test later reads back to show that unmodelled
  // data survives a read, an update and a patch.
  return Json{{"apiVersion", "cluster.x-k8s.io/v1beta2"},
              {"kind", "Cluster"},
              {"metadata", {{"name", name}, {"namespace", "cc-e2e"}}},
              {"spec",
               {{"topology",
                 {{"classRef", {{"name", "e2e-no-such-class"}}},
                  {"version", "v1.31.1+corvane.1-pelmo.1"},
                  {"controlPlane", {{"replicas", 1}}}}},
                // A field of the kind that the program's model does not know.
                {"clusterNetwork", {{"serviceDomain", "kept.example"}}}}}};
}

TEST_F(ClusterClientSimTest, BuildsAndAnswersQuestionsAboutTheServer) {
  auto client = Client();
  auto version = client->GetKubernetesVersion();
  ASSERT_TRUE(version.ok()) << version.error().message();
  // rfind with a start of 0 only matches at position 0, so this checks that the version begins
  // with "v1.".
  EXPECT_EQ(version->rfind("v1.", 0), 0u) << *version;
  EXPECT_EQ(*client->GetCurrentNamespace(), "cc-e2e");
  EXPECT_EQ(client->GetCurrentKubeconfigFile(), kubeconfig_);

  // Through the admin kubeconfig this is expected to be true; the next test expects false for a
  // kubeconfig scoped to a workload cluster.
  auto supervisor = client->IsZelmarRegionalCluster();
  ASSERT_TRUE(supervisor.ok()) << supervisor.error().message();
  EXPECT_TRUE(*supervisor);
  auto crd = client->VerifyExistenceOfCRD("clusters", "cluster.x-k8s.io");
  ASSERT_TRUE(crd.ok()) << crd.error().message();
  EXPECT_TRUE(*crd);
  // With an empty first argument the result follows the group alone: a group the simulator serves
  // gives true and example.com gives false.
  EXPECT_TRUE(*client->VerifyExistenceOfCRD("", "run.quenor.corvane.com"));
  EXPECT_FALSE(*client->VerifyExistenceOfCRD("widgets", "cluster.x-k8s.io"));
  EXPECT_FALSE(*client->VerifyExistenceOfCRD("", "example.com"));
}

TEST_F(ClusterClientSimTest, AWorkloadClusterIsNoSupervisor) {
  // The simulator's own command line adds the cluster to the same state directory the running
  // server uses.
  e2e::RunCommand(server_.sim() + " cluster add cc-e2e wl1 --state " + server_.state());
  std::string path = server_.dir() + "/wl1.kubeconfig";
  // This kubeconfig points at the workload cluster instead of the supervisor the admin kubeconfig
  // reaches.
  server_.WriteKubeconfig(path, "--auth token --cluster cc-e2e/wl1");
  auto client = Client(path);
  auto supervisor = client->IsZelmarRegionalCluster();
  ASSERT_TRUE(supervisor.ok()) << supervisor.error().message();
  EXPECT_FALSE(*supervisor);
}

TEST_F(ClusterClientSimTest, AnUnreachableServerFailsAfterTheRetries) {
  std::string path = server_.dir() + "/dead.kubeconfig";
  // The admin kubeconfig is reused, with only its server address swapped, so credentials and
  // namespace stay valid and only reachability changes.
  std::string text = *common::ReadFile(kubeconfig_);
  std::string address = *common::ReadFile(server_.state() + "/address");
  while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
  size_t at = text.find(address);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, address.size(), "https://127.0.0.1:1");
  ASSERT_TRUE(common::WriteFileAtomic(path, text, 0600).ok());
  Options o = Fast();
  // With a 500 ms timeout and a 200 ms interval, only two or three attempts run before the build
  // fails, which keeps the test short.
  o.GetClientTimeout = milliseconds(500);
  auto client = NewClusterClient(path, "", o);
  ASSERT_FALSE(client.ok());
  // The empty text between "cluster" and ": " is part of the expected prefix; only the prefix is
  // compared, because the rest carries the transport error.
  EXPECT_EQ(client.error().message().rfind("unable to get client: Failed to invoke API on cluster "
                                           ": ",
                                           0),
            0u)
      << client.error().message();
}

TEST_F(ClusterClientSimTest, ReadsAndWritesKeepFieldsTheProgramDoesNotModel) {
  EnsureNamespace();
  auto client = Client();
  ASSERT_TRUE(client->CreateResource(kube::Object(ClusterDoc("rw1")), "rw1", "cc-e2e").ok());
  model::Cluster cluster;
  cluster.SetKind("Cluster");
  // The kind must be set before GetResource so it knows what to fetch. The empty namespace falls
  // back to the kubeconfig's cc-e2e.
  ASSERT_TRUE(client->GetResource(&cluster, "rw1", "").ok());
  EXPECT_TRUE(cluster.IsClusterClassBased());
  // UpdateResource writes the whole object back, so the unmodelled field checked below must have
  // been kept from the read.
  cluster.SetControlPlaneReplicas(3);
  ASSERT_TRUE(client->UpdateResource(cluster, "rw1", "cc-e2e").ok());
  ASSERT_TRUE(
      client->PatchClusterObject("rw1", "cc-e2e", R"({"metadata":{"labels":{"a":"b"}}})").ok());
  // Reading again shows the replica change from the update and the label from the patch together,
  // so the patch did not undo the update.
  ASSERT_TRUE(client->GetResource(&cluster, "rw1", "cc-e2e").ok());
  EXPECT_EQ(*cluster.ControlPlaneReplicas(), 3);
  EXPECT_EQ(cluster.Label("a").value_or(""), "b");
  const kube::Json* kept = cluster.Find({"spec", "clusterNetwork", "serviceDomain"});
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, "kept.example");

  auto clusters = client->ListClusters("cc-e2e");
  ASSERT_TRUE(clusters.ok());
  bool listed = false;
  // The loop keeps listed true once rw1 has been seen among possibly many clusters left by earlier
  // tests.
  for (const auto& c : *clusters) listed = listed || c.Name() == "rw1";
  EXPECT_TRUE(listed);
  EXPECT_TRUE(*client->IsClusterExist("rw1", "cc-e2e"));
  EXPECT_FALSE(*client->IsClusterExist("rw-missing", "cc-e2e"));

  // Creating an existing name fails. The message is compared in full, wrapping the server's
  // "already exists" text with the group/version/kind and namespace/name.
  common::Status dup = client->CreateResource(kube::Object(ClusterDoc("rw1")), "rw1", "cc-e2e");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().message(),
            "error while creating object for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" "
            "cc-e2e/rw1: clusters.cluster.x-k8s.io \"rw1\" already exists");
}

TEST_F(ClusterClientSimTest, AppliesAMultiDocumentManifestTwice) {
  auto client = Client();
  const std::string manifest = R"(apiVersion: v1
kind: Namespace
metadata:
  name: cc-e2e
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
data:
  mode: first
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: applied
  namespace: cc-e2e
spec:
  topology:
    classRef: {name: e2e-no-such-class}
    version: v1.31.1+corvane.1-pelmo.1
)";
  // The namespace is the first document, so the later documents in this manifest can be created in
  // it during the same apply.
  common::Status first = client->Apply(manifest);
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::string second_text = manifest;
  // 11 is the length of "mode: first". The second apply changes only this value, so the read below
  // proves the existing ConfigMap was updated rather than rejected.
  second_text.replace(second_text.find("mode: first"), 11, "mode: again");
  common::Status second = client->Apply(second_text);
  ASSERT_TRUE(second.ok()) << second.error().message();
  kube::Object cm = TypedObject("ConfigMap");
  ASSERT_TRUE(client->GetResource(&cm, "settings", "").ok());
  EXPECT_EQ(cm.GetString({"data", "mode"}), "again");
  // The ConfigMap document names no namespace, so it lands in the kubeconfig's default, cc-e2e.
  EXPECT_EQ(cm.Namespace(), "cc-e2e");
  EXPECT_TRUE(*client->IsClusterExist("applied", "cc-e2e"));

  // Uppercase letters and an underscore make the name invalid, so the server rejects the document,
  // and only the start of the wrapped error is compared.
  common::Status bad = client->Apply(
      "apiVersion: cluster.x-k8s.io/v1beta2\nkind: Cluster\nmetadata:\n  name: Bad_Name\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind(
                "kubectl apply failed, output: error when applying Cluster \"Bad_Name\"", 0),
            0u)
      << bad.error().message();
}

TEST_F(ClusterClientSimTest, DeletesAClassBasedCluster) {
  EnsureNamespace();
  auto client = Client();
  ASSERT_TRUE(client->CreateResource(kube::Object(ClusterDoc("del1")), "del1", "cc-e2e").ok());
  common::Status st = client->DeleteCluster("del1", "cc-e2e");
  ASSERT_TRUE(st.ok()) << st.error().message();
  model::Cluster cluster;
  cluster.SetKind("Cluster");
  common::Status after = client->GetResource(&cluster, "del1", "cc-e2e");
  // Gone, or on its way out when something holds a finalizer.
  EXPECT_TRUE(!after.ok() ? after.error().Is(common::ErrorKind::kNotFound)
                          : !cluster.DeletionTimestamp().empty());

  // The lookup fails before any delete is tried, so the error is the type-detection message
  // wrapping the not-found text.
  common::Status missing = client->DeleteCluster("del-missing", "cc-e2e");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "unable to determine cluster type: clusters.cluster.x-k8s.io \"del-missing\" not "
            "found");
}

TEST_F(ClusterClientSimTest, InitializationWaitFollowsStatusChangesToSuccess) {
  EnsureNamespace();
  auto client = Client();
  const std::string name = "wait1";
  ASSERT_TRUE(client->CreateResource(kube::Object(ClusterDoc(name)), name, "cc-e2e").ok());
  // The control plane and the machine carry the cluster-name label with the cluster's name, tying
  // them to wait1 for the wait below.
  Json kcp = {{"apiVersion", "controlplane.cluster.x-k8s.io/v1beta2"},
              {"kind", "KubeadmControlPlane"},
              {"metadata",
               {{"name", name + "-cp"},
                {"namespace", "cc-e2e"},
                {"labels", {{model::kClusterNameLabel, name}}}}},
              {"spec",
               {{"replicas", 1},
                {"version", "v1.31.1"},
                {"machineTemplate",
                 {{"spec",
                   {{"infrastructureRef",
                     {{"apiGroup", "corvane.infrastructure.cluster.x-k8s.io"},
                      {"kind", "FenrowMachineTemplate"},
                      {"name", name + "-cp"}}}}}}}}}};
  Json machine = {
      {"apiVersion", "cluster.x-k8s.io/v1beta2"},
      {"kind", "Machine"},
      {"metadata",
       {{"name", name + "-cp-0"},
        {"namespace", "cc-e2e"},
        {"labels", {{model::kClusterNameLabel, name}, {model::kControlPlaneLabel, ""}}}}},
      {"spec",
       {{"clusterName", name},
        {"version", "v1.31.1"},
        {"bootstrap", {{"dataSecretName", name + "-cp-0"}}},
        {"infrastructureRef",
         {{"apiGroup", "corvane.infrastructure.cluster.x-k8s.io"},
          {"kind", "FenrowMachine"},
          {"name", name + "-cp-0"}}}}}};
  ASSERT_TRUE(client->CreateResource(kube::Object(kcp), kcp["metadata"]["name"], "cc-e2e").ok());
  ASSERT_TRUE(
      client->CreateResource(kube::Object(machine), machine["metadata"]["name"], "cc-e2e").ok());
  // Builds the status for one step. Available stays False throughout and InfrastructureReady stays
  // True, while ControlPlaneAvailable takes cp and every condition carries the same transition
  // time.
  auto conditions = [](const std::string& cp, const std::string& time) {
    auto condition = [&](const std::string& type, const std::string& status,
                         const std::string& reason) {
      return Json{{"type", type},
                  {"status", status},
                  {"reason", reason},
                  {"message", ""},
                  {"lastTransitionTime", time}};
    };
    return Json{
        {"conditions",
         {condition("Available", "False", "WaitingForControlPlane"),
          condition("ControlPlaneAvailable", cp, cp == "True" ? "Available" : "NotAvailable"),
          condition("InfrastructureReady", "True", "Ready")}}};
  };
  // Starting state: the control plane is not yet available.
  PatchStatus("Cluster", name, conditions("False", "2024-05-01T10:00:00Z"));

  // The platform's part, played by the test: progress after a while, then a ready control plane.
  std::atomic<bool> stop{false};
  // The first patch changes only the transition time, a change without progress. About one second
  // in, the control plane turns True. If the wait has already returned, stop skips that last
  // patch.
  std::thread platform([&] {
    std::this_thread::sleep_for(milliseconds(400));
    PatchStatus("Cluster", name, conditions("False", "2024-05-01T10:05:00Z"));
    std::this_thread::sleep_for(milliseconds(600));
    if (!stop) PatchStatus("Cluster", name, conditions("True", "2024-05-01T10:10:00Z"));
  });
  common::Status st = client->WaitForClusterInitialized(name, "cc-e2e");
  // stop is set before join, so the thread sees it when it wakes and makes no further patch once
  // the wait is over.
  stop = true;
  platform.join();
  ASSERT_TRUE(st.ok()) << st.error().message();

  model::Cluster cluster;
  cluster.SetKind("Cluster");
  ASSERT_TRUE(client->GetResource(&cluster, name, "cc-e2e").ok());
  // The wait saw the cluster change and said so on the object.
  EXPECT_TRUE(cluster.Annotation(model::kOperationLastObservedAnnotation).has_value());
}

}  // namespace
}  // namespace clusterclient
