/*
 * Connects machines and clusters to their simulated workload clusters: it adds or removes the Node
 * that stands for a Machine and builds the admin kubeconfig stored in the cluster's kubeconfig
 * Secret. JoinNode makes sure the workload cluster exists before writing into its store, while
 * RemoveNode does nothing when the workload cluster is absent. The kubeconfig points at the
 * manager's server URL under /clusters/<ns>/<name> and is signed by the manager's CA, which is why
 * the Secret is rewritten when that URL changes.
 */
#include "sim/controllers/workload.h"

#include "common/base64.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/api/certs.h"
#include "sim/controllers/cluster_parts.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

common::Result<std::string> JoinNode(Manager& m, const kube::Object& machine,
                                     const kube::Object& infra_machine) {
  const std::string cluster = machine.GetString({"spec", "clusterName"});
  // This creates the workload cluster when needed, so joining is what brings a workload cluster
  // into being.
  auto workload = m.EnsureWorkload(machine.Namespace(), cluster);
  if (!workload.ok()) return workload.error();
  Api api((*workload)->store());
  const std::string name = machine.Name();
  const std::string version = machine.GetString({"spec", "version"});
  // The kubelet version comes from the matching release when one is cached, with the Machine's
  // version passed alongside.
  const std::string kubelet = KubeletVersion(ReleaseForVersion(m, version), version);
  Json labels = {{"kubernetes.io/hostname", name},
                 {"kubernetes.io/os", "linux"},
                 {"kubernetes.io/arch", "amd64"}};
  if (machine.Label(model::kControlPlaneLabel)) {
    labels["node-role.kubernetes.io/control-plane"] = "";
  }
  // Machines carrying a deployment-name label put its value on the node as node-pool.
  if (auto topo = machine.Label(model::kDeploymentNameLabel)) labels["node-pool"] = *topo;
  kube::Object node;
  // Nodes are cluster-scoped, so no namespace is set.
  node.json()["metadata"] = {{"name", name}, {"labels", labels}};
  node.json()["spec"] = {{"providerID", infra_machine.GetString({"spec", "providerID"})}};
  const std::string now = m.Now();
  node.json()["status"] = {
      {"addresses", Json::array({{{"type", "InternalIP"},
                                  {"address", infra_machine.GetString({"status", "vmIp"})}},
                                 {{"type", "Hostname"}, {"address", name}}})},
      {"nodeInfo",
       {{"kubeletVersion", kubelet},
        {"kubeProxyVersion", kubelet},
        {"osImage", infra_machine.GetString({"spec", "imageName"})},
        {"containerRuntimeVersion", "containerd://1.7.22"},
        {"architecture", "amd64"},
        {"operatingSystem", "linux"}}},
      {"conditions", Json::array({{{"type", "Ready"},
                                   {"status", "True"},
                                   {"reason", "KubeletReady"},
                                   {"message", "kubelet is posting ready status"},
                                   {"lastHeartbeatTime", now},
                                   {"lastTransitionTime", now}},
                                  {{"type", "MemoryPressure"},
                                   {"status", "False"},
                                   {"reason", "KubeletHasSufficientMemory"},
                                   {"lastHeartbeatTime", now},
                                   {"lastTransitionTime", now}},
                                  {{"type", "DiskPressure"},
                                   {"status", "False"},
                                   {"reason", "KubeletHasNoDiskPressure"},
                                   {"lastHeartbeatTime", now},
                                   {"lastTransitionTime", now}}})}};
  auto existing = api.Find(kinds::kNode, "", name);
  if (!existing.ok()) return existing.error();
  // An existing Node is left untouched, so the status built above is used only on creation, and
  // the node name is returned either way.
  if (!existing->has_value()) {
    auto r = api.Create(kinds::kNode, std::move(node));
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  }
  return name;
}

