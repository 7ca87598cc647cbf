// The client's reads and writes over the in-memory API: per-cluster lists, the status snapshot,
// secrets, cluster kinds, supervisor detection, CRD checks and the legacy-kind patches.
#include <gtest/gtest.h>

#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/base64.h"
#include "fake_kube.h"

namespace clusterclient {
namespace {

using std::chrono::seconds;
using testing::ClusterDoc;
using testing::Harness;
using testing::Json;
using testing::KcpDoc;
using testing::MachineDeploymentDoc;
using testing::MachineDoc;

TEST(ClientReadsTest, KcpLookupNeedsExactlyOneObject) {
  Harness h;
  auto client = h.Client();
  auto none = client->GetKCPObjectForCluster("c1", "team-a");
  ASSERT_FALSE(none.ok());
  // The message gives the count found, the cluster name and the namespace.
  EXPECT_EQ(none.error().message(),
            "zero or multiple KCP objects found for the given cluster, 0 c1 team-a");

  h.api.Put(KcpDoc("c1-cp", "c1", 3, 1));
  h.api.Put(KcpDoc("c2-cp", "c2", 3, 1));  // another cluster's
  // An empty namespace falls back to the context's, and the list is filtered by the cluster-name
  // label, so c2's object does not count.
  auto one = client->GetKCPObjectForCluster("c1", "");
  ASSERT_TRUE(one.ok()) << one.error().message();
  EXPECT_EQ(one->Name(), "c1-cp");
  EXPECT_EQ(h.api.calls.back().body, "cluster.x-k8s.io/cluster-name=c1");
  EXPECT_EQ(h.api.calls.back().ns, "team-a");  // the context's namespace

  h.api.Put(KcpDoc("c1-cp-2", "c1", 3, 1));
  // A second object for c1 makes the count 2, refused the same as 0.
  auto two = client->GetKCPObjectForCluster("c1", "team-a");
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message(),
            "zero or multiple KCP objects found for the given cluster, 2 c1 team-a");
}

TEST(ClientReadsTest, MachinesSplitByRoleAndKeyedByNameAndPhase) {
  Harness h;
  h.api.Put(MachineDoc("cp-0", "c1", true, "Running"));
  h.api.Put(MachineDoc("w-0", "c1", false, "Provisioning"));
  h.api.Put(MachineDoc("w-1", "c1", false, "Running"));
  h.api.Put(MachineDoc("x-0", "c2", false, "Running"));
  auto client = h.Client();
  // Machines of c1 are split into control plane and workers, each keyed by name, a dash and phase,
  // so w-0 in Provisioning becomes w-0-Provisioning; x-0 belongs to c2 and is left out.
  auto machines = client->GetMachineObjectsForCluster("c1", "team-a");
  ASSERT_TRUE(machines.ok());
  EXPECT_EQ(machines->ControlPlane.size(), 1u);
  EXPECT_TRUE(machines->ControlPlane.count("cp-0-Running"));
  EXPECT_EQ(machines->Workers.size(), 2u);
  EXPECT_TRUE(machines->Workers.count("w-0-Provisioning"));
  EXPECT_TRUE(machines->Workers.count("w-1-Running"));

  auto mds = client->GetMDObjectForCluster("c1", "team-a");
  // With no MachineDeployment objects for c1 the lookup is an error, not an empty result.
  ASSERT_FALSE(mds.ok());
  EXPECT_EQ(mds.error().message(), "no MachineDeployment objects found for the given cluster");
}

TEST(ClientReadsTest, StatusSnapshotOfASingleNodeClusterSkipsMachineDeployments) {
  Harness h;
  h.api.Put(ClusterDoc("c1"));
  h.api.Put(KcpDoc("c1-cp", "c1", 1, 1));
  h.api.Put(MachineDoc("cp-0", "c1", true));
  auto client = h.Client();
  // A null regional client means no Kubernetes version is read, so the field stays empty.
  ClusterStatusInfo info = client->GetClusterStatusInfo("c1", "team-a", nullptr);
  EXPECT_FALSE(info.RetrievalError) << info.RetrievalError->message();
  EXPECT_EQ(info.ClusterObject.Name(), "c1");
  ASSERT_TRUE(info.KCPObject);
  EXPECT_EQ(info.CPMachineObjects.size(), 1u);
  EXPECT_TRUE(info.MDObjects.empty());
  // For this single-node cluster MachineDeployments are never listed, so their absence adds no
  // error.
  EXPECT_EQ(h.api.CallCount("list", "machinedeployments.cluster.x-k8s.io"), 0);
  EXPECT_TRUE(info.KubernetesVersion.empty());
}

TEST(ClientReadsTest, StatusSnapshotAggregatesEveryReadError) {
  Harness h;
  h.api.Put(MachineDoc("cp-0", "c1", true));
  h.api.Put(MachineDoc("w-0", "c1", false));
  auto client = h.Client();
  auto regional = h.Client();
  // Set after both clients are built; they share the harness API, so the hook covers both and
  // fails only the version call.
  h.api.on_call = [](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "version") return common::Error("regional down");
    return std::nullopt;
  };
  ClusterStatusInfo info = client->GetClusterStatusInfo("c1", "team-a", regional.get());
  ASSERT_TRUE(info.RetrievalError);
  // Each failed read is collected rather than ending the snapshot; messages are joined with a
  // comma and space inside brackets, in the order the reads run: version, cluster, KCP,
  // MachineDeployments.
  EXPECT_EQ(info.RetrievalError->message(),
            "[regional down, clusters.cluster.x-k8s.io \"c1\" not found, zero or multiple KCP "
            "objects found for the given cluster, 0 c1 team-a, no MachineDeployment objects found "
            "for the given cluster]");
  EXPECT_TRUE(info.ClusterObject.json().empty());
  // Reads that succeed still fill their fields: the worker machine is present although the cluster
  // object is not.
  EXPECT_EQ(info.WorkerMachineObjects.size(), 1u);
}

