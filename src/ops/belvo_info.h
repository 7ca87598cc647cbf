// What a kubeconfig entry of a workload cluster needs to know, gathered from the management
// cluster: the workload cluster's API endpoint and CA, the authentication info the management
// cluster publishes (config map "belvo-info" in "kube-public"), the audience and the endpoint
// host names. The operations themselves are members of PelmoClient (client.h):
// GetClusterBelvoInfo, GetClusterBelvoInfoForAmbrel and the GetWC... forms that work on an open
// management-cluster client.
#pragma once

#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "common/error.h"
#include "kube/kubeconfig.h"
#include "model/cluster.h"

namespace ops {

// Set to any non-empty value: clusters are taken to publish no endpoint host names.
inline constexpr char kSkipFqdnResolutionEnvVar[] = "SKIP_FQDN_RESOLUTION";

// The endpoint host names a class-based Cluster declares in its topology variables: the first
// variable named "kubeAPIServerFQDNs" (a list) or "kubernetes" (its "endpointFQDNs"), whichever
// comes first. None without a topology or such a variable.
common::Result<std::vector<std::string>> GetFqdnVariableFromClusterObject(
    const model::Cluster& cluster);

// The kubeconfig cluster entry (server and CA) of the workload cluster, from its admin
// kubeconfig on the management cluster.
common::Result<kube::NamedEntry> getClusterInfo(clusterclient::Client* client,
                                                const std::string& name, const std::string& ns);

}  // namespace ops
