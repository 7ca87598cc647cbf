/*
 * Creates and keeps current the objects that carry out a Cluster's topology: an infrastructure
 * cluster, a KubeadmControlPlane with its machine template, one MachineDeployment per topology
 * entry with machine and bootstrap templates, health checks, SSH secrets and a bootstrap package
 * set. EnsureTopology runs these steps in order, sets references on parts.cluster, and fills
 * parts.infra, parts.control_plane, parts.deployments and parts.upgrade_started for
 * ComputeClusterStatus. Object names are the cluster name plus a HashSuffix, so each reconcile
 * finds the same objects again, and Ensure only merges the keys it is given. Workers keep their
 * old version until the whole control plane runs the new one. Once the control plane is
 * initialized, the workload cluster gets its server version and a kubeconfig secret.
 */
#include <map>
#include <set>

#include "common/base64.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "model/version.h"
#include "sim/api/certs.h"
#include "sim/controllers/cluster_parts.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// Builds the reference written into spec refs: API group, kind and name.
Json Ref(const Kind& kind, const std::string& name) {
  return {{"apiGroup", kind.group}, {"kind", kind.kind}, {"name", name}};
}

// Creates the object, or brings an existing one's spec keys, labels and annotations to the
// given values.
common::Result<kube::Object> Ensure(Manager& m, const Kind& kind, const kube::Object& owner,
                                    const std::string& name, const Json& labels, const Json& spec,
                                    const Json& annotations = Json::object(),
                                    bool controller = true) {
  // A lookup error is returned as is. A missing object is created with an owner reference to
  // owner, as controller or plain according to `controller`, and gets annotations only when some
  // are given.
  auto found = m.mgmt().Find(kind, owner.Namespace(), name);
  if (!found.ok()) return found.error();
  if (!found->has_value()) {
    kube::Object obj;
    obj.json()["metadata"] = {{"name", name},
                              {"namespace", owner.Namespace()},
                              {"labels", labels},
                              {"ownerReferences", Json::array({OwnerRefTo(owner, controller)})}};
    if (!annotations.empty()) obj.json()["metadata"]["annotations"] = annotations;
    obj.json()["spec"] = spec;
    return m.mgmt().Create(kind, std::move(obj));
  }
  // For an existing object, only the listed spec keys, labels and annotations are compared and
  // overwritten. All other keys and the owner references stay as they are.
  kube::Object obj = std::move(**found);
  bool changed = false;
  for (const auto& [k, v] : spec.items()) {
    // A spec that is missing or not an object counts as a change, and the subscript makes it an
    // object on the first write.
    if (!obj.json()["spec"].is_object() || obj.json()["spec"][k] != v) {
      obj.json()["spec"][k] = v;
      changed = true;
    }
  }
  for (const auto& [k, v] : labels.items()) {
    // Label and annotation values are read as strings. A label that is absent differs from any
    // value, even an empty one.
    if (obj.Label(k) != v.get<std::string>()) {
      obj.SetLabel(k, v.get<std::string>());
      changed = true;
    }
  }
  for (const auto& [k, v] : annotations.items()) {
    if (obj.Annotation(k) != v.get<std::string>()) {
      obj.SetAnnotation(k, v.get<std::string>());
      changed = true;
    }
  }
  // When nothing differs, no update is sent, so a reconcile with no changes makes no writes.
  if (!changed) return obj;
  return m.mgmt().Update(kind, obj);
}

// A null pointer, a non-string value or an empty string all give the fallback.
std::string StringOf(const Json* v, const std::string& fallback) {
  return v != nullptr && v->is_string() && !v->get<std::string>().empty() ? v->get<std::string>()
                                                                          : fallback;
}