TEST(ClientReadsTest, ClusterExistenceAndKind) {
  Harness h;
  Json owned = ClusterDoc("legacy");
  owned["metadata"]["ownerReferences"] = Json::array({{{"kind", "MostriKubernetesCluster"}}});
  h.api.Put(owned);
  h.api.Put(ClusterDoc("cc"));
  Json no_class = ClusterDoc("plain");
  no_class["spec"]["topology"]["classRef"]["name"] = "";
  h.api.Put(no_class);
  auto client = h.Client();

  // Not found is a false answer, not an error.
  auto missing = client->IsClusterExist("nope", "team-a");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(*missing);
  EXPECT_TRUE(*client->IsClusterExist("cc", "team-a"));
  h.api.on_call = [](const testing::Call& c) -> std::optional<common::Error> {
    if (c.name == "flaky") return testing::ApiError(500, "InternalError", "etcd down");
    return std::nullopt;
  };
  // Any other API failure is returned with the server's message.
  auto broken = client->IsClusterExist("flaky", "team-a");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "etcd down");

  // Class-based means the topology names a class and no MostriKubernetesCluster owns the cluster:
  // cc qualifies, legacy has such an owner, plain has an empty class name, and a missing cluster
  // is an error.
  EXPECT_TRUE(*client->IsClusterClassBased("cc", "team-a"));
  EXPECT_FALSE(*client->IsClusterClassBased("legacy", "team-a"));
  EXPECT_FALSE(*client->IsClusterClassBased("plain", "team-a"));
  EXPECT_FALSE(client->IsClusterClassBased("nope", "team-a").ok());
}