void RemoveNode(Manager& m, const kube::Object& machine) {
  // Without a workload cluster there is no Node to remove.
  auto workload = m.Workload(machine.Namespace(), machine.GetString({"spec", "clusterName"}));
  if (!workload) return;
  Api api(workload->store());
  (void)api.Delete(kinds::kNode, "",
                   machine.GetString({"status", "nodeRef", "name"}).empty()
                       ? machine.Name()
                       : machine.GetString({"status", "nodeRef", "name"}));
}

common::Result<std::string> WorkloadKubeconfig(Manager& m, const std::string& ns,
                                               const std::string& name) {
  const std::string server = m.server_url() + "/clusters/" + ns + "/" + name;
  // The client certificate is issued for kubernetes-admin in system:masters and signed by the
  // manager's CA.
  auto cert = api::MakeClientCert(m.ca(), "kubernetes-admin", {"system:masters"});
  if (!cert.ok()) return cert.error();
  // For a cluster "demo" this gives context "demo-admin@demo" and user "demo-admin".
  const std::string context = name + "-admin@" + name;
  // ordered_json keeps the keys in the order written, so the YAML has the usual kubeconfig layout.
  nlohmann::ordered_json doc = {
      {"apiVersion", "v1"},
      {"kind", "Config"},
      {"clusters", nlohmann::ordered_json::array(
                       {{{"name", name},
                         {"cluster",
                          {{"certificate-authority-data", common::Base64Encode(m.ca().cert_pem)},
                           {"server", server}}}}})},
      {"contexts",
       nlohmann::ordered_json::array(
           {{{"name", context}, {"context", {{"cluster", name}, {"user", name + "-admin"}}}}})},
      {"current-context", context},
      {"preferences", nlohmann::ordered_json::object()},
      {"users", nlohmann::ordered_json::array(
                    {{{"name", name + "-admin"},
                      {"user",
                       {{"client-certificate-data", common::Base64Encode(cert->cert_pem)},
                        {"client-key-data", common::Base64Encode(cert->key_pem)}}}}})}};
  return common::JsonToYaml(doc);
}

common::Status EnsureKubeconfigSecret(Manager& m, const kube::Object& cluster,
                                      const kube::Object& owner) {
  // With no server URL or no CA there is nothing a kubeconfig could point at or be signed with, so
  // the function succeeds without writing.
  if (m.server_url().empty() || m.ca().cert_pem.empty()) return common::Ok();
  const std::string ns = cluster.Namespace(), name = cluster.Name();
  const std::string secret_name = name + "-kubeconfig";
  const std::string server_line =
      "server: " + m.server_url() + "/clusters/" + ns + "/" + name + "\n";
  auto existing = m.mgmt().Find(kinds::kSecret, ns, secret_name);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) {
    // A value that fails to decode is treated as stale and rewritten.
    auto decoded = common::Base64Decode((*existing)->GetString({"data", "value"}));
    // Rewritten only when the server moved (a restart on another port).
    if (decoded.ok() && common::Contains(*decoded, server_line)) return common::Ok();
  }
  auto text = WorkloadKubeconfig(m, ns, name);
  if (!text.ok()) return text.error();
  if (existing->has_value()) {
    // Updating the fetched Secret keeps its metadata and any other data; only data.value changes.
    kube::Object secret = std::move(**existing);
    secret.Set({"data", "value"}, common::Base64Encode(*text));
    auto r = m.mgmt().Update(kinds::kSecret, secret);
    return r.ok() ? common::Ok() : common::Status(r.error());
  }
  kube::Object secret;
  secret.json()["metadata"] = {{"name", secret_name},
                               {"namespace", ns},
                               {"labels", {{model::kClusterNameLabel, name}}},
                               // The control plane controls its cluster's kubeconfig.
                               {"ownerReferences", Json::array({OwnerRefTo(owner, true)})}};
  secret.json()["type"] = "cluster.x-k8s.io/secret";
  secret.json()["data"] = {{"value", common::Base64Encode(*text)}};
  auto r = m.mgmt().Create(kinds::kSecret, std::move(secret));
  // A Secret created in the meantime counts as success.
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

}  // namespace sim::controllers
