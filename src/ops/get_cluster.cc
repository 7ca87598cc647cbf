// Cluster listing: the combined read, the counts and the status word.
#include "ops/get_cluster.h"

#include <functional>

#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "ops/client.h"
#include "ops/region.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;

// What the listing reads of each kind: listing thousands of clusters decodes only these fields.
const kube::Projection& ClusterFields() {
  // Built once on the first call and reused by every listing. Of the annotations, only the two
  // operation annotations read by isOperationStalled are requested.
  static const kube::Projection fields{
      {"metadata", "name"},
      {"metadata", "namespace"},
      {"metadata", "labels"},
      {"metadata", "annotations", model::kOperationInfoAnnotation},
      {"metadata", "annotations", model::kOperationLastObservedAnnotation},
      {"status", "phase"},
      {"status", "initialization"},
  };
  return fields;
}

// Shared by the KubeadmControlPlane and MachineDeployment lists. Of the labels, only the
// cluster-name label is kept, which RecordFor needs; spec.version serves the control plane's
// Version.
const kube::Projection& ReplicaSetFields() {
  static const kube::Projection fields{
      {"metadata", "name"},
      {"metadata", "namespace"},
      {"metadata", "labels", model::kClusterNameLabel},
      {"spec", "replicas"},
      {"spec", "version"},
      {"status", "replicas"},
      {"status", "readyReplicas"},
      {"status", "availableReplicas"},
      {"status", "upToDateReplicas"},
  };
  return fields;
}

// A Machine only needs its identity, the cluster-name label for RecordFor and spec.version for
// MachineVersions.
const kube::Projection& MachineFields() {
  static const kube::Projection fields{
      {"metadata", "name"},
      {"metadata", "namespace"},
      {"metadata", "labels", model::kClusterNameLabel},
      {"spec", "version"},
  };
  return fields;
}

// Hands every object of the kind in the namespace ("": all) to `each`, wrapping a failure with
// `what`.
Status ListEach(clusterclient::Client* client, const char* kind, const std::string& ns,
                const kube::Projection& fields, const char* what,
                const std::function<void(kube::Object)>& each) {
  // Success is returned as is; only a failure gets `what` as context.
  Status st = client->ListResourcesEach(kind, ns, fields, each);
  if (!st.ok()) return Error::Wrap(what, st.error());
  return st;
}

// The record of the Cluster the object is labelled for, within the object's own namespace;
// nullptr (and a note at verbosity 3) when that Cluster was not listed, or when the object
// carries no cluster-name label.
ClusterObjects* RecordFor(ClusterObjectsMap& records, const kube::Object& obj, const char* kind,
                          const clusterclient::Log& log) {
  std::optional<std::string> cluster = obj.Label(model::kClusterNameLabel);
  // A missing label returns nullptr without logging; only a named but unlisted Cluster is logged
  // below.
  if (!cluster) return nullptr;
  // The key uses the object's namespace, so when listing all namespaces ("") a Machine in "b"
  // labelled "c1" joins ("b","c1"), never ("a","c1").
  auto it = records.find(ClusterKey(obj.Namespace(), *cluster));
  if (it == records.end()) {
    log.V(3).Infof("unable to find cluster object '{}' for {} object '{}'", *cluster, kind,
                   obj.Name());
    return nullptr;
  }
  return &it->second;
}

// The int32 control plane counts are widened to int64 here; the comparison is a chain, so all four
// must match.
bool AllEqual(int64_t a, int64_t b, int64_t c, int64_t d) { return a == b && b == c && c == d; }

bool IsMachineUpgrading(const ClusterObjects& objects) {
  // Without a control plane the wanted version is empty, so any machine with a non-empty version
  // counts as upgrading. With no machines, the result is false.
  const std::string want = objects.KCP ? objects.KCP->Version : std::string();
  for (const std::string& version : objects.MachineVersions) {
    // KCP at v1.30 with machines {v1.29, v1.30} gives true at v1.29.
    if (version != want) return true;
  }
  return false;
}

std::string CreatingStatus(const ClusterObjects& objects, common::TimePoint now) {
  // Only an operation-info annotation naming "Create" can turn creating into stalled.
  return isOperationStalled(objects, "Create", now) ? kStatusCreateStalled : kStatusCreating;
}

std::string UpdatingStatus(const ClusterObjects& objects, common::TimePoint now) {
  // Stalled needs both a version mismatch and a stalled "Upgrade". If all machines match the
  // control plane version, an update stays "updating" even if an Upgrade annotation has timed out.
  return IsMachineUpgrading(objects) && isOperationStalled(objects, "Upgrade", now)
             ? kStatusUpdateStalled
             : kStatusUpdating;
}

}  // namespace