TEST(ClientReadsTest, SecretValues) {
  Harness h;
  h.api.Put(Json{{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata", {{"name", "c1-kubeconfig"}, {"namespace", "team-a"}}},
                 {"data", {{"value", common::Base64Encode("apiVersion: v1\n")}}}});
  h.api.Put(Json{{"apiVersion", "v1"},
                 {"kind", "Secret"},
                 {"metadata", {{"name", "c2-kubeconfig"}, {"namespace", "team-a"}}},
                 {"data", {{"other", common::Base64Encode("x")}}}});
  auto client = h.Client();
  // The secret is the cluster name plus -kubeconfig, and its value field is decoded from base64.
  auto kubeconfig = client->GetKubeConfigForCluster("c1", "team-a", std::nullopt);
  ASSERT_TRUE(kubeconfig.ok()) << kubeconfig.error().message();
  EXPECT_EQ(*kubeconfig, "apiVersion: v1\n");
  EXPECT_TRUE(h.sink.Has("getting secret for cluster", kLevelWait));

  // A secret that exists but lacks the key fails at once, without retry.
  auto no_key = client->GetSecretValue("c2-kubeconfig", "value", "team-a", std::nullopt);
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().message(), "Unable to obtain value field from secret's data");
  EXPECT_EQ(h.clock.Elapsed(), seconds(0));  // a found secret is not read again

  // A missing secret is waited for with the given options.
  auto missing = client->GetSecretValue("c3-kubeconfig", "value", "team-a",
                                        PollOptions{seconds(5), seconds(20)});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "secrets \"c3-kubeconfig\" not found");
  // Polling every 5 seconds for 20 seconds, the client waits the full 20 before returning the last
  // not-found error.
  EXPECT_EQ(h.clock.Elapsed(), seconds(20));
}

TEST(ClientReadsTest, GetResourceRetriesUntilTheCheckPassesAndStopsAtADenial) {
  Harness h;
  h.api.Put(ClusterDoc("c1"));
  auto client = h.Client();
  int reads = 0;
  // The third get changes the phase before it is served, so reads at 0 and 10 seconds fail the
  // check and the one at 20 passes.
  h.api.on_call = [&](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "get" && ++reads == 3) {
      Json doc = *h.api.Find("Cluster", "team-a", "c1");
      doc["status"]["phase"] = "Provisioned";
      h.api.Put(doc);
    }
    return std::nullopt;
  };
  model::Cluster cluster;
  cluster.SetKind("Cluster");
  common::Status st = client->GetResource(
      &cluster, "c1", "",
      [](const kube::Object& o) {
        return o.GetString({"status", "phase"}) == "Provisioned"
                   ? common::Ok()
                   : common::Status(common::Error("still provisioning"));
      },
      PollOptions{seconds(10), seconds(60)});
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(cluster.Phase(), "Provisioned");
  EXPECT_EQ(h.clock.Elapsed(), seconds(20));
  // The wait is logged once at level 4 and each failed check at level 6, twice here.
  EXPECT_TRUE(h.sink.Has("waiting for resource c1 of type Cluster to be up and running", 4));
  EXPECT_EQ(h.sink.Count("still provisioning, retrying", 6), 2);

  reads = 0;
  // A denial is not retried: exactly one read happens although the options allow 60 seconds.
  h.api.on_call = [&](const testing::Call&) -> std::optional<common::Error> {
    ++reads;
    return testing::Denied("frozen");
  };
  st = client->GetResource(&cluster, "c1", "team-a", {}, PollOptions{seconds(10), seconds(60)});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(reads, 1);
}

