#include <algorithm>
#include <memory>

#include "clusterclient/cluster_client.h"
#include "fmt/format.h"
#include "kube/credentials.h"
#include "kube/kubeconfig_loader.h"
#include "kube/rate_limiter.h"
#include "kube/transport.h"

namespace clusterclient {
namespace {

using common::Error;
using common::Result;
using common::Status;

// The client-side rate limit, raised so that the polls of the waits are not throttled.
constexpr double kQPS = 200;
constexpr int kBurst = 200;

// A server that accepts a request and then sends nothing fails it after this long, so no command
// hangs on a stuck server; a slow transfer that keeps sending is never cut.
constexpr common::Duration kIdleTimeout = std::chrono::seconds(30);

// Connecting (and the reachability test) never outlasts the client-get timeout (between 1 and
// 30 seconds), so an unreachable server fails within the time the caller allowed.
common::Duration ConnectTimeout(common::Duration client_timeout) {
  return std::clamp<common::Duration>(client_timeout, std::chrono::seconds(1),
                                      std::chrono::seconds(30));
}

Error Because(const char* sentence, const Error& cause) {
  return Error::WithCause(fmt::format("{} : {}", sentence, cause.message()), cause);
}

class DefaultClusterClientFactory : public ClusterClientFactory {
 public:
  Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfig,
                                            const std::string& context, Options options) override {
    return clusterclient::NewClient(kubeconfig, context, std::move(options));
  }
};

}  // namespace

Result<std::unique_ptr<ClusterClient>> NewClusterClient(const std::string& kubeconfig,
                                                        const std::string& context,
                                                        Options options) {
  std::unique_ptr<ClusterClient> c(new ClusterClient());
  c->options_ = WithDefaults(std::move(options));
  c->use_loading_rules_ = kubeconfig.empty();
  c->kubeconfig_path_ = kubeconfig.empty() ? kube::DefaultKubeconfigFile() : kubeconfig;

  auto config = c->LoadKubeconfigFile();
  if (!config.ok()) return Error::Wrap("unable to read kube config", config.error());
  if (!context.empty()) config->current_context = context;

  const Options& o = c->options_;
  auto limiter = std::make_shared<kube::RateLimiter>(kQPS, kBurst, *o.clock);
  const common::TimePoint deadline = o.clock->Now() + o.GetClientTimeout;
  Status built =
      o.poller->PollImmediateWithGetter(o.GetClientInterval, o.GetClientTimeout, [&]() -> Status {
        auto rest = kube::RestConfigFromKubeconfig(*config);
        if (!rest.ok()) return Because("Unable to set up rest config due to", rest.error());
        rest->qps = kQPS;
        rest->burst = kBurst;
        rest->rate_limiter = limiter;
        rest->clock = o.clock;
        rest->connect_timeout = ConnectTimeout(o.GetClientTimeout);
        rest->idle_timeout = kIdleTimeout;
        // The three clients share one transport and one credential: a token file is read and
        // an exec plug-in asked once for all of them.
        auto transport = kube::Transport::Create(*rest);
        if (!transport.ok())
          return Because("Unable to set up rest config due to", transport.error());
        rest->transport = std::move(*transport);
        rest->credentials = std::make_shared<kube::Credentials>(*rest, *o.clock);
        auto typed = o.crtClientFactory(*rest);
        if (!typed.ok()) return Because("Error getting controller client due to", typed.error());
        auto discovery = o.discoveryClientFactory(*rest);
        if (!discovery.ok()) {
          return Because("Error getting discovery client due to", discovery.error());
        }
        // The reachability test is bounded as a whole by the client-get timeout, so a server
        // that accepts and then stays silent cannot hold the build past it.
        kube::RestConfig probe_config = *rest;
        probe_config.transport = nullptr;  // a transport of its own, with the probe's time limit
        probe_config.timeout =
            ConnectTimeout(std::chrono::duration_cast<common::Duration>(deadline - o.clock->Now()));
        auto probe = o.discoveryClientFactory(probe_config);
        if (!probe.ok()) return Because("Error getting discovery client due to", probe.error());
        auto version = (*probe)->ServerVersion();
        if (!version.ok()) return Because("Failed to invoke API on cluster", version.error());
        auto dynamic = o.dynamicClientFactory(*rest);
        if (!dynamic.ok()) return Because("Error getting dynamic client due to", dynamic.error());
        c->typed_ = std::move(*typed);
        c->discovery_ = std::move(*discovery);
        c->dynamic_ = std::move(*dynamic);
        return common::Ok();
      });
  if (!built.ok()) return Error::Wrap("unable to get client", built.error());
  c->context_ = context;
  return c;
}

Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfig, const std::string& context,
                                          Options options) {
  auto c = NewClusterClient(kubeconfig, context, std::move(options));
  if (!c.ok()) return c.error();
  return std::unique_ptr<Client>(std::move(*c));
}

std::shared_ptr<ClusterClientFactory> NewClusterClientFactory() {
  return std::make_shared<DefaultClusterClientFactory>();
}

}  // namespace clusterclient
