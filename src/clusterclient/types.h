// Records shared by the cluster client, its poller and its waits: poll settings, the snapshot of
// a cluster that the waits compare, JSON-patch operations and the post-read check functions.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"
#include "kube/dynamic.h"
#include "kube/object.h"
#include "model/cluster.h"
#include "model/machines.h"

namespace clusterclient {

// Retry settings of one read or write. An absent PollOptions (std::nullopt) means one attempt.
struct PollOptions {
  common::Duration Interval{0};
  common::Duration Timeout{0};
};

// One JSON-patch operation; JSON keys "op", "path" and "value", all strings.
struct JSONPatch {
  std::string Op;
  std::string Path;
  std::string Value;
};
// The operations as a JSON array text.
std::string EncodeJSONPatches(const std::vector<JSONPatch>& patches);

// Machines keyed by "<name>-<status.phase>": a machine that changes phase shows up under a new
// key.
using MachineMap = std::map<std::string, model::Machine>;
std::string MachineKey(const model::Machine& machine);

struct MachineObjects {
  MachineMap ControlPlane;  // machines carrying the control-plane label
  MachineMap Workers;       // every other machine of the cluster
};

// What the waits compare from one poll to the next.
struct ClusterStatusInfo {
  std::string KubernetesVersion;  // server version of the regional client, when one was given
  model::Cluster ClusterObject;   // an empty document when the read failed
  std::optional<model::KubeadmControlPlane> KCPObject;
  std::vector<model::MachineDeployment> MDObjects;
  MachineMap CPMachineObjects;
  MachineMap WorkerMachineObjects;
  std::optional<common::Error> RetrievalError;  // every read error of the snapshot, aggregated
};

// Checks run on an object or a list after a successful read; an error makes the read retry.
using PostVerifyrFunc = std::function<common::Status(const kube::Object&)>;
using PostVerifyListrFunc = std::function<common::Status(const kube::ObjectList&)>;

// Replaces the built-in verification of the Kubernetes upgrade waits when set.
using VerifyKubernetesUpgradeFn =
    std::function<common::Status(const ClusterStatusInfo& info, const std::string& version)>;

struct VerificationClientFactory {
  VerifyKubernetesUpgradeFn VerifyKubernetesUpgradeFunc;
  // Carried for callers that need an inventory client; the cluster client never calls it.
  std::function<std::shared_ptr<void>()> GetInventoryClientFunc;
};

}  // namespace clusterclient
