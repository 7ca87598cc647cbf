// Discovery of a workload cluster's object tree on the management cluster: the Cluster, its
// infrastructure and control plane, the control-plane machines, the machine deployments with
// their machine sets and machines, the machine pools, and any machine no one owns, each machine
// with its infrastructure and bootstrap objects.
//
// Requests: the Cluster; one label-selected list each of Machines, MachinePools,
// MachineDeployments and MachineSets; and per referenced kind its definition and one list
// (reader.h). Nothing is read per machine.
#pragma once

#include <memory>
#include <string>

#include "clusterclient/apis.h"
#include "clusterclient/log.h"
#include "common/error.h"
#include "tree/tree.h"

namespace tree {

// Meta names of the roles objects play in the tree.
inline constexpr char kMetaClusterInfrastructure[] = "ClusterInfrastructure";
inline constexpr char kMetaControlPlane[] = "ControlPlane";
inline constexpr char kMetaMachineInfrastructure[] = "MachineInfrastructure";
inline constexpr char kMetaBootstrapConfig[] = "BootstrapConfig";
inline constexpr char kMetaBootstrapConfigTemplate[] = "BootstrapConfigTemplate";
inline constexpr char kMetaMachineInfrastructureTemplate[] = "MachineInfrastructureTemplate";
inline constexpr char kMetaMachinePoolInfrastructure[] = "MachinePoolInfrastructure";
inline constexpr char kMetaTemplates[] = "Templates";

// Builds the tree of the Cluster `name` in namespace `ns`. Only the read of the Cluster and the
// lists of its Machines, MachineDeployments, MachineSets and MachinePools fail it (their errors
// are returned unchanged); referenced objects that cannot be read are left out of the tree.
common::Result<std::unique_ptr<ObjectTree>> Discovery(clusterclient::TypedApi& reader,
                                                      const std::string& ns,
                                                      const std::string& name,
                                                      const DiscoverOptions& options,
                                                      const clusterclient::Log& log = {});

}  // namespace tree
