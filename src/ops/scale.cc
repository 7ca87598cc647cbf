// Scaling. The spreading of a worker count over the machine deployments is shared with the
// capacity check, which must foresee the counts a scale will set.
#include "ops/scale.h"

#include "common/text.h"
#include "fmt/format.h"
#include "ops/client.h"
#include "ops/node_pool.h"
#include "ops/region.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;

// mkcNodePoolExists: whether the MostriKubernetesCluster has a pool of that name.
Result<bool> mkcNodePoolExists(clusterclient::Client* client, const ScaleClusterOptions& o) {
  // A failed read is handed up unchanged, so checkZelmarNodePool can tell a cluster it could not
  // read from a pool that is absent.
  Result<model::MostriKubernetesCluster> mkc =
      readZelmarCluster(client, o.ClusterName, o.Namespace);
  if (!mkc.ok()) return mkc.error();
  for (const model::TopologySettingsView& pool : mkc->NodePools()) {
    if (pool.Name() == o.NodePoolName) return true;
  }
  return false;
}

// Only the name, namespace, pool name and replica count are carried over; every other field of
// SetMachineDeploymentOptions keeps its default, so the set changes nothing but the pool's
// replicas.
SetMachineDeploymentOptions prepareSetMachineDeploymentOptions(const ScaleClusterOptions& o) {
  SetMachineDeploymentOptions set;
  set.ClusterName = o.ClusterName;
  set.Namespace = o.Namespace;
  set.Name = o.NodePoolName;
  set.Replicas = o.WorkerCount;
  return set;
}

// The pool must exist; checked before anything of the cluster is written.
Status checkZelmarNodePool(clusterclient::Client* client, const ScaleClusterOptions& o) {
  Result<bool> exists = mkcNodePoolExists(client, o);
  if (!exists.ok()) return exists.error();
  if (!*exists) return Error(fmt::format("could not find node pool with name {}", o.NodePoolName));
  return common::Ok();
}

// On success the OK status from the set is returned as it is; a failure is wrapped with the pool
// name.
Status scaleZelmarClusterNodePool(clusterclient::Client* client, const ScaleClusterOptions& o) {
  Status st = SetNodePoolsForZelmarCluster(client, prepareSetMachineDeploymentOptions(o));
  if (!st.ok())
    return Error::Wrap(fmt::format("unable to scale node pool {}", o.NodePoolName), st.error());
  return st;
}

// Used both for a failed pre-check and for a failed pool write, so the two carry the same
// cluster-level prefix.
Error WorkersError(const ScaleClusterOptions& o, const Error& cause) {
  return Error::Wrap(
      fmt::format("unable to scale workers nodes for workload cluster {}", o.ClusterName), cause);
}

}  // namespace

Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t worker_count,
                                                      int64_t machine_deployments) {
  // Rejected before the division below, which would otherwise divide by zero for a cluster without
  // machine deployments.
  if (machine_deployments <= 0) {
    return Error("number of machine deployments must be greater than zero");
  }
  // Each deployment must get at least one worker, so a count below the number of deployments is
  // refused rather than leaving some at zero.
  if (worker_count < machine_deployments) {
    return Error(fmt::format(
        "new worker count must be greater than or equal to the number of machine deployments. "
        "worker count: {}, machine deployment count: {}",
        worker_count, machine_deployments));
  }
  // worker_count >= machine_deployments > 0, so both fit in 32 bits from here on.
  const auto n = static_cast<int32_t>(machine_deployments);
  // Example: 10 workers over 4 deployments gives base 2 and remainder 2, so the replicas come out
  // as 3, 3, 2, 2.
  const int32_t base = worker_count / n;
  const int32_t remainder = worker_count % n;
  std::vector<int32_t> replicas;
  replicas.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) replicas.push_back(desiredWorkerCount(base, remainder, i));
  return replicas;
}

// Only the first `remainder` indexes get the extra worker, so the shares always add up to base * n
// + remainder, which is the worker count.
int32_t desiredWorkerCount(int32_t base, int32_t remainder, int64_t index) {
  return index < remainder ? base + 1 : base;
}

Result<model::Cluster> ScaleTopology(model::Cluster cluster, const ScaleClusterOptions& o) {
  // A control-plane count of zero or less leaves the control plane as it is; a worker count of
  // zero or less returns with only that change made.
  if (o.ControlPlaneCount > 0) cluster.SetControlPlaneReplicas(o.ControlPlaneCount);
  if (o.WorkerCount <= 0) return cluster;
  std::vector<model::MachineDeploymentTopology> mds = cluster.MutableMachineDeployments();
  // With a pool name, only that deployment takes the whole worker count and the other deployments
  // keep their replicas; nothing is spread.
  if (!o.NodePoolName.empty()) {
    for (model::MachineDeploymentTopology& md : mds) {
      if (md.Name() != o.NodePoolName) continue;
      md.SetReplicas(o.WorkerCount);
      return cluster;
    }
    return Error(fmt::format("Could not find node pool with name {}", o.NodePoolName));
  }
  // Without a pool name, the count is spread over every deployment in topology order; too few
  // workers or no deployments fails here, before any replica is set.
  Result<std::vector<int32_t>> shares =
      DistributeWorkerReplicas(o.WorkerCount, static_cast<int64_t>(mds.size()));
  if (!shares.ok()) return shares.error();
  for (size_t i = 0; i < mds.size(); ++i) mds[i].SetReplicas((*shares)[i]);
  return cluster;
}

