// Which release a cluster may move to: the versions its "UpdatesAvailable" condition lists, and
// the one an operator's --kr value (nothing, a release name or a prefix of one) picks from them.
// Shared by `upgrade` and `available-upgrades get`.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "common/error.h"
#include "model/cluster.h"
#include "model/releases.h"
#include "runtime/config_types.h"

namespace commands {

// The management cluster's client as the upgrade commands open it: 2-second retries for at most
// 5 seconds, the default operation timeout.
common::Result<std::unique_ptr<clusterclient::Client>> newUpgradeClusterClient(
    const runtime::config::Context& context);

// The Cluster of that name, read once; failures read "unable to get cluster "<name>" from
// namespace "<ns>": <cause>".
common::Result<model::Cluster> getClusterResource(clusterclient::Client* client,
                                                  const std::string& name, const std::string& ns);

// "no available upgrades for cluster '<name>', namespace '<namespace>'".
std::string noAvailableUpgradesText(const model::Cluster& cluster);

// The cluster's current release name (name form), from the RunGroup "/mkr" label or else the
// older "mostriKubernetesRelease" label.
common::Result<std::string> getClusterKRNameFromClusterLabels(const model::Cluster& cluster);

// The newest of a non-empty list: semantic version first, then build metadata chunk by chunk;
// a text that is no semantic version is older than any that is.
std::string newestVersion(const std::vector<std::string>& versions);

// The version (with "+") the cluster is to be upgraded to for the requested value, which may be
// empty (the newest available), a release name or version, or a prefix of one that ends at a
// component boundary (v1.20 matches v1.20.1+corvane.1-pelmo.2, v1.2 does not).
common::Result<std::string> getValidKRVersionFromClusterForUpgrade(const model::Cluster& cluster,
                                                                   const std::string& requested);

// Reads the Cluster and resolves the requested value; a Cluster without an "UpdatesAvailable"
// condition gives an empty version (the upgrade itself then refuses it).
common::Result<std::string> getValidKRVersionFromKRForUpgrade(clusterclient::Client* client,
                                                              const std::string& name,
                                                              const std::string& ns,
                                                              const std::string& requested);

// What `available-upgrades get` prints for a Cluster that has an "UpdatesAvailable" condition:
// the no-upgrades text (no final newline) when the condition offers nothing, else a table of
// the offered releases in the order of `releases` (a version without a release gives no row).
void availableUpgradesFromCluster(const model::Cluster& cluster,
                                  const std::vector<model::KubernetesRelease>& releases,
                                  std::ostream& out);

}  // namespace commands
