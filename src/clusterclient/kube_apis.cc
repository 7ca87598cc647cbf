/*
 * Adapts the REST-backed dynamic and discovery helpers to the TypedApi, DiscoveryApi and
 * DynamicApi interfaces, and provides factories that build each one from a REST config. Each
 * adapter owns its RestClient and builds its helper on it. The typed adapter turns a KindInfo into
 * its GVR and reads cluster-scoped kinds with an empty namespace. It also writes apiVersion and
 * kind back onto any object it returns whose fields the server left empty.
 */
#include "clusterclient/apis.h"

namespace clusterclient {
namespace {

using common::Result;

// Objects read back carry the apiVersion and kind they were asked for.
kube::Object Typed(kube::Object obj, const kube::KindInfo& kind) {
  // Only empty fields are filled, so a value the server sent is kept even if it names another
  // version.
  if (obj.APIVersion().empty()) obj.SetAPIVersion(kind.APIVersion());
  if (obj.Kind().empty()) obj.SetKind(kind.kind);
  return obj;
}

// An error passes through unchanged; only a successful object gets its fields filled.
Result<kube::Object> TypedResult(Result<kube::Object> r, const kube::KindInfo& kind) {
  if (!r.ok()) return r.error();
  return Typed(std::move(*r), kind);
}

}  // namespace

// The base version reads the whole list through List before the first callback, so every item is
// held at once. Each item is cut down to the projected fields and then has its fields filled. A
// failed List returns before any callback runs.
common::Status TypedApi::ListEach(const kube::KindInfo& kind, const std::string& ns,
                                  const kube::Projection& fields,
                                  const std::function<void(kube::Object)>& each,
                                  const kube::ListOptions& options) {
  auto list = List(kind, ns, options);
  if (!list.ok()) return list.error();
  for (kube::Object& o : list->items) {
    // Projection runs before Typed, so apiVersion and kind come back even when the projection
    // dropped them.
    kube::Object kept(fields.Apply(o.json()));
    each(Typed(std::move(kept), kind));
  }
  return common::Ok();
}

namespace {

class KubeTypedApi : public TypedApi {
 public:
  // rest_ is declared before dynamic_, so it is already moved in when dynamic_ is built on *rest_.
  explicit KubeTypedApi(std::unique_ptr<kube::RestClient> rest)
      : rest_(std::move(rest)), dynamic_(*rest_) {}

  Result<kube::Object> Get(const kube::KindInfo& kind, const std::string& ns,
                           const std::string& name) override {
    // A cluster-scoped kind is read with an empty namespace, whatever ns the caller passed.
    return TypedResult(dynamic_.Get(kind.GVR(), kind.namespaced ? ns : "", name), kind);
  }

  Result<kube::ObjectList> List(const kube::KindInfo& kind, const std::string& ns,
                                const kube::ListOptions& options) override {
    // The last argument is options.limit when it is positive and 500 otherwise, so a limit of 0 or
    // -1 both give 500.
    auto list = dynamic_.ListAll(kind.GVR(), kind.namespaced ? ns : "", options,
                                 options.limit > 0 ? options.limit : 500);
    if (!list.ok()) return list.error();
    for (kube::Object& o : list->items) o = Typed(std::move(o), kind);
    // Filled only when empty; for example, kind Cluster gives ClusterList.
    if (list->kind.empty()) list->kind = kind.kind + "List";
    if (list->api_version.empty()) list->api_version = kind.APIVersion();
    return list;
  }

  common::Status ListEach(const kube::KindInfo& kind, const std::string& ns,
                          const kube::Projection& fields,
                          const std::function<void(kube::Object)>& each,
                          const kube::ListOptions& options) override {
    // Uses the same namespace and size rules as List and fills each object's fields inside the
    // callback.
    return dynamic_.ListEach(
        kind.GVR(), kind.namespaced ? ns : "", fields,
        [&](kube::Object o) { each(Typed(std::move(o), kind)); }, options,
        options.limit > 0 ? options.limit : 500);
  }

  Result<kube::Object> Create(const kube::KindInfo& kind, const kube::Object& obj,
                              const kube::WriteOptions& options) override {
    // Create and Update pass an empty namespace argument, while Patch and Delete pass ns as given,
    // even for cluster-scoped kinds.
    return TypedResult(dynamic_.Create(kind.GVR(), "", obj, options), kind);
  }

  Result<kube::Object> Update(const kube::KindInfo& kind, const kube::Object& obj,
                              const kube::WriteOptions& options) override {
    return TypedResult(dynamic_.Update(kind.GVR(), "", obj, options), kind);
  }

  Result<kube::Object> Patch(const kube::KindInfo& kind, const std::string& ns,
                             const std::string& name, kube::PatchType type,
                             const std::string& patch) override {
    return TypedResult(dynamic_.Patch(kind.GVR(), ns, name, type, patch), kind);
  }

  common::Status Delete(const kube::KindInfo& kind, const std::string& ns,
                        const std::string& name) override {
    return dynamic_.Delete(kind.GVR(), ns, name);
  }

 private:
  std::unique_ptr<kube::RestClient> rest_;
  kube::DynamicClient dynamic_;
};

class KubeDiscoveryApi : public DiscoveryApi {
 public:
  explicit KubeDiscoveryApi(std::unique_ptr<kube::RestClient> rest)
      : rest_(std::move(rest)), discovery_(*rest_) {}

  Result<kube::ServerVersion> ServerVersion() override { return discovery_.Version(); }
  Result<std::vector<kube::APIGroup>> ServerGroups() override { return discovery_.Groups(); }
  Result<kube::APIResourceList> ServerResourcesForGroupVersion(
      const std::string& group_version) override {
    return discovery_.ResourcesFor(group_version);
  }
  // RawGet skips the Discovery helper and goes straight to the RestClient.
  Result<std::string> RawGet(const std::string& path) override { return rest_->RawGet(path); }

 private:
  std::unique_ptr<kube::RestClient> rest_;
  kube::Discovery discovery_;
};

class KubeDynamicApi : public DynamicApi {
 public:
  explicit KubeDynamicApi(std::unique_ptr<kube::RestClient> rest)
      : rest_(std::move(rest)), dynamic_(*rest_) {}

  // Unlike the typed adapter, this passes the namespace as given and returns the result without
  // filling its fields.
  Result<kube::Object> Apply(const kube::GroupVersionResource& gvr, const std::string& ns,
                             const kube::Object& obj, const std::string& field_manager,
                             bool force) override {
    return dynamic_.Apply(gvr, ns, obj, field_manager, force);
  }

 private:
  std::unique_ptr<kube::RestClient> rest_;
  kube::DynamicClient dynamic_;
};

// Each call creates a new RestClient from config, so each default factory below builds separate
// clients. A RestClient failure is returned as is.
template <typename Api, typename Impl>
Result<std::unique_ptr<Api>> Build(const kube::RestConfig& config) {
  auto rest = kube::RestClient::Create(config);
  if (!rest.ok()) return rest.error();
  return std::unique_ptr<Api>(new Impl(std::move(*rest)));
}

}  // namespace

TypedClientFactory DefaultTypedClientFactory() { return Build<TypedApi, KubeTypedApi>; }
DiscoveryClientFactory DefaultDiscoveryClientFactory() {
  return Build<DiscoveryApi, KubeDiscoveryApi>;
}
DynamicClientFactory DefaultDynamicClientFactory() { return Build<DynamicApi, KubeDynamicApi>; }

}  // namespace clusterclient
