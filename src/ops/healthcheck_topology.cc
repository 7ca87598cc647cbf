/*
 * Edits the health-check sections inside the topology of a cluster-class based Cluster, rather
 * than separate MachineHealthCheck objects. A set resolves the target section
 * (VerifySetMachineHealthCheckOptions, then the machine-deployment index) and reads the
 * ClusterClass. It merges the request, the existing section and the class defaults in
 * mergeClassyHealthCheckSection, then sends the difference as a merge patch guarded by the
 * resourceVersion. A delete first confirms through hasHealthCheck that a check is in effect, then
 * writes {enabled: false} with a JSON patch. Every write goes through patchCluster to the Cluster
 * object; the ClusterClass is only read.
 */
#include "ops/healthcheck_topology.h"

#include "clusterclient/objects.h"
#include "fmt/format.h"
#include "model/fields.h"
#include "model/labels.h"
#include "ops/healthcheck.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using kube::Json;

constexpr char kMachineDeploymentsPath[] = "/spec/topology/workers/machineDeployments";
constexpr char kControlPlaneHealthCheckPath[] = "/spec/topology/controlPlane/healthCheck";

// Copies what the section still lacks from the class's settings: the unhealthy node conditions,
// the node startup timeout and the remediation trigger.
void fillFromClass(Json* section, const Json* class_settings) {
  // A missing or non-object class setting leaves the section exactly as the request built it.
  if (class_settings == nullptr || !class_settings->is_object()) return;
  model::HealthCheckSectionView have(section);
  const kube::Path conditions = {"checks", "unhealthyNodeConditions"};
  const kube::Path startup = {"checks", "nodeStartupTimeoutSeconds"};
  const kube::Path trigger = {"remediation", "triggerIf", "unhealthyLessThanOrEqualTo"};
  // Each of the three values is copied only when the section lacks it, so requested values are
  // never overwritten. Conditions are copied as a whole list and only into a section with none: a
  // section with one requested condition gets none of the class's conditions.
  if (const Json* from = model::FindField(class_settings, conditions);
      from != nullptr && have.UnhealthyNodeConditions().empty()) {
    model::SetField(section, conditions, *from);
  }
  if (const Json* from = model::FindField(class_settings, startup);
      from != nullptr && !have.NodeStartupTimeoutSeconds()) {
    model::SetField(section, startup, *from);
  }
  if (const Json* from = model::FindField(class_settings, trigger);
      from != nullptr && have.UnhealthyLessThanOrEqualTo() == nullptr) {
    model::SetField(section, trigger, *from);
  }
}

Status patchCluster(clusterclient::Client* client, const model::Cluster& cluster,
                    const std::string& patch, kube::PatchType type) {
  // Both set and delete reach the server through this function, so every write targets the Cluster
  // by the name and namespace read.
  kube::Object obj = clusterclient::TypedObject(model::kClusterKind);
  return client->PatchResource(&obj, cluster.Name(), cluster.Namespace(), patch, type);
}

// Whether a section turned off can be told from one that never was: a present, enabled section
// or, when there is none, settings in the class.
Result<bool> hasHealthCheck(clusterclient::Client* client, const model::Cluster& cluster,
                            const Json* section, const std::string& md_class, bool control_plane) {
  // A present section decides by its enabled flag alone. The class is read only when the section
  // is absent, so only then can a class read error fail a delete.
  model::HealthCheckSectionView view(section);
  if (view.exists()) return view.IsEnabled();
  Result<model::ClusterClass> cls = getClusterClass(client, cluster);
  if (!cls.ok()) return cls.error();
  return (control_plane ? GetClusterClassCPMhcSettings(*cls)
                        : GetClusterClassMDMhcSettings(*cls, md_class)) != nullptr;
}

Status deleteMachineDeploymentSection(clusterclient::Client* client, const model::Cluster& cluster,
                                      const MachineHealthCheckOptions& options,
                                      const clusterclient::Log& log) {
  if (!options.MachineHealthCheckName.empty()) {
    log.Info().Info("For classy clusters, the input --mhc-name is ignored for node delete.");
  }
  std::string name = options.MachineDeploymentName;
  if (name.empty()) {
    // Without a name, the single machine deployment is used. Zero or several is an error, raised
    // before the class is read.
    std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
    if (names.size() != 1) {
      return Error(fmt::format(
          "multiple or no MachineHealthCheck found for cluster {} in namespace {}. Please "
          "specify the right --machine-deployment",
          cluster.Name(), cluster.Namespace()));
    }
    name = names[0];
  }
  Result<size_t> index = GetMachineDeploymentIndexByName(cluster, name);
  if (!index.ok()) return index.error();
  const model::MachineDeploymentTopologyView entry = cluster.MachineDeployments()[*index];
  // A delete of a section that is already off, or that is absent with no class settings, is
  // reported as not found and sends no patch.
  Result<bool> present = hasHealthCheck(client, cluster, entry.HealthCheck(), entry.Class(), false);
  if (!present.ok()) return present.error();
  if (!*present) {
    return Error(
        fmt::format("MachineHealthCheck for the MachineDeployment {} of cluster {} not found", name,
                    cluster.Name()));
  }
  // One patch: the entry must still be the one named, and its section becomes {enabled: false}.
  std::string entry_path = fmt::format("{}/{}", kMachineDeploymentsPath, *index);
  // The test operation makes the server reject the whole patch if the entry at this index no
  // longer has this name, for example after an entry was inserted ahead of it. An add at an
  // existing member replaces it, so the section's previous settings are dropped.
  Json patch = Json::array(
      {{{"op", "test"}, {"path", entry_path + "/name"}, {"value", name}},
       {{"op", "add"}, {"path", entry_path + "/healthCheck"}, {"value", {{"enabled", false}}}}});
  return patchCluster(client, cluster, patch.dump(), kube::PatchType::kJson);
}

