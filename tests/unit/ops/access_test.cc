// The operations behind `kubeconfig get` and `register-quenora-jwt-authenticator`, against the
// fake management cluster: gathering the authentication info, and registering the authenticator
// through a temporary admin kubeconfig.
#include <functional>
#include <sstream>

#include "common/base64.h"
#include "gtest/gtest.h"
#include "ops/authenticator.h"
#include "ops/belvo_info.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"
#include "unit/runtime/runtime_test_util.h"

namespace ops {
namespace {

using kube::Json;
using runtime::testing::ScopedEnv;
using testing::KubeconfigText;

// The admin kubeconfig a management cluster keeps for a workload cluster.
std::string AdminKubeconfig(const std::string& name) {
  // Both arguments carry the same "<name>-admin@<name>" context. The first cluster entry then gets
  // CA data, giving the stored admin kubeconfig a complete cluster entry. The registration test
  // expects the workload client to be opened on this context.
  Json doc = Json::parse(KubeconfigText({name + "-admin@" + name}, name + "-admin@" + name));
  doc["clusters"][0]["cluster"]["certificate-authority-data"] = common::Base64Encode("WC CA");
  return doc.dump();
}

// Builds the belvo-info config map in kube-public. The data is taken as given, so a test can store
// a map whose fields have the wrong types.
Json BelvoConfigMap(Json data) {
  Json doc = testing::Object("v1", "ConfigMap", "belvo-info", "kube-public");
  doc["data"] = std::move(data);
  return doc;
}

// Builds a class-based cluster in ns1 with no worker pools and the uid "uid-<name>". For wc1 the
// audience checked is "wc1-uid-wc1", the cluster name joined to this uid. The Ambrel form returns
// the same uid as the CapiCluster UID.
Json WorkloadCluster(const std::string& name, Json variables = Json::array()) {
  Json doc = testing::ClassCluster(name, "ns1", Json::array(), std::move(variables));
  doc["metadata"]["uid"] = "uid-" + name;
  return doc;
}

class AccessTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  // Stores the admin kubeconfig under the key "ns1/wc1", then adds the cluster and the belvo-info
  // config map. The happy path reads all three, and each failure case removes or breaks one of
  // them.
  void SetUp() override {
    state->admin_kubeconfigs["ns1/wc1"] = AdminKubeconfig("wc1");
    state->Add(WorkloadCluster(
        "wc1", Json::array({{{"name", "kubeAPIServerFQDNs"}, {"value", {"wc1.example.com"}}}})));
    state->Add(BelvoConfigMap({{"cluster_name", "supervisor"},
                               {"issuer", "https://issuer/oidc"},
                               {"issuer_ca_bundle_data", "Q0E="},
                               {"ondrel_endpoint", "https://ondrel"}}));
  }
  // Each call builds a fresh client over the same fake state, factory and temp directory. Passing
  // false drops the management kubeconfig, so the "no current management cluster context" path can
  // be reached.
  std::unique_ptr<PelmoClient> Client(bool with_kubeconfig = true) {
    PelmoClientParams p = Params(temp.path());
    if (!with_kubeconfig) p.clusterKubeConfig.reset();
    p.console = &console;
    return PelmoClient::New(std::move(p));
  }
  // The default audience equals the one derived for wc1, so registering twice with defaults finds
  // nothing to change. The CA is passed already base64-encoded.
  RegisterAuthenticatorOptions Options(const std::string& audience = "wc1-uid-wc1") {
    return {"wc1", "ns1", audience, "https://tessaly:443/oidc", common::Base64Encode("T CA")};
  }
  // The desired object is built only to serve as the lookup key for state->Find. The returned
  // pointer refers into the fake state (null when absent), and later assertions read changes
  // through it.
  kube::Object* StoredAuthenticator() {
    kube::Object like = DesiredJWTAuthenticator(Options());
    return state->Find(like);
  }

