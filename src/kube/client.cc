/*
 * Builds a Client: FromKubeconfig loads the file and resolves the context, then New creates the
 * RestClient that every sub-client borrows.
 */
#include "kube/client.h"

#include "kube/kubeconfig_loader.h"

namespace kube {

// Member order matters here: rest_ is declared first, so it exists when discovery_ and dynamic_
// take references to it, and typed_ is built on dynamic_.
Client::Client(std::unique_ptr<RestClient> rest)
    : rest_(std::move(rest)), discovery_(*rest_), dynamic_(*rest_), typed_(dynamic_) {}

common::Result<std::unique_ptr<Client>> Client::New(RestConfig config) {
  auto rest = RestClient::Create(std::move(config));
  if (!rest.ok()) return rest.error();
  return std::unique_ptr<Client>(new Client(std::move(*rest)));
}

common::Result<std::unique_ptr<Client>> Client::FromKubeconfig(const std::string& path,
                                                               const std::string& context) {
  auto config = LoadKubeconfig(path);
  if (!config.ok()) return config.error();
  auto rest = RestConfigFromKubeconfig(*config, context);
  if (!rest.ok()) return rest.error();
  return New(std::move(*rest));
}

}  // namespace kube