TEST(ClientReadsTest, ObjectsOfUnknownTypesFailBeforeAnyRequest) {
  Harness h;
  auto client = h.Client();
  // Cleared after the client is built, so only requests from the calls below would be counted.
  h.api.calls.clear();
  // Widget has no resource registered in this harness's discovery.
  kube::Object unknown = TypedObject("example.com/v1", "Widget");
  kube::Object no_kind;
  kube::ObjectList not_a_list;
  not_a_list.kind = "Cluster";
  // Each call checks the object's type before building a request; an unmapped kind, a missing kind
  // and the list whose kind is Cluster all fail with the same prefix.
  std::vector<std::pair<std::string, common::Status>> results = {
      {"get", client->GetResource(&unknown, "w", "ns")},
      {"get without kind", client->GetResource(&no_kind, "w", "ns")},
      {"create", client->CreateResource(unknown, "w", "ns")},
      {"update", client->UpdateResource(unknown, "w", "ns")},
      {"delete", client->DeleteResource(unknown)},
      {"patch", client->PatchResource(&unknown, "w", "ns", "{}", kube::PatchType::kMerge)},
      {"list", client->ListResources(&not_a_list, "ns")},
      {"cluster list", client->GetResourceList(&not_a_list, "c1", "ns")},
  };
  for (const auto& [label, st] : results) {
    ASSERT_FALSE(st.ok()) << label;
    EXPECT_EQ(st.error().message().rfind("invalid object type", 0), 0u)
        << label << ": " << st.error().message();
  }
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(ClientReadsTest, ClusterNamesThatWouldWidenTheSelectorAreRefused) {
  Harness h;
  auto client = h.Client();
  h.api.calls.clear();
  kube::ObjectList machines = TypedList("Machine");
  // The cluster name goes into a label selector, where a comma would add requirements, so the name
  // is refused before any request.
  common::Status st = client->GetResourceList(&machines, "c1,env!=prod", "team-a");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(ClientWritesTest, WriteErrorsCarryTypeNamespaceAndName) {
  Harness h;
  h.api.Put(ClusterDoc("c1"));
  auto client = h.Client();
  kube::Object cluster(ClusterDoc("c1"));
  // c1 already exists, so creating it fails; the message gives group-version, kind, namespace and
  // name, and the error keeps its AlreadyExists kind.
  common::Status created = client->CreateResource(cluster, "c1", "team-a");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(),
            "error while creating object for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" team-a/c1: "
            "clusters.cluster.x-k8s.io \"c1\" already exists");
  EXPECT_TRUE(created.error().Is(common::ErrorKind::kAlreadyExists));

  kube::Object ghost(ClusterDoc("ghost"));
  // Updating a missing object reports with the same prefix as create.
  common::Status updated = client->UpdateResource(ghost, "ghost", "team-a");
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().message(),
            "error while creating object for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" "
            "team-a/ghost: clusters.cluster.x-k8s.io \"ghost\" not found");
  common::Status deleted = client->DeleteResource(ghost);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().message(),
            "failed to delete Cluster: clusters.cluster.x-k8s.io \"ghost\" not found");

  // Patching reads the object first, so a missing one fails with error reading.
  common::Status patch_missing =
      client->PatchResource(&ghost, "ghost", "team-a", "{}", kube::PatchType::kMerge);
  ASSERT_FALSE(patch_missing.ok());
  EXPECT_EQ(patch_missing.error().message(),
            "error reading \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" team-a/ghost: "
            "clusters.cluster.x-k8s.io \"ghost\" not found");
  // A JSON patch that removes a path not in the object fails while being applied.
  common::Status bad_patch = client->PatchResource(&cluster, "c1", "team-a",
                                                   "[{\"op\":\"remove\","
                                                   "\"path\":\"/nope\"}]",
                                                   kube::PatchType::kJson);
  ASSERT_FALSE(bad_patch.ok());
  EXPECT_EQ(bad_patch.error().message().rfind(
                "error while applying patch for \"cluster.x-k8s.io/v1beta2, Kind=Cluster\" "
                "team-a/c1: ",
                0),
            0u);

  // A merge patch adds the label to the stored object.
  ASSERT_TRUE(
      client->PatchClusterObject("c1", "team-a", R"({"metadata":{"labels":{"a":"b"}}})").ok());
  EXPECT_EQ((*h.api.Find("Cluster", "team-a", "c1"))["metadata"]["labels"]["a"], "b");
  // The cluster patch with poll options retries the missing object every 30 seconds for the full
  // 60 before reporting.
  common::Status cluster_patch = client->PatchClusterObjectWithPollOptions(
      "ghost", "team-a", "{}", PollOptions{seconds(30), seconds(60)});
  ASSERT_FALSE(cluster_patch.ok());
  EXPECT_EQ(cluster_patch.error().message().rfind("unable to patch the cluster object: ", 0), 0u);
  EXPECT_EQ(h.clock.Elapsed(), seconds(60));
}

