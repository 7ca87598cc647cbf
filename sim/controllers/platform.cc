// What a management cluster has before any workload cluster: the installed providers and the
// authentication service's "belvo-info" in kube-public.
#include "common/base64.h"
#include "sim/controllers/controllers.h"

namespace sim::controllers {

using kube::Json;

namespace {

// Looks up the object first and creates it only when absent, so an existing object is never
// changed even if its contents differ. An AlreadyExists from Create, such as a concurrent creation
// between Find and Create, counts as success; any other error is returned.
common::Status CreateIfMissing(Api& api, const Kind& kind, kube::Object obj) {
  auto found = api.Find(kind, obj.Namespace(), obj.Name());
  if (!found.ok()) return found.error();
  if (found->has_value()) return common::Ok();
  auto r = api.Create(kind, std::move(obj));
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

}  // namespace

// Writes one Namespace and one Provider per entry of the table, then the belvo-info ConfigMap. It
// stops at the first error, and because each write is create-if-missing, calling it again is
// harmless.
common::Status EnsurePlatform(Api& api, const std::string& ca_pem) {
  struct ProviderInfo {
    const char* ns;
    const char* name;
    const char* provider;
    const char* type;
    const char* version;
  };
  static const ProviderInfo kProviders[] = {
      {"capi-system", "cluster-api", "cluster-api", "CoreProvider", "v1.10.2"},
      {"capi-kubeadm-bootstrap-system", "bootstrap-kubeadm", "kubeadm", "BootstrapProvider",
       "v1.10.2"},
      {"capi-kubeadm-control-plane-system", "control-plane-kubeadm", "kubeadm",
       "ControlPlaneProvider", "v1.10.2"},
      {"capf-system", "infrastructure-fenrow", "fenrow", "InfrastructureProvider", "v1.13.0"}};
  for (const ProviderInfo& p : kProviders) {
    kube::Object ns;
    ns.json()["metadata"] = {{"name", p.ns}};
    // The namespace is written before the provider object, since the provider lives in it.
    if (auto st = CreateIfMissing(api, kinds::kNamespace, std::move(ns)); !st.ok()) return st;
    kube::Object provider;
    provider.json()["metadata"] = {
        {"name", p.name}, {"namespace", p.ns}, {"labels", {{"clusterctl.cluster.x-k8s.io", ""}}}};
    provider.json()["providerName"] = p.provider;
    provider.json()["type"] = p.type;
    provider.json()["version"] = p.version;
    if (auto st = CreateIfMissing(api, kinds::kProvider, std::move(provider)); !st.ok()) return st;
  }
  kube::Object info;
  info.json()["metadata"] = {{"name", "belvo-info"}, {"namespace", "kube-public"}};
  info.json()["data"] = {{"cluster_name", "supervisor"},
                         {"issuer", "https://belvo.fenrow.local/oidc"},
                         {"issuer_ca_bundle_data", common::Base64Encode(ca_pem)}};
  return CreateIfMissing(api, kinds::kConfigMap, std::move(info));
}

}  // namespace sim::controllers
