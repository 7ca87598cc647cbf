// Everything a client needs to reach one API server: address, TLS, credentials, limits. Built
// from a kubeconfig context or from the service account of the pod the program runs in.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/duration.h"
#include "common/error.h"
#include "kube/kubeconfig.h"
#include "kube/limits.h"

namespace kube {

class RateLimiter;

// An exec credential plug-in of a kubeconfig user.
struct ExecConfig {
  std::string api_version;  // client.authentication.k8s.io/v1beta1 or /v1
  std::string command;      // already resolved against the kubeconfig's directory when relative
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::string install_hint;
  bool provide_cluster_info = false;
  std::string interactive_mode;  // "Never", "IfAvailable" or "Always"
};

class Credentials;
class Transport;

struct RestConfig {
  // "https://host:port" with an optional path prefix ("https://host/prefix").
  std::string host;

  // TLS. Data fields hold PEM text (kubeconfig "-data" fields are decoded already).
  bool insecure = false;
  std::string tls_server_name;
  std::string ca_data;
  std::string ca_file;
  std::string cert_data;
  std::string cert_file;
  std::string key_data;
  std::string key_file;

  // Credentials: at most one of bearer token (or token file), basic auth and exec plug-in.
  // A token file wins over the token; it is read again whenever it changes.
  std::string bearer_token;
  std::string bearer_token_file;
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;

  std::string proxy_url;   // http, https or socks5; "" uses the proxy environment variables
  std::string user_agent;  // "" gives DefaultUserAgent()

  // Client-side rate limit (a token bucket).
  double qps = 200;
  int burst = 200;
  std::shared_ptr<RateLimiter> rate_limiter;  // set to share one bucket or to inject a clock
  // Set to share one credential source between the clients of one server (NewCredentials).
  std::shared_ptr<Credentials> credentials;
  // Set to share one transport (TLS settings, connections) between the clients of one server;
  // it must have been made from this configuration's server, TLS and time-out settings.
  std::shared_ptr<Transport> transport;

  common::Duration connect_timeout = std::chrono::seconds(30);
  common::Duration timeout{0};     // whole request; 0 means no limit
  // A request during which the server sends nothing for this long fails (a hung server); 0 means
  // no limit. Unlike `timeout`, it never cuts a slow but progressing transfer.
  common::Duration idle_timeout{0};
  common::Clock* clock = nullptr;  // for the rate limit and credential expiry; null = system
  // An answer whose body (counted after decompression) or announced Content-Length exceeds this
  // is refused; a page of a list, the biggest answer this program asks for, is a few MiB.
  size_t max_response_bytes = kDefaultMaxResponseBytes;

  // Request trace: called with level 6 and "GET https://host/path 200 OK in 3 milliseconds"
  // for every request (never with headers or bodies). Empty: no trace.
  std::function<void(int level, const std::string& line)> log;

  // Cluster information handed to exec plug-ins that ask for it.
  std::string cluster_ca_data_for_exec;

  bool HasCredentials() const;
};

// "quenor-cluster/<version> (linux/amd64)".
std::string DefaultUserAgent();

// The decoded certificate-authority-data of a kubeconfig cluster entry ("" when it has none).
common::Result<std::string> ClusterCAData(const NamedEntry& cluster);

// Client settings for a context of the configuration (the current context when `context` is
// empty). Relative file paths are resolved against the directory of the file each entry came
// from; "-data" fields are base64-decoded. Credentials are refused over plain http unless the
// server is on the loopback interface.
common::Result<RestConfig> RestConfigFromKubeconfig(const Config& config,
                                                    const std::string& context = "");

// Client settings of a pod's service account: the server from KUBERNETES_SERVICE_HOST and
// KUBERNETES_SERVICE_PORT, the token file and CA of `account_dir`
// (/var/run/secrets/kubernetes.io/serviceaccount by default).
inline constexpr char kServiceAccountDir[] = "/var/run/secrets/kubernetes.io/serviceaccount";
common::Result<RestConfig> InClusterConfig(const std::string& account_dir = kServiceAccountDir);
// The namespace file of the service account, "default" when it cannot be read.
std::string InClusterNamespace(const std::string& account_dir = kServiceAccountDir);

}  // namespace kube
