/*
 * Builds the objects the tree tests read and stores them in a fake API. Small helpers make
 * conditions, namespaced objects with cluster labels, owner references and references. Two further
 * helpers write readiness in the layout of a Cluster API object or in the layout of a provider
 * object. World::Definition and World::Machine store through Put; Machine also stores the
 * machine's infrastructure and bootstrap objects, but returns the Machine itself so the caller can
 * adjust it before storing it. The three scenario functions store the provider definitions first,
 * then a Cluster with its infrastructure and control plane, then machines and their owners.
 */
#include "fixtures.h"

#include "common/text.h"
#include "model/labels.h"

namespace tree::testing {

// Dereferences the parse result without a check; the literal is well formed. It lies two hours
// after kTime, so every fixture condition that keeps the default time renders as 120m.
common::TimePoint Now() { return *common::ParseRFC3339("2024-05-01T12:00:00Z"); }

Json Cond(const std::string& type, const std::string& status, const std::string& reason,
          const std::string& message, const std::string& severity, const std::string& time) {
  // type, status and lastTransitionTime are always present. The optional fields are added only
  // when non-empty, so Cond("Available", "True") yields a record with exactly three keys and no
  // empty reason.
  Json c = {{"type", type}, {"status", status}, {"lastTransitionTime", time}};
  if (!reason.empty()) c["reason"] = reason;
  if (!message.empty()) c["message"] = message;
  if (!severity.empty()) c["severity"] = severity;
  return c;
}

Json Obj(const std::string& api_version, const std::string& kind, const std::string& name,
         const std::string& cluster) {
  // The uid is built from the kind and the name. For example, kind Machine and name wc-cp-a give
  // "Machine-wc-cp-a", so uids stay distinct as long as no two objects share both kind and name.
  // Every object lands in kNs.
  Json obj = {{"apiVersion", api_version},
              {"kind", kind},
              {"metadata", {{"name", name}, {"namespace", kNs}, {"uid", kind + "-" + name}}}};
  // operator[] creates the labels object on demand. ClusterWithControlPlane omits the cluster for
  // the Cluster itself, so that object gets no labels key.
  if (!cluster.empty()) obj["metadata"]["labels"][model::kClusterNameLabel] = cluster;
  return obj;
}

void SetOwner(Json& obj, const std::string& api_version, const std::string& kind,
              const std::string& name) {
  // Assigning replaces any earlier ownerReferences with one controller reference, so a second
  // SetOwner call keeps only the last owner. The control-plane machines rely on this to swap the
  // owner that World::Machine wrote.
  obj["metadata"]["ownerReferences"] = Json::array(
      {{{"apiVersion", api_version}, {"kind", kind}, {"name", name}, {"controller", true}}});
}

Json Ref(const std::string& group, const std::string& kind, const std::string& name) {
  // Carries a group but no version. LegacyCluster writes the older apiVersion form by hand
  // instead.
  return {{"apiGroup", group}, {"kind", kind}, {"name", name}};
}

void SetReadiness(Json& obj, const std::string& status, const std::string& reason,
                  const std::string& severity, const std::string& message) {
  // Overwrites status.conditions. The three current conditions share the status and reason, and
  // only Ready gets the message. Any extra conditions must therefore be pushed after this call.
  obj["status"]["conditions"] =
      Json::array({Cond("Available", status, reason), Cond("Ready", status, reason, message),
                   Cond("UpToDate", status, reason)});
  // The deprecated block holds exactly one entry, the v1beta1 Ready with the severity. The deleted
  // machine in ClassBasedCluster relies on it being index 0.
  obj["status"]["deprecated"]["v1beta1"]["conditions"] =
      Json::array({Cond("Ready", status, reason, message, severity)});
}

void SetProviderReadiness(Json& obj, const std::string& status, const std::string& reason,
                          const std::string& severity, const std::string& message) {
  // The provider layout is the reverse of SetReadiness. The v1beta1-style Ready with severity goes
  // in status.conditions, and the severity-free current Ready goes in status.v1beta2.conditions.
  obj["status"]["conditions"] = Json::array({Cond("Ready", status, reason, message, severity)});
  obj["status"]["v1beta2"]["conditions"] = Json::array({Cond("Ready", status, reason, message)});
}

kube::KindInfo FenrowCluster() {
  return {"corvane.infrastructure.cluster.x-k8s.io", "v1beta1", "FenrowCluster", "fenrowclusters"};
}
kube::KindInfo FenrowMachine() {
  return {"corvane.infrastructure.cluster.x-k8s.io", "v1beta1", "FenrowMachine", "fenrowmachines"};
}
kube::KindInfo KubeadmConfig() {
  return {"bootstrap.cluster.x-k8s.io", "v1beta2", "KubeadmConfig", "kubeadmconfigs"};
}
kube::KindInfo KubeadmControlPlane() {
  return {"controlplane.cluster.x-k8s.io", "v1beta2", "KubeadmControlPlane",
          "kubeadmcontrolplanes"};
}
// Dereferences the registry lookup without a check, so it must only be given kinds the default
// scheme registers.
const kube::KindInfo& Known(const char* kind) { return *kube::Scheme::Default().ByKind(kind); }

void World::Definition(const kube::KindInfo& kind, const std::string& contract_label,
                       const std::string& versions) {
  // The name is "<plural>.<group>", matching CRDName, e.g. "gadgets.example.org" for the Gadget
  // kind in the reader test. The single label maps the contract key to the versions string, which
  // ContractVersion reads as an underscore-separated list.
  Json crd = {
      {"apiVersion", "apiextensions.k8s.io/v1"},
      {"kind", "CustomResourceDefinition"},
      {"metadata",
       {{"name", kind.resource + "." + kind.group}, {"labels", {{contract_label, versions}}}}},
      {"spec",
       {{"group", kind.group},
        {"names", {{"kind", kind.kind}, {"plural", kind.resource}}},
        {"scope", "Namespaced"}}}};
  Put(Known("CustomResourceDefinition"), std::move(crd));
}

Json World::Machine(const std::string& cluster, const std::string& name,
                    const std::string& owner_kind, const std::string& owner,
                    const std::string& status, const std::string& reason,
                    const std::string& severity) {
  // The Machine always carries the cluster label. An empty owner leaves ownerReferences out, which
  // is how the orphan fixture is made.
  Json m = Obj("cluster.x-k8s.io/v1beta2", "Machine", name, cluster);
  if (!owner.empty()) SetOwner(m, "cluster.x-k8s.io/v1beta2", owner_kind, owner);
  // Both references name objects that share the machine's name. Those objects are built and stored
  // below, while the Machine is returned unstored.
  m["spec"]["infrastructureRef"] = Ref(FenrowMachine().group, "FenrowMachine", name);
  m["spec"]["bootstrap"]["configRef"] = Ref(KubeadmConfig().group, "KubeadmConfig", name);
  SetReadiness(m, status, reason, severity);
  Json infra = Obj(FenrowMachine().APIVersion(), "FenrowMachine", name, cluster);
  // The companion objects are always ready, whatever status the Machine itself gets.
  SetProviderReadiness(infra, "True", "Ready");
  Put(FenrowMachine(), std::move(infra));
  Json boot = Obj(KubeadmConfig().APIVersion(), "KubeadmConfig", name, cluster);
  SetReadiness(boot, "True", "Ready");
  Put(KubeadmConfig(), std::move(boot));
  return m;
}

namespace {

// The definitions every fixture cluster uses, in the contract forms of their providers.
void ProviderDefinitions(World& w) {
  // All four definitions use the current contract key. The machine's value lists two versions, so
  // selecting one from a list is exercised.
  w.Definition(FenrowCluster(), "cluster.x-k8s.io/v1beta2", "v1beta1");
  w.Definition(FenrowMachine(), "cluster.x-k8s.io/v1beta2", "v1alpha4_v1beta1");
  w.Definition(KubeadmConfig(), "cluster.x-k8s.io/v1beta2", "v1beta2");
  w.Definition(KubeadmControlPlane(), "cluster.x-k8s.io/v1beta2", "v1beta2");
}

// A Cluster with ready infrastructure and a ready control plane (its machines not included).
Json ClusterWithControlPlane(World& w, const std::string& name) {
  // No cluster label is passed for the Cluster itself. The references use the "-infra" and "-cp"
  // suffixes of the two objects stored below.
  Json cluster = Obj("cluster.x-k8s.io/v1beta2", "Cluster", name);
  cluster["spec"]["infrastructureRef"] =
      Ref(FenrowCluster().group, "FenrowCluster", name + "-infra");
  cluster["spec"]["controlPlaneRef"] =
      Ref(KubeadmControlPlane().group, "KubeadmControlPlane", name + "-cp");
  SetReadiness(cluster, "True", "Ready");
  Json infra = Obj(FenrowCluster().APIVersion(), "FenrowCluster", name + "-infra", name);
  SetProviderReadiness(infra, "True", "Ready");
  // Only the infrastructure and control plane are stored here. The Cluster is returned so callers
  // such as LegacyCluster can rewrite its owner and references before Put.
  w.Put(FenrowCluster(), std::move(infra));
  Json cp = Obj(KubeadmControlPlane().APIVersion(), "KubeadmControlPlane", name + "-cp", name);
  SetReadiness(cp, "True", "Ready");
  w.Put(KubeadmControlPlane(), std::move(cp));
  return cluster;
}

}  // namespace

void ClassBasedCluster(World& w) {
  // The definitions are stored before any object that references their kinds.
  ProviderDefinitions(w);
  w.Put(Known("Cluster"), ClusterWithControlPlane(w, "wc"));
  // World::Machine gives each machine an owner with the core API version. SetOwner then replaces
  // it with the control plane's own API version, and the label, set with an empty value, marks
  // control-plane membership.
  for (const char* name : {"wc-cp-a", "wc-cp-b", "wc-cp-c"}) {
    Json m = w.Machine("wc", name, "KubeadmControlPlane", "wc-cp");
    m["metadata"]["labels"][model::kControlPlaneLabel] = "";
    SetOwner(m, KubeadmControlPlane().APIVersion(), "KubeadmControlPlane", "wc-cp");
    w.Put(Known("Machine"), std::move(m));
  }
  Json md = Obj("cluster.x-k8s.io/v1beta2", "MachineDeployment", "wc-md-0", "wc");
  SetReadiness(md, "True", "Ready");
  // The extra v1beta1 conditions are appended after SetReadiness so they survive. MachineSetReady
  // changed 9m30s before Now(), and the V1Beta1 golden prints exactly that instead of 120m.
  md["status"]["deprecated"]["v1beta1"]["conditions"].push_back(
      Cond("MachineSetReady", "True", "", "", "", "2024-05-01T11:50:30Z"));
  md["status"]["deprecated"]["v1beta1"]["conditions"].push_back(Cond("Available", "True"));
  w.Put(Known("MachineDeployment"), std::move(md));
  // The chain is MachineDeployment, then MachineSet, then Machines. The goldens show the machines
  // directly under the MachineDeployment row.
  Json ms = Obj("cluster.x-k8s.io/v1beta2", "MachineSet", "wc-md-0-x", "wc");
  SetOwner(ms, "cluster.x-k8s.io/v1beta2", "MachineDeployment", "wc-md-0");
  SetReadiness(ms, "True", "Ready");
  w.Put(Known("MachineSet"), std::move(ms));
  // The names are deliberately unsorted. The golden group row still names wc-md-0-x-a and
  // wc-md-0-x-b first.
  for (const char* name : {"wc-md-0-x-c", "wc-md-0-x-a", "wc-md-0-x-b"}) {
    w.Put(Known("Machine"), w.Machine("wc", name, "MachineSet", "wc-md-0-x"));
  }
  Json deleted =
      w.Machine("wc", "wc-md-0-x-d", "MachineSet", "wc-md-0-x", "False", "Deleting", "Info");
  // The deletion timestamp and the False/Deleting/Info readiness together give the "!! DELETED !!"
  // row. Index 0 of the deprecated conditions is the Ready written by SetReadiness.
  deleted["metadata"]["deletionTimestamp"] = kTime;
  deleted["status"]["deprecated"]["v1beta1"]["conditions"][0]["message"] =
      "Drain not completed yet (started at 2024-05-01T10:00:00Z)";
  w.Put(Known("Machine"), std::move(deleted));
  // Empty owner kind and name mean no ownerReferences. The golden places this machine under
  // Workers/Other.
  Json orphan =
      w.Machine("wc", "wc-orphan", "", "", "False", "WaitingForInfrastructure", "Warning");
  // The multi-line message checks that continuation lines keep the tree glyphs. The extra current
  // and v1beta1 conditions give ShowOtherConditions rows to print.
  orphan["status"]["conditions"].push_back(
      Cond("InfrastructureReady", "False", "NotReady",
           "* FenrowMachine wc-orphan:\n  * VMProvisioning: cloning the template"));
  orphan["status"]["conditions"].push_back(Cond("Paused", "False", "NotPaused"));
  orphan["status"]["deprecated"]["v1beta1"]["conditions"].push_back(
      Cond("InfrastructureReady", "False", "VMProvisioning", "cloning the template", "Info"));
  orphan["status"]["deprecated"]["v1beta1"]["conditions"].push_back(Cond("BootstrapReady", "True"));
  w.Put(Known("Machine"), std::move(orphan));
  // A second infrastructure object with the orphan's name is stored after World::Machine stored a
  // ready one. The goldens expect this provisioning one.
  Json provisioning = Obj(FenrowMachine().APIVersion(), "FenrowMachine", "wc-orphan", "wc");
  SetProviderReadiness(provisioning, "False", "VMProvisioning", "Info", "cloning the template");
  w.Put(FenrowMachine(), std::move(provisioning));
}

void MachinePoolCluster(World& w) {
  ProviderDefinitions(w);
  // The pool's infrastructure kind exists only in this scenario, so it gets its own definition
  // below.
  const kube::KindInfo pool_infra{"corvane.infrastructure.cluster.x-k8s.io", "v1beta1",
                                  "FenrowMachinePool", "fenrowmachinepools"};
  w.Definition(pool_infra, "cluster.x-k8s.io/v1beta2", "v1beta1");
  w.Put(Known("Cluster"), ClusterWithControlPlane(w, "mp"));
  Json cp = w.Machine("mp", "mp-cp-a", "KubeadmControlPlane", "mp-cp");
  cp["metadata"]["labels"][model::kControlPlaneLabel] = "";
  SetOwner(cp, KubeadmControlPlane().APIVersion(), "KubeadmControlPlane", "mp-cp");
  w.Put(Known("Machine"), std::move(cp));

  Json pool = Obj("cluster.x-k8s.io/v1beta2", "MachinePool", "mp-pool", "mp");
  // Unlike a Machine, a pool keeps its references under spec.template.spec.
  pool["spec"]["template"]["spec"]["bootstrap"]["configRef"] =
      Ref(KubeadmConfig().group, "KubeadmConfig", "mp-pool-boot");
  pool["spec"]["template"]["spec"]["infrastructureRef"] =
      Ref(pool_infra.group, "FenrowMachinePool", "mp-pool-infra");
  SetReadiness(pool, "False", "ScalingUp", "Warning", "1 of 2 replicas are ready");
  w.Put(Known("MachinePool"), std::move(pool));
  Json boot = Obj(KubeadmConfig().APIVersion(), "KubeadmConfig", "mp-pool-boot", "mp");
  SetReadiness(boot, "True", "Ready");
  w.Put(KubeadmConfig(), std::move(boot));
  Json infra = Obj(pool_infra.APIVersion(), "FenrowMachinePool", "mp-pool-infra", "mp");
  SetProviderReadiness(infra, "False", "WaitingForReplicas", "Warning", "1 of 2 VMs are running");
  w.Put(pool_infra, std::move(infra));
  // The reverse order checks that the group row sorts its members, giving "See mp-pool-a,
  // mp-pool-b".
  for (const char* name : {"mp-pool-b", "mp-pool-a"}) {
    w.Put(Known("Machine"), w.Machine("mp", name, "MachinePool", "mp-pool"));
  }
}

void LegacyCluster(World& w) {
  // The providers of an older platform release declare only the previous contract.
  w.Definition(FenrowCluster(), "cluster.x-k8s.io/v1beta1", "v1alpha3_v1beta1");
  w.Definition(FenrowMachine(), "cluster.x-k8s.io/v1beta1", "v1beta1");
  w.Definition(KubeadmConfig(), "cluster.x-k8s.io/v1beta1", "v1beta1_v1beta2");
  w.Definition(KubeadmControlPlane(), "cluster.x-k8s.io/v1beta1", "v1beta2");
  Json cluster = ClusterWithControlPlane(w, "old");
  // The owner is a kind outside Cluster API.
  SetOwner(cluster, "run.quenor.corvane.com/v1alpha2", "MostriKubernetesCluster", "old");
  cluster["metadata"]["labels"]["mostriKubernetesRelease"] = "v1.30.5---corvane.1-pelmo.1";
  // Both references are rewritten into the older form with apiVersion and namespace. The names
  // still match the objects stored by ClusterWithControlPlane.
  cluster["spec"]["infrastructureRef"] = {{"apiVersion", FenrowCluster().APIVersion()},
                                          {"kind", "FenrowCluster"},
                                          {"name", "old-infra"},
                                          {"namespace", kNs}};
  cluster["spec"]["controlPlaneRef"] = {{"apiVersion", "controlplane.cluster.x-k8s.io/v1beta1"},
                                        {"kind", "KubeadmControlPlane"},
                                        {"name", "old-cp"},
                                        {"namespace", kNs}};
  w.Put(Known("Cluster"), std::move(cluster));
  Json cp = w.Machine("old", "old-cp-a", "KubeadmControlPlane", "old-cp");
  cp["metadata"]["labels"][model::kControlPlaneLabel] = "";
  SetOwner(cp, KubeadmControlPlane().APIVersion(), "KubeadmControlPlane", "old-cp");
  w.Put(Known("Machine"), std::move(cp));
  Json md = Obj("cluster.x-k8s.io/v1beta2", "MachineDeployment", "old-workers", "old");
  SetReadiness(md, "True", "Ready");
  w.Put(Known("MachineDeployment"), std::move(md));
  // This MachineSet gets no readiness, unlike the one in ClassBasedCluster.
  Json ms = Obj("cluster.x-k8s.io/v1beta2", "MachineSet", "old-workers-x", "old");
  SetOwner(ms, "cluster.x-k8s.io/v1beta2", "MachineDeployment", "old-workers");
  w.Put(Known("MachineSet"), std::move(ms));
  for (const char* name : {"old-workers-x-a", "old-workers-x-b"}) {
    w.Put(Known("Machine"), w.Machine("old", name, "MachineSet", "old-workers-x"));
  }
}

}  // namespace tree::testing