// Returns the name of the machine template for one set of machines; the name embeds a hash of the
// template spec. A change in class, storage class, image or resolver gives a new name, so the
// owner's infrastructureRef changes, while an unchanged spec reuses the same template.
common::Result<std::string> MachineTemplate(Manager& m, const ClusterParts& parts,
                                            const std::string& base, const Json* entry,
                                            const std::string& version,
                                            const std::string& resolver) {
  auto release = parts.release;
  // A version other than the topology's, as with workers held back during an upgrade, uses that
  // version's release, so the image matches what those machines run.
  if (version != parts.cluster.TopologyVersion()) release = ReleaseForVersion(m, version);
  // vmClass and storageClass come from the entry's override first, then the cluster variable, then
  // the fixed defaults.
  Json spec = {
      {"className", StringOf(VariableFor(parts.cluster, entry, "vmClass"), "best-effort-small")},
      {"storageClass",
       StringOf(VariableFor(parts.cluster, entry, "storageClass"), "fenrow-default")},
      {"imageName", OSImageFor(m, release, resolver)}};
  if (!resolver.empty()) spec["resolveOSImage"] = resolver;
  // For example, base "c1-control-plane" gives "c1-control-plane-" followed by the hash of
  // spec.dump().
  std::string name = base + "-" + HashSuffix(spec.dump());
  Json labels = {{model::kClusterNameLabel, parts.cluster.Name()}, {kTopologyOwnedLabel, ""}};
  // The template gets a plain owner reference, not a controller one, and its spec is nested under
  // template.spec.
  auto t = Ensure(m, kinds::kFenrowMachineTemplate, parts.cluster, name, labels,
                  {{"template", {{"spec", spec}}}}, Json::object(), false);
  if (!t.ok()) return t.error();
  return name;
}

// Creates each of the two secrets only when it is absent and never updates an existing one. If a
// run fails after the first secret is created, the next run creates only the missing one.
common::Status EnsureSecrets(Manager& m, const kube::Object& cluster) {
  const std::string ns = cluster.Namespace(), name = cluster.Name();
  Json labels = {{model::kClusterNameLabel, name}};
  auto password = m.mgmt().Find(kinds::kSecret, ns, name + "-ssh-password");
  if (!password.ok()) return password.error();
  if (!password->has_value()) {
    auto secret = api::RandomHex(16);
    if (!secret.ok()) return secret.error();
    kube::Object s;
    s.json()["metadata"] = {{"name", name + "-ssh-password"},
                            {"namespace", ns},
                            {"labels", labels},
                            {"ownerReferences", Json::array({OwnerRefTo(cluster, false)})}};
    s.json()["type"] = "Opaque";
    s.json()["stringData"] = Json::object();
    // Secret data values are base64-encoded; stringData stays empty.
    s.json()["data"] = {{"ssh-passwordkey", common::Base64Encode(*secret)}};
    if (auto r = m.mgmt().Create(kinds::kSecret, std::move(s)); !r.ok()) return r.error();
  }
  auto key = m.mgmt().Find(kinds::kSecret, ns, name + "-ssh");
  if (!key.ok()) return key.error();
  if (!key->has_value()) {
    // Only the private-key PEM of the client pair signed by the manager's CA is stored.
    auto pair = api::MakeClientCert(m.ca(), "node-access", {});
    if (!pair.ok()) return pair.error();
    kube::Object s;
    s.json()["metadata"] = {{"name", name + "-ssh"},
                            {"namespace", ns},
                            {"labels", labels},
                            {"ownerReferences", Json::array({OwnerRefTo(cluster, false)})}};
    s.json()["type"] = "Opaque";
    s.json()["data"] = {{"ssh-privatekey", common::Base64Encode(pair->key_pem)}};
    if (auto r = m.mgmt().Create(kinds::kSecret, std::move(s)); !r.ok()) return r.error();
  }
  return common::Ok();
}

