/*
 * Checks two things: how a cluster endpoint is cut down to its scheme and host, and how
 * getAmbrelInforamtion builds the tenant, FQDN, CA data and namespace from a Tessaly context. The
 * fixture writes a kubeconfig and a CLI config into a temp dir and points HOME and QUENOR_CONFIG
 * at them. Contexts are therefore resolved only from those two files. Tessaly() builds the context
 * under test, and its kube context name picks an entry in that kubeconfig.
 */
#include "commands/ambrel.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/files.h"
#include "unit/runtime/runtime_test_util.h"

namespace commands {
namespace {

using runtime::config::Context;
using runtime::testing::ScopedEnv;
using runtime::testing::TempDir;

// The expected values show what EndpointToFqdn keeps and drops. It keeps the scheme, host and
// port, and keeps IPv6 brackets. It drops userinfo, path, query and fragment. A failure's message
// is the fixed prefix, then the endpoint, then the parse error. An endpoint with no scheme fails,
// even a bare IP and port.
TEST(EndpointToFqdnTest, SchemeAndHostOnly) {
  struct Case {
    std::string endpoint;
    std::string want;  // or the error after "Unable parse the quenor context cluster endpoint: "
    bool ok;
  };
  const Case cases[] = {
      {"https://tessaly.example.com", "https://tessaly.example.com", true},
      {"https://tessaly.example.com:8443/wcp/login?x=1#top", "https://tessaly.example.com:8443",
       true},
      {"https://admin:pw@tessaly.example.com/", "https://tessaly.example.com", true},
      {"http://[fd00::1]:8080/a", "http://[fd00::1]:8080", true},
      {"tessaly.example.com",
       "tessaly.example.com: parse \"tessaly.example.com\": missing protocol scheme", false},
      {"10.0.0.1:443", "10.0.0.1:443: parse \"10.0.0.1:443\": missing protocol scheme", false},
      {"", ": parse \"\": missing protocol scheme", false},
      {"https:///path", "https:///path: parse \"https:///path\": missing host", false},
      {"https://:443", "https://:443: parse \"https://:443\": missing host", false},
  };
  for (const Case& c : cases) {
    common::Result<std::string> got = EndpointToFqdn(c.endpoint);
    ASSERT_EQ(got.ok(), c.ok) << c.endpoint;
    EXPECT_EQ(got.ok() ? *got : got.error().message(),
              c.ok ? c.want : "Unable parse the quenor context cluster endpoint: " + c.want);
  }
}

class AmbrelInformationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kubeconfig = dir.Join("kubeconfig");
    // The "other" cluster is a decoy, so the lookup must follow context tc to cluster sv. The CA
    // is stored base64-encoded, so the expected "TENANT CA" shows it is decoded. The "dangling"
    // context names a cluster, gone, that is not in the file.
    ASSERT_TRUE(common::WriteFileAtomic(kubeconfig,
                                        R"(apiVersion: v1
kind: Config
clusters:
- name: other
  cluster: {server: "https://10.0.0.9:6443"}
- name: sv
  cluster: {server: "https://10.0.0.1:6443", certificate-authority-data: )" +
                                            common::Base64Encode("TENANT CA") + R"(}
contexts:
- name: tc
  context: {cluster: sv, user: u}
- name: dangling
  context: {cluster: gone, user: u}
users:
- name: u
  user: {token: t}
)",
                                        0600)
                    .ok());
    // The CLI config gives the tenant context, tenantName acme, that a parentContextName refers
    // to.
    ASSERT_TRUE(common::WriteFileAtomic(dir.Join("cli.yaml"), R"(contexts:
- name: tenant
  contextType: tessaly
  additionalMetadata: {tenantName: acme}
)",
                                        0600)
                    .ok());
  }

  // The endpoint carries the path /x, so every successful result also checks that the path is
  // stripped while :443 is kept.
  Context Tessaly(nlohmann::json metadata, const std::string& kube_context = "tc") {
    Context c;
    c.Name = "ns-ctx";
    c.ContextType = runtime::config::kContextTypeTessaly;
    c.ClusterOpts = runtime::config::ClusterServer{"https://tessaly.example.com:443/x", kubeconfig,
                                                   kube_context};
    c.AdditionalMetadata = std::move(metadata);
    return c;
  }

  TempDir dir;
  ScopedEnv home{"HOME", dir.path()};
  ScopedEnv config{"QUENOR_CONFIG", dir.Join("cli.yaml")};
  std::string kubeconfig;
};

TEST_F(AmbrelInformationTest, TenantFromTheParentOrTheContextItself) {
  common::Result<ops::AmbrelInformation> info =
      getAmbrelInforamtion(Tessaly({{"namespaceName", "ns1"}, {"parentContextName", "tenant"}}));
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->QuenoraTenantName, "acme");
  EXPECT_EQ(info->QuenoraFqdn, "https://tessaly.example.com:443");
  EXPECT_EQ(info->CertificateAuthorityData, "TENANT CA");
  EXPECT_EQ(info->Namespace, "ns1");

  // With no parent, the context's own tenantName is used.
  info = getAmbrelInforamtion(Tessaly({{"namespaceName", "ns1"}, {"tenantName", "own"}}));
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->QuenoraTenantName, "own");
}

TEST_F(AmbrelInformationTest, Refusals) {
  struct Case {
    std::string name;
    Context context;
    std::string want;
  };
  Context missing_file = Tessaly({{"namespaceName", "ns1"}});
  // This points the kubeconfig path at a file that does not exist, so the open error is passed
  // through unchanged.
  missing_file.ClusterOpts->Path = dir.Join("absent");
  Context no_opts = Tessaly({{"namespaceName", "ns1"}});
  no_opts.ClusterOpts.reset();
  const std::vector<Case> cases = {
      {"no namespace", Tessaly({{"tenantName", "acme"}}),
       "it is on a non-ns context,  please switch to a quenora namespace context"},
      {"unknown parent", Tessaly({{"namespaceName", "ns1"}, {"parentContextName", "gone"}}),
       "context gone not found"},
      {"unknown kube context", Tessaly({{"namespaceName", "ns1"}}, "nope"),
       "failed to get cluster information: context \"nope\" does not exist"},
      {"kube context without its cluster", Tessaly({{"namespaceName", "ns1"}}, "dangling"),
       "failed to get cluster information: cluster \"gone\" of context \"dangling\" not found"},
      {"kubeconfig missing", missing_file,
       "open " + dir.Join("absent") + ": no such file or directory"},
      {"no cluster options", no_opts, "context \"ns-ctx\" has no cluster options"},
  };
  for (const Case& c : cases) {
    common::Result<ops::AmbrelInformation> info = getAmbrelInforamtion(c.context);
    ASSERT_FALSE(info.ok()) << c.name;
    EXPECT_EQ(info.error().message(), c.want) << c.name;
  }
  // A kubeconfig with no clusters or contexts yields the bare message, with no detail after it.
  ASSERT_TRUE(common::WriteFileAtomic(kubeconfig, "apiVersion: v1\nkind: Config\n", 0600).ok());
  common::Result<ops::AmbrelInformation> info =
      getAmbrelInforamtion(Tessaly({{"namespaceName", "ns1"}}));
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "failed to get cluster information");
}

}  // namespace
}  // namespace commands