TEST(ClientReadsTest, ProvidersMakeAManagementCluster) {
  Harness h;
  auto client = h.Client();
  auto provider = [](const std::string& name, const std::string& type) {
    return Json{{"apiVersion", "clusterctl.cluster.x-k8s.io/v1alpha3"},
                {"kind", "Provider"},
                {"metadata", {{"name", name}, {"namespace", "capi-system"}}},
                {"type", type}};
  };
  h.api.Put(provider("cluster-api", "CoreProvider"));
  h.api.Put(provider("infra", "InfrastructureProvider"));
  // Bootstrap is checked before control plane: with only core and infrastructure present,
  // BootstrapProvider is named although ControlPlaneProvider is missing too.
  common::Status st = client->IsRegionalCluster();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "not a valid management cluster, missing provider: BootstrapProvider");
  h.api.Put(provider("kubeadm", "BootstrapProvider"));
  h.api.Put(provider("kubeadm-cp", "ControlPlaneProvider"));
  EXPECT_TRUE(client->IsRegionalCluster().ok());
}

TEST(ClientReadsTest, KubernetesReleasesByPrefixInListOrder) {
  Harness h;
  for (const char* name : {"v1.30.1---corvane.1", "v1.31.1---corvane.1", "v1.31.2---corvane.1"}) {
    h.api.Put(Json{{"apiVersion", "kubernetes.corvane.com/v1alpha1"},
                   {"kind", "KubernetesRelease"},
                   {"metadata", {{"name", name}}}});
  }
  auto client = h.Client();
  // An empty prefix lists every release; v1.31 keeps the two matching names in list order.
  auto all = client->GetKubernetesReleases("");
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  auto v131 = client->GetKubernetesReleases("v1.31");
  ASSERT_TRUE(v131.ok());
  ASSERT_EQ(v131->size(), 2u);
  EXPECT_EQ((*v131)[0].Name(), "v1.31.1---corvane.1");

  h.api.on_call = [](const testing::Call&) -> std::optional<common::Error> {
    return testing::ApiError(403, "Forbidden", "no access");
  };
  // A forbidden list is retried for 10 seconds, then both layers wrap the server's message.
  auto denied = client->GetKubernetesReleases("");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(),
            "failed to list current Kr's: failed to list KubernetesReleaseList: no access");
  EXPECT_EQ(h.clock.Elapsed(), seconds(10));
}

