// The Machine controller: the machine's bootstrap configuration and infrastructure machine (made
// from the template it was cloned from), its phases (Pending, Provisioning, Provisioned,
// Running), its node on the workload cluster, and its deletion: a machine held by a pre-drain
// hook annotation waits; otherwise it drains (the node goes), its infrastructure goes, and then
// the machine.
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/controllers/cluster_parts.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"
#include "sim/controllers/workload.h"

namespace sim::controllers {

using kube::Json;

namespace {

// Any annotation key beginning with the pre-drain hook prefix holds the machine. The value is
// ignored, and one such key is enough.
bool HeldByPreDrainHook(const kube::Object& machine) {
  for (const auto& [k, v] : machine.Annotations()) {
    if (k.rfind(kPreDrainHookPrefix, 0) == 0) return true;
  }
  return false;
}

// A reference by API group and kind rather than by apiVersion, used for both the bootstrap and the
// infrastructure refs.
Json Ref(const Kind& kind, const std::string& name) {
  return {{"apiGroup", kind.group}, {"kind", kind.kind}, {"name", name}};
}

// Deletion runs across several reconciles. While held by a hook, it only reports that it is
// waiting. On the first unheld pass it records the drain start, removes the node and deletes both
// parts. Later passes wait for the infrastructure machine to be gone, then drop the finalizer.
Outcome Teardown(Manager& m, kube::Object machine) {
  const std::string ns = machine.Namespace(), name = machine.Name();
  // Without the finalizer nothing is done.
  if (!HasFinalizer(machine, kMachineFinalizer)) return Outcome::Done();
  kube::Object status = machine;
  status.Set({"status", "phase"}, "Deleting");
  const std::string now = m.Now();
  if (HeldByPreDrainHook(machine)) {
    SetCapiCondition(status, "Deleting", true, "WaitingForPreDrainHook",
                     "Waiting for pre-drain hooks to succeed", now);
    SetV1Beta1Twin(status, "PreDrainDeleteHookSucceeded", false, "WaitingExternalHook", "", now);
    // Skipping an unchanged status means repeated passes while held do not rewrite the machine.
    if (status.json()["status"] != machine.json()["status"]) {
      if (auto r = m.mgmt().UpdateStatus(kinds::kMachine, status); !r.ok())
        return Outcome::Retry(r.error());
    }
    return Outcome::Done();  // removing the annotation wakes the machine again
  }
  // After a hook wait, the phase and the Deleting condition are already stored, so the missing
  // status.deletion is what sends the machine into the drain step.
  if (machine.GetString({"status", "phase"}) != "Deleting" ||
      ConditionStatus(machine, {"status", "conditions"}, "Deleting") != "True" ||
      machine.Find({"status", "deletion"}) == nullptr) {
    SetCapiCondition(status, "Deleting", true, "DrainingNode", "Drain in progress", now);
    SetV1Beta1Twin(status, "PreDrainDeleteHookSucceeded", true, "", "", now);
    SetV1Beta1Twin(status, "DrainingSucceeded", false, "Draining", "Draining the node", now);
    status.Set({"status", "deletion", "nodeDrainStartTime"}, now);
    // The drain start is stored before the node and the parts are removed.
    if (auto r = m.mgmt().UpdateStatus(kinds::kMachine, status); !r.ok())
      return Outcome::Retry(r.error());
    // Drain: the node leaves the workload cluster; the infrastructure goes next.
    RemoveNode(m, machine);
    // Both parts share the machine's name and namespace, and they are deleted after the node has
    // gone.
    if (auto st = m.mgmt().Delete(kinds::kFenrowMachine, ns, name); !st.ok())
      return Outcome::Retry(st.error());
    if (auto st = m.mgmt().Delete(kinds::kKubeadmConfig, ns, name); !st.ok())
      return Outcome::Retry(st.error());
    // The pass after this one finds status.deletion set and lands in the waiting branch below.
    return Outcome::Step();
  }
  auto infra = m.mgmt().Find(kinds::kFenrowMachine, ns, name);
  if (!infra.ok()) return Outcome::Retry(infra.error());
  // The finalizer stays while the infrastructure machine still exists.
  if (infra->has_value()) return Outcome::Done();
  if (RemoveFinalizer(machine, kMachineFinalizer)) {
    if (auto r = m.mgmt().Update(kinds::kMachine, machine); !r.ok())
      return Outcome::Retry(r.error());
  }
  return Outcome::Done();
}

// The infrastructure machine template the machine was cloned from: its spec.template.spec.
Json TemplateSpec(Manager& m, const kube::Object& machine) {
  // A missing annotation, a failed lookup, or a spec that is not an object all give an empty
  // object. The infrastructure machine is then still created, with only the failure domain, if
  // any, in its spec.
  std::string name = machine.Annotation(kClonedFromAnnotation).value_or("");
  if (name.empty()) return Json::object();
  auto t = m.mgmt().Find(kinds::kFenrowMachineTemplate, machine.Namespace(), name);
  if (!t.ok() || !t->has_value()) return Json::object();
  const Json* spec = (*t)->Find({"spec", "template", "spec"});
  return spec != nullptr && spec->is_object() ? *spec : Json::object();
}

// Creates the bootstrap config and the infrastructure machine under the machine's own name if they
// are missing, then points the machine's refs at them. After an update, machine holds the stored
// result, so the caller continues with what was written.
common::Status EnsureParts(Manager& m, kube::Object& machine) {
  const std::string ns = machine.Namespace(), name = machine.Name();
  Json labels = {{model::kClusterNameLabel, machine.GetString({"spec", "clusterName"})}};
  // The control-plane label is copied with an empty value; the code tests only whether the label
  // is present.
  if (machine.Label(model::kControlPlaneLabel)) labels[model::kControlPlaneLabel] = "";
  if (auto topo = machine.Label(model::kDeploymentNameLabel))
    labels[model::kDeploymentNameLabel] = *topo;
  auto config = m.mgmt().Find(kinds::kKubeadmConfig, ns, name);
  if (!config.ok()) return config.error();
  if (!config->has_value()) {
    kube::Object kc;
    kc.json()["metadata"] = {{"name", name},
                             {"namespace", ns},
                             {"labels", labels},
                             {"ownerReferences", Json::array({OwnerRefTo(machine)})}};
    kc.json()["spec"] = Json::object();
    auto r = m.mgmt().Create(kinds::kKubeadmConfig, std::move(kc));
    // AlreadyExists is accepted, since the object may have been created between Find and Create.
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  }
  auto infra = m.mgmt().Find(kinds::kFenrowMachine, ns, name);
  if (!infra.ok()) return infra.error();
  if (!infra->has_value()) {
    Json spec = TemplateSpec(m, machine);
    kube::Object fm;
    fm.json()["metadata"] = {{"name", name},
                             {"namespace", ns},
                             {"labels", labels},
                             {"ownerReferences", Json::array({OwnerRefTo(machine)})}};
    // resolveOSImage moves from the template spec into an annotation, so it never reaches the
    // infrastructure machine's spec.
    std::string resolver = spec.value("resolveOSImage", "");
    spec.erase("resolveOSImage");
    if (!resolver.empty())
      fm.json()["metadata"]["annotations"] = {{model::kResolveOSImageAnnotation, resolver}};
    // The machine's own failure domain overrides any value from the template.
    if (auto fd = machine.GetString({"spec", "failureDomain"}); !fd.empty())
      spec["failureDomain"] = fd;
    fm.json()["spec"] = spec;
    auto r = m.mgmt().Create(kinds::kFenrowMachine, std::move(fm));
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  }
  kube::Object spec = machine;
  spec.Set({"spec", "bootstrap", "configRef"}, Ref(kinds::kKubeadmConfig, name));
  spec.Set({"spec", "infrastructureRef"}, Ref(kinds::kFenrowMachine, name));
  // The machine is updated only when a ref actually changed.
  if (spec.json()["spec"] != machine.json()["spec"]) {
    auto r = m.mgmt().Update(kinds::kMachine, spec);
    if (!r.ok()) return r.error();
    machine = std::move(*r);
  }
  return common::Ok();
}

}  // namespace

// Tears the machine down when it is deleting. Otherwise it ensures the finalizer and both parts,
// then advances one stage per pass: Pending or Provisioning until bootstrap data and
// infrastructure are both ready, then Provisioned, then Running once a node has joined.
Outcome ReconcileMachine(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kMachine, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value()) return Outcome::Done();
  kube::Object machine = std::move(**found);
  if (IsDeleting(machine)) return Teardown(m, std::move(machine));
  if (AddFinalizer(machine, kMachineFinalizer)) {
    auto r = m.mgmt().Update(kinds::kMachine, machine);
    if (!r.ok()) return Outcome::Retry(r.error());
    machine = std::move(*r);
  }
  if (auto st = EnsureParts(m, machine); !st.ok()) return Outcome::Retry(st.error());

