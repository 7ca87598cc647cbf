/*
 * Tests how a kubeconfig becomes a RestConfig. Relative file paths are resolved, data fields
 * decoded and the server address normalised, while settings that contradict each other, are
 * unsupported, or would send credentials in the clear to another host are refused. It also tests
 * loopback detection in ParseServerUrl and the in-cluster configuration read from a directory and
 * environment variables. Most cases build their input through WithUser and compare exact error
 * messages.
 */
#include "kube/rest_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/base64.h"
#include "kube/kubeconfig.h"
#include "kube/server_url.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::TempDir;

// Builds a config whose context c uses cluster k and user u. cluster_extra and user are raw YAML
// lines placed under the cluster and user maps, so each must carry its own indentation and
// trailing newline.
std::string WithUser(const std::string& server, const std::string& cluster_extra,
                     const std::string& user) {
  return "current-context: c\nclusters:\n- name: k\n  cluster:\n    server: " + server + "\n" +
         cluster_extra + "users:\n- name: u\n  user:\n" + user +
         "contexts:\n- name: c\n  context: {cluster: k, user: u}\n";
}

// Relative paths resolve against the directory of the loaded file (dir/sub), while absolute ones
// stay as given. The exec command ./bin/plugin becomes dir/sub/bin/plugin.
TEST(RestConfigTest, RelativePathsResolveAgainstTheKubeconfigDirectory) {
  TempDir dir;
  std::string path =
      dir.Write("sub/config", WithUser("https://10.0.0.1:6443/prefix/",
                                       "    certificate-authority: ca.crt\n"
                                       "    tls-server-name: api.internal\n",
                                       "    client-certificate: certs/c.crt\n"
                                       "    client-key: /abs/c.key\n"
                                       "    exec:\n"
                                       "      apiVersion: client.authentication.k8s.io/v1beta1\n"
                                       "      command: ./bin/plugin\n"
                                       "      args: [a, b]\n"
                                       "      env: [{name: X, value: y}]\n"));
  auto config = LoadConfigFile(path);
  ASSERT_TRUE(config.ok()) << config.error().message();
  auto rest = RestConfigFromKubeconfig(*config);
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  // The trailing slash of the server path is dropped, and the port given in the address is kept.
  EXPECT_EQ(rest->host, "https://10.0.0.1:6443/prefix");
  EXPECT_EQ(rest->ca_file, dir.path() + "/sub/ca.crt");
  EXPECT_EQ(rest->cert_file, dir.path() + "/sub/certs/c.crt");
  EXPECT_EQ(rest->key_file, "/abs/c.key");
  EXPECT_EQ(rest->tls_server_name, "api.internal");
  ASSERT_TRUE(rest->exec.has_value());
  EXPECT_EQ(rest->exec->command, dir.path() + "/sub/bin/plugin");
  EXPECT_EQ(rest->exec->args, (std::vector<std::string>{"a", "b"}));
  // interactiveMode is absent from the file and defaults to IfAvailable for the v1beta1 exec API;
  // a refused case below shows that v1 requires it.
  EXPECT_EQ(rest->exec->interactive_mode, "IfAvailable");
  EXPECT_EQ(rest->exec->env.at(0), (std::pair<std::string, std::string>{"X", "y"}));
}

TEST(RestConfigTest, DataFieldsAreDecoded) {
  std::string pem = "-----BEGIN CERTIFICATE-----\nabc\n-----END CERTIFICATE-----\n";
  auto config = ParseConfig(
      WithUser("https://h", "    certificate-authority-data: " + common::Base64Encode(pem) + "\n",
               "    token: abc\n"));
  auto rest = RestConfigFromKubeconfig(*config);
  ASSERT_TRUE(rest.ok()) << rest.error().message();
  // certificate-authority-data is base64 in the file and is held decoded in ca_data.
  EXPECT_EQ(rest->ca_data, pem);
  // An https server given without a port gets 443.
  EXPECT_EQ(rest->host, "https://h:443");
  EXPECT_EQ(rest->bearer_token, "abc");
}