TEST(SupervisorTest, MostriClusterKindDecidesTheSupervisor) {
  // Discovery documents are served from raw by path. No run group, no MostriKubernetesCluster kind
  // in the preferred version, or no version document is a false answer; a group version that is
  // not text, one that climbs out of /apis, or a body that is not JSON is an error.
  struct Case {
    std::string label;
    std::map<std::string, std::string> raw;
    bool ok, want;
    std::string error;
  } cases[] = {
      {"no run group", {}, true, false, ""},
      {"group without the kind",
       {{"/apis/run.quenor.corvane.com",
         R"({"preferredVersion":{"groupVersion":"run.quenor.corvane.com/v1alpha2"}})"},
        {"/apis/run.quenor.corvane.com/v1alpha2", R"({"resources":[{"kind":"Capability"}]})"}},
       true,
       false,
       ""},
      {"supervisor",
       {{"/apis/run.quenor.corvane.com",
         R"({"preferredVersion":{"groupVersion":"run.quenor.corvane.com/v1alpha2"}})"},
        {"/apis/run.quenor.corvane.com/v1alpha2",
         R"({"resources":[{"kind":"Capability"},{"kind":"MostriKubernetesCluster"}]})"}},
       true,
       true,
       ""},
      {"version document missing",
       {{"/apis/run.quenor.corvane.com",
         R"({"preferredVersion":{"groupVersion":"run.quenor.corvane.com/v1alpha2"}})"}},
       true,
       false,
       ""},
      {"group version not text",
       {{"/apis/run.quenor.corvane.com", R"({"preferredVersion":{"groupVersion":7}})"}},
       false,
       false,
       "failed to read group version: preferredVersion.groupVersion is not a string"},
      {"group version that leaves the API",
       {{"/apis/run.quenor.corvane.com",
         R"({"preferredVersion":{"groupVersion":"../../api/v1/secrets"}})"}},
       false,
       false,
       "failed to get resources in /apis/../../api/v1/secrets: the server named an invalid group "
       "version"},
      {"resources not JSON",
       {{"/apis/run.quenor.corvane.com",
         R"({"preferredVersion":{"groupVersion":"run.quenor.corvane.com/v1alpha2"}})"},
        {"/apis/run.quenor.corvane.com/v1alpha2", "<html>"}},
       false,
       false,
       "unable to unmarshall the resources list: decoding the answer to GET "
       "/apis/run.quenor.corvane.com/v1alpha2: the body is not JSON"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.api.raw = c.raw;
    auto client = h.Client();
    auto got = client->IsZelmarRegionalCluster();
    // ok must match first; the answer is compared only on success and the message only when the
    // case gives one.
    ASSERT_EQ(got.ok(), c.ok) << c.label << (got.ok() ? "" : ": " + got.error().message());
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.label;
    }
    if (!c.ok && !c.error.empty()) {
      EXPECT_EQ(got.error().message(), c.error) << c.label;
    }
  }
}

TEST(SupervisorTest, CrdExistence) {
  Harness h;
  // Group names differ in case between discovery and the queries below.
  h.api.groups = {{"", {"v1"}, "v1"},
                  {"Packaging.Quenor.Corvane.com",
                   {"packaging.quenor.corvane.com/v1alpha1"},
                   "packaging.quenor.corvane.com/v1alpha1"}};
  h.api.resources["packaging.quenor.corvane.com/v1alpha1"] = {
      "packaging.quenor.corvane.com/v1alpha1", {{"packageinstalls", "", "PackageInstall", true}}};
  auto client = h.Client();
  struct Case {
    std::string resource, group;
    bool want;
  } cases[] = {
      {"packageinstalls", "packaging.quenor.corvane.com", true},
      {"", "PACKAGING.quenor.corvane.com", true},
      {"packagerepositories", "packaging.quenor.corvane.com", false},
      {"PackageInstalls", "packaging.quenor.corvane.com", false},
      {"packageinstalls", "run.quenor.corvane.com", false},
  };
  // The group is matched regardless of case and the resource exactly, so PackageInstalls misses;
  // an empty resource asks only whether the group exists.
  for (const Case& c : cases) {
    auto got = client->VerifyExistenceOfCRD(c.resource, c.group);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.resource << " " << c.group;
  }
  h.api.on_call = [](const testing::Call& c) -> std::optional<common::Error> {
    // A failed group discovery is wrapped and returned, not read as absence.
    if (c.verb == "groups") return common::Error("offline");
    return std::nullopt;
  };
  auto failed = client->VerifyExistenceOfCRD("packageinstalls", "packaging.quenor.corvane.com");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "failed to discover server group and resource: offline");
}