// Fills only the Cluster's own fields; the control plane, worker sums and versions stay empty
// until the later lists add to them.
ClusterObjects ClusterObjects::FromCluster(const model::Cluster& cluster) {
  ClusterObjects r;
  r.Name = cluster.Name();
  r.Namespace = cluster.Namespace();
  r.Labels = cluster.Labels();
  r.Phase = cluster.Phase();
  r.InfrastructureProvisioned = cluster.InfrastructureProvisioned();
  r.ControlPlaneInitialized = cluster.ControlPlaneInitialized();
  r.OperationInfo = cluster.Annotation(model::kOperationInfoAnnotation);
  r.OperationLastObserved = cluster.Annotation(model::kOperationLastObservedAnnotation);
  return r;
}

void ClusterObjects::SetControlPlane(const model::KubeadmControlPlane& kcp) {
  // Overwrites any earlier control plane of the same Cluster, so the last one listed wins.
  KCP = ControlPlane{kcp.Replicas(), kcp.Version(), kcp.Status()};
}

void ClusterObjects::AddMachineDeployment(const model::MachineDeployment& md) {
  model::ReplicaStatus status = md.Status();
  // Absent values add 0, and the int32 counts are summed in int64. Two deployments with replicas 3
  // and 2 and ready 3 and absent give Desired 5, Ready 3.
  Workers.Desired += md.Replicas().value_or(0);
  Workers.Ready += status.ReadyReplicas.value_or(0);
  Workers.Current += status.Replicas.value_or(0);
  Workers.UpToDate += status.UpToDateReplicas.value_or(0);
  ++MachineDeploymentCount;
}

void ClusterObjects::AddMachine(const model::Machine& machine) {
  // A set, so a thousand machines at one version leave one entry.
  MachineVersions.insert(machine.Version());
}

Result<ClusterObjectsMap> getClusterObjectsMap(clusterclient::Client* client, const std::string& ns,
                                               const clusterclient::Log& log) {
  ClusterObjectsMap records;
  // One list at a time, one page at a time: each object is summarised into its record as it
  // arrives and dropped.
  Status st = ListEach(client, model::kClusterKind, ns, ClusterFields(),
                       "unable to get list of clusters", [&](kube::Object item) {
                         model::Cluster cluster(std::move(item));
                         // A repeated (namespace, name) replaces the earlier record.
                         records[ClusterKey(cluster.Namespace(), cluster.Name())] =
                             ClusterObjects::FromCluster(cluster);
                       });
  // Any failed list aborts the whole read and discards the partial records.
  if (!st.ok()) return st.error();
  st = ListEach(client, "KubeadmControlPlane", ns, ReplicaSetFields(),
                "unable to get list of KubeadmControlPlane objects", [&](kube::Object item) {
                  if (ClusterObjects* r = RecordFor(records, item, "KubeadmControlPlane", log)) {
                    r->SetControlPlane(model::KubeadmControlPlane(std::move(item)));
                  }
                });
  if (!st.ok()) return st.error();
  st = ListEach(client, "MachineDeployment", ns, ReplicaSetFields(),
                "unable to get list of MachineDeployment objects", [&](kube::Object item) {
                  if (ClusterObjects* r = RecordFor(records, item, "MachineDeployment", log)) {
                    r->AddMachineDeployment(model::MachineDeployment(std::move(item)));
                  }
                });
  if (!st.ok()) return st.error();
  st = ListEach(client, "Machine", ns, MachineFields(), "unable to get list of Machine objects",
                [&](kube::Object item) {
                  if (ClusterObjects* r = RecordFor(records, item, "Machine", log)) {
                    r->AddMachine(model::Machine(std::move(item)));
                  }
                });
  if (!st.ok()) return st.error();
  return records;
}

std::string ControlPlaneCount(const ClusterObjects& objects) {
  // Empty when there is no control plane or when either spec.replicas or status.readyReplicas is
  // absent. A present 0 still prints, e.g. "0/3".
  if (!objects.KCP || !objects.KCP->Replicas || !objects.KCP->Status.ReadyReplicas) return "";
  return fmt::format("{}/{}", *objects.KCP->Status.ReadyReplicas, *objects.KCP->Replicas);
}

std::string WorkerCount(const ClusterObjects& objects) {
  // No desired workers prints "0/0" even if some are still counted ready.
  if (objects.Workers.Desired == 0) return "0/0";
  return fmt::format("{}/{}", objects.Workers.Ready, objects.Workers.Desired);
}

