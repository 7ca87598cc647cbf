// Node pools of the legacy kind, MostriKubernetesCluster: entries of spec.topology.nodePools.
#include "common/duration.h"
#include "common/text.h"
#include "fmt/format.h"
#include "ops/client.h"
#include "ops/node_pool.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using kube::Json;

// Builds the nodePools volume list, writing storageClass only when it is non-empty. For example,
// Name "data", MountPath "/data", Capacity "10Gi" and an empty StorageClass give
// {"name":"data","mountPath":"/data","capacity":"10Gi"}.
Json VolumesJson(const std::vector<NodePoolVolume>& volumes) {
  Json list = Json::array();
  for (const NodePoolVolume& v : volumes) {
    Json volume = {{"name", v.Name}, {"mountPath", v.MountPath}, {"capacity", v.Capacity}};
    if (!v.StorageClass.empty()) volume["storageClass"] = v.StorageClass;
    list.push_back(std::move(volume));
  }
  return list;
}

}  // namespace

// Fetches the MKC object. On failure it wraps the error with the quoted name and namespace.
Result<model::MostriKubernetesCluster> readZelmarCluster(clusterclient::Client* client,
                                                         const std::string& name,
                                                         const std::string& ns) {
  Result<model::MostriKubernetesCluster> mkc = client->GetZelmarClusterObject(name, ns);
  if (!mkc.ok()) {
    return Error::Wrap(fmt::format("unable to get MKC object {} in namespace {}",
                                   common::Quote(name), common::Quote(ns)),
                       mkc.error());
  }
  return mkc;
}

// Writes only what the request sets: optional fields when present, texts when non-empty. The name
// is always overwritten, and everything else already in the pool stays as read.
void setMKCNodePool(model::TopologySettings pool, const NodePool& request) {
  pool.SetName(request.Name);
  if (request.Labels) pool.SetLabels(*request.Labels);
  if (request.Taints) pool.SetTaints(*request.Taints);
  if (request.Replicas) pool.SetReplicas(*request.Replicas);
  if (!request.StorageClass.empty()) pool.SetStorageClass(request.StorageClass);
  if (!request.VMClass.empty()) pool.SetVMClass(request.VMClass);
  // A release reference that is missing a name, or has an empty one, is skipped entirely rather
  // than written.
  if (request.MKR && !request.MKR->value("name", "").empty()) {
    pool.SetReleaseReference(*request.MKR);
  }
  if (request.Volumes) pool.SetVolumes(VolumesJson(*request.Volumes));
  // The drain timeout is stored as duration text produced by FormatDuration.
  if (request.NodeDrainTimeout) {
    pool.SetNodeDrainTimeout(common::FormatDuration(*request.NodeDrainTimeout));
  }
}

// Adds or updates the node pool named options.Name in the MKC's topology, then writes the whole
// object back with UpdateResource.
Status SetNodePoolsForZelmarCluster(clusterclient::Client* client,
                                    const SetMachineDeploymentOptions& options) {
  Result<model::MostriKubernetesCluster> mkc =
      readZelmarCluster(client, options.ClusterName, options.Namespace);
  if (!mkc.ok()) return mkc.error();
  Json& pools = mkc->MutableNodePoolList();
  // Tracks the first and last pools with the requested name. With pools a, b, a and Name "a":
  // first is 0 and last is 2, so pool 2's settings are edited and stored at index 0, while index 2
  // stays as it was.
  std::optional<size_t> first, last;
  for (size_t i = 0; i < pools.size(); ++i) {
    if (model::TopologySettingsView(&pools[i]).Name() != options.Name) continue;
    if (!first) first = i;
    last = i;
  }
  // With no match, the pool starts as an empty object and is appended to the list.
  Json pool = last ? pools[*last] : Json::object();
  setMKCNodePool(model::TopologySettings(&pool), options);
  if (first) {
    pools[*first] = std::move(pool);
  } else {
    pools.push_back(std::move(pool));
  }
  Status st = client->UpdateResource(*mkc, mkc->Name(), mkc->Namespace());
  if (!st.ok()) {
    // The verb in the message follows whether a matching pool existed, that is, "update" versus
    // "add".
    return Error::Wrap(
        fmt::format("failed to {} the nodepool {} of MKC {} in namespace {}",
                    first ? "update" : "add", common::Quote(options.Name),
                    common::Quote(options.ClusterName), common::Quote(options.Namespace)),
        st.error());
  }
  return st;
}

