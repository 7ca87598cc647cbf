/*
 * Builds kubeconfigs whose user is an exec plug-in that runs the login command with
 * service-specific arguments, in place of stored credentials. Each public builder first works out
 * the login server (the cluster entry's server, with the endpoint host swapped in when one is
 * given) and the base64 CA of the cluster entry. It then assembles its argument list and hands it
 * to belvoKubeconfigByCLIType, which lays out one cluster, one user and one context, and makes
 * that context current. The skip-browser environment variable is read each time a Belvo kubeconfig
 * is built.
 */
#include "ops/belvo_kubeconfig.h"

#include <cstdlib>
#include <vector>

#include "common/base64.h"
#include "fmt/format.h"
#include "kube/rest_config.h"
#include "kube/server_url.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using kube::OrderedJson;

constexpr char kExecAPIVersion[] = "client.authentication.k8s.io/v1beta1";
constexpr char kLoginCommand[] = "quenor";

// A missing or non-string "server" gives "", and callers do not reject it.
std::string ServerOf(const kube::NamedEntry& cluster) {
  auto it = cluster.body.find("server");
  return it != cluster.body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The server the login command is given: the cluster's, with the endpoint host in place of its
// host when there is one (the port stays).
Result<std::string> LoginServer(const kube::NamedEntry& cluster, const std::string& host) {
  // With no host, the server passes through unparsed, even when it is ""; only when a host is
  // given must the server parse, and a server that does not parse fails the whole build.
  std::string server = ServerOf(cluster);
  if (host.empty()) return server;
  Result<kube::ServerUrl> url = kube::ParseServerUrl(server);
  if (!url.ok()) {
    return Error::WithCause("unable parse the ondrelEndpoint " + url.error().message(),
                            url.error());
  }
  url->host = host;
  return url->Base();
}

// The cluster's CA certificates in base64 ("" when the entry has none).
Result<std::string> EncodedCA(const kube::NamedEntry& cluster) {
  // ClusterCAData gives raw certificate bytes; they are base64-encoded again because the login
  // flag takes base64 text.
  Result<std::string> ca = kube::ClusterCAData(cluster);
  if (!ca.ok()) return ca.error();
  return ca->empty() ? std::string() : common::Base64Encode(*ca);
}

// One cluster (the entry under `entry_name`), one exec user running the login command with
// `args`, and the context joining them, which is current.
kube::Config belvoKubeconfigByCLIType(const kube::NamedEntry& cluster,
                                      const std::string& entry_name,
                                      const std::vector<std::string>& args) {
  // For example, entry "ns1-dev" gives user "quenor-cli-ns1-dev" and context
  // "quenor-cli-ns1-dev@ns1-dev".
  const std::string user = "quenor-cli-" + entry_name;
  const std::string context = user + "@" + entry_name;
  kube::Config config;
  config.rest["apiVersion"] = "v1";
  config.rest["kind"] = "Config";
  // The cluster body is copied unchanged, so the kubeconfig's own server is never replaced by the
  // endpoint host; only the login arguments see that host.
  config.clusters.push_back({entry_name, cluster.body, ""});
  OrderedJson exec = {{"apiVersion", kExecAPIVersion}, {"command", kLoginCommand}, {"args", args}};
  config.users.push_back({user, OrderedJson{{"exec", std::move(exec)}}, ""});
  config.contexts.push_back({context, OrderedJson{{"cluster", entry_name}, {"user", user}}, ""});
  config.current_context = context;
  return config;
}

bool SkipBrowser() {
  const char* value = std::getenv(kSkipBrowserEnvVar);
  return value != nullptr && *value != '\0';
}

}  // namespace

Result<kube::Config> GetQuenorBelvoKubeconfig(const kube::NamedEntry& cluster,
                                              const BelvoInfo& belvo, const std::string& name,
                                              const std::string& ns, const std::string& audience,
                                              const std::string& endpoint_host) {
  Result<std::string> server = LoginServer(cluster, endpoint_host);
  if (!server.ok()) return server.error();
  Result<std::string> ca = EncodedCA(cluster);
  if (!ca.ok()) return ca.error();
  // The issuer CA data goes in as the config map stored it, while the cluster CA is re-encoded
  // above. An empty audience still produces "--request-audience=" with no value.
  std::vector<std::string> args = {
      "belvo-auth",
      "login",
      "--enable-ondrel",
      "--ondrel-authenticator-name=pelmo-jwt-authenticator",
      "--ondrel-authenticator-type=jwt",
      "--ondrel-is-cluster-scoped=true",
      "--ondrel-endpoint=" + *server,
      "--ondrel-ca-bundle-data=" + *ca,
      "--issuer=" + belvo.Issuer,
      "--scopes=offline_access,openid,belvo:request-audience,username,groups",
      "--ca-bundle-data=" + belvo.IssuerCABundleData,
      "--request-audience=" + audience,
  };
  // The flag is appended after every other argument, so it is always last when present.
  if (SkipBrowser()) args.push_back("--skip-browser");
  // Entry names here are "<ns>-<name>".
  return belvoKubeconfigByCLIType(cluster, fmt::format("{}-{}", ns, name), args);
}

Result<kube::Config> GetQuenorBelvoKubeconfigForAmbrel(const ClusterBelvoInfoForAmbrel& info,
                                                       const AmbrelInformation& ambrel,
                                                       const std::string& endpoint_host) {
  Result<std::string> server = LoginServer(info.ClusterInfo, endpoint_host);
  if (!server.ok()) return server.error();
  Result<std::string> ca = EncodedCA(info.ClusterInfo);
  if (!ca.ok()) return ca.error();
  std::vector<std::string> args = {
      "quenora-auth",
      "login",
      "--ondrel-endpoint=" + *server,
      "--quenoraEndpoint=" + ambrel.QuenoraFqdn,
      "--ondrel-ca-bundle-data=" + *ca,
      "--quenora-tenant-name=" + ambrel.QuenoraTenantName,
      "--workload-cluster-uuid=" + info.CapiCluster.UID(),
      "--workload-cluster-name=" + info.CapiCluster.Name(),
  };
  // The flag is left out for empty CA data. AmbrelInformation holds PEM bytes, so they are
  // base64-encoded for the command line.
  if (!ambrel.CertificateAuthorityData.empty()) {
    args.push_back("--quenora-ca-certificate=" +
                   common::Base64Encode(ambrel.CertificateAuthorityData));
  }
  // The entry name puts the cluster name before the namespace, the reverse of the Belvo form.
  return belvoKubeconfigByCLIType(
      info.ClusterInfo, fmt::format("{}-{}", info.CapiCluster.Name(), ambrel.Namespace), args);
}

}  // namespace ops