  // Unsets the skip-FQDN-resolution variable for each test, so the FQDN list comes from the
  // cluster's variable. Setting it makes the lookup return an empty list.
  ScopedEnv no_skip{kSkipFqdnResolutionEnvVar, std::nullopt};
  // Collects the info lines the client prints; they are compared verbatim after the registrations.
  std::ostringstream console;
};

// A failing call: the cluster it names, what the test changes first, and the error.
struct FailureCase {
  std::string name;
  std::string cluster;
  // Runs just before the call. Its changes to the fake state persist into later cases, so cases
  // depend on their order.
  std::function<void()> setup;
  std::string want;
};

TEST_F(AccessTest, BelvoInfoOfAWorkloadCluster) {
  common::Result<ClusterBelvoInfo> info = Client()->GetClusterBelvoInfo({"wc1", "ns1"});
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->ClusterName, "wc1");
  EXPECT_EQ(info->ClusterNamespace, "ns1");
  EXPECT_EQ(info->ClusterInfo.name, "wc1-admin@wc1-cluster");
  EXPECT_EQ(info->ClusterInfo.body["server"], "https://127.0.0.1:6443");
  EXPECT_EQ(info->ClusterAudience, std::optional<std::string>("wc1-uid-wc1"));
  ASSERT_TRUE(info->BelvoInfo);
  EXPECT_EQ(info->BelvoInfo->ClusterName, "supervisor");
  EXPECT_EQ(info->BelvoInfo->Issuer, "https://issuer/oidc");
  EXPECT_EQ(info->BelvoInfo->IssuerCABundleData, "Q0E=");
  EXPECT_EQ(info->BelvoInfo->OndrelEndpoint, "https://ondrel");
  EXPECT_EQ(info->FqdnList, std::vector<std::string>{"wc1.example.com"});
  // The management cluster is opened with the short client settings; a missing secret is not
  // waited for.
  ASSERT_EQ(factory->requests.size(), 1u);
  // These short client settings also show up in the recorded call "poll=1s/3s". With a 3-second
  // timeout, a missing kubeconfig secret fails quickly instead of being waited on.
  EXPECT_EQ(factory->requests[0].options.GetClientInterval, std::chrono::seconds(1));
  EXPECT_EQ(factory->requests[0].options.GetClientTimeout, std::chrono::seconds(3));
  // The reads happen in this order: the workload admin kubeconfig, then the belvo-info config map,
  // then the Cluster object.
  EXPECT_EQ(state->calls, (std::vector<std::string>{"kubeconfig ns1/wc1 poll=1s/3s",
                                                    "get ConfigMap kube-public/belvo-info",
                                                    "get Cluster ns1/wc1"}));
  EXPECT_TRUE(
      sink.Has("Management cluster belvo info: &{ClusterName:supervisor Issuer:https://issuer/oidc "
               "IssuerCABundleData:Q0E= OndrelEndpoint:https://ondrel}",
               9));

  // A cluster of the legacy kind has no audience; the Ambrel form reads no config map.
  state->objects[0].SetLabel("mostriKubernetesRelease", "v1.30.1---corvane.1");
  info = Client()->GetClusterBelvoInfo({"wc1", "ns1"});
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->ClusterAudience.has_value());
  // Clears the recorded calls so that only the Ambrel read's calls are compared below.
  state->calls.clear();
  common::Result<ClusterBelvoInfoForAmbrel> ambrel =
      Client()->GetClusterBelvoInfoForAmbrel({"wc1", "ns1"});
  ASSERT_TRUE(ambrel.ok()) << ambrel.error().message();
  EXPECT_EQ(ambrel->ClusterInfo.name, "wc1-admin@wc1-cluster");
  EXPECT_EQ(ambrel->CapiCluster.UID(), "uid-wc1");
  EXPECT_EQ(ambrel->FqdnList, std::vector<std::string>{"wc1.example.com"});
  // Unlike GetClusterBelvoInfo, the Ambrel form does not read the belvo-info config map.
  EXPECT_EQ(state->calls,
            (std::vector<std::string>{"kubeconfig ns1/wc1 poll=1s/3s", "get Cluster ns1/wc1"}));
}

TEST_F(AccessTest, BelvoInfoFailures) {
  state->admin_kubeconfigs["ns1/no-cluster-object"] = AdminKubeconfig("no-cluster-object");
  // A kubeconfig with no clusters list, so no cluster entry can be found for the name.
  state->admin_kubeconfigs["ns1/no-entry"] = R"({"apiVersion": "v1", "kind": "Config"})";
  state->admin_kubeconfigs["ns1/bad-fqdns"] = AdminKubeconfig("bad-fqdns");
  // The variable's value is a string rather than a list of host names, so decoding it fails.
  state->Add(WorkloadCluster("bad-fqdns",
                             Json::array({{{"name", "kubeAPIServerFQDNs"}, {"value", "x"}}})));
  // Cases run in order against shared state. The config-map case erases every ConfigMap, and the
  // next case adds back one whose issuer is a number, so only the malformed map is left. The
  // factory error comes last because it fails every later client creation.
  const std::vector<FailureCase> cases = {
      {"no admin kubeconfig", "wc2", [] {},
       "failed to get workload cluster information: failed to get kubeconfig for cluster "
       "ns1/wc2: secrets \"wc2-kubeconfig\" not found"},
      {"admin kubeconfig without clusters", "no-entry", [] {},
       "failed to get workload cluster information: failed to get cluster information"},
      {"no cluster object", "no-cluster-object", [] {},
       "get cluster: cluster \"no-cluster-object\" not found"},
      {"bad host name variable", "bad-fqdns", [] {},
       "Failed to get fqdn variable from cluster Object: failed to unmarshal fqdnvariable from "
       "value \"x\""},
      {"config map missing", "wc1",
       [&] {
         // Removes every ConfigMap, including the one added in SetUp.
         std::erase_if(state->objects,
                       [](const kube::Object& o) { return o.Kind() == "ConfigMap"; });
       },
       "failed to get belvo-info from management cluster"},
      {"config map of the wrong shape", "wc1",
       [&] {
         state->Add(BelvoConfigMap({{"issuer", 7}}));
       },
       "failed to unmarshal belvo-info from management cluster"},
      {"management cluster unreachable", "wc1",
       [&] { factory->errors = {common::Error("refused")}; },
       "unable to get cluster client while getting cluster belvo info of pelmo clusters: "
       "refused"},
  };
  for (const FailureCase& c : cases) {
    c.setup();
    common::Result<ClusterBelvoInfo> info = Client()->GetClusterBelvoInfo({c.cluster, "ns1"});
    ASSERT_FALSE(info.ok()) << c.name;
    EXPECT_EQ(info.error().message(), c.want) << c.name;
  }
  // Without the management kubeconfig, the Ambrel read fails before any cluster client is made.
  common::Result<ClusterBelvoInfoForAmbrel> ambrel =
      Client(false)->GetClusterBelvoInfoForAmbrel({"wc1", "ns1"});
  ASSERT_FALSE(ambrel.ok());
  EXPECT_EQ(ambrel.error().message(),
            "unable to get current management cluster configuration: error while getting current "
            "management cluster context");
}

