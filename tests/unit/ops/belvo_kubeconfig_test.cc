/*
 * Checks the kubeconfigs built for the Belvo and Ambrel login flows, and the lookup of API server
 * host names from a cluster's topology variables. Each generated config must hold exactly one
 * cluster, one user and one context. The user runs the quenor command through the
 * client.authentication exec plugin, and the tests compare its argument list. ScopedEnv sets the
 * skip-browser and skip-FQDN-resolution variables per case and restores them afterwards.
 */
#include "ops/belvo_kubeconfig.h"

#include "common/base64.h"
#include "gtest/gtest.h"
#include "ops/belvo_info.h"
#include "unit/runtime/runtime_test_util.h"

namespace ops {
namespace {

using kube::Json;
using runtime::testing::ScopedEnv;

// The CA is base64-encoded, as a kubeconfig stores it. The entry name "wc1" does not carry over:
// the generated entry is named from the namespace and the cluster name.
kube::NamedEntry WorkloadEntry(const std::string& server, const std::string& ca_pem) {
  kube::NamedEntry entry;
  entry.name = "wc1";
  entry.body = {{"certificate-authority-data", common::Base64Encode(ca_pem)}, {"server", server}};
  return entry;
}

// at() throws when the user or its exec block is missing, so a wrong shape fails the test instead
// of reading garbage.
std::vector<std::string> ExecArgs(const kube::Config& config) {
  return config.users.at(0).body.at("exec").at("args").get<std::vector<std::string>>();
}

// The one cluster, user and context of an entry, and the exec user's command.
void ExpectShape(const kube::Config& config, const std::string& entry, const std::string& server) {
  // For the entry "ns1-wc1" the user is "quenor-cli-ns1-wc1" and the context is
  // "quenor-cli-ns1-wc1@ns1-wc1".
  const std::string user = "quenor-cli-" + entry;
  ASSERT_EQ(config.clusters.size(), 1u);
  ASSERT_EQ(config.users.size(), 1u);
  ASSERT_EQ(config.contexts.size(), 1u);
  EXPECT_EQ(config.clusters[0].name, entry);
  // The cluster entry keeps the original server address even when a host name replaces it in the
  // ondrel endpoint.
  EXPECT_EQ(config.clusters[0].body["server"], server) << "the entry keeps its own server";
  EXPECT_EQ(config.users[0].name, user);
  EXPECT_EQ(config.users[0].body["exec"]["apiVersion"], "client.authentication.k8s.io/v1beta1");
  EXPECT_EQ(config.users[0].body["exec"]["command"], "quenor");
  EXPECT_EQ(config.contexts[0].name, user + "@" + entry);
  EXPECT_EQ(config.contexts[0].body, (kube::OrderedJson{{"cluster", entry}, {"user", user}}));
  EXPECT_EQ(config.current_context, user + "@" + entry);
  EXPECT_EQ(config.rest["kind"], "Config");
}

TEST(BelvoKubeconfigTest, BelvoLoginEntries) {
  const std::string ca64 = common::Base64Encode("CA PEM");
  // The ondrel endpoint in this BelvoInfo is empty. The endpoint in the expected arguments is
  // derived from the workload entry's server and the host name instead.
  BelvoInfo belvo{"supervisor", "https://issuer/oidc", "SVNTVUVS", ""};
  // Only the ondrel endpoint varies between cases. The ondrel CA is the workload cluster's CA, the
  // CA bundle comes from BelvoInfo, and the request audience is the value passed in.
  auto args = [&](const std::string& endpoint) {
    return std::vector<std::string>{
        "belvo-auth",
        "login",
        "--enable-ondrel",
        "--ondrel-authenticator-name=pelmo-jwt-authenticator",
        "--ondrel-authenticator-type=jwt",
        "--ondrel-is-cluster-scoped=true",
        "--ondrel-endpoint=" + endpoint,
        "--ondrel-ca-bundle-data=" + ca64,
        "--issuer=https://issuer/oidc",
        "--scopes=offline_access,openid,belvo:request-audience,username,groups",
        "--ca-bundle-data=SVNTVUVS",
        "--request-audience=wc1-uid-1",
    };
  };
  struct Case {
    std::string name;
    std::string server;
    std::string host;
    std::optional<std::string> skip_browser;
    std::vector<std::string> want;
  };
  std::vector<Case> cases = {
      {"no host name", "https://10.0.0.5:6443", "", std::nullopt, args("https://10.0.0.5:6443")},
      {"host name replaces the address, port kept", "https://10.0.0.5:6443", "api.example.com",
       std::nullopt, args("https://api.example.com:6443")},
      {"path prefix kept", "https://10.0.0.5:6443/clusters/ns1/wc1", "api.example.com", "",
       args("https://api.example.com:6443/clusters/ns1/wc1")},
      {"no port: the scheme's", "https://10.0.0.5", "api.example.com", std::nullopt,
       args("https://api.example.com:443")},
      {"IPv6 host name", "https://10.0.0.5:6443", "fd00::1", std::nullopt,
       args("https://[fd00::1]:6443")},
      {"skip browser", "https://10.0.0.5:6443", "", "1", args("https://10.0.0.5:6443")},
  };
  // Only the last case has the variable set to "1", so only it expects --skip-browser, appended
  // after every other argument.
  cases.back().want.push_back("--skip-browser");
  for (const Case& c : cases) {
    // A nullopt value unsets the variable for this case.
    ScopedEnv skip(kSkipBrowserEnvVar, c.skip_browser);
    common::Result<kube::Config> config = GetQuenorBelvoKubeconfig(
        WorkloadEntry(c.server, "CA PEM"), belvo, "wc1", "ns1", "wc1-uid-1", c.host);
    ASSERT_TRUE(config.ok()) << c.name << ": " << config.error().message();
    ExpectShape(*config, "ns1-wc1", c.server);
    EXPECT_EQ(ExecArgs(*config), c.want) << c.name;
  }

  // An ftp server address cannot be turned into an ondrel endpoint, so the build fails.
  common::Result<kube::Config> bad =
      GetQuenorBelvoKubeconfig(WorkloadEntry("ftp://x", "CA"), belvo, "wc1", "ns1", "a", "h");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("unable parse the ondrelEndpoint "))
      << bad.error().message();
}

TEST(BelvoKubeconfigTest, AmbrelLoginEntries) {
  ClusterBelvoInfoForAmbrel info;
  info.ClusterInfo = WorkloadEntry("https://10.0.0.5:6443", "CA PEM");
  // The CapiCluster's uid "u-1" becomes --workload-cluster-uuid, and its name becomes
  // --workload-cluster-name.
  info.CapiCluster.json() = {{"metadata", {{"name", "wc1"}, {"namespace", "ns1"}, {"uid", "u-1"}}}};
  AmbrelInformation ambrel{"acme", "https://tessaly.example.com", "TENANT CA", "ns1"};
  // The ondrel endpoint joins the given host name to the server's port 6443. The ondrel CA is the
  // workload entry's CA, while the tenant CA appears only in the optional last flag.
  const std::vector<std::string> base = {
      "quenora-auth",
      "login",
      "--ondrel-endpoint=https://api.example.com:6443",
      "--quenoraEndpoint=https://tessaly.example.com",
      "--ondrel-ca-bundle-data=" + common::Base64Encode("CA PEM"),
      "--quenora-tenant-name=acme",
      "--workload-cluster-uuid=u-1",
      "--workload-cluster-name=wc1",
  };
  // The Belvo service's skip-browser switch does not reach the automation-service login.
  ScopedEnv skip(kSkipBrowserEnvVar, "1");
  // The second pass clears the tenant CA, so the --quenora-ca-certificate flag must disappear.
  // When present, the flag carries the base64 of the CA text held in AmbrelInformation.
  for (bool with_ca : {true, false}) {
    if (!with_ca) ambrel.CertificateAuthorityData.clear();
    common::Result<kube::Config> config =
        GetQuenorBelvoKubeconfigForAmbrel(info, ambrel, "api.example.com");
    ASSERT_TRUE(config.ok()) << config.error().message();
    // Here the entry is named cluster first, then namespace ("wc1-ns1"), the reverse of the Belvo
    // form.
    ExpectShape(*config, "wc1-ns1", "https://10.0.0.5:6443");
    std::vector<std::string> want = base;
    if (with_ca) want.push_back("--quenora-ca-certificate=" + common::Base64Encode("TENANT CA"));
    EXPECT_EQ(ExecArgs(*config), want);
  }
}

TEST(FqdnVariableTest, FirstOfTheTwoVariablesDecides) {
  ScopedEnv no_skip(kSkipFqdnResolutionEnvVar, std::nullopt);
  // Builds a cluster whose topology carries the given variables list.
  auto cluster = [](Json variables) {
    model::Cluster c;
    c.json() = {
        {"metadata", {{"name", "wc1"}}},
        {"spec", {{"topology", {{"classRef", {{"name", "cc"}}}, {"variables", variables}}}}}};
    return c;
  };
  const Json fqdns = {{"name", "kubeAPIServerFQDNs"},
                      {"value", {"a.example.com", "b.example.com"}}};
  // The kubernetes variable carries host names under endpointFQDNs; its other fields are ignored.
  const Json kubernetes = {{"name", "kubernetes"},
                           {"value", {{"endpointFQDNs", {"k.example.com"}}, {"other", 1}}}};
  const Json unrelated = {{"name", "vmClass"}, {"value", "small"}};
  struct Case {
    std::string name;
    model::Cluster cluster;
    std::vector<std::string> want;
    std::string error;
  };
  model::Cluster no_topology;
  no_topology.json() = {{"metadata", {{"name", "wc1"}}}, {"spec", Json::object()}};
  // Whichever of the two variables comes first in the list decides, and unrelated variables are
  // skipped. A missing topology, a missing variable or a kubernetes value without endpoints gives
  // an empty list without error. A value of the wrong type is an error, even when a valid variable
  // follows it.
  const std::vector<Case> cases = {
      {"no topology", no_topology, {}, ""},
      {"no such variable", cluster({unrelated}), {}, ""},
      {"list variable", cluster({unrelated, fqdns}), {"a.example.com", "b.example.com"}, ""},
      {"kubernetes variable", cluster({kubernetes}), {"k.example.com"}, ""},
      {"kubernetes first", cluster({kubernetes, fqdns}), {"k.example.com"}, ""},
      {"list first", cluster({fqdns, kubernetes}), {"a.example.com", "b.example.com"}, ""},
      {"kubernetes without endpoints",
       cluster({{{"name", "kubernetes"}, {"value", {{"x", 1}}}}}),
       {},
       ""},
      {"list is not a list",
       cluster({{{"name", "kubeAPIServerFQDNs"}, {"value", "a.example.com"}}}),
       {},
       "failed to unmarshal fqdnvariable from value \"a.example.com\""},
      {"kubernetes is not an object",
       cluster({{{"name", "kubernetes"}, {"value", 5}}, fqdns}),
       {},
       "failed to unmarshal kubernetsvariable from value 5"},
  };
  for (const Case& c : cases) {
    common::Result<std::vector<std::string>> got = GetFqdnVariableFromClusterObject(c.cluster);
    // An empty expected error means the call must succeed.
    EXPECT_EQ(got.ok() ? "" : got.error().message(), c.error) << c.name;
    if (got.ok()) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
  // With resolution skipped, even a valid host-name list yields an empty result.
  ScopedEnv skip(kSkipFqdnResolutionEnvVar, "true");
  EXPECT_TRUE(GetFqdnVariableFromClusterObject(cluster({fqdns}))->empty());
}

}  // namespace
}  // namespace ops
