// One API server's clients, built from one configuration: REST, discovery, dynamic and typed
// access share the transport, the credentials and the rate limit.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "kube/discovery.h"
#include "kube/dynamic.h"
#include "kube/kubeconfig.h"
#include "kube/rest.h"
#include "kube/rest_config.h"
#include "kube/typed.h"

namespace kube {

class Client {
 public:
  static common::Result<std::unique_ptr<Client>> New(RestConfig config);
  // Loads the kubeconfig (explicit path, else the KUBECONFIG list, else ~/.kube/config) and
  // builds a client for the context ("" = current context).
  static common::Result<std::unique_ptr<Client>> FromKubeconfig(const std::string& path,
                                                                const std::string& context);

  RestClient& rest() { return *rest_; }
  Discovery& discovery() { return discovery_; }
  DynamicClient& dynamic() { return dynamic_; }
  TypedClient& typed() { return typed_; }

 private:
  explicit Client(std::unique_ptr<RestClient> rest);

  std::unique_ptr<RestClient> rest_;
  Discovery discovery_;
  DynamicClient dynamic_;
  TypedClient typed_;
};

}  // namespace kube