// The core packages a release starts a cluster with, as a ClusterBootstrap and the provider
// configurations its entries point at.
common::Status EnsureBootstrap(Manager& m, const kube::Object& cluster,
                               const kube::Object& release) {
  // The ClusterBootstrap is created once. An existing one is left unchanged, even when the release
  // changes later.
  const std::string ns = cluster.Namespace(), name = cluster.Name();
  auto existing = m.mgmt().Find(kinds::kClusterBootstrap, ns, name);
  if (!existing.ok()) return existing.error();
  if (existing->has_value()) return common::Ok();
  Json spec = {{"additionalPackages", Json::array()}};
  const Json* packages = release.Find({"spec", "bootstrapPackages"});
  // A package matches a slot when its name starts with the prefix followed by a dot.
  static const std::pair<const char*, const char*> kSlots[] = {{"sella-controller", "sella"},
                                                               {"fenrow-cni", "cni"},
                                                               {"fenrow-csi", "csi"},
                                                               {"fenrow-cpi", "cpi"}};
  static const std::map<std::string, std::pair<std::string, std::string>> kProviders = {
      {"sella", {"run.quenor.corvane.com", "AppControllerConfig"}},
      {"cni", {"cni.quenor.corvane.com", "FenrowCNIConfig"}},
      {"csi", {"csi.quenor.corvane.com", "FenrowCSIConfig"}},
      {"cpi", {"cpi.quenor.corvane.com", "FenrowCPIConfig"}}};
  // Each named package either fills its slot or, when no prefix matches, goes to
  // additionalPackages. For example, "fenrow-cni.1.2" sets spec.cni to that refName with a
  // providerRef of kind FenrowCNIConfig named <cluster>-cni. A later package for the same slot
  // replaces an earlier one, and unnamed packages are skipped.
  if (packages != nullptr && packages->is_array()) {
    for (const Json& p : *packages) {
      std::string ref = p.value("name", "");
      if (ref.empty()) continue;
      std::string slot;
      for (const auto& [prefix, s] : kSlots) {
        if (ref.rfind(std::string(prefix) + ".", 0) == 0) slot = s;
      }
      if (slot.empty()) {
        spec["additionalPackages"].push_back({{"refName", ref}});
        continue;
      }
      const auto& [group, kind] = kProviders.at(slot);
      spec[slot] = {
          {"refName", ref},
          {"valuesFrom",
           {{"providerRef", {{"apiGroup", group}, {"kind", kind}, {"name", name + "-" + slot}}}}}};
    }
  }
  kube::Object cb;
  cb.json()["metadata"] = {{"name", name},
                           {"namespace", ns},
                           {"labels", {{model::kClusterNameLabel, name}}},
                           {"ownerReferences", Json::array({OwnerRefTo(cluster, false)})}};
  cb.json()["spec"] = spec;
  auto r = m.mgmt().Create(kinds::kClusterBootstrap, std::move(cb));
  // AlreadyExists counts as success, which covers an object created between the lookup above and
  // this create.
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

}  // namespace

// A null entry, as for the control plane, looks only at the cluster-wide variables.
const Json* VariableFor(const model::Cluster& cluster, const Json* entry, const std::string& name) {
  if (entry != nullptr) {
    model::MachineDeploymentTopologyView view(entry);
    if (const Json* v = view.Override(name)) return v;
  }
  return cluster.Variable(name);
}

std::string OSImageFor(Manager& m, const std::optional<kube::Object>& release,
                       const std::string& resolver) {
  // With no release, the image name is empty.
  if (!release) return "";
  std::string want_name, want_type;
  // Reads comma-separated key=value pairs with both sides trimmed and ignores malformed parts and
  // unknown keys. For example, "os-name=ubuntu, os-type=linux" sets both wants.
  for (const std::string& part : common::Split(resolver, ",")) {
    auto kv = common::Split(part, "=");
    if (kv.size() != 2) continue;
    if (common::TrimSpace(kv[0]) == "os-name") want_name = common::TrimSpace(kv[1]);
    if (common::TrimSpace(kv[0]) == "os-type") want_type = common::TrimSpace(kv[1]);
  }
  const Json* images = release->Find({"spec", "osImages"});
  if (images == nullptr || !images->is_array()) return "";
  std::string fallback;
  // Images are tried in release order, and names missing from the cache are skipped. The first
  // image matching either the wanted name or the wanted type wins, so an earlier type match beats
  // a later name match. The fallback is empty when every image is Windows.
  for (const Json& ref : *images) {
    std::string name = ref.value("name", "");
    auto img = m.Cached(kinds::kOSImage, "", name);
    if (!img) continue;
    std::string os_name = img->GetString({"spec", "os", "name"});
    std::string os_type = img->GetString({"spec", "os", "type"});
    if (!want_name.empty() && os_name == want_name) return name;
    if (!want_type.empty() && os_type == want_type) return name;
    if (fallback.empty() && os_type != "windows") fallback = name;
  }
  return fallback;
}

// With no release, or an empty spec.kubernetes.version, the given version is returned.
std::string KubeletVersion(const std::optional<kube::Object>& release, const std::string& version) {
  if (release) {
    std::string v = release->GetString({"spec", "kubernetes", "version"});
    if (!v.empty()) return v;
  }
  return version;
}

