// The REST layer: verbs on resource paths of one API server, with the rate limit, credentials
// and Status error decoding. This is the only place that builds request URLs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "kube/api_error.h"
#include "kube/rate_limiter.h"
#include "kube/rest_config.h"
#include "kube/transport.h"
#include "nlohmann/json.hpp"

namespace kube {

using Json = nlohmann::json;

struct GroupVersionResource {
  std::string group;  // "" for the core group
  std::string version;
  std::string resource;  // plural, lower case
  bool namespaced = true;

  // "clusters.cluster.x-k8s.io", or "secrets" for the core group.
  std::string GroupResource() const;
  // "cluster.x-k8s.io/v1beta2", or "v1".
  std::string GroupVersion() const;
};

struct ListOptions {
  std::string label_selector;
  std::string field_selector;
  int64_t limit = 0;  // 0: no limit (one page)
  std::string continue_token;
  std::string resource_version;
};

struct WriteOptions {
  bool dry_run = false;
  std::string field_manager;
};

enum class PatchType { kMerge, kJson, kStrategicMerge, kApply };
const char* PatchContentType(PatchType type);

struct PatchOptions {
  bool dry_run = false;
  std::string field_manager;  // required for kApply
  bool force = false;         // kApply only: take over fields owned by other managers
};

struct DeleteOptions {
  std::string propagation_policy;  // "", "Foreground", "Background" or "Orphan"
  std::optional<int64_t> grace_period_seconds;
  bool dry_run = false;
};

// The path of a resource: /api/v1/... for the core group, /apis/<group>/<version>/... else;
// `ns` is used only for namespaced resources; `name` and `subresource` may be empty. Every part
// is checked as the API server checks it (kube/names.h) and percent-encoded, so outside input
// cannot point a request at another object; a refused part gives a kInvalidInput error naming
// it, and no request is sent. A named namespaced resource needs a namespace.
common::Result<std::string> ResourcePath(const GroupVersionResource& gvr, const std::string& ns,
                                         const std::string& name = "",
                                         const std::string& subresource = "");

// The JSON text of a request body; text that is not valid UTF-8 (from a flag or a file) is a
// kInvalidInput error instead of an exception.
common::Result<std::string> EncodeBody(const Json& object);

class RestClient {
 public:
  static common::Result<std::unique_ptr<RestClient>> Create(RestConfig config);

  // Sends a request through the rate limit with the current credentials; after a 401 with
  // exec credentials it runs the plug-in again and retries once. Non-2xx answers become errors
  // (see api_error.h).
  common::Result<HttpResponse> Do(HttpRequest request, const RequestInfo& info);

  // GET of an absolute path ("/apis/run.quenor.corvane.com"), returning the body.
  common::Result<std::string> RawGet(const std::string& absolute_path);

  common::Result<Json> Get(const GroupVersionResource& gvr, const std::string& ns,
                           const std::string& name, const std::string& subresource = "");
  common::Result<Json> List(const GroupVersionResource& gvr, const std::string& ns,
                            const ListOptions& options = {});
  // The same request; the body is returned undecoded (for decoding with a projection).
  common::Result<std::string> ListBody(const GroupVersionResource& gvr, const std::string& ns,
                                       const ListOptions& options = {});
  common::Result<Json> Create(const GroupVersionResource& gvr, const std::string& ns,
                              const Json& object, const WriteOptions& options = {});
  common::Result<Json> Update(const GroupVersionResource& gvr, const std::string& ns,
                              const std::string& name, const Json& object,
                              const WriteOptions& options = {},
                              const std::string& subresource = "");
  common::Result<Json> Patch(const GroupVersionResource& gvr, const std::string& ns,
                             const std::string& name, PatchType type, const std::string& patch,
                             const PatchOptions& options = {}, const std::string& subresource = "");
  common::Status Delete(const GroupVersionResource& gvr, const std::string& ns,
                        const std::string& name, const DeleteOptions& options = {});

  const RestConfig& config() const { return config_; }
  RateLimiter& rate_limiter() { return *limiter_; }

 private:
  RestClient() = default;
  common::Result<Json> DoJson(HttpRequest request, const RequestInfo& info);
  common::Result<HttpRequest> ListRequest(const GroupVersionResource& gvr, const std::string& ns,
                                          const ListOptions& options) const;

  RestConfig config_;
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<Credentials> credentials_;
  std::shared_ptr<RateLimiter> limiter_;
};

}  // namespace kube