bool isOperationStalled(const ClusterObjects& objects, const std::string& operation,
                        common::TimePoint now) {
  if (!objects.OperationInfo || !objects.OperationLastObserved) return false;
  Result<model::OperationStatus> info = model::ParseOperationInfo(*objects.OperationInfo);
  // The operation must match exactly, so a stalled "Create" never marks an upgrade as stalled.
  if (!info.ok() || info->Operation != operation) return false;
  Result<common::TimePoint> observed =
      model::ParseLastObservedTimestamp(*objects.OperationLastObserved);
  if (!observed.ok()) return false;
  // Stalled when strictly more than the timeout has passed (the exact boundary is not). The
  // elapsed time saturates at about 292 years either way, so an observation in the year 1600
  // or 9999 and a timeout of any size compare without overflow.
  return common::LongerThanSeconds(common::SaturatingSub(now, *observed), info->OperationTimeout);
}

std::string getClusterStatus(const ClusterObjects& objects, common::TimePoint now) {
  // Checked first, with the phase lowercased, so a deleting cluster is never reported as creating,
  // stalled or running.
  if (common::ToLower(objects.Phase) == kStatusDeleting) return kStatusDeleting;

  const ClusterObjects::WorkerSums& md = objects.Workers;
  const std::optional<ClusterObjects::ControlPlane>& kcp = objects.KCP;
  // 0 when there is no control plane or it reports no ready replicas.
  const int32_t kcp_ready = kcp ? kcp->Status.ReadyReplicas.value_or(0) : 0;
  // Compared with `!= true`, so absent flags count as not yet done, like false ones.
  if (objects.InfrastructureProvisioned != true || objects.ControlPlaneInitialized != true ||
      kcp_ready <= 0) {
    return CreatingStatus(objects, now);
  }
  // Workers exist but none is ready: Current 3, Ready 0 is still creating; Current 0 skips this
  // check.
  if (md.Current != 0 && md.Ready < 1) return CreatingStatus(objects, now);

  // kcp is set here because kcp_ready > 0 passed above. Spec, status, ready and up-to-date 3,3,3,3
  // is settled; 3,4,3,3 during a rollout is not.
  const bool control_plane_settled =
      kcp->Replicas && kcp->Status.Replicas && kcp->Status.UpToDateReplicas &&
      AllEqual(*kcp->Replicas, *kcp->Status.Replicas, kcp_ready, *kcp->Status.UpToDateReplicas);
  // No deployments give 0 == 0 throughout, so a cluster without workers can be running.
  const bool workers_settled =
      md.Current == md.Desired && md.Ready == md.Desired && md.UpToDate == md.Desired;
  if (control_plane_settled && workers_settled && !IsMachineUpgrading(objects)) {
    return kStatusRunning;
  }
  // Anything past creation that has not settled is updating, or stalled.
  return UpdatingStatus(objects, now);
}

ClusterInfo MakeClusterInfo(const ClusterObjects& objects, common::TimePoint now) {
  ClusterInfo info;
  info.Name = objects.Name;
  info.Namespace = objects.Namespace;
  info.Status = getClusterStatus(objects, now);
  info.ControlPlaneCount = ControlPlaneCount(objects);
  info.WorkerCount = WorkerCount(objects);
  // The Kubernetes version is the control plane's spec.version; empty without one.
  info.K8sVersion = objects.KCP ? objects.KCP->Version : "";
  // The current release label wins over the legacy one; with neither, KR keeps its default.
  if (auto it = objects.Labels.find(model::kReleaseLabel); it != objects.Labels.end()) {
    info.KR = it->second;
  } else if (auto legacy = objects.Labels.find(model::kLegacyReleaseLabel);
             legacy != objects.Labels.end()) {
    info.KR = legacy->second;
  }
  info.Labels = objects.Labels;
  return info;
}

Result<std::vector<ClusterInfo>> GetClusterObjects(clusterclient::Client* client,
                                                   const std::string& ns, common::TimePoint now,
                                                   const clusterclient::Log& log) {
  Result<ClusterObjectsMap> records = getClusterObjectsMap(client, ns, log);
  if (!records.ok()) {
    return Error::Wrap("unable to retrieve combined cluster info", records.error());
  }
  std::vector<ClusterInfo> infos;
  infos.reserve(records->size());
  // The map's key order makes the output sorted by namespace, then name.
  for (const auto& [key, objects] : *records) infos.push_back(MakeClusterInfo(objects, now));
  return infos;
}

Result<std::vector<ClusterInfo>> PelmoClient::ListPELMOClusters(
    const ListPELMOClustersOptions& options) {
  Result<RegionContext> region = GetCurrentRegionContext();
  if (!region.ok()) {
    return Error::Wrap("cannot get current supervisor cluster context", region.error());
  }
  Result<std::unique_ptr<clusterclient::Client>> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) {
    return Error::Wrap("unable to get cluster client while listing kubernetes clusters",
                       client.error());
  }
  // The time is taken once, so every cluster's stall check uses the same now.
  return GetClusterObjects(client->get(), options.Namespace, clock().Now(), params_.log);
}

}  // namespace ops
