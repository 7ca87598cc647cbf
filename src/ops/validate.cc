// The validation error, the cluster-name rule, and the VM-class capacity check of each
// operation that changes a cluster's worker machines.
#include "ops/validate.h"

#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "ops/capacity.h"
#include "ops/client.h"
#include "ops/node_pool.h"
#include "ops/scale.h"
#include "re2/re2.h"

namespace ops {
namespace {

using common::Error;
using common::Result;

}  // namespace

// Tags the error with the validation kind and a code, so IsValidationError can recognise it later
// even after it has been wrapped.
Error NewValidationError(int code, const std::string& message) {
  return Error(message, common::ErrorKind::kValidation, code);
}

// True only when Find returns an error of the validation kind whose code equals `code`; an error
// without that kind gives false.
bool IsValidationError(const Error& err, int code) {
  const Error* found = err.Find(common::ErrorKind::kValidation);
  return found != nullptr && found->code() == code;
}

common::Status CheckClusterNameFormat(const std::string& name) {
  // Compiled once on first use and kept for the process; Quiet makes a bad pattern show up through
  // ok() instead of being logged.
  static const RE2* const pattern = new RE2(kClusterNameRegex, RE2::Quiet);
  if (!pattern->ok()) {
    return Error::Wrap("failed to validate cluster name", Error(pattern->error()));
  }
  // PartialMatch accepts the name if any part of it matches, so a whole-name rule depends on
  // anchors inside kClusterNameRegex.
  if (!RE2::PartialMatch(name, *pattern)) {
    return Error(
        fmt::format("cluster name doesn't match regex {}, can contain only lowercase "
                    "alphanumeric characters, '.' and '-'",
                    kClusterNameRegex));
  }
  return common::Ok();
}

Result<CapacityWarning> PelmoClient::ValidateClusterVmClassResources(
    const model::Cluster* cluster) {
  // A null cluster is refused before any client is opened.
  if (cluster == nullptr) return Error("cluster is nil");
  Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("unable to get cluster client for VMClass validation");
  if (!client.ok()) return client.error();
  // A Cluster of an input file may leave its namespace to the context; its VM classes are the
  // ones of the namespace it will be created in, never those of every namespace.
  model::Cluster target = *cluster;
  if (target.Namespace().empty()) {
    std::string ns;
    if (common::Status st = (*client)->SetNamespace(&ns); !st.ok()) return st.error();
    target.SetNamespace(ns);
  }
  // No deltas are given: the cluster is checked as it stands.
  return ValidateClusterResourcesWithClient(client->get(), target, std::nullopt);
}

Result<CapacityWarning> PelmoClient::ValidateExistedClusterResources(const std::string& name,
                                                                     const std::string& ns) {
  Result<CapacityTarget> target = openCapacityTarget(
      fmt::format("unable to get cluster client while getting cluster {} under namespace {}", name,
                  ns),
      name, ns);
  if (!target.ok()) return target.error();
  // A cluster that is not class-based has no capacity check, so the empty answer (Warn false) is
  // returned.
  if (!target->cluster) return CapacityWarning{};
  return ValidateClusterResourcesWithClient(target->client.get(), *target->cluster, std::nullopt);
}

Result<CapacityWarning> PelmoClient::ValidateClusterResourcesForScale(
    const ScaleClusterOptions& options) {
  Result<CapacityTarget> target = openCapacityTarget(
      fmt::format("unable to get cluster client while scaling cluster {}", options.ClusterName),
      options.ClusterName, options.Namespace);
  if (!target.ok()) return target.error();
  if (!target->cluster) return CapacityWarning{};
  clusterclient::Client* client = target->client.get();
  const model::Cluster* cluster = &*target->cluster;
  // Without a worker count, only the control-plane change is possible, so the cluster is checked
  // as it is with no worker deltas.
  if (options.WorkerCount <= 0) {
    return ValidateClusterResourcesWithClient(client, *cluster, std::nullopt);
  }

  VMClassCounts deltas;
  if (!options.NodePoolName.empty()) {
    Result<NodePoolVMClass> pool = GetVMClassForNodePool(&*cluster, options.NodePoolName);
    if (!pool.ok()) return pool.error();
    if (!pool->Exists) {
      return Error(fmt::format("could not find node pool with name {}", options.NodePoolName));
    }
    // Windows pools are left out of the counts; an unchanged count adds no delta. Example: a pool
    // of 2 scaled to 5 adds +3 to its VM class.
    if (!pool->IsWindows && pool->Replicas != options.WorkerCount) {
      deltas[pool->VMClass] += int64_t{options.WorkerCount} - pool->Replicas;
    }
  } else {
    // This repeats the spread that ScaleTopology will apply, so the check sees the same counts.
    // Example: 7 workers over pools of 2, 2 and 2 gives shares 3, 2 and 2, that is +1 for the
    // first pool's class.
    std::vector<model::MachineDeploymentTopologyView> mds = cluster->MachineDeployments();
    Result<std::vector<int32_t>> shares =
        DistributeWorkerReplicas(options.WorkerCount, static_cast<int64_t>(mds.size()));
    if (!shares.ok()) return shares.error();
    // The cluster-wide vmClass variable is the class used for deployments that name none of their
    // own.
    Result<std::string> cluster_class = decodeVMClass(cluster->Variable("vmClass"));
    if (!cluster_class.ok()) return cluster_class.error();
    for (size_t i = 0; i < mds.size(); ++i) {
      if (mds[i].IsWindows()) continue;
      // A deployment without a replica count is counted as one machine.
      int32_t replicas = mds[i].Replicas().value_or(1);
      if ((*shares)[i] == replicas) continue;
      Result<std::string> cls = MachineDeploymentVMClass(mds[i], *cluster_class);
      if (!cls.ok()) return cls.error();
      deltas[*cls] += int64_t{(*shares)[i]} - replicas;
    }
  }
  return ValidateClusterResourcesWithClient(client, *cluster, deltas);
}

Result<CapacityWarning> PelmoClient::ValidateClusterResourcesForNodePool(
    const SetMachineDeploymentOptions& options) {
  Result<CapacityTarget> target = openCapacityTarget(
      fmt::format("unable to get cluster client while setting nodepool for cluster {}",
                  options.ClusterName),
      options.ClusterName, options.Namespace);
  if (!target.ok()) return target.error();
  if (!target->cluster) return CapacityWarning{};
  clusterclient::Client* client = target->client.get();
  const model::Cluster* cluster = &*target->cluster;

  Result<NodePoolVMClass> pool = GetVMClassForNodePool(&*cluster, options.Name);
  if (!pool.ok()) return pool.error();
  std::string cls;
  int64_t delta = 0;
  if (pool->Exists) {
    // A base deployment only applies when a pool is being created, so it is refused for an
    // existing pool.
    if (!options.BaseMachineDeployment.empty()) {
      return Error("cannot specify a base machine deployment when updating a node pool");
    }
    if (pool->IsWindows) {
      return ValidateClusterResourcesWithClient(client, *cluster, std::nullopt);
    }
    if (!options.VMClass.empty() && options.VMClass != pool->VMClass) {
      // The set moves the pool to another class: its machines leave the one they are in.
      VMClassCounts moved{{pool->VMClass, -int64_t{pool->Replicas}}};
      moved[options.VMClass] += options.Replicas.value_or(pool->Replicas);
      return ValidateClusterResourcesWithClient(client, *cluster, moved);
    }
    cls = pool->VMClass;
    // Without a new replica count the delta stays zero, so the check runs with no deltas.
    if (options.Replicas) delta = int64_t{*options.Replicas} - pool->Replicas;
  } else {
    // Count the pool as the set will make it: its replicas, OS and class.
    Result<kube::Json> entry = NewNodePoolEntry(*cluster, options);
    if (!entry.ok()) return entry.error();
    model::MachineDeploymentTopologyView view(&*entry);
    if (view.IsWindows()) {
      return ValidateClusterResourcesWithClient(client, *cluster, std::nullopt);
    }
    cls = options.VMClass;
    if (cls.empty()) {
      // A copied base pool brings its own class; otherwise the cluster's (pool->VMClass).
      Result<std::string> inherited = view.Override("vmClass") != nullptr
                                          ? MachineDeploymentVMClass(view, pool->VMClass)
                                          : Result<std::string>(pool->VMClass);
      if (!inherited.ok()) return inherited.error();
      cls = *inherited;
    }
    if (cls.empty()) {
      return Error(
          "must specify VMClass when creating a node pool because the cluster has no default "
          "vmClass");
    }
    // A new pool adds its full replica count to its class; a count left unset means one machine.
    delta = view.Replicas().value_or(1);
  }
  std::optional<VMClassCounts> deltas;
  // A zero delta is passed as no deltas at all, rather than as an entry of zero.
  if (delta != 0) deltas = VMClassCounts{{cls, delta}};
  return ValidateClusterResourcesWithClient(client, *cluster, deltas);
}

Result<CapacityWarning> PelmoClient::ValidateClusterResourcesForNodePoolDelete(
    const DeleteMachineDeploymentOptions& options) {
  Result<CapacityTarget> target = openCapacityTarget(
      fmt::format("unable to get cluster client while deleting nodepool for cluster {}",
                  options.ClusterName),
      options.ClusterName, options.Namespace);
  if (!target.ok()) return target.error();
  if (!target->cluster) return CapacityWarning{};
  clusterclient::Client* client = target->client.get();
  const model::Cluster* cluster = &*target->cluster;

  Result<NodePoolVMClass> pool = GetVMClassForNodePool(&*cluster, options.Name);
  if (!pool.ok()) return pool.error();
  if (!pool->Exists) {
    return Error(fmt::format("could not find node pool {} to delete", options.Name));
  }
  if (pool->IsWindows) {
    return ValidateClusterResourcesWithClient(client, *cluster, std::nullopt);
  }
  // Deleting a pool frees all of its machines, so its class gets minus its replica count.
  return ValidateClusterResourcesWithClient(
      client, *cluster, VMClassCounts{{pool->VMClass, -int64_t{pool->Replicas}}});
}

Result<PelmoClient::CapacityTarget> PelmoClient::openCapacityTarget(const std::string& what,
                                                                    const std::string& name,
                                                                    const std::string& ns) {
  Result<std::unique_ptr<clusterclient::Client>> client = openManagementCluster(what);
  if (!client.ok()) return client.error();
  // A failure to read the cluster by name is returned before any type check is made.
  Result<model::Cluster> cluster = GetClusterByNameWithClient(client->get(), name, ns);
  if (!cluster.ok()) return cluster.error();
  CapacityTarget target{std::move(*client), std::nullopt};
  // Only a class-based cluster is kept; for any other kind the cluster stays empty, and every
  // caller then returns an empty CapacityWarning.
  if (CheckClusterClassBased(*cluster)) {
    target.cluster = std::move(*cluster);
  } else {
    params_.log.V(3).Info("Skipping cluster resource validation for MKC clusters.");
  }
  return target;
}

}  // namespace ops
