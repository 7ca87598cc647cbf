// The three Kubernetes clients a cluster client is built from, as small interfaces so that the
// client can run over the real API server (kube_apis.cc) or over an in-process fake in tests:
//  - TypedApi: objects of the registered kinds (kube/scheme.h) by kind, namespace and name;
//  - DiscoveryApi: server version, groups, resources and raw GETs of API paths;
//  - DynamicApi: server-side apply of any resource.
// Each factory builds its client from one REST configuration.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "kube/discovery.h"
#include "kube/dynamic.h"
#include "kube/projection.h"
#include "kube/rest.h"
#include "kube/rest_config.h"
#include "kube/scheme.h"

namespace clusterclient {

class TypedApi {
 public:
  virtual ~TypedApi() = default;
  virtual common::Result<kube::Object> Get(const kube::KindInfo& kind, const std::string& ns,
                                           const std::string& name) = 0;
  virtual common::Result<kube::ObjectList> List(const kube::KindInfo& kind, const std::string& ns,
                                                const kube::ListOptions& options) = 0;
  // The list decoded with a projection, handed over object by object (apiVersion and kind
  // filled in). By default the whole list is read and projected; real clients decode each page
  // straight into the projected fields.
  virtual common::Status ListEach(const kube::KindInfo& kind, const std::string& ns,
                                  const kube::Projection& fields,
                                  const std::function<void(kube::Object)>& each,
                                  const kube::ListOptions& options);
  // The object's own metadata decides its name and namespace.
  virtual common::Result<kube::Object> Create(const kube::KindInfo& kind, const kube::Object& obj,
                                              const kube::WriteOptions& options) = 0;
  virtual common::Result<kube::Object> Update(const kube::KindInfo& kind, const kube::Object& obj,
                                              const kube::WriteOptions& options) = 0;
  virtual common::Result<kube::Object> Patch(const kube::KindInfo& kind, const std::string& ns,
                                             const std::string& name, kube::PatchType type,
                                             const std::string& patch) = 0;
  virtual common::Status Delete(const kube::KindInfo& kind, const std::string& ns,
                                const std::string& name) = 0;
};

class DiscoveryApi {
 public:
  virtual ~DiscoveryApi() = default;
  virtual common::Result<kube::ServerVersion> ServerVersion() = 0;
  virtual common::Result<std::vector<kube::APIGroup>> ServerGroups() = 0;
  virtual common::Result<kube::APIResourceList> ServerResourcesForGroupVersion(
      const std::string& group_version) = 0;
  // GET of an absolute API path, returning the body.
  virtual common::Result<std::string> RawGet(const std::string& path) = 0;
};

class DynamicApi {
 public:
  virtual ~DynamicApi() = default;
  // Server-side apply of the whole object, owned by `field_manager`.
  virtual common::Result<kube::Object> Apply(const kube::GroupVersionResource& gvr,
                                             const std::string& ns, const kube::Object& obj,
                                             const std::string& field_manager, bool force) = 0;
};

using TypedClientFactory =
    std::function<common::Result<std::unique_ptr<TypedApi>>(const kube::RestConfig&)>;
using DiscoveryClientFactory =
    std::function<common::Result<std::unique_ptr<DiscoveryApi>>(const kube::RestConfig&)>;
using DynamicClientFactory =
    std::function<common::Result<std::unique_ptr<DynamicApi>>(const kube::RestConfig&)>;

// Factories of clients talking to the API server the configuration names.
TypedClientFactory DefaultTypedClientFactory();
DiscoveryClientFactory DefaultDiscoveryClientFactory();
DynamicClientFactory DefaultDynamicClientFactory();

}  // namespace clusterclient