TEST(RestConfigTest, InvalidSettingsAreRefused) {
  struct Case {
    std::string server, cluster_extra, user, want;
  } cases[] = {
      {"", "", "    token: t\n", "cluster \"k\" has no server defined"},
      {"ftp://h", "", "",
       "cluster \"k\": invalid server address \"ftp://h\": the scheme must be "
       "https or http"},
      {"https://h", "    insecure-skip-tls-verify: true\n    certificate-authority: ca\n", "",
       "cluster \"k\": insecure-skip-tls-verify cannot be used together with a certificate "
       "authority"},
      {"https://h", "    certificate-authority-data: '%%%'\n", "",
       "certificate-authority-data of cluster \"k\" is not valid base64"},
      {"https://h", "", "    client-certificate: c.crt\n",
       "user \"u\": client certificate and client key must be given together"},
      {"https://h", "", "    token: t\n    username: a\n    password: b\n",
       "user \"u\": only one of token, username/password and exec may be set"},
      {"https://h", "", "    auth-provider: {name: oidc}\n",
       "user \"u\": auth-provider is not supported"},
      {"https://h", "", "    as: someone-else\n", "user \"u\": as is not supported"},
      {"https://h", "", "    exec: {apiVersion: client.authentication.k8s.io/v1, command: x}\n",
       "exec plug-in of user \"u\": interactiveMode must be set for "
       "client.authentication.k8s.io/v1"},
      {"https://h", "",
       "    exec: {apiVersion: client.authentication.k8s.io/v1alpha1, command: x}\n",
       "exec plug-in of user \"u\": unsupported apiVersion "
       "\"client.authentication.k8s.io/v1alpha1\" (use client.authentication.k8s.io/v1 or "
       "client.authentication.k8s.io/v1beta1)"},
      // Credentials never travel in the clear to another machine.
      {"http://api.example.com:8080", "", "    token: t\n",
       "refusing to send the credentials of context \"c\" over plain http to "
       "api.example.com:8080; use https"},
      // A name that merely starts like a loopback address is another machine.
      {"http://127.attacker.example", "", "    token: t\n",
       "refusing to send the credentials of context \"c\" over plain http to "
       "127.attacker.example:80; use https"},
  };
  // Every text here parses as a kubeconfig; only RestConfigFromKubeconfig refuses it, with exactly
  // the message in want.
  for (const Case& c : cases) {
    auto config = ParseConfig(WithUser(c.server, c.cluster_extra, c.user));
    ASSERT_TRUE(config.ok()) << c.want;
    auto rest = RestConfigFromKubeconfig(*config);
    ASSERT_FALSE(rest.ok()) << c.want;
    EXPECT_EQ(rest.error().message(), c.want);
  }
  // Plain http without credentials, or to the loopback interface, is allowed.
  EXPECT_TRUE(
      RestConfigFromKubeconfig(*ParseConfig(WithUser("http://api.example.com", "", ""))).ok());
  // A token may go over plain http to the loopback interface, and plain http to any host is
  // allowed when no credentials are set.
  EXPECT_TRUE(RestConfigFromKubeconfig(
                  *ParseConfig(WithUser("http://127.0.0.1:8001", "", "    token: t\n")))
                  .ok());
}

TEST(RestConfigTest, LoopbackMeansALoopbackAddressOrLocalhost) {
  struct Case {
    const char* server;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:8001", true},
      {"http://127.255.1.2", true},
      {"http://localhost:8001", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:8001", true},
      {"http://[::ffff:127.0.0.1]", true},
      {"http://127.attacker.example", false},
      {"http://127.0.0.1.nip.example", false},
      {"http://128.0.0.1", false},
      {"http://localhost.example", false},
      {"http://[::2]", false},
      {"http://10.0.0.1", false},
  };
  for (const Case& c : cases) {
    auto url = ParseServerUrl(c.server);
    ASSERT_TRUE(url.ok()) << c.server;
    EXPECT_EQ(url->IsLoopback(), c.loopback) << c.server;
  }
}

// Each message names both the missing entry and the context that refers to it.
TEST(RestConfigTest, MissingEntriesOfTheContextAreNamed) {
  auto no_cluster =
      ParseConfig("current-context: c\ncontexts:\n- name: c\n  context: {cluster: k}\n");
  EXPECT_EQ(RestConfigFromKubeconfig(*no_cluster).error().message(),
            "cluster \"k\" of context \"c\" does not exist");
  auto no_user = ParseConfig(
      "current-context: c\nclusters:\n- name: k\n  cluster: {server: https://h}\n"
      "contexts:\n- name: c\n  context: {cluster: k, user: nobody}\n");
  EXPECT_EQ(RestConfigFromKubeconfig(*no_user).error().message(),
            "user \"nobody\" of context \"c\" does not exist");
}

TEST(RestConfigTest, InClusterConfiguration) {
  TempDir dir;
  dir.Write("token", "sa-token\n");
  dir.Write("ca.crt", "PEM");
  dir.Write("namespace", "kube-system\n");
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  auto missing = InClusterConfig(dir.path());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
            "KUBERNETES_SERVICE_PORT must be defined");

  ::setenv("KUBERNETES_SERVICE_HOST", "fd00::1", 1);
  ::setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  // The IPv6 host appears in brackets in the resulting URL.
  auto cfg = InClusterConfig(dir.path());
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  ::unsetenv("KUBERNETES_SERVICE_PORT");
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->host, "https://[fd00::1]:443");
  // The token is kept as a file path in bearer_token_file, not read into bearer_token.
  EXPECT_EQ(cfg->bearer_token_file, dir.path() + "/token");
  EXPECT_EQ(cfg->ca_file, dir.path() + "/ca.crt");
  // The trailing newline of the namespace file is trimmed. A directory without that file gives
  // "default".
  EXPECT_EQ(InClusterNamespace(dir.path()), "kube-system");
  EXPECT_EQ(InClusterNamespace(dir.path() + "/none"), "default");
}

// Checks only the program-name prefix with a v-version and the platform part, not the full string.
TEST(RestConfigTest, UserAgentNamesProgramVersionAndPlatform) {
  std::string ua = DefaultUserAgent();
  EXPECT_EQ(ua.rfind("quenor-cluster/v", 0), 0u) << ua;
  EXPECT_NE(ua.find(" (linux/"), std::string::npos) << ua;
}

}  // namespace
}  // namespace kube