TEST_F(AccessTest, AuthenticatorIsCreatedLeftAloneOrUpdated) {
  // The first registration creates the authenticator in the workload cluster.
  ASSERT_TRUE(Client()->RegisterQuenoraJwtAuthenticator(Options()).ok());
  kube::Object* stored = StoredAuthenticator();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->APIVersion(), "authentication.quenor.corvane.com/v1alpha1");
  // An empty namespace: the authenticator is stored cluster-scoped.
  EXPECT_EQ(stored->Namespace(), "");
  EXPECT_EQ(stored->json()["spec"], Json::parse(R"({
      "audience": "wc1-uid-wc1", "issuer": "https://tessaly:443/oidc",
      "claims": {"username": "preferred_username"},
      "tls": {"certificateAuthorityData": "VCBDQQ=="}})"));
  // Through the workload cluster's own kubeconfig, in a file that is gone afterwards.
  ASSERT_EQ(factory->requests.size(), 2u);
  EXPECT_EQ(factory->requests[1].context, "wc1-admin@wc1");
  EXPECT_EQ(factory->requests[1].file_mode, 0600);
  // The temporary admin kubeconfig file has been removed once the call returns.
  EXPECT_TRUE(temp.Entries().empty());

  // The same options again change nothing.
  ASSERT_TRUE(Client()->RegisterQuenoraJwtAuthenticator(Options()).ok());
  // An unchanged spec causes no write, so the resource version stays at "1".
  EXPECT_EQ(stored->ResourceVersion(), "1");

  // Other options update the spec of the existing object; what others put on it stays.
  stored->SetLabel("owner", "platform");
  ASSERT_TRUE(Client()->RegisterQuenoraJwtAuthenticator(Options("wc1-other")).ok());
  EXPECT_EQ(stored->json()["spec"]["audience"], "wc1-other");
  EXPECT_EQ(stored->Label("owner"), std::optional<std::string>("platform"));
  EXPECT_EQ(stored->ResourceVersion(), "2");
  // One line per registration, in call order: create, no-op, update.
  EXPECT_EQ(console.str(),
            "\u2139  creating tm-harlo-jwt-authenticator JWTAuthenticator in wc1 HARLO\n"
            "\u2139  noops since the existing tm-harlo-jwt-authenticator JWTAuthenticator's spec "
            "is aleady in desired state\n"
            "\u2139  updating the existing tm-harlo-jwt-authenticator JWTAuthenticator's spec in "
            "cluster wc1\n");
  EXPECT_TRUE(temp.Entries().empty());
}

TEST_F(AccessTest, AuthenticatorFailuresLeaveNoAdminKubeconfig) {
  const std::vector<FailureCase> cases = {
      {"no admin kubeconfig", "wc2", [] {},
       "unable to get workload cluster client: unable to get workload cluster credentials: unable "
       "to get cluster kubeconfig. Make sure the cluster name and namespace is correct: secrets "
       "\"wc2-kubeconfig\" not found"},
      {"read refused", "wc1",
       [&] { state->get_error = common::Error("forbidden", common::ErrorKind::kForbidden); },
       "unable to get tm-harlo-jwt-authenticator JWTAuthenticator: forbidden"},
      {"create refused", "wc1",
       [&] {
         // get_error from the previous case would still be set. It must be cleared so the read
         // succeeds and the create step fails.
         state->get_error.reset();
         state->write_error = common::Error("denied");
       },
       "denied"},
  };
  for (const FailureCase& c : cases) {
    c.setup();
    RegisterAuthenticatorOptions options = Options();
    options.ClusterName = c.cluster;
    common::Status st = Client()->RegisterQuenoraJwtAuthenticator(options);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
    // The temp kubeconfig file is removed on failure paths too.
    EXPECT_TRUE(temp.Entries().empty()) << c.name;
  }
}

}  // namespace
}  // namespace ops
