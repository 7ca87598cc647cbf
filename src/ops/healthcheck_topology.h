// Machine health checks of cluster-class based clusters: the health-check section of the
// topology's control plane or of one machine deployment. A section that leaves values out takes
// them from the cluster class; a section {enabled: false} turns the check off. The management
// cluster generates the MachineHealthCheck objects from these sections.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/error.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "model/healthcheck.h"
#include "ops/healthcheck_format.h"
#include "ops/options.h"

namespace ops {

// The names of the topology's machine deployments, in order.
std::vector<std::string> GetAllMachineDeploymentName(const model::Cluster& cluster);
// The index of the named machine deployment; without a name, of the only one.
common::Result<size_t> GetMachineDeploymentIndexByName(const model::Cluster& cluster,
                                                       const std::string& name);

// The section a set is about: the control plane's, or a machine deployment's.
struct ClassyHealthCheckTarget {
  bool ControlPlane = false;
  std::string MachineDeploymentName;  // "" for the control plane, or when the cluster has none
};
common::Result<ClassyHealthCheckTarget> VerifySetMachineHealthCheckOptions(
    const model::Cluster& cluster, const SetMachineHealthCheckOptions& options);

// The cluster's class: the topology's class reference, in its namespace or the Cluster's.
common::Result<model::ClusterClass> getClusterClass(clusterclient::Client* client,
                                                    const model::Cluster& cluster);
// The class's health check of the control plane, or of the machine-deployment class `md_class`;
// nullptr when it defines none.
const kube::Json* GetClusterClassCPMhcSettings(const model::ClusterClass& cls);
const kube::Json* GetClusterClassMDMhcSettings(const model::ClusterClass& cls,
                                               const std::string& md_class);

// The section a set leaves, from the existing one (may be null) and the class's settings (may
// be null): an enabled section is edited, a disabled one starts afresh, a missing one starts
// from the class's settings; the requested values go in, what is still missing comes from the
// class, and the section is enabled. Fails with `no_conditions` when it ends without an
// unhealthy node condition.
common::Result<kube::Json> mergeClassyHealthCheckSection(const kube::Json* existing,
                                                         const kube::Json* class_settings,
                                                         const HealthCheckRequest& request,
                                                         const std::string& no_conditions);

// Sets the section (merge patch of the Cluster's spec, guarded by its resourceVersion).
common::Status UpsertClassyClusterMachineHealthCheck(clusterclient::Client* client,
                                                     const model::Cluster& cluster,
                                                     const SetMachineHealthCheckOptions& options,
                                                     const HealthCheckRequest& request,
                                                     const clusterclient::Log& log);
// Turns the section off ({enabled: false}, one JSON patch). MatchLabel "node-pool" means a
// machine deployment's section, anything else the control plane's.
common::Status DeleteClassyClusterMachineHealthCheckWithClusterClient(
    clusterclient::Client* client, const model::Cluster& cluster,
    const MachineHealthCheckOptions& options, const clusterclient::Log& log);

}  // namespace ops