Status deleteControlPlaneSection(clusterclient::Client* client, const model::Cluster& cluster,
                                 const clusterclient::Log& log) {
  log.Info().Info("For classy clusters, the input --mhc-name is ignored for control-plane delete.");
  Result<bool> present =
      hasHealthCheck(client, cluster, cluster.ControlPlaneHealthCheck(), "", true);
  if (!present.ok()) return present.error();
  if (!*present) {
    return Error(fmt::format("MachineHealthCheck for the control-plane of cluster {} not found",
                             cluster.Name()));
  }
  // The path is fixed, so this patch has no test guard, unlike the machine-deployment delete.
  Json patch = Json::array(
      {{{"op", "add"}, {"path", kControlPlaneHealthCheckPath}, {"value", {{"enabled", false}}}}});
  return patchCluster(client, cluster, patch.dump(), kube::PatchType::kJson);
}

}  // namespace

std::vector<std::string> GetAllMachineDeploymentName(const model::Cluster& cluster) {
  std::vector<std::string> names;
  for (const model::MachineDeploymentTopologyView& entry : cluster.MachineDeployments()) {
    names.push_back(entry.Name());
  }
  return names;
}

Result<size_t> GetMachineDeploymentIndexByName(const model::Cluster& cluster,
                                               const std::string& name) {
  std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
  if (names.empty())
    return Error(fmt::format("No MachineDeployment for cluster {}", cluster.Name()));
  // Example: names ["md-0"] with name "" give index 0. ["md-0","md-1"] with "" is an error. The
  // name "md-2" fails with kNotFound.
  if (name.empty()) {
    if (names.size() > 1) {
      return Error(fmt::format(
          "Multiple MachineDeployments exist for cluster {}. Please specify one", cluster.Name()));
    }
    return size_t{0};
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return Error(fmt::format("MachineDeployments {} for cluster {} not found", name, cluster.Name()),
               common::ErrorKind::kNotFound);
}

Result<ClassyHealthCheckTarget> VerifySetMachineHealthCheckOptions(
    const model::Cluster& cluster, const SetMachineHealthCheckOptions& options) {
  // With cluster_class_based true, ParseMatchLabels yields either the control-plane key or the
  // deployment-name key, so any other key means the control plane.
  MatchLabel label = ParseMatchLabels(options.MatchLables, true);
  if (label.Key != model::kDeploymentNameLabel) return ClassyHealthCheckTarget{true, ""};
  // An explicit MachineDeploymentName takes precedence over the value carried by the
  // deployment-name label.
  std::string name =
      !options.MachineDeploymentName.empty() ? options.MachineDeploymentName : label.Value;
  if (name.empty()) {
    std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
    if (names.size() > 1) {
      return Error(fmt::format(
          "There are multiple MachineDeployments found for classy cluster {}. Please specify one",
          cluster.Name()));
    }
    // None: finding the index reports that the cluster has no machine deployment.
    if (names.size() == 1) name = names[0];
  }
  return ClassyHealthCheckTarget{false, name};
}

Result<model::ClusterClass> getClusterClass(clusterclient::Client* client,
                                            const model::Cluster& cluster) {
  std::string name = cluster.ClassRefName();
  // Example: a class reference without a namespace is looked up in the Cluster's own namespace.
  std::string ns =
      cluster.ClassRefNamespace().empty() ? cluster.Namespace() : cluster.ClassRefNamespace();
  model::ClusterClass cls(clusterclient::TypedObject("ClusterClass"));
  if (Status st = client->GetResource(&cls, name, ns); !st.ok()) {
    return Error::Wrap(fmt::format("cannot get ClusterClass {} in namespace {}", name, ns),
                       st.error());
  }
  return cls;
}

const Json* GetClusterClassCPMhcSettings(const model::ClusterClass& cls) {
  return cls.ControlPlaneHealthCheck();
}

const Json* GetClusterClassMDMhcSettings(const model::ClusterClass& cls,
                                         const std::string& md_class) {
  return cls.WorkerHealthCheck(md_class);
}

Result<Json> mergeClassyHealthCheckSection(const Json* existing, const Json* class_settings,
                                           const HealthCheckRequest& request,
                                           const std::string& no_conditions) {
  model::HealthCheckSectionView view(existing);
  Json section = Json::object();
  bool update = true;
  if (view.IsEnabled()) {
    section = *existing;
  } else if (view.exists()) {
    // A disabled section is discarded whole, values other than enabled included. With update
    // false, every requested condition is appended to the empty list.
    update = false;  // turned off: start afresh
  } else if (class_settings != nullptr && class_settings->is_object()) {
    // Starting from the class settings with update true lets a request retune a class condition
    // instead of duplicating it: class Ready False 300 plus request Ready:False:120 gives one
    // condition with 120.
    section = *class_settings;
  }
  model::HealthCheckSection edit(&section);
  UpdateMachineHealthCheckSection(&edit, request, update);
  // Class values are filled in after the request is applied, so they only fill gaps the request
  // and the existing section left.
  fillFromClass(&section, class_settings);
  // The check comes after the fill, so a request without conditions still succeeds when the class
  // supplies some.
  if (edit.UnhealthyNodeConditions().empty()) return Error(no_conditions);
  edit.SetEnabled(true);
  return section;
}

Status UpsertClassyClusterMachineHealthCheck(clusterclient::Client* client,
                                             const model::Cluster& cluster,
                                             const SetMachineHealthCheckOptions& options,
                                             const HealthCheckRequest& request,
                                             const clusterclient::Log& log) {
  if (!options.MachineHealthCheckName.empty()) {
    log.Info().Info("--mhc-name is ignored when setting MachineHealthCheck for classy clusters");
  }
  Result<ClassyHealthCheckTarget> target = VerifySetMachineHealthCheckOptions(cluster, options);
  if (!target.ok()) return target.error();
  // changed is built from the Cluster's JSON as read and receives the edits. cluster keeps the
  // read state, so guardedMergePatch sends only the difference between the two.
  model::Cluster changed(cluster.json());
  std::optional<size_t> index;
  if (!target->ControlPlane) {
    Result<size_t> found = GetMachineDeploymentIndexByName(cluster, target->MachineDeploymentName);
    if (!found.ok()) return found.error();
    index = *found;
  }
  // The class is read for both targets, so a ClusterClass that cannot be read fails the set even
  // for the control plane.
  Result<model::ClusterClass> cls = getClusterClass(client, cluster);
  if (!cls.ok()) return cls.error();

  if (index) {
    model::MachineDeploymentTopology entry = changed.MutableMachineDeployments()[*index];
    // The log line appears only when an already enabled section is updated; a new or disabled
    // section is set without it.
    if (model::HealthCheckSectionView(entry.HealthCheck()).IsEnabled()) {
      log.Info().Infof(
          "Updating MachineHealthCheck for MachineDeployment {} with index {} for cluster {}",
          entry.Name(), *index, cluster.Name());
    }
    Result<Json> section = mergeClassyHealthCheckSection(
        entry.HealthCheck(), GetClusterClassMDMhcSettings(*cls, entry.Class()), request,
        fmt::format("cannot set worker machine deployment {} MachineHealthCheck for "
                    "unhealthyConditions must have at least one entry",
                    entry.Name()));
    if (!section.ok()) return section.error();
    entry.SetHealthCheck(std::move(*section));
  } else {
    if (model::HealthCheckSectionView(cluster.ControlPlaneHealthCheck()).IsEnabled()) {
      log.Info().Infof("Updating MachineHealthCheck for control-plane for cluster {}",
                       cluster.Name());
    }
    Result<Json> section = mergeClassyHealthCheckSection(
        cluster.ControlPlaneHealthCheck(), GetClusterClassCPMhcSettings(*cls), request,
        "cannot set controlPlane MachineHealthCheck for unhealthyConditions must have at least "
        "one entry");
    if (!section.ok()) return section.error();
    changed.SetControlPlaneHealthCheck(std::move(*section));
  }
  // The merge patch carries the resourceVersion read, so if the Cluster changed since that read,
  // the server refuses the patch with a conflict instead of overwriting the change.
  return patchCluster(client, cluster, guardedMergePatch(cluster, changed),
                      kube::PatchType::kMerge);
}

Status DeleteClassyClusterMachineHealthCheckWithClusterClient(
    clusterclient::Client* client, const model::Cluster& cluster,
    const MachineHealthCheckOptions& options, const clusterclient::Log& log) {
  // Only a MatchLabel exactly equal to the node-pool label selects a machine deployment. Any other
  // value, the empty one included, targets the control plane.
  if (options.MatchLabel == model::kNodePoolLabel) {
    return deleteMachineDeploymentSection(client, cluster, options, log);
  }
  return deleteControlPlaneSection(client, cluster, log);
}

}  // namespace ops
