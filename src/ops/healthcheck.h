// Machine health checks: reading the MachineHealthCheck objects of a cluster, and the standalone
// checks of clusters without a cluster class, which this client creates, merges into and
// deletes. The operations themselves are PelmoClient's GetMachineHealthChecks,
// SetMachineHealthCheck and DeleteMachineHealthCheck; class-based clusters are handled in
// healthcheck_topology.h.
#pragma once

#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "common/error.h"
#include "model/cluster.h"
#include "model/healthcheck.h"
#include "nlohmann/json.hpp"
#include "ops/healthcheck_format.h"
#include "ops/options.h"
#include "ops/types.h"

namespace ops {

// The one Cluster of that name in the namespace ("" = every namespace).
common::Result<model::Cluster> findCluster(clusterclient::Client* client, const std::string& name,
                                           const std::string& ns);

// The MachineHealthCheck objects of the namespace ("" = every namespace), in list order, whose
// cluster is `cluster`, and, where given, whose name is `name`, whose selector has the label
// key `key` and, where given, the value `value` under it.
common::Result<std::vector<model::MachineHealthCheck>> getMachineHealthCheckCandidates(
    clusterclient::Client* client, const std::string& cluster, const std::string& ns,
    const std::string& name, const std::string& key, const std::string& value);

// A new standalone check from the request, its empty values defaulted.
common::Status CreateMachineHealthCheck(clusterclient::Client* client,
                                        const SetMachineHealthCheckOptions& options);
// The requested values merged into an existing check (merge patch of its spec).
common::Status UpdateMachineHealthCheck(clusterclient::Client* client,
                                        const model::MachineHealthCheck& existing,
                                        const HealthCheckRequest& request);

// The JSON merge patch that turns `read` into `changed`, carrying the resourceVersion read: the
// server refuses it with a conflict when the object changed in between, so a change made
// meanwhile is never written over.
std::string guardedMergePatch(const kube::Object& read, const kube::Object& changed);

// The record with the keys name, namespace, spec and status.
nlohmann::ordered_json ToJson(const MachineHealthCheck& check);

}  // namespace ops
