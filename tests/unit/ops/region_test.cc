/*
 * Exercises the client's management-cluster lookups: the cluster name from a kubeconfig context,
 * the region context built from it, client creation through a fake factory that records every
 * request, questions about the zelmar kind of management cluster, reading a Cluster by name, and
 * feature flags with stubbed operations. The fake cluster state is shared between the factory and
 * the tests, so flags set on it, such as zelmar and zelmar_error, and errors put on the factory
 * change what the next client sees. Each way of reaching the management cluster is checked for its
 * own error prefix in two failures: no kubeconfig, and a failing client factory.
 */
#include "ops/region.h"

#include "common/text.h"
#include "gtest/gtest.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::FakeClusterClient;
using testing::FakeClusterClientFactory;
using testing::FakeManagementCluster;
using testing::Json;
using testing::KubeconfigText;
using testing::Object;

// The cases cover a file with contexts a and b whose current context is a, a file with no current
// context, a missing file and an unparsable file. An empty requested context falls back to the
// current one, so it yields a-cluster.
TEST(ClusterNameFromKubeconfigTest, ContextLookup) {
  testing::TempDir dir;
  const std::string two = dir.Write("two", KubeconfigText({"a", "b"}, "a"));
  const std::string none = dir.Write("none", KubeconfigText({"a"}, ""));
  const std::string broken = dir.Write("broken", "clusters: [");
  const std::string missing = dir.path() + "/missing";
  const std::string not_found = "unable to find cluster name from kubeconfig file: ";
  const std::string load = "failed to load kubeconfig file from ";
  struct Case {
    std::string path;
    std::string context;
    std::string want;  // a cluster name, or the beginning of the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {two, "b", "b-cluster", true},
      {two, "", "a-cluster", true},
      {two, "zz", not_found + common::Quote(two), false},
      {none, "", not_found + common::Quote(none), false},
      {missing, "a", load + common::Quote(missing) + ": ", false},
      {broken, "a", load + common::Quote(broken) + ": ", false},
  };
  for (const Case& c : cases) {
    common::Result<std::string> got = GetClusterNameFromKubeconfigAndContext(c.path, c.context);
    ASSERT_EQ(got.ok(), c.ok) << c.path << " " << c.context;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    } else if (c.want.starts_with(not_found)) {
      EXPECT_EQ(got.error().message(), c.want);
    } else {
      EXPECT_TRUE(got.error().message().starts_with(c.want)) << got.error().message();
    }
  }
}

// Returns the same stored answer, a value or an error, for any key.
class FlagAnswer : public FeatureFlagClient {
 public:
  explicit FlagAnswer(common::Result<bool> answer) : answer_(std::move(answer)) {}
  common::Result<bool> IsConfigFeatureActivated(const std::string&) const override {
    return answer_;
  }

 private:
  common::Result<bool> answer_;
};

// The fake state is shared with the factory, so each client the factory opens sees changes the
// test makes to the state.
class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override { kubeconfig = dir.Write("config", KubeconfigText({"mgmt"}, "mgmt")); }

  // Passing nullopt gives a client with no kubeconfig, which the failure cases use to make the
  // context lookup fail.
  std::unique_ptr<PelmoClient> Client(std::optional<ClusterKubeConfig> kc) {
    PelmoClientParams p;
    p.clusterKubeConfig = std::move(kc);
    p.clusterClientFactory = factory;
    return PelmoClient::New(std::move(p));
  }
  std::unique_ptr<PelmoClient> Client() { return Client(ClusterKubeConfig{kubeconfig, "mgmt"}); }

  testing::TempDir dir;
  std::string kubeconfig;
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  std::shared_ptr<FakeClusterClientFactory> factory =
      std::make_shared<FakeClusterClientFactory>(state);
};

TEST_F(RegionTest, RegionContextNamesTheContextsCluster) {
  common::Result<RegionContext> region = Client()->GetCurrentRegionContext();
  ASSERT_TRUE(region.ok()) << region.error().message();
  // The name comes from the kubeconfig's cluster, and status is empty and isCurrentContext false
  // in this result.
  EXPECT_EQ(ToJson(*region).dump(), R"({"name":"mgmt-cluster","context":"mgmt","file":")" +
                                        kubeconfig + R"(","status":"","isCurrentContext":false})");

  region = Client(std::nullopt)->GetCurrentRegionContext();
  ASSERT_FALSE(region.ok());
  EXPECT_EQ(region.error().message(), "error while getting current management cluster context");

  // The file has no context named gone, so the cluster-name lookup fails inside the region lookup.
  region = Client(ClusterKubeConfig{kubeconfig, "gone"})->GetCurrentRegionContext();
  ASSERT_FALSE(region.ok());
  EXPECT_EQ(region.error().message(),
            "error while getting clustername from kubeconfig: unable to find cluster name from "
            "kubeconfig file: " +
                common::Quote(kubeconfig));
}

