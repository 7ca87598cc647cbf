// The virtualization provider and the bootstrap provider: a FenrowCluster is ready one step
// after it appears; a FenrowMachine places a VirtualMachine of its class once its machine has
// bootstrap data (a class that does not exist in the namespace keeps it waiting), powers it on
// a step later and reports ready with its address; a KubeadmConfig has bootstrap data for the
// first control-plane machine at once and for every other machine once the control plane is
// initialized.
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {}  // namespace

// Works in two passes. The first pass sets Ready false with LoadBalancerProvisioning and returns
// Step. The next pass, which finds a Ready condition, writes the endpoint and then the ready
// status. Once status.ready is true, nothing more is done.
Outcome ReconcileFenrowCluster(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kFenrowCluster, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object fc = std::move(**found);
  if (fc.GetBool({"status", "ready"})) return Outcome::Done();
  kube::Object status = fc;
  const std::string now = m.Now();
  // An empty condition status means the Ready condition has never been set, which marks the first
  // pass.
  if (ConditionStatus(fc, {"status", "conditions"}, "Ready").empty()) {
    SetProviderCondition(status, "Ready", false, "LoadBalancerProvisioning",
                         "The control plane endpoint is being provisioned", now);
    auto r = m.mgmt().UpdateStatus(kinds::kFenrowCluster, status);
    if (!r.ok()) return Outcome::Retry(r.error());
    return Outcome::Step();
  }
  // The endpoint goes into the spec through Update before the status is written. The status is
  // built from the object the update returned. The host is derived from the object's uid and the
  // port is 6443.
  kube::Object spec = fc;
  spec.Set({"spec", "controlPlaneEndpoint"}, {{"host", EndpointHostFor(fc.UID())}, {"port", 6443}});
  auto r = m.mgmt().Update(kinds::kFenrowCluster, spec);
  if (!r.ok()) return Outcome::Retry(r.error());
  status = *r;
  status.Set({"status", "ready"}, true);
  status.Set({"status", "initialization", "provisioned"}, true);
  SetProviderCondition(status, "Ready", true, "", "", now);
  SetProviderCondition(status, "LoadBalancerReady", true, "", "", now);
  if (auto r2 = m.mgmt().UpdateStatus(kinds::kFenrowCluster, status); !r2.ok())
    return Outcome::Retry(r2.error());
  return Outcome::Done();
}

Outcome ReconcileKubeadmConfig(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kKubeadmConfig, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object kc = std::move(**found);
  // Once dataSecretCreated is true the config is final. A config with no owning cluster is left
  // untouched.
  if (kc.GetBool({"status", "initialization", "dataSecretCreated"})) return Outcome::Done();
  auto cluster = OwningCluster(m, ns, kc);
  if (!cluster) return Outcome::Done();
  bool initialized = cluster->GetBool({"status", "initialization", "controlPlaneInitialized"});
  bool first_control_plane = false;
  // Before initialization, a control-plane config counts as first only when the cluster has no
  // control-plane machine other than the one sharing the config's name. For example, with machines
  // cp-a and cp-b both present, each config sees one other and waits.
  if (!initialized && kc.Label(model::kControlPlaneLabel)) {
    // The first control-plane machine initializes the cluster; later ones join it.
    int others = 0;
    for (const kube::Object& machine : ObjectsOfCluster(m, kinds::kMachine, ns, cluster->Name())) {
      if (machine.Label(model::kControlPlaneLabel) && machine.Name() != name) ++others;
    }
    first_control_plane = others == 0;
  }
  // Worker configs, and control-plane configs that are not first, return Done with no requeue
  // until the cluster reports its control plane initialized.
  if (!initialized && !first_control_plane) return Outcome::Done();
  kube::Object status = kc;
  status.Set({"status", "initialization", "dataSecretCreated"}, true);
  // The data secret takes the config's own name.
  status.Set({"status", "dataSecretName"}, name);
  status.Set({"status", "observedGeneration"}, kc.Generation());
  SetCapiCondition(status, "Ready", true, "Ready", "", m.Now());
  SetCapiCondition(status, "DataSecretAvailable", true, "Available", "", m.Now());
  if (auto r = m.mgmt().UpdateStatus(kinds::kKubeadmConfig, status); !r.ok())
    return Outcome::Retry(r.error());
  return Outcome::Done();
}

