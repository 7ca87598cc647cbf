/*
 * Writes client configuration files for a state directory whose server has written its address.
 * ParseRequest turns flags into a KubeconfigRequest, and WriteKubeconfig reads the address, the CA
 * certificate and either the admin token or the CA key pair to produce a one-cluster, one-user
 * kubeconfig as YAML. RunKubeconfig does only that; RunCliConfig rewrites its own flags into such
 * a request, writes the kubeconfig, then writes a second file whose contexts point at it. Both
 * files are written atomically with mode 0600, creating missing parent directories with 0700.
 */
#include <unistd.h>

#include <cstdio>
#include <set>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/certs.h"
#include "sim/app/args.h"
#include "sim/app/commands.h"
#include "sim/app/state_dir.h"

namespace sim::app {
namespace {

using nlohmann::ordered_json;

// These defaults stand when --context or --auth is absent; an empty ns leaves the context without
// a namespace.
struct KubeconfigRequest {
  std::string state;
  std::string out;
  std::string context = "quenor-sim";
  std::string auth = "token";
  std::string ns;
  std::string cluster_path;  // "ns/name" of a workload cluster, or ""
};

common::Status WriteKubeconfig(const KubeconfigRequest& r, std::string* server_out) {
  StateDir dir(r.state);
  auto address = dir.ReadAddress();
  if (!address.ok()) return address.error();
  auto ca = dir.ReadCaCert();
  if (!ca.ok()) return ca.error();
  std::string server = *address;
  if (!r.cluster_path.empty()) server += "/clusters/" + r.cluster_path;
  ordered_json user = ordered_json::object();
  if (r.auth == "token") {
    auto token = dir.ReadAdminToken();
    if (!token.ok()) return token.error();
    user["token"] = *token;
  } else if (r.auth == "cert") {
    auto ca_pair = dir.ReadCa();
    if (!ca_pair.ok()) return ca_pair.error();
    // Each run issues a new client certificate from the directory's CA pair with this name and
    // group, so the kubeconfig embeds its own key instead of the shared token.
    auto cert = api::MakeClientCert(*ca_pair, "quenor-sim-admin", {"system:masters"});
    if (!cert.ok()) return cert.error();
    user["client-certificate-data"] = common::Base64Encode(cert->cert_pem);
    user["client-key-data"] = common::Base64Encode(cert->key_pem);
  } else {
    return common::Error(
        fmt::format("invalid --auth {}: must be token or cert", common::Quote(r.auth)));
  }
  // The cluster entry takes the context's name and the user entry that name plus -admin: --context
  // dev gives cluster dev, user dev-admin and current-context dev.
  ordered_json context = {{"cluster", r.context}, {"user", r.context + "-admin"}};
  if (!r.ns.empty()) context["namespace"] = r.ns;
  ordered_json doc = {
      {"apiVersion", "v1"},
      {"kind", "Config"},
      {"clusters",
       ordered_json::array(
           {{{"name", r.context},
             {"cluster",
              {{"certificate-authority-data", common::Base64Encode(*ca)}, {"server", server}}}}})},
      {"contexts", ordered_json::array({{{"name", r.context}, {"context", context}}})},
      {"current-context", r.context},
      {"preferences", ordered_json::object()},
      {"users", ordered_json::array({{{"name", r.context + "-admin"}, {"user", user}}})}};
  std::string parent = common::DirName(r.out);
  if (!common::IsDirectory(parent)) {
    if (auto st = common::MakeDirs(parent, 0700); !st.ok()) return st;
  }
  // The server is reported before the write, but both callers print it only when the returned
  // status is ok.
  if (server_out != nullptr) *server_out = server;
  return common::WriteFileAtomic(r.out, common::JsonToYaml(doc), 0600);
}

common::Result<KubeconfigRequest> ParseRequest(const std::vector<std::string>& words,
                                               const std::set<std::string>& extra) {
  // extra lets a caller accept more flags; nothing here reads them.
  std::set<std::string> flags = {"state", "out", "context", "auth", "namespace", "cluster"};
  flags.insert(extra.begin(), extra.end());
  auto args = ParseArgs(words, flags);
  if (!args.ok()) return args.error();
  if (!args->positional.empty())
    return common::Error("unexpected argument " + common::Quote(args->positional[0]));
  KubeconfigRequest r;
  r.state = args->Get("state");
  r.out = args->Get("out");
  if (r.state.empty()) return common::Error("--state is required");
  if (r.out.empty()) return common::Error("--out is required");
  r.context = args->Get("context", r.context);
  r.auth = args->Get("auth", r.auth);
  r.ns = args->Get("namespace");
  r.cluster_path = args->Get("cluster");
  // The cluster path must split into exactly two parts: dev/web passes, dev or dev/web/x is
  // rejected.
  if (!r.cluster_path.empty() && common::Split(r.cluster_path, "/").size() != 2) {
    return common::Error("--cluster must be NAMESPACE/NAME");
  }
  if (r.context.empty()) return common::Error("--context must not be empty");
  return r;
}

// The contexts of a CLI configuration: the "kubernetes" context, and with a Tessaly namespace a
// tenant context and a namespace context under it, which is the current "tessaly" context.
ordered_json CliContexts(const KubeconfigRequest& r, const std::string& server,
                         const std::string& kubeconfig, const std::string& tessaly_ns,
                         const std::string& tenant) {
  // Every context shares cluster_opts, which names the kubeconfig file and the context inside it.
  ordered_json cluster_opts = {{"endpoint", server}, {"path", kubeconfig}, {"context", r.context}};
  ordered_json contexts = ordered_json::array(
      {{{"name", r.context}, {"contextType", "kubernetes"}, {"clusterOpts", cluster_opts}}});
  ordered_json current = {{"kubernetes", r.context}};
  // With tessaly_ns team-a and context quenor-sim this adds quenor-sim-tenant and
  // quenor-sim-team-a, the second naming the first as its parent, and makes quenor-sim-team-a the
  // current tessaly context.
  if (!tessaly_ns.empty()) {
    const std::string tenant_context = r.context + "-tenant";
    const std::string ns_context = r.context + "-" + tessaly_ns;
    contexts.push_back({{"name", tenant_context},
                        {"contextType", "tessaly"},
                        {"clusterOpts", cluster_opts},
                        {"additionalMetadata", {{"tenantName", tenant}}}});
    contexts.push_back({{"name", ns_context},
                        {"contextType", "tessaly"},
                        {"clusterOpts", cluster_opts},
                        {"additionalMetadata",
                         {{"namespaceName", tessaly_ns}, {"parentContextName", tenant_context}}}});
    current["tessaly"] = ns_context;
  }
  return {{"contexts", contexts}, {"currentContext", current}};
}

}  // namespace

int RunKubeconfig(const std::vector<std::string>& words) {
  auto r = ParseRequest(words, {});
  if (!r.ok()) return Fail(r.error().message());
  std::string server;
  if (auto st = WriteKubeconfig(*r, &server); !st.ok()) return Fail(st.error().message());
  std::printf("kubeconfig for %s written to %s\n", server.c_str(), r->out.c_str());
  return 0;
}

int RunCliConfig(const std::vector<std::string>& words) {
  auto parsed = ParseArgs(words, {"state", "out", "context", "auth", "namespace", "cluster",
                                  "kubeconfig", "tessaly", "tenant"});
  if (!parsed.ok()) return Fail(parsed.error().message());
  std::vector<std::string> rest;
  // Every flag not specific to the CLI configuration is passed on as --name value words to the
  // parser RunKubeconfig uses.
  for (const auto& [k, v] : parsed->flags) {
    if (k == "kubeconfig" || k == "out" || k == "tessaly" || k == "tenant") continue;
    rest.push_back("--" + k);
    rest.push_back(v);
  }
  std::string out = parsed->Get("out");
  if (out.empty()) return Fail("--out is required");
  // The kubeconfig defaults to quenor-sim.kubeconfig beside --out; a relative path is made
  // absolute because the CLI configuration stores it, and stays relative only if getcwd fails.
  std::string kubeconfig =
      parsed->Get("kubeconfig", common::JoinPath(common::DirName(out), "quenor-sim.kubeconfig"));
  if (!kubeconfig.empty() && kubeconfig[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) kubeconfig = common::JoinPath(cwd, kubeconfig);
  }
  // The request's --out is the kubeconfig path, so WriteKubeconfig writes that file before the CLI
  // configuration.
  rest.push_back("--out");
  rest.push_back(kubeconfig);
  auto r = ParseRequest(rest, {});
  if (!r.ok()) return Fail(r.error().message());
  std::string server;
  if (auto st = WriteKubeconfig(*r, &server); !st.ok()) return Fail(st.error().message());
  ordered_json doc = CliContexts(*r, server, kubeconfig, parsed->Get("tessaly"),
                                 parsed->Get("tenant", "sim-tenant"));
  std::string parent = common::DirName(out);
  if (!common::IsDirectory(parent)) {
    if (auto st = common::MakeDirs(parent, 0700); !st.ok()) return Fail(st.error().message());
  }
  if (auto st = common::WriteFileAtomic(out, common::JsonToYaml(doc), 0600); !st.ok()) {
    return Fail(st.error().message());
  }
  std::printf("CLI configuration written to %s (kubeconfig %s)\n", out.c_str(), kubeconfig.c_str());
  return 0;
}

}  // namespace sim::app