// Removes the named node pool with a JSON patch, provided at least one other pool remains.
Status DeleteNodePoolForZelmarCluster(clusterclient::Client* client,
                                      const DeleteMachineDeploymentOptions& options,
                                      const clusterclient::Log& log) {
  Result<model::MostriKubernetesCluster> mkc =
      readZelmarCluster(client, options.ClusterName, options.Namespace);
  if (!mkc.ok()) return mkc.error();
  std::vector<model::TopologySettingsView> pools = mkc->NodePools();
  std::optional<size_t> index;
  for (size_t i = 0; i < pools.size(); ++i) {
    // With duplicate names, the last matching pool is the one removed.
    if (pools[i].Name() == options.Name) index = i;
  }
  if (!index) {
    return Error(fmt::format("could not find node pool {} to delete", common::Quote(options.Name)));
  }
  // This check comes after the lookup, so an unknown name on a single-pool cluster reports "could
  // not find" rather than "last worker".
  if (pools.size() < 2) return Error("cannot delete last worker node pool in cluster");
  // The test keeps the removal on the pool that was read: should the list change in between,
  // the patch fails instead of removing whatever pool now sits at that index.
  const std::string path = fmt::format("/spec/topology/nodePools/{}", *index);
  std::string patch;
  try {
    patch = Json::array({{{"op", "test"}, {"path", path + "/name"}, {"value", options.Name}},
                         {{"op", "remove"}, {"path", path}, {"value", nullptr}}})
                .dump();
  } catch (const Json::exception& e) {
    return Error::Wrap("unable to generate json patch", Error(e.what()));
  }
  log.V(clusterclient::kLevelPatch)
      .Infof("Applying MostriKubernetesCluster node pool delete patch: {}", patch);
  // The patch is logged at kLevelPatch before it is sent as a JSON patch against the object that
  // was read.
  Status st =
      client->PatchResource(&*mkc, mkc->Name(), mkc->Namespace(), patch, kube::PatchType::kJson);
  if (!st.ok())
    return Error::Wrap("unable to apply node pool delete patch for mkc object", st.error());
  return st;
}

// Strips a leading "<cluster>-" and then drops the last dash-separated segment. For cluster "c1",
// "c1-workers-x7k2p" gives "workers", and "c1-abc" gives "" because no dash remains after the
// prefix.
std::string getNodePoolNameFromMDName(const std::string& cluster, const std::string& md_name) {
  std::string_view rest = md_name;
  const std::string prefix = cluster + "-";
  if (common::StartsWith(rest, prefix)) rest.remove_prefix(prefix.size());
  size_t dash = rest.rfind('-');
  if (dash == std::string_view::npos) return "";
  return std::string(rest.substr(0, dash));
}

// Builds a reduced record holding the derived pool name, the namespace and a few status fields of
// the machine deployment.
model::MachineDeployment ZelmarNodePoolRecord(const std::string& cluster,
                                              const model::MachineDeployment& md) {
  Json record = {
      {"metadata",
       {{"name", getNodePoolNameFromMDName(cluster, md.Name())}, {"namespace", md.Namespace()}}}};
  Json status = Json::object();
  for (const char* key :
       {"replicas", "readyReplicas", "availableReplicas", "upToDateReplicas", "phase"}) {
    // Status keys missing from the machine deployment are left out, so status can be an empty
    // object.
    if (const Json* v = md.Find({"status", key})) status[key] = *v;
  }
  record["status"] = std::move(status);
  return model::MachineDeployment(kube::Object(std::move(record)));
}

// Lists the cluster's machine deployments from the management cluster as node-pool records.
Result<std::vector<model::MachineDeployment>> PelmoClient::GetZelmarMachineDeployments(
    const GetMachineDeploymentOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("Unable to create clusterclient");
  if (!client.ok()) return client.error();
  Result<std::vector<model::MachineDeployment>> mds =
      (*client)->GetMDObjectForCluster(options.ClusterName, options.Namespace);
  if (!mds.ok()) {
    return Error::Wrap("unable to get machine deployment for the given cluster", mds.error());
  }
  // An empty list is reported as an error, not returned as an empty result.
  if (mds->empty()) return Error("no machine deployment objects found for the given cluster");
  std::vector<model::MachineDeployment> records;
  for (const model::MachineDeployment& md : *mds) {
    records.push_back(ZelmarNodePoolRecord(options.ClusterName, md));
  }
  return records;
}

}  // namespace ops