// Waits in turn for bootstrap data, the VirtualMachineClass and an image name. It then creates the
// VirtualMachine, powers it on in the next step, and finally sets the providerID and ready.
Outcome ReconcileFenrowMachine(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kFenrowMachine, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object fm = std::move(**found);
  if (fm.GetBool({"status", "ready"})) return Outcome::Done();
  const std::string now = m.Now();
  // Skips the write when the status is unchanged from the stored one, so a pass that is still
  // waiting does not rewrite identical content.
  auto write_status = [&](kube::Object status) -> Outcome {
    if (status.json()["status"] == fm.json()["status"]) return Outcome::Done();
    auto r = m.mgmt().UpdateStatus(kinds::kFenrowMachine, status);
    if (!r.ok()) return Outcome::Retry(r.error());
    return Outcome::Done();
  };
  // The bootstrap config is looked up under the FenrowMachine's own name.
  auto config = m.mgmt().Find(kinds::kKubeadmConfig, ns, name);
  if (!config.ok()) return Outcome::Retry(config.error());
  if (!config->has_value() ||
      !(*config)->GetBool({"status", "initialization", "dataSecretCreated"})) {
    kube::Object status = fm;
    SetProviderCondition(status, "VMProvisioned", false, "WaitingForBootstrapData",
                         "Waiting for bootstrap data", now);
    return write_status(status);
  }
  const std::string vm_class = fm.GetString({"spec", "className"});
  // The class is looked up by spec.className in the machine's namespace. A missing class holds the
  // machine here on every pass.
  auto cls = m.mgmt().Find(kinds::kVirtualMachineClass, ns, vm_class);
  if (!cls.ok()) return Outcome::Retry(cls.error());
  if (!cls->has_value()) {
    kube::Object status = fm;
    SetProviderCondition(status, "VMProvisioned", false, "VirtualMachineClassNotFound",
                         fmt::format("VirtualMachineClass {} not found in namespace {}",
                                     common::Quote(vm_class), common::Quote(ns)),
                         now);
    return write_status(status);
  }
  const std::string image = fm.GetString({"spec", "imageName"});
  if (image.empty()) {
    kube::Object status = fm;
    SetProviderCondition(status, "VMProvisioned", false, "VirtualMachineImageNotFound",
                         "no OS image for the machine's release", now);
    return write_status(status);
  }
  auto vm = m.mgmt().Find(kinds::kVirtualMachine, ns, name);
  if (!vm.ok()) return Outcome::Retry(vm.error());
  const std::string cluster = fm.Label(model::kClusterNameLabel).value_or("");
  // The VM takes the FenrowMachine's name. It is labelled with the cluster name and role under
  // both provider label sets, and owned by the FenrowMachine, so the garbage collector deletes it
  // once that owner is gone.
  if (!vm->has_value()) {
    std::string role = fm.Label(model::kControlPlaneLabel) ? "controlplane" : "worker";
    kube::Object v;
    v.json()["metadata"] = {{"name", name},
                            {"namespace", ns},
                            {"labels",
                             {{model::kCapfClusterNameLabel, cluster},
                              {model::kCapwClusterNameLabel, cluster},
                              {model::kCapfClusterRoleLabel, role},
                              {model::kCapwClusterRoleLabel, role},
                              {model::kClusterNameLabel, cluster}}},
                            {"ownerReferences", Json::array({OwnerRefTo(fm)})}};
    v.json()["spec"] = {{"className", vm_class},
                        {"imageName", image},
                        {"storageClass", fm.GetString({"spec", "storageClass"})},
                        {"powerState", "poweredOn"}};
    auto r = m.mgmt().Create(kinds::kVirtualMachine, std::move(v));
    // AlreadyExists from the create still leads to the VMCloning status and a Step.
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists))
      return Outcome::Retry(r.error());
    kube::Object status = fm;
    SetProviderCondition(status, "VMProvisioned", false, "VMCloning",
                         "The virtual machine is being created", now);
    Outcome o = write_status(status);
    // A failed status write retries. Otherwise the pass returns Step, even when the status was
    // unchanged, so the power-on runs on the next pass.
    return o.type == Outcome::Type::kRetry ? o : Outcome::Step();
  }
  kube::Object v = std::move(**vm);
  // The VM's status is written here directly. Its identity fields come from VmIdentityFor on the
  // VM's uid and its host name from a hash of the namespace. The status is replaced whole, which
  // drops any earlier content.
  if (v.GetString({"status", "powerState"}) != "poweredOn") {
    kube::Object status = v;
    const VmIdentity id = VmIdentityFor(v.UID());
    status.json()["status"] = {{"powerState", "poweredOn"},
                               {"phase", "Created"},
                               {"uniqueID", id.unique_id},
                               {"biosUUID", id.bios_uuid},
                               {"instanceUUID", id.instance_uuid},
                               {"vmIp", id.ip},
                               {"host", "host-" + HashSuffix(ns) + ".fenrow.local"},
                               {"conditions", Json::array()}};
    // Each listed condition is set True with "True" as reason and the VM's generation as its
    // observed generation.
    for (const char* type : {"VirtualMachineToolsRunning", "VirtualMachineTools", "Ready",
                             "GuestBootstrap", "GuestCustomization", "VirtualMachineBootstrapReady",
                             "VirtualMachineClassConfigurationSynced", "VirtualMachineClassReady",
                             "VirtualMachineConditionPlacementReady", "VirtualMachineCreated",
                             "VirtualMachineImageReady", "VirtualMachineNetworkReady",
                             "VirtualMachineReconcileReady", "VirtualMachineStorageReady"}) {
      // The VM operator's conditions have the current shape; a true one gives "True" as reason.
      SetConditionAt(status, {"status", "conditions"}, type, "True", "True", "", now, "",
                     v.Generation());
    }
    auto r = m.mgmt().UpdateStatus(kinds::kVirtualMachine, status);
    if (!r.ok()) return Outcome::Retry(r.error());
    return Outcome::Step();
  }
  const std::string provider = "fenrow://" + v.GetString({"status", "biosUUID"});
  if (fm.GetString({"spec", "providerID"}) != provider) {
    kube::Object spec = fm;
    spec.Set({"spec", "providerID"}, provider);
    auto r = m.mgmt().Update(kinds::kFenrowMachine, spec);
    if (!r.ok()) return Outcome::Retry(r.error());
    fm = std::move(*r);
  }
  // Ready is reported only after the VM's status shows poweredOn, and it carries the VM's address
  // in vmIp.
  kube::Object status = fm;
  status.Set({"status", "ready"}, true);
  status.Set({"status", "vmIp"}, v.GetString({"status", "vmIp"}));
  status.Set({"status", "vmstatus"}, "ready");
  SetProviderCondition(status, "VMProvisioned", true, "", "", now);
  SetProviderCondition(status, "Ready", true, "", "", now);
  return write_status(status);
}

}  // namespace sim::controllers