// Each step returns on the first error and leaves the remaining steps to the next reconcile. The
// references set on parts.cluster change only the in-memory cluster.
common::Status EnsureTopology(Manager& m, ClusterParts& parts) {
  model::Cluster& cluster = parts.cluster;
  const std::string ns = cluster.Namespace(), name = cluster.Name(), uid = cluster.UID();
  const std::string version = cluster.TopologyVersion();
  Json owned = {{model::kClusterNameLabel, name}, {kTopologyOwnedLabel, ""}};

  // Infrastructure.
  std::string infra_name = name + "-" + HashSuffix("infrastructure");
  // The infrastructure object is created with an empty spec. Its name hashes a constant, so it
  // stays the same across reconciles.
  auto infra = Ensure(m, kinds::kFenrowCluster, cluster, infra_name, owned, Json::object());
  if (!infra.ok()) return infra.error();
  parts.infra = *infra;
  cluster.Set({"spec", "infrastructureRef"}, Ref(kinds::kFenrowCluster, infra_name));
  // The endpoint is copied only once the infrastructure object reports one.
  if (const Json* ep = infra->Find({"spec", "controlPlaneEndpoint"}); ep && ep->is_object()) {
    cluster.Set({"spec", "controlPlaneEndpoint"}, *ep);
  }

  // Control plane.
  std::string cp_resolver;
  // The control plane's OS resolver comes from the annotation in its topology metadata and is
  // empty when that annotation is absent.
  if (const Json* a = cluster.Find({"spec", "topology", "controlPlane", "metadata", "annotations",
                                    model::kResolveOSImageAnnotation});
      a && a->is_string()) {
    cp_resolver = a->get<std::string>();
  }
  std::string kcp_name = name + "-" + HashSuffix("control-plane");
  // The current control plane is read before Ensure rewrites it, so that a version change can
  // still be detected.
  auto current_kcp = m.mgmt().Find(kinds::kKubeadmControlPlane, ns, kcp_name);
  if (!current_kcp.ok()) return current_kcp.error();
  auto cp_template_name =
      MachineTemplate(m, parts, name + "-control-plane", nullptr, version, cp_resolver);
  if (!cp_template_name.ok()) return cp_template_name.error();
  const std::string cp_template = *cp_template_name;
  Json cp_labels = Json::object();
  if (const Json* l = cluster.Find({"spec", "topology", "controlPlane", "metadata", "labels"});
      l && l->is_object()) {
    cp_labels = *l;
  }
  // Replicas default to 1 when the topology gives none.
  Json kcp_spec = {
      {"replicas", cluster.ControlPlaneReplicas().value_or(1)},
      {"version", version},
      {"machineTemplate",
       {{"metadata", {{"labels", cp_labels}}},
        {"spec", {{"infrastructureRef", Ref(kinds::kFenrowMachineTemplate, cp_template)}}}}},
      {"kubeadmConfigSpec", Json::object()}};
  // Only an existing control plane whose spec.version differs from the topology marks an upgrade;
  // a first creation does not.
  if (current_kcp->has_value() && (*current_kcp)->GetString({"spec", "version"}) != version) {
    parts.upgrade_started = true;
  }
  auto kcp = Ensure(m, kinds::kKubeadmControlPlane, cluster, kcp_name, owned, kcp_spec);
  if (!kcp.ok()) return kcp.error();
  parts.control_plane = *kcp;
  cluster.Set({"spec", "controlPlaneRef"}, Ref(kinds::kKubeadmControlPlane, kcp_name));
  // Workers move to a new version once the whole control plane runs it.
  bool cp_at_version =
      kcp->GetString({"status", "version"}) == version &&
      kcp->GetInt({"status", "upToDateReplicas"}, -1) == kcp->GetInt({"spec", "replicas"}, 1);

  // Machine deployments, one per topology entry.
  std::set<std::string> wanted;
  // The list is cleared first, so a failed run leaves only the deployments ensured before the
  // failure.
  parts.deployments.clear();
  for (const model::MachineDeploymentTopologyView& entry : cluster.MachineDeployments()) {
    const std::string topo = entry.Name();
    // Entries without a name get no deployment and are not added to the kept set.
    if (topo.empty()) continue;
    wanted.insert(topo);
    // For example, cluster "c1" with entry "workers" gives "c1-workers-" followed by the hash of
    // "md/workers".
    std::string md_name = name + "-" + topo + "-" + HashSuffix("md/" + topo);
    auto existing = m.mgmt().Find(kinds::kMachineDeployment, ns, md_name);
    if (!existing.ok()) return existing.error();
    std::string md_version = version;
    // While the control plane has not fully moved, existing deployments keep their template
    // version, and new deployments start at the topology version. For example, with a topology at
    // 1.31 and the control plane still at 1.30, an existing deployment stays at 1.30 and keeps
    // that release's image.
    if (existing->has_value() && !cp_at_version) {
      md_version = (*existing)->GetString({"spec", "template", "spec", "version"});
    }
    std::string resolver = entry.Annotation(model::kResolveOSImageAnnotation).value_or("");
    auto infra_template =
        MachineTemplate(m, parts, name + "-" + topo, &entry.json(), md_version, resolver);
    if (!infra_template.ok()) return infra_template.error();
    std::string bootstrap_template = name + "-" + topo + "-" + HashSuffix("bt/" + topo);
    // The bootstrap config template has an empty spec and a plain owner reference.
    auto bt = Ensure(m, kinds::kKubeadmConfigTemplate, cluster, bootstrap_template, owned,
                     {{"template", {{"spec", Json::object()}}}}, Json::object(), false);
    if (!bt.ok()) return bt.error();
    Json labels = owned;
    labels[model::kDeploymentNameLabel] = topo;
    Json template_labels = {{model::kClusterNameLabel, name}, {model::kDeploymentNameLabel, topo}};
    // Entry labels and annotations are layered over the cluster and deployment name labels and can
    // overwrite them.
    for (const auto& [k, v] : entry.Labels()) template_labels[k] = v;
    Json template_annotations = Json::object();
    for (const auto& [k, v] : entry.Annotations()) template_annotations[k] = v;
    // The selector uses only the cluster and deployment name labels, so entry labels never change
    // it.
    Json spec = {
        {"clusterName", name},
        {"replicas", entry.Replicas().value_or(1)},
        {"selector",
         {{"matchLabels",
           {{model::kClusterNameLabel, name}, {model::kDeploymentNameLabel, topo}}}}},
        {"template",
         {{"metadata", {{"labels", template_labels}, {"annotations", template_annotations}}},
          {"spec",
           {{"clusterName", name},
            {"version", md_version},
            {"bootstrap", {{"configRef", Ref(kinds::kKubeadmConfigTemplate, bootstrap_template)}}},
            {"infrastructureRef", Ref(kinds::kFenrowMachineTemplate, *infra_template)}}}}}};
    if (!entry.FailureDomain().empty())
      spec["template"]["spec"]["failureDomain"] = entry.FailureDomain();
    Json annotations = Json::object();
    if (!resolver.empty()) annotations[model::kResolveOSImageAnnotation] = resolver;
    // A machine deployment's owner reference to its Cluster is a plain one (the topology
    // controller watches them by their cluster's name).
    auto md = Ensure(m, kinds::kMachineDeployment, cluster, md_name, labels, spec, annotations,
                     /*controller=*/false);
    if (!md.ok()) return md.error();
    parts.deployments.push_back(std::move(*md));
  }
  // Deletes topology-owned deployments whose topology name is gone. Deployments lacking the owned
  // label or the name label are never touched, and ones already being deleted are skipped.
  for (const kube::Object& md : ObjectsOfCluster(m, kinds::kMachineDeployment, ns, name)) {
    auto topo = md.Label(model::kDeploymentNameLabel);
    if (!md.Label(kTopologyOwnedLabel) || !topo || wanted.count(*topo) > 0 || IsDeleting(md))
      continue;
    if (auto st = m.mgmt().Delete(kinds::kMachineDeployment, ns, md.Name()); !st.ok()) return st;
  }

  // Health checks are synced only for non-legacy clusters, using the class and the deployments
  // ensured above.
  if (!parts.legacy) {
    if (auto st = SyncHealthChecks(m, cluster, parts.cls, *parts.control_plane, parts.deployments);
        !st.ok())
      return st;
  }
  if (auto st = EnsureSecrets(m, cluster); !st.ok()) return st;
  // The bootstrap package set is made only when a release is known and the cluster is not legacy.
  if (parts.release && !parts.legacy) {
    if (auto st = EnsureBootstrap(m, cluster, *parts.release); !st.ok()) return st;
  }
  // Once the control plane is up, the workload cluster answers at its path.
  if (kcp->GetBool({"status", "initialization", "controlPlaneInitialized"})) {
    // The server version comes from the release that matches the control plane's reported version
    // and falls back to that version; an empty report leaves the server version unset.
    auto workload = m.EnsureWorkload(ns, name);
    if (!workload.ok()) return workload.error();
    std::string served = kcp->GetString({"status", "version"});
    if (!served.empty()) {
      (*workload)->SetServerVersion(KubeletVersion(ReleaseForVersion(m, served), served));
    }
    if (auto st = EnsureKubeconfigSecret(m, cluster, *kcp); !st.ok()) return st;
  }
  return common::Ok();
}

}  // namespace sim::controllers