Status DoScaleCCCluster(clusterclient::Client* client, model::Cluster cluster,
                        const ScaleClusterOptions& options) {
  // The topology is fully computed before UpdateResource, so any refusal leaves the stored Cluster
  // untouched.
  Result<model::Cluster> scaled = ScaleTopology(std::move(cluster), options);
  if (!scaled.ok()) return scaled.error();
  return client->UpdateResource(*scaled, scaled->Name(), scaled->Namespace());
}

Status ScaleZelmarCluster(const ScaleClusterOptions& options, clusterclient::Client* client,
                          const clusterclient::Log& log) {
  // A copy is made so that filling in the namespace does not change the caller's options.
  ScaleClusterOptions o = options;
  if (o.Namespace.empty()) {
    Result<std::string> current = client->GetCurrentNamespace();
    if (!current.ok()) return Error::Wrap("failed to get current namespace", current.error());
    o.Namespace = *current;
  }
  const bool workers = o.WorkerCount > 0;
  if (workers && o.NodePoolName.empty()) {
    return Error(fmt::format(
        "unable to scale workers nodes for cluster {} in namespace {} , please specify the node "
        "pool name",
        common::Quote(o.ClusterName), common::Quote(o.Namespace)));
  }
  if (workers) {
    if (Status st = checkZelmarNodePool(client, o); !st.ok()) return WorkersError(o, st.error());
  }

  // A control-plane failure does not stop the worker attempt: each outcome is logged or collected,
  // and the collected errors are combined at the end.
  std::vector<Error> errors;
  if (o.ControlPlaneCount > 0) {
    Status st =
        client->ScaleZelmarClusterControlPlane(o.ClusterName, o.Namespace, o.ControlPlaneCount);
    if (st.ok()) {
      log.Info().Infof("Successfully scaled control plane for cluster {}", o.ClusterName);
    } else {
      errors.push_back(Error::Wrap(
          fmt::format("unable to scale control plane for workload cluster {}", o.ClusterName),
          st.error()));
    }
  }
  if (workers) {
    Status st = scaleZelmarClusterNodePool(client, o);
    if (st.ok()) {
      log.Info().Infof("Successfully scaled workers for cluster {}", o.ClusterName);
    } else {
      errors.push_back(WorkersError(o, st.error()));
    }
  }
  return common::Aggregate(errors);
}

Status DoScaleCluster(clusterclient::Client* client, const ScaleClusterOptions& options,
                      const clusterclient::Log& log) {
  // The class-based check comes first; a single-node class-based cluster is refused before
  // anything is read for scaling.
  Result<bool> class_based = isClusterClassBased(client, options.ClusterName, options.Namespace);
  if (!class_based.ok()) return class_based.error();
  if (*class_based) {
    Result<model::Cluster> cluster = readClusterResource(
        client, options.ClusterName, options.Namespace, "Unable to retrieve cluster resource");
    if (!cluster.ok()) return cluster.error();
    if (cluster->IsSingleNodeCluster()) return singleNodeError();
    return DoScaleCCCluster(client, std::move(*cluster), options);
  }
  // A cluster that is not class-based is scaled only when the client reports a regional cluster;
  // otherwise the call ends with an error and nothing is written.
  Result<bool> zelmar = client->IsZelmarRegionalCluster();
  if (!zelmar.ok()) {
    return Error::Wrap("error determining Pelmo service for Fenrow management cluster",
                       zelmar.error());
  }
  if (!*zelmar)
    return Error("cluster is not clusterclass based or this is not a PELMOS environment, skipping");
  return ScaleZelmarCluster(options, client, log);
}

Status PelmoClient::ScaleCluster(const ScaleClusterOptions& options) {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) return Error::Wrap("not a valid management cluster", region.error());
  // Retries every second for at most three seconds while getting the client.
  Result<std::unique_ptr<clusterclient::Client>> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) {
    return Error::Wrap("unable to get cluster client while scaling cluster", client.error());
  }
  ScaleClusterOptions opts = options;
  // Scaling the management cluster by its own name always uses kManagementClusterNamespace,
  // whatever namespace the caller gave.
  if (opts.ClusterName == region->ClusterName) opts.Namespace = kManagementClusterNamespace;
  // SetNamespace gets a pointer and may fill in opts.Namespace, which the scale below then uses.
  if (Status st = (*client)->SetNamespace(&opts.Namespace); !st.ok()) return st;
  return DoScaleCluster(client->get(), opts, params_.log);
}

}  // namespace ops