// Builds a legacy cluster whose control plane and each of its pools node pools reference the same
// release name.
Json LegacyCluster(int pools) {
  Json mkc = {
      {"apiVersion", "run.quenor.corvane.com/v1alpha2"},
      {"kind", "MostriKubernetesCluster"},
      {"metadata", {{"name", "old"}, {"namespace", "team-a"}}},
      {"spec",
       {{"topology",
         {{"controlPlane", {{"replicas", 1}, {"mkr", {{"reference", {{"name", "v1.30.1---a"}}}}}}},
          {"nodePools", Json::array()}}}}}};
  for (int i = 0; i < pools; ++i) {
    mkc["spec"]["topology"]["nodePools"].push_back(
        {{"name", "np" + std::to_string(i)}, {"mkr", {{"reference", {{"name", "v1.30.1---a"}}}}}});
  }
  return mkc;
}

TEST(SupervisorTest, LegacyClusterPatches) {
  // One replace for the control plane and one per node pool, all naming the release.
  constexpr char kControlPlane[] =
      R"({"op":"replace","path":"/spec/topology/controlPlane/mkr/reference/name","value":"v1.31.1---corvane.2"})";
  auto pool = [](int i) {
    return "{\"op\":\"replace\",\"path\":\"/spec/topology/nodePools/" + std::to_string(i) +
           "/mkr/reference/name\",\"value\":\"v1.31.1---corvane.2\"}";
  };
  struct Case {
    int pools;
    std::string want;
  };
  const Case cases[] = {
      {0, std::string("[") + kControlPlane + "]"},
      {1, std::string("[") + kControlPlane + "," + pool(0) + "]"},
      {3, std::string("[") + kControlPlane + "," + pool(0) + "," + pool(1) + "," + pool(2) + "]"},
  };
  // With 0, 1 and 3 pools the patch holds 1, 2 and 4 replace operations.
  for (const Case& c : cases) {
    Harness h;
    h.api.Put(LegacyCluster(c.pools));
    auto client = h.Client();
    // The version's "+" is written "---" and a missing "v" is added.
    ASSERT_TRUE(client->PatchK8SVersionToZelmarCluster("old", "", "1.31.1+corvane.2").ok());
    // The patch is the last call and goes as a JSON patch; the empty namespace resolves to team-a,
    // where the stored object is read back.
    const testing::Call& patch = h.api.calls.back();
    EXPECT_EQ(patch.patch_type, kube::PatchType::kJson);
    EXPECT_EQ(patch.body, c.want) << c.pools;
    const Json stored = *h.api.Find("MostriKubernetesCluster", "team-a", "old");
    EXPECT_EQ(stored["spec"]["topology"]["controlPlane"]["mkr"]["reference"]["name"],
              "v1.31.1---corvane.2");
    for (int i = 0; i < c.pools; ++i) {
      EXPECT_EQ(stored["spec"]["topology"]["nodePools"][i]["mkr"]["reference"]["name"],
                "v1.31.1---corvane.2");
    }
    // The full patch body is logged at level 3.
    EXPECT_TRUE(h.sink.Has(
        "Applying MostriKubernetesCluster kubernetes version update patch: " + patch.body, 3));
  }

  Harness h;
  h.api.Put(LegacyCluster(2));
  auto client = h.Client();

  // Scaling replaces controlPlane.replicas with the given number.
  ASSERT_TRUE(client->ScaleZelmarClusterControlPlane("old", "team-a", 3).ok());
  EXPECT_EQ(h.api.calls.back().body,
            R"([{"op":"replace","path":"/spec/topology/controlPlane/replicas","value":3}])");

  auto missing = client->PatchK8SVersionToZelmarCluster("gone", "team-a", "v1.31.1");
  ASSERT_FALSE(missing.ok());
  // Both errors wrap the failed MKC read, which quotes the namespace; the version update adds its
  // own prefix.
  EXPECT_EQ(missing.error().message(),
            "failed to patch kubernetes version: failed to get MKC object in namespace: 'team-a': "
            "mostrikubernetesclusters.run.quenor.corvane.com \"gone\" not found");
  auto scale_missing = client->ScaleZelmarClusterControlPlane("gone", "team-a", 3);
  ASSERT_FALSE(scale_missing.ok());
  EXPECT_EQ(scale_missing.error().message(),
            "failed to get MKC object in namespace: 'team-a': "
            "mostrikubernetesclusters.run.quenor.corvane.com \"gone\" not found");
}