// The timeout is configured before both opens, yet only the second request, from
// IsZelmarManagementCluster, carries 20 minutes; getClusterClient's request has 0. Both requests
// use the same kubeconfig, context, 1-second poll interval and 3-second client timeout.
TEST_F(RegionTest, ManagementClusterClients) {
  std::unique_ptr<PelmoClient> client = Client();
  client->ConfigureTimeout(std::chrono::minutes(20));
  ASSERT_TRUE(client->getClusterClient().ok());
  state->zelmar = true;
  ASSERT_TRUE(client->IsZelmarManagementCluster().ok());
  ASSERT_EQ(factory->requests.size(), 2u);
  for (const FakeClusterClientFactory::Request& r : factory->requests) {
    EXPECT_EQ(r.kubeconfig, kubeconfig);
    EXPECT_EQ(r.context, "mgmt");
    EXPECT_EQ(r.options.GetClientInterval, std::chrono::seconds(1));
    EXPECT_EQ(r.options.GetClientTimeout, std::chrono::seconds(3));
  }
  EXPECT_EQ(factory->requests[0].options.OperationTimeout, common::Duration(0));
  EXPECT_EQ(factory->requests[1].options.OperationTimeout, std::chrono::minutes(20));

  // Each way of opening the management cluster names its own failures.
  const common::Error boom("boom");
  struct Case {
    std::string name;
    std::function<common::Status(PelmoClient&)> call;
    std::string region_failure;
    std::string client_failure;
  };
  // Keeps only success or failure, so calls with different result types fit one table.
  auto status_of = [](auto result) -> common::Status {
    if (!result.ok()) return result.error();
    return common::Ok();
  };
  const std::vector<Case> cases = {
      {"getClusterClient", [&](PelmoClient& c) { return status_of(c.getClusterClient()); },
       "cannot get current supervisor cluster context: ", "unable to get cluster client: "},
      {"getRegionalClusterClient",
       [&](PelmoClient& c) { return status_of(c.getRegionalClusterClient()); },
       "unable to get cluster client: ", "unable to get cluster client: "},
      {"IsZelmarManagementCluster",
       [&](PelmoClient& c) { return status_of(c.IsZelmarManagementCluster()); },
       "cannot get current management cluster context: ",
       "unable to get management cluster client: "},
      {"IsZelmarRegionalCluster",
       [&](PelmoClient& c) { return status_of(c.IsZelmarRegionalCluster()); },
       "cannot get current management cluster context: ", "unable to get cluster client: "},
      {"GetZelmarClusterObject",
       [&](PelmoClient& c) { return status_of(c.GetZelmarClusterObject("wc1", "ns1")); },
       "cannot get current management cluster context: ", "unable to get cluster client: "},
  };
  for (const Case& c : cases) {
    common::Status st = c.call(*Client(std::nullopt));
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(),
              c.region_failure + "error while getting current management cluster context")
        << c.name;
    // The factory error is set before each client-backed call, so every case meets the creation
    // failure.
    factory->errors = {boom};
    st = c.call(*Client());
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(), c.client_failure + "boom") << c.name;
  }
}

// The not-zelmar answers and the refusal come first. With zelmar set, the object is read from
// state. With a discovery error, each method wraps the error differently, and
// IsZelmarRegionalCluster returns it unwrapped.
TEST_F(RegionTest, SupervisorQuestions) {
  state->zelmar = false;
  EXPECT_FALSE(*Client()->IsZelmarManagementCluster());
  EXPECT_FALSE(*Client()->IsZelmarRegionalCluster());
  EXPECT_EQ(Client()->GetZelmarClusterObject("wc1", "ns1").error().message(),
            "the management cluster is not 'Mostri Kubernetes Cluster service for Fenrow' "
            "management cluster");

  state->zelmar = true;
  state->Add(Object("run.quenor.corvane.com/v1alpha2", "MostriKubernetesCluster", "wc1", "ns1"));
  common::Result<model::MostriKubernetesCluster> mkc =
      Client()->GetZelmarClusterObject("wc1", "ns1");
  ASSERT_TRUE(mkc.ok()) << mkc.error().message();
  EXPECT_EQ(mkc->Name(), "wc1");

  state->zelmar_error = common::Error("discovery failed");
  EXPECT_EQ(Client()->IsZelmarManagementCluster().error().message(),
            "error while determining infrastructure provider type: discovery failed");
  EXPECT_EQ(Client()->IsZelmarRegionalCluster().error().message(), "discovery failed");
  EXPECT_EQ(Client()->GetZelmarClusterObject("wc1", "ns1").error().message(),
            "error determining 'Mostri Kubernetes Cluster service for Fenrow' management "
            "cluster: discovery failed");
}