  // Read again after EnsureParts so that parts created just now are seen. A new part has no status
  // yet and counts as not ready.
  auto config = m.mgmt().Find(kinds::kKubeadmConfig, ns, name);
  auto infra = m.mgmt().Find(kinds::kFenrowMachine, ns, name);
  if (!config.ok()) return Outcome::Retry(config.error());
  if (!infra.ok()) return Outcome::Retry(infra.error());
  bool bootstrap_ready =
      config->has_value() && (*config)->GetBool({"status", "initialization", "dataSecretCreated"});
  bool infra_ready = infra->has_value() && (*infra)->GetBool({"status", "ready"});
  const std::string now = m.Now();
  kube::Object status = machine;
  const std::string phase = machine.GetString({"status", "phase"});
  const bool has_node = !machine.GetString({"status", "nodeRef", "name"}).empty();
  Outcome out = Outcome::Done();

  if (!bootstrap_ready || !infra_ready) {
    // If bootstrap is ready but the infrastructure is not, the phase is Provisioning. If bootstrap
    // is not ready, it is Pending whatever the infrastructure state.
    status.Set({"status", "phase"}, bootstrap_ready ? "Provisioning" : "Pending");
    // What holds the infrastructure back shows on the machine when it needs someone to act.
    std::string infra_reason = "NotReady", infra_message = "Waiting for the virtual machine";
    if (infra->has_value()) {
      const Json* conds = (*infra)->Find({"status", "conditions"});
      if (conds != nullptr && conds->is_array()) {
        // Only the first False condition with one of these two reasons is surfaced. Any other
        // reason keeps the generic waiting text.
        for (const Json& c : *conds) {
          std::string reason = c.value("reason", "");
          if (c.value("status", "") == "False" && (reason == "VirtualMachineClassNotFound" ||
                                                   reason == "VirtualMachineImageNotFound")) {
            infra_reason = reason;
            // A condition without a message keeps the default text.
            infra_message = c.value("message", infra_message);
            break;
          }
        }
      }
    }
    const std::string waiting = "Waiting for the control plane to be initialized";
    SetCapiCondition(status, "BootstrapConfigReady", bootstrap_ready,
                     bootstrap_ready ? "Ready" : "NotReady", bootstrap_ready ? "" : waiting, now);
    SetV1Beta1Twin(status, "BootstrapReady", bootstrap_ready, "WaitingForDataSecret", waiting, now);
    // A class or image that does not exist needs someone to act: a warning.
    SetCapiCondition(status, "InfrastructureReady", infra_ready,
                     infra_ready ? "Ready" : infra_reason, infra_ready ? "" : infra_message, now,
                     infra_reason == "NotReady" ? "Info" : "Warning");
    SetCapiCondition(status, "Ready", false, "NotReady", "Machine is being provisioned", now);
    SetCapiCondition(status, "Available", false, "NotReady", "", now);
  } else if (!has_node && phase != "Provisioned") {
    // Reached when both parts are ready and no node is recorded. The phase check stops this branch
    // from repeating, so the next pass goes on to joining.
    status.Set({"status", "phase"}, "Provisioned");
    status.Set({"status", "initialization"},
               {{"infrastructureProvisioned", true}, {"bootstrapDataSecretCreated", true}});
    // The InternalIP address is the infrastructure machine's vmIp, and the Hostname is the
    // machine's name.
    std::string ip = (*infra)->GetString({"status", "vmIp"});
    status.Set({"status", "addresses"}, Json::array({{{"type", "InternalIP"}, {"address", ip}},
                                                     {{"type", "Hostname"}, {"address", name}}}));
    SetCapiCondition(status, "BootstrapConfigReady", true, "Ready", "", now);
    SetV1Beta1Twin(status, "BootstrapReady", true, "", "", now);
    SetCapiCondition(status, "InfrastructureReady", true, "Ready", "", now);
    SetCapiCondition(status, "NodeReady", false, "NodeNotFound", "Waiting for the node to join",
                     now);
    std::string provider = (*infra)->GetString({"spec", "providerID"});
    // providerID goes into the spec through a normal update. The returned metadata is copied into
    // the status object so that the status write that follows builds on the updated object.
    if (!provider.empty() && machine.GetString({"spec", "providerID"}) != provider) {
      kube::Object spec = machine;
      spec.Set({"spec", "providerID"}, provider);
      auto r = m.mgmt().Update(kinds::kMachine, spec);
      if (!r.ok()) return Outcome::Retry(r.error());
      status.json()["metadata"] = r->json()["metadata"];
    }
    out = Outcome::Step();  // the node joins one step later
  } else if (!has_node) {
    // On failure the call retries, and the phase stays Provisioned.
    auto node = JoinNode(m, machine, **infra);
    if (!node.ok()) return Outcome::Retry(node.error());
    status.Set({"status", "phase"}, "Running");
    status.Set({"status", "nodeRef"}, {{"name", *node}});
    // kubeletVersion is derived from the release that matches spec.version, together with that
    // version.
    status.Set({"status", "nodeInfo", "kubeletVersion"},
               KubeletVersion(ReleaseForVersion(m, machine.GetString({"spec", "version"})),
                              machine.GetString({"spec", "version"})));
    // Once the node exists, all five conditions turn True together.
    for (const char* type : {"NodeReady", "NodeHealthy", "Ready", "Available", "UpToDate"}) {
      SetCapiCondition(status, type, true, "Ready", "", now);
    }
  }
  // Nothing is written when the status is unchanged, so a settled Running machine causes no write.
  if (status.json()["status"] != machine.json()["status"]) {
    auto r = m.mgmt().UpdateStatus(kinds::kMachine, status);
    if (!r.ok()) return Outcome::Retry(r.error());
  }
  // Step only from the pass that entered Provisioned; every other path ends with Done.
  return out;
}

}  // namespace sim::controllers
