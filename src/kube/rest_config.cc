/*
 * Turns a kubeconfig context, or the service-account files of a pod, into a RestConfig.
 * RestConfigFromKubeconfig selects the context, then ApplyCluster fills server and TLS fields and
 * ApplyUser fills client-certificate and credential fields of the same RestConfig, each stopping
 * at the first invalid entry; a final check refuses credentials over plain http to a non-loopback
 * host. Str and DecodeData read optional string fields, treating a missing or non-string value as
 * empty. InClusterConfig and InClusterNamespace read the environment and the account directory
 * instead.
 */
#include "kube/rest_config.h"

#include <cstdlib>

#include "common/base64.h"
#include "common/buildinfo.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/server_url.h"

namespace kube {
namespace {

using common::Error;
using common::Quote;
using common::Result;

// The two exec credential API versions ParseExec accepts; any other apiVersion is refused.
constexpr char kExecV1[] = "client.authentication.k8s.io/v1";
constexpr char kExecV1beta1[] = "client.authentication.k8s.io/v1beta1";

// A missing key and a value of another type both give "", so callers cannot tell them from an
// empty string.
std::string Str(const OrderedJson& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent or empty field gives "" without decoding; a bad encoding is reported with the key, the
// kind of entry and its name.
Result<std::string> DecodeData(const OrderedJson& body, const char* key, const char* what,
                               const std::string& name) {
  std::string text = Str(body, key);
  if (text.empty()) return std::string();
  auto data = common::Base64Decode(text);
  if (!data.ok()) {
    return Error(fmt::format("{} of {} {} is not valid base64", key, what, Quote(name)));
  }
  return *data;
}

// Checks apiVersion, command, args, env and interactiveMode in that order and returns at the first
// problem.
Result<ExecConfig> ParseExec(const OrderedJson& exec, const NamedEntry& user) {
  ExecConfig out;
  out.api_version = Str(exec, "apiVersion");
  if (out.api_version != kExecV1 && out.api_version != kExecV1beta1) {
    return Error(fmt::format("exec plug-in of user {}: unsupported apiVersion {} (use {} or {})",
                             Quote(user.name), Quote(out.api_version), kExecV1, kExecV1beta1));
  }
  out.command = Str(exec, "command");
  if (out.command.empty()) {
    return Error(fmt::format("exec plug-in of user {}: no command given", Quote(user.name)));
  }
  // A relative command with a slash names a file next to the kubeconfig; a bare name is
  // looked up on the search path when the plug-in runs.
  if (out.command.find('/') != std::string::npos) {
    out.command = ResolveEntryPath(user.origin, out.command);
  }
  if (auto args = exec.find("args"); args != exec.end() && args->is_array()) {
    for (const auto& a : *args) {
      if (!a.is_string()) {
        return Error(
            fmt::format("exec plug-in of user {}: args must be strings", Quote(user.name)));
      }
      out.args.push_back(a.get<std::string>());
    }
  }
  if (auto env = exec.find("env"); env != exec.end() && env->is_array()) {
    for (const auto& e : *env) {
      // Each env entry must be an object with a string name; a missing or non-string value becomes
      // "" through Str.
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) {
        return Error(
            fmt::format("exec plug-in of user {}: every env entry needs a name", Quote(user.name)));
      }
      out.env.emplace_back(e["name"].get<std::string>(), Str(e, "value"));
    }
  }
  out.install_hint = Str(exec, "installHint");
  // Only a boolean is taken; a value of another type leaves the default false.
  if (auto p = exec.find("provideClusterInfo"); p != exec.end() && p->is_boolean()) {
    out.provide_cluster_info = p->get<bool>();
  }
  out.interactive_mode = Str(exec, "interactiveMode");
  // An empty interactiveMode is an error for v1 and defaults to IfAvailable for v1beta1.
  if (out.interactive_mode.empty()) {
    if (out.api_version == kExecV1) {
      return Error(fmt::format("exec plug-in of user {}: interactiveMode must be set for {}",
                               Quote(user.name), kExecV1));
    }
    out.interactive_mode = "IfAvailable";
  }
  if (out.interactive_mode != "Never" && out.interactive_mode != "IfAvailable" &&
      out.interactive_mode != "Always") {
    return Error(fmt::format(
        "exec plug-in of user {}: invalid interactiveMode {} (Never, IfAvailable or Always)",
        Quote(user.name), Quote(out.interactive_mode)));
  }
  return out;
}

// The server must parse as a URL and is stored as its Base form; the CA comes from a file path,
// decoded data, or both.
common::Status ApplyCluster(const NamedEntry& cluster, RestConfig* cfg) {
  const OrderedJson& b = cluster.body;
  std::string server = Str(b, "server");
  if (server.empty()) {
    return Error(fmt::format("cluster {} has no server defined", Quote(cluster.name)));
  }
  auto url = ParseServerUrl(server);
  if (!url.ok()) return Error::Wrap(fmt::format("cluster {}", Quote(cluster.name)), url.error());
  cfg->host = url->Base();
  if (auto it = b.find("insecure-skip-tls-verify"); it != b.end() && it->is_boolean()) {
    cfg->insecure = it->get<bool>();
  }
  cfg->tls_server_name = Str(b, "tls-server-name");
  cfg->proxy_url = Str(b, "proxy-url");
  cfg->ca_file = ResolveEntryPath(cluster.origin, Str(b, "certificate-authority"));
  auto ca = ClusterCAData(cluster);
  if (!ca.ok()) return ca.error();
  cfg->ca_data = *ca;
  // Checked after both CA sources are read, so either one conflicts with insecure-skip-tls-verify.
  if (cfg->insecure && (!cfg->ca_data.empty() || !cfg->ca_file.empty())) {
    return Error(fmt::format(
        "cluster {}: insecure-skip-tls-verify cannot be used together with a certificate "
        "authority",
        Quote(cluster.name)));
  }
  // The decoded CA data is kept separately for exec plug-ins that ask for cluster information.
  cfg->cluster_ca_data_for_exec = cfg->ca_data;
  return common::Ok();
}

common::Status ApplyUser(const NamedEntry& user, RestConfig* cfg) {
  const OrderedJson& b = user.body;
  // A listed field counts as set unless it is null, an empty string, an empty array or an empty
  // object; a set one is refused.
  for (const char* unsupported : {"auth-provider", "as", "as-uid", "as-groups", "as-user-extra"}) {
    auto it = b.find(unsupported);
    if (it != b.end() && !it->is_null() && !(it->is_string() && it->get<std::string>().empty()) &&
        !(it->is_array() && it->empty()) && !(it->is_object() && it->empty())) {
      return Error(fmt::format("user {}: {} is not supported", Quote(user.name), unsupported));
    }
  }
  cfg->cert_file = ResolveEntryPath(user.origin, Str(b, "client-certificate"));
  cfg->key_file = ResolveEntryPath(user.origin, Str(b, "client-key"));
  auto cert = DecodeData(b, "client-certificate-data", "user", user.name);
  if (!cert.ok()) return cert.error();
  auto key = DecodeData(b, "client-key-data", "user", user.name);
  if (!key.ok()) return key.error();
  cfg->cert_data = *cert;
  cfg->key_data = *key;
  // A certificate (data or file) without a key, or a key without a certificate, is refused; both
  // absent is allowed.
  bool has_cert = !cfg->cert_data.empty() || !cfg->cert_file.empty();
  bool has_key = !cfg->key_data.empty() || !cfg->key_file.empty();
  if (has_cert != has_key) {
    return Error(fmt::format("user {}: client certificate and client key must be given together",
                             Quote(user.name)));
  }
  cfg->bearer_token = Str(b, "token");
  cfg->bearer_token_file = ResolveEntryPath(user.origin, Str(b, "tokenFile"));
  cfg->username = Str(b, "username");
  cfg->password = Str(b, "password");
  if (auto exec = b.find("exec"); exec != b.end() && exec->is_object()) {
    auto parsed = ParseExec(*exec, user);
    if (!parsed.ok()) return parsed.error();
    cfg->exec = std::move(*parsed);
  }
  // Each bool adds 0 or 1, counting the credential methods in use; client certificates are not
  // counted, so they may go with any one method. Example: a token plus exec gives 2 and is
  // refused.
  int methods = (!cfg->bearer_token.empty() || !cfg->bearer_token_file.empty()) +
                (!cfg->username.empty() || !cfg->password.empty()) + cfg->exec.has_value();
  if (methods > 1) {
    return Error(fmt::format("user {}: only one of token, username/password and exec may be set",
                             Quote(user.name)));
  }
  return common::Ok();
}

}  // namespace

// Client certificates count as credentials; key fields are not checked because ApplyUser refuses a
// certificate without a key.
bool RestConfig::HasCredentials() const {
  return !bearer_token.empty() || !bearer_token_file.empty() || !username.empty() ||
         !password.empty() || exec.has_value() || !cert_data.empty() || !cert_file.empty();
}

// The architecture is fixed at compile time; targets other than x86-64 and AArch64 report unknown.
std::string DefaultUserAgent() {
#if defined(__x86_64__)
  constexpr const char* arch = "amd64";
#elif defined(__aarch64__)
  constexpr const char* arch = "arm64";
#else
  constexpr const char* arch = "unknown";
#endif
  return fmt::format("quenor-cluster/{} (linux/{})", buildinfo::Version, arch);
}

// Same decoding and error wording that ApplyCluster relies on for the cluster's CA data.
Result<std::string> ClusterCAData(const NamedEntry& cluster) {
  return DecodeData(cluster.body, "certificate-authority-data", "cluster", cluster.name);
}

Result<RestConfig> RestConfigFromKubeconfig(const Config& config, const std::string& context) {
  auto ctx = SelectContext(config, context);
  if (!ctx.ok()) return ctx.error();
  const NamedEntry* cluster = config.FindCluster(ctx->cluster);
  if (cluster == nullptr) {
    return Error(fmt::format("cluster {} of context {} does not exist", Quote(ctx->cluster),
                             Quote(ctx->name)));
  }
  RestConfig cfg;
  if (auto st = ApplyCluster(*cluster, &cfg); !st.ok()) return st.error();
  // A context with an empty user leaves every credential field empty.
  if (!ctx->user.empty()) {
    const NamedEntry* user = config.FindUser(ctx->user);
    if (user == nullptr) {
      return Error(
          fmt::format("user {} of context {} does not exist", Quote(ctx->user), Quote(ctx->name)));
    }
    if (auto st = ApplyUser(*user, &cfg); !st.ok()) return st.error();
  }
  auto url = ParseServerUrl(cfg.host);
  if (url.ok() && url->scheme == "http" && cfg.HasCredentials() && !url->IsLoopback()) {
    return Error(fmt::format(
        "refusing to send the credentials of context {} over plain http to {}; use https",
        Quote(ctx->name), url->HostPort()));
  }
  return cfg;
}

Result<RestConfig> InClusterConfig(const std::string& account_dir) {
  const char* host = std::getenv("KUBERNETES_SERVICE_HOST");
  const char* port = std::getenv("KUBERNETES_SERVICE_PORT");
  // Both variables must be present and non-empty.
  if (host == nullptr || *host == '\0' || port == nullptr || *port == '\0') {
    return Error(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be defined");
  }
  std::string h(host);
  bool v6 = h.find(':') != std::string::npos;
  auto url =
      ParseServerUrl(fmt::format("https://{}{}{}:{}", v6 ? "[" : "", h, v6 ? "]" : "", port));
  if (!url.ok()) return Error::Wrap("unable to load in-cluster configuration", url.error());
  RestConfig cfg;
  cfg.host = url->Base();
  cfg.bearer_token_file = common::JoinPath(account_dir, "token");
  // The token is read only to fail early when it is missing, unreadable or over
  // kMaxCredentialFileBytes; its content is not kept, since the config holds the file path.
  auto token = common::ReadFileLimited(cfg.bearer_token_file, kMaxCredentialFileBytes, false);
  if (!token.ok()) return Error::Wrap("unable to load in-cluster configuration", token.error());
  std::string ca = common::JoinPath(account_dir, "ca.crt");
  // The CA file is optional; without it ca_file stays empty.
  if (common::PathExists(ca)) cfg.ca_file = ca;
  return cfg;
}

std::string InClusterNamespace(const std::string& account_dir) {
  auto ns = common::ReadFile(common::JoinPath(account_dir, "namespace"));
  // A read error, or a file holding only whitespace, gives "default".
  if (!ns.ok()) return "default";
  std::string trimmed = common::TrimSpace(*ns);
  return trimmed.empty() ? std::string("default") : trimmed;
}

}  // namespace kube