TEST(ClusterByNameTest, ReadsTheClusterInTheGivenOrCurrentNamespace) {
  auto state = std::make_shared<FakeManagementCluster>();
  state->Add(Object("cluster.x-k8s.io/v1beta2", "Cluster", "wc1", "default"));
  FakeClusterClient client(state, "kubeconfig");

  EXPECT_EQ(GetClusterByNameWithClient(nullptr, "wc1", "").error().message(),
            "cluster client is nil");
  common::Result<model::Cluster> got = GetClusterByNameWithClient(&client, "wc1", "");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // An empty namespace reads from default, as the recorded call shows.
  EXPECT_EQ(state->calls.back(), "get Cluster default/wc1");

  got = GetClusterByNameWithClient(&client, "wc1", "ns1");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            R"(failed to get cluster "wc1" in namespace "ns1": cluster "wc1" not found)");
  // The not-found kind survives the added context, so callers can still test for it.
  EXPECT_TRUE(got.error().Is(common::ErrorKind::kNotFound));

  // Class-based requires a non-empty classRef name and no MostriKubernetesCluster owner; breaking
  // either one gives false.
  model::Cluster classy(testing::ClassCluster("wc1", "ns1", Json::array()));
  EXPECT_TRUE(CheckClusterClassBased(classy));
  classy.json()["spec"]["topology"]["classRef"]["name"] = "";
  EXPECT_FALSE(CheckClusterClassBased(classy));
  model::Cluster owned(testing::ClassCluster("wc1", "ns1", Json::array()));
  owned.json()["metadata"]["ownerReferences"] =
      Json::array({{{"kind", "MostriKubernetesCluster"}, {"name", "wc1"}}});
  EXPECT_FALSE(CheckClusterClassBased(owned));
}

// A flag is off without a flag client and when the client answers with an error. Without a config
// client the reader-writer is null. The default timeout is 30 seconds, and the stubbed operations
// fail with the not-implemented kind.
TEST(PelmoClientTest, FeatureFlagsStoreAndOperationsOfLaterBuilds) {
  PelmoClientParams p;
  EXPECT_FALSE(PelmoClient::New(p)->IsFeatureActivated("features.cluster.x"));
  p.featureFlagClient = std::make_shared<FlagAnswer>(true);
  EXPECT_TRUE(PelmoClient::New(p)->IsFeatureActivated("features.cluster.x"));
  p.featureFlagClient = std::make_shared<FlagAnswer>(common::Error("not a boolean"));
  EXPECT_FALSE(PelmoClient::New(p)->IsFeatureActivated("features.cluster.x"));

  EXPECT_EQ(PelmoClient::New(p)->PELMOConfigReaderWriter(), nullptr);
  auto store = std::make_shared<localconfig::PELMOConfigReaderWriter>();
  common::Result<localconfig::ConfigClient> config =
      localconfig::ConfigClient::NewWithReaderWriter(store);
  ASSERT_TRUE(config.ok());
  p.readerwriterConfigClient = std::make_shared<localconfig::ConfigClient>(*config);
  std::unique_ptr<PelmoClient> client = PelmoClient::New(p);
  EXPECT_EQ(client->PELMOConfigReaderWriter(), store);
  EXPECT_EQ(client->timeout(), std::chrono::seconds(30));

  common::Status st = client->MigratePackageInstall({});
  EXPECT_EQ(st.error().message(), "MigratePackageInstall is not available in this build");
  EXPECT_TRUE(st.error().Is(common::ErrorKind::kNotImplemented));
  EXPECT_EQ(client->UpdateAddonInstall({}).error().message(),
            "UpdateAddonInstall is not available in this build");
}

}  // namespace
}  // namespace ops