TEST(SupervisorTest, ReleaseActivationTogglesTheInactiveLabel) {
  Harness h;
  h.api.Put(Json{{"apiVersion", "run.quenor.corvane.com/v1alpha1"},
                 {"kind", "MostriKubernetesRelease"},
                 {"metadata", {{"name", "v1.31.1---a"}}}});
  auto client = h.Client();
  // Deactivation sets the inactive label to an empty value by merge patch; activation sends null,
  // which removes the label.
  ASSERT_TRUE(client->DeactivateMostriKubernetesReleases("v1.31.1---a").ok());
  EXPECT_EQ(h.api.calls.back().body, R"({"metadata":{"labels":{"inactive":""}}})");
  auto stored = h.api.Find("MostriKubernetesRelease", "", "v1.31.1---a");
  EXPECT_EQ((*stored)["metadata"]["labels"]["inactive"], "");
  ASSERT_TRUE(client->ActivateMostriKubernetesReleases("v1.31.1---a").ok());
  EXPECT_EQ(h.api.calls.back().body, R"({"metadata":{"labels":{"inactive":null}}})");
  stored = h.api.Find("MostriKubernetesRelease", "", "v1.31.1---a");
  EXPECT_FALSE((*stored)["metadata"]["labels"].contains("inactive"));

  auto missing = client->ActivateMostriKubernetesReleases("nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().message().rfind("unable to patch the MKr object with inactive label: ", 0),
      0u);
  // Patching a missing release is retried for 10 seconds before the error.
  EXPECT_EQ(h.clock.Elapsed(), seconds(10));
}

TEST(DeleteClusterTest, DeletesTheRightKind) {
  Harness h;
  h.api.Put(ClusterDoc("cc"));
  Json owned = ClusterDoc("old");
  owned["metadata"]["ownerReferences"] = Json::array({{{"kind", "MostriKubernetesCluster"}}});
  h.api.Put(owned);
  h.api.Put(LegacyCluster(1));
  auto client = h.Client();
  // A class-based cluster is deleted itself, here in the context's namespace since none is given.
  ASSERT_TRUE(client->DeleteCluster("cc", "").ok());
  EXPECT_FALSE(h.api.Find("Cluster", "team-a", "cc"));
  // A cluster owned by a MostriKubernetesCluster is deleted through the owner of the same name.
  ASSERT_TRUE(client->DeleteCluster("old", "team-a").ok());
  EXPECT_FALSE(h.api.Find("MostriKubernetesCluster", "team-a", "old"));
  EXPECT_TRUE(h.api.Find("Cluster", "team-a", "old"));  // the platform removes it

  auto missing = client->DeleteCluster("nope", "team-a");
  ASSERT_FALSE(missing.ok());
  // The cluster's type is read first, so a missing cluster fails there.
  EXPECT_EQ(missing.error().message(),
            "unable to determine cluster type: clusters.cluster.x-k8s.io \"nope\" not found");
  h.api.Remove("MostriKubernetesCluster", "team-a", "old");
  // With the owner gone the Cluster still names it, so the delete fails reading the MKC.
  auto no_mkc = client->DeleteCluster("old", "team-a");
  ASSERT_FALSE(no_mkc.ok());
  EXPECT_EQ(no_mkc.error().message(),
            "failed to get mostrikubernetescluster object for delete: failed to get MKC object in "
            "namespace: 'team-a': mostrikubernetesclusters.run.quenor.corvane.com \"old\" not "
            "found");
}

}  // namespace
}  // namespace clusterclient
