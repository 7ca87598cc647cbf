// Node pools of class-based clusters: entries of spec.topology.workers.machineDeployments and
// their topology-variable overrides.
#include <functional>

#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "model/topology.h"
#include "ops/client.h"
#include "ops/node_pool.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using kube::Json;

// Name, replicas, class and OS resolver of an entry, each where the request gives it.
void ApplyEntrySettings(model::MachineDeploymentTopology entry,
                        const SetMachineDeploymentOptions& o) {
  // The name is always written, even on an existing entry. Replicas, class and resolver change
  // only when the request gives them, so an update leaves unspecified settings as they were.
  entry.SetName(o.Name);
  if (o.Replicas) entry.SetReplicas(*o.Replicas);
  if (!o.WorkerClass.empty()) entry.SetClass(o.WorkerClass);
  if (!o.KRResolver.empty()) entry.SetAnnotation(model::kResolveOSImageAnnotation, o.KRResolver);
}

// Scans in order and returns the first entry with the name. nullopt means no entry has it, which
// SetNodePoolInTopology treats as creating a new pool.
std::optional<size_t> IndexOf(const model::Cluster& cluster, const std::string& name) {
  std::vector<model::MachineDeploymentTopologyView> mds = cluster.MachineDeployments();
  for (size_t i = 0; i < mds.size(); ++i) {
    if (mds[i].Name() == name) return i;
  }
  return std::nullopt;
}

// "nodePoolLabels" holds a list of {"key", "value"} entries.
bool IsLabelList(const Json& v) {
  // A missing "key" or "value" is accepted. Only a non-array, a non-object entry or a present
  // non-string field fails. For example [{"key":"a"}] passes and [{"key":1}] does not.
  if (!v.is_array()) return false;
  for (const Json& entry : v) {
    if (!entry.is_object()) return false;
    for (const char* key : {"key", "value"}) {
      auto it = entry.find(key);
      if (it != entry.end() && !it->is_string()) return false;
    }
  }
  return true;
}

// Each requested label replaces the value of the entry with its key, or is appended when no
// entry has it; an entry repeating a key already set is dropped. So setting the same labels
// again changes nothing, and a new value for a key never leaves the old one beside it.
Json MergeLabels(const Json& current, const kube::StringMap& labels) {
  // Each requested label rebuilds the list in one pass. With current [{a,1},{b,2},{a,3}] and
  // labels {a:9}, the result is [{a,9},{b,2}]. With labels {c:5}, the current entries stay and
  // {c,5} is appended.
  Json merged = current;
  for (const auto& [key, value] : labels) {
    Json kept = Json::array();
    bool found = false;
    // Entries are moved out of `merged` into `kept`, which is sound only because `merged` is
    // replaced by `kept` right after the loop.
    for (Json& entry : merged) {
      if (entry.value("key", "") == key) {
        // A later entry with an already matched key is skipped, so only the first, now updated,
        // survives.
        if (found) continue;
        entry["value"] = value;
        found = true;
      }
      kept.push_back(std::move(entry));
    }
    if (!found) kept.push_back(Json{{"key", key}, {"value", value}});
    merged = std::move(kept);
  }
  return merged;
}

// Adds the variable's name to a failure from SetMDVariable; success passes through unchanged.
Status SetVariable(model::Cluster* cluster, size_t index, const std::string& name,
                   const Json& value) {
  Status st = model::SetMDVariable(cluster, index, name, value);
  if (!st.ok())
    return Error::Wrap(fmt::format("unable to set variable with name {}", name), st.error());
  return st;
}

Status SetLabelsVariable(model::Cluster* cluster, size_t index, const kube::StringMap& labels) {
  Json current = model::GetMDVariable(*cluster, index, kNodePoolLabelsVariable);
  // An absent variable reads as null and becomes an empty list, so a pool's first labels simply
  // become its list.
  if (current.is_null()) current = Json::array();
  // Validated before merging so MergeLabels can rely on every entry being an object. The error
  // embeds the offending JSON.
  if (!IsLabelList(current)) {
    return Error::Wrap(
        fmt::format("unable to find or marshal variable with name {}", kNodePoolLabelsVariable),
        Error(fmt::format("unmarshalling from JSON into value: {} is not a list of key-value "
                          "entries",
                          current.dump())));
  }
  return SetVariable(cluster, index, kNodePoolLabelsVariable, MergeLabels(current, labels));
}

// What an override of a new pool starts from: the entry's own override (a copied base pool's),
// else the cluster-wide value. A variable neither sets has nothing to start from.
Result<Json> StartingValue(const model::Cluster& cluster, size_t index, const std::string& name,
                           const std::string& pool) {
  // at() throws std::out_of_range on a bad index. Callers pass an index found by IndexOf or the
  // last appended entry.
  const model::MachineDeploymentTopologyView entry = cluster.MachineDeployments().at(index);
  // The entry's own override wins over the cluster variable. A pool copied from a base therefore
  // starts from the base pool's override.
  if (const Json* own = entry.Override(name)) return *own;
  if (const Json* shared = cluster.Variable(name)) return *shared;
  return Error(fmt::format(
      "cannot set {} of node pool {}: neither the node pool nor the cluster defines the variable",
      common::Quote(name), pool));
}

// The "worker" or "dravik" object of a new pool, changed by `edit` and stored as its override.
Status EditObjectOverride(model::Cluster* cluster, size_t index, const std::string& name,
                          const std::string& pool, const std::function<void(Json&)>& edit) {
  // Because the entry's own override is preferred, two edits of one variable stack. SetMachineType
  // stores a worker override, and setFenrowWorkerOptions then starts from it.
  Result<Json> value = StartingValue(*cluster, index, name, pool);
  if (!value.ok()) return value.error();
  // Only an object can be edited key by key. A scalar or list fails before the cluster is touched.
  if (!value->is_object()) {
    return Error::Wrap(fmt::format("unable to unmarshal {}", name),
                       Error(fmt::format("{} is not an object", value->dump())));
  }
  edit(*value);
  // The whole object is stored even when `edit` changed nothing, so the pool then carries its own
  // full copy of the variable.
  cluster->MutableMachineDeployments().at(index).SetOverride(name, std::move(*value));
  return common::Ok();
}

Status SetMachineType(model::Cluster* cluster, size_t index, const SetMachineDeploymentOptions& o) {
  // An empty machine type means not requested, and no override is written.
  if (o.NodeMachineType.empty()) return common::Ok();
  return EditObjectOverride(cluster, index, kWorkerVariable, o.Name, [&](Json& worker) {
    // Only a key that already exists is replaced, so the type lands in whichever field the
    // variable uses. With neither field present, the object is stored unchanged.
    if (worker.contains("instanceType")) {
      worker["instanceType"] = o.NodeMachineType;
    } else if (worker.contains("vmSize")) {
      worker["vmSize"] = o.NodeMachineType;
    }
  });
}

Status setFenrowWorkerOptions(model::Cluster* cluster, size_t index,
                              const SetMachineDeploymentOptions& o) {
  const FenrowNodePool& f = o.Fenrow;
  // Zero or negative sizes and an empty nameserver list count as not requested. When nothing is
  // requested, no worker override is written.
  if (f.NumCPUs <= 0 && f.NumCoresPerSocket <= 0 && f.DiskGiB <= 0 && f.MemoryMiB <= 0 &&
      f.Nameservers.empty()) {
    return common::Ok();
  }
  return EditObjectOverride(cluster, index, kWorkerVariable, o.Name, [&](Json& worker) {
    auto machine = worker.find("machine");
    // Sizes go only into an existing "machine" object, and nameservers only into an existing
    // "network" object. Neither object is created.
    if (machine != worker.end() && machine->is_object()) {
      if (f.NumCPUs > 0) (*machine)["numCPUs"] = f.NumCPUs;
      if (f.NumCoresPerSocket > 0) (*machine)["numCoresPerSocket"] = f.NumCoresPerSocket;
      if (f.DiskGiB > 0) (*machine)["diskGiB"] = f.DiskGiB;
      if (f.MemoryMiB > 0) (*machine)["memoryMiB"] = f.MemoryMiB;
    }
    auto network = worker.find("network");
    if (network != worker.end() && network->is_object() && !f.Nameservers.empty()) {
      (*network)["nameservers"] = f.Nameservers;
    }
  });
}

Status setFenrowDravikOptions(model::Cluster* cluster, size_t index,
                              const SetMachineDeploymentOptions& o) {
  const FenrowNodePool& f = o.Fenrow;
  // Pairs each dravik key with its option. The "server" key takes DKIP, and an empty string means
  // not requested.
  const std::vector<std::pair<const char*, const std::string*>> fields = {
      {"cloneMode", &f.CloneMode},
      {"datacenter", &f.Datacenter},
      {"datastore", &f.Datastore},
      {"folder", &f.Folder},
      {"network", &f.Network},
      {"resourcePool", &f.ResourcePool},
      {"storagePolicyName", &f.StoragePolicyName},
      {"server", &f.DKIP}};
  bool any = false;
  // One non-empty field is enough to write the override. With only Datastore "ds1",
  // dravik.datastore becomes "ds1" and the other fields keep their starting values.
  for (const auto& [key, value] : fields) any = any || !value->empty();
  if (!any) return common::Ok();
  return EditObjectOverride(cluster, index, kDravikVariable, o.Name, [&](Json& dravik) {
    for (const auto& [key, value] : fields) {
      if (!value->empty()) dravik[key] = *value;
    }
  });
}

// VM class, storage class and volumes replace the entry's override as a whole.
void SetWholeOverrides(model::MachineDeploymentTopology entry,
                       const SetMachineDeploymentOptions& o) {
  // These overrides are written directly, with no starting value, so they need no cluster-wide
  // variable. They also apply to existing pools.
  if (!o.VMClass.empty()) entry.SetOverride(kVMClassVariable, o.VMClass);
  if (!o.StorageClass.empty()) entry.SetOverride(kStorageClassVariable, o.StorageClass);
  // Volumes given but empty still writes an empty list, which replaces the pool's volumes.
  if (o.Volumes) {
    Json volumes = Json::array();
    for (const NodePoolVolume& v : *o.Volumes) {
      // A volume without a "storage" capacity is written with "0".
      auto storage = v.Capacity.find("storage");
      volumes.push_back(
          {{"mountPath", v.MountPath},
           {"name", v.Name},
           {"capacity", {{"storage", storage == v.Capacity.end() ? "0" : storage->second}}}});
    }
    entry.SetOverride(kNodePoolVolumesVariable, std::move(volumes));
  }
}

}  // namespace

Result<model::Cluster> readClusterResource(clusterclient::Client* client, const std::string& name,
                                           const std::string& ns, const std::string& what) {
  // The object is typed with the Cluster kind before the read, so GetResource fetches a Cluster.
  // Failures are wrapped with the caller's `what`.
  model::Cluster cluster(clusterclient::TypedObject(model::kClusterKind));
  if (Status st = client->GetResource(&cluster, name, ns); !st.ok()) {
    return Error::Wrap(what, st.error());
  }
  return cluster;
}

Result<bool> isClusterClassBased(clusterclient::Client* client, const std::string& name,
                                 const std::string& ns) {
  // Wraps the client's error. A successful boolean passes through unchanged.
  Result<bool> class_based = client->IsClusterClassBased(name, ns);
  if (!class_based.ok()) {
    return Error::Wrap("unable to determine if cluster is clusterclass based", class_based.error());
  }
  return class_based;
}

Error singleNodeError() { return Error("Operation not supported for single node clusters"); }

Status skipMDCreation(const model::Cluster& cluster) {
  // The single-node test comes first, so a single-node cluster always gets that error, whatever
  // its workers.
  if (cluster.IsSingleNodeCluster()) return singleNodeError();
  if (cluster.MachineDeployments().empty()) {
    return Error(
        "cluster topology workers are not set. please repair your cluster before trying again");
  }
  return common::Ok();
}

Result<Json> NewNodePoolEntry(const model::Cluster& cluster,
                              const SetMachineDeploymentOptions& options) {
  // The new entry is either a copy of the named base pool's JSON, or an object with an empty
  // annotations map and 1 replica. The request's settings then go on top, so Name replaces a
  // copied name and Replicas, when given, replaces the 1.
  Json entry = Json::object();
  if (!options.BaseMachineDeployment.empty()) {
    std::optional<model::MachineDeploymentTopologyView> base =
        cluster.FindMachineDeployment(options.BaseMachineDeployment);
    if (!base) return Error("can not find the base machine deployment");
    entry = base->json();
  } else {
    entry["metadata"]["annotations"] = Json::object();
    model::MachineDeploymentTopology(&entry).SetReplicas(1);
  }
  ApplyEntrySettings(model::MachineDeploymentTopology(&entry), options);
  return entry;
}

// The cluster is taken by value, so on any error the caller's object is untouched and nothing has
// been sent to the server.
Result<model::Cluster> SetNodePoolInTopology(model::Cluster cluster,
                                             const SetMachineDeploymentOptions& o) {
  std::optional<size_t> found = IndexOf(cluster, o.Name);
  size_t index = 0;
  if (found) {
    // A base pool only applies when creating. Naming one for an existing pool is refused before
    // anything changes.
    if (!o.BaseMachineDeployment.empty()) {
      return Error("can not specify a base machine deployment when updating a node pool");
    }
    index = *found;
    ApplyEntrySettings(cluster.MutableMachineDeployments().at(index), o);
  } else {
    // Without a base pool, nothing else gives the new entry a class or OS resolver, so both are
    // required. WorkerClass set with KRResolver empty fails.
    if (o.BaseMachineDeployment.empty() && (o.WorkerClass.empty() || o.KRResolver.empty())) {
      return Error(
          "workerClass and mkrResolver are required for new node pools without a "
          "baseMachineDeployment");
    }
    Result<Json> entry = NewNodePoolEntry(cluster, o);
    if (!entry.ok()) return entry.error();
    cluster.AppendMachineDeployment(std::move(*entry));
    // The entry was just appended, so it is the last one.
    index = cluster.MachineDeployments().size() - 1;
  }
  cluster.MutableMachineDeployments().at(index).MutableOverrides();
  // Labels and taints apply to new and existing pools alike. Labels merge into the current list,
  // while taints replace the variable.
  if (o.Labels) {
    if (Status st = SetLabelsVariable(&cluster, index, *o.Labels); !st.ok()) return st.error();
  }
  if (o.Taints) {
    if (Status st = SetVariable(&cluster, index, kNodePoolTaintsVariable, *o.Taints); !st.ok()) {
      return st.error();
    }
  }
  // Machine type and failure domain apply only to new pools; on an existing pool these options are
  // ignored. Machine type runs before the Fenrow worker edit, which then builds on it.
  if (!found) {
    if (Status st = SetMachineType(&cluster, index, o); !st.ok()) return st.error();
    if (!o.AZ.empty()) cluster.MutableMachineDeployments().at(index).SetFailureDomain(o.AZ);
  }
  SetWholeOverrides(cluster.MutableMachineDeployments().at(index), o);
  // Fenrow worker and dravik options, like machine type, are applied only when the pool is
  // created.
  if (!found) {
    if (Status st = setFenrowWorkerOptions(&cluster, index, o); !st.ok()) return st.error();
    if (Status st = setFenrowDravikOptions(&cluster, index, o); !st.ok()) return st.error();
  }
  return cluster;
}

Status DoSetMachineDeploymentCC(clusterclient::Client* client, model::Cluster cluster,
                                const SetMachineDeploymentOptions& options) {
  Result<model::Cluster> updated = SetNodePoolInTopology(std::move(cluster), options);
  if (!updated.ok()) return updated.error();
  // Only a topology change that fully succeeded reaches the server. The object is written back
  // under its own name and namespace.
  return client->UpdateResource(*updated, updated->Name(), updated->Namespace());
}

Status DoDeleteMachineDeploymentCC(clusterclient::Client* client, model::Cluster cluster,
                                   const DeleteMachineDeploymentOptions& options) {
  Json& list = cluster.MutableMachineDeploymentList();
  Json kept = Json::array();
  // Drops every entry with the name, not just the first.
  for (const Json& entry : list) {
    if (model::MachineDeploymentTopologyView(&entry).Name() != options.Name) kept.push_back(entry);
  }
  // This test comes before the not-found test. Deleting "a" from ["a"] fails as the last pool, and
  // an empty list fails the same way. Deleting "b" from ["a"] keeps one entry and fails as not
  // found.
  if (kept.empty()) return Error("unable to delete last node pool");
  if (kept.size() == list.size()) {
    return Error(fmt::format("could not find node pool {} to delete", options.Name));
  }
  list = std::move(kept);
  Status st = client->UpdateResource(cluster, cluster.Name(), cluster.Namespace());
  if (!st.ok()) {
    return Error::Wrap(fmt::format("unable to delete node pools on cluster {}", cluster.Name()),
                       st.error());
  }
  return st;
}

Result<std::vector<model::MachineDeployment>> DoGetMachineDeploymentsCC(
    clusterclient::Client* client, const model::Cluster& cluster,
    const GetMachineDeploymentOptions& options) {
  // Takes the cluster's MachineDeployment objects from the server and keeps those whose template
  // label equals a topology entry's name. Each kept object is renamed to that entry's name.
  Result<std::vector<model::MachineDeployment>> mds =
      client->GetMDObjectForCluster(cluster.Name(), cluster.Namespace());
  if (!mds.ok()) return Error::WithCause("error retrieving node pools", mds.error());
  std::vector<model::MachineDeployment> pools;
  for (const model::MachineDeployment& md : *mds) {
    std::optional<std::string> entry_name = md.TemplateLabel(model::kDeploymentNameLabel);
    for (const model::MachineDeploymentTopologyView& entry : cluster.MachineDeployments()) {
      // An object without the label matches no entry and is dropped. If two entries share a name,
      // the object is added once per entry.
      if (!entry_name || entry.Name() != *entry_name) continue;
      model::MachineDeployment pool = md;
      pool.SetName(entry.Name());
      pools.push_back(std::move(pool));
    }
  }
  // With no name, every match is returned. With a name, only the first pool of that name is
  // returned, or an error when none matches.
  if (options.Name.empty()) return pools;
  for (model::MachineDeployment& pool : pools) {
    if (pool.Name() == options.Name) return std::vector<model::MachineDeployment>{std::move(pool)};
  }
  return Error(fmt::format("node pool named {} not found", options.Name));
}

Status PelmoClient::SetMachineDeployment(const SetMachineDeploymentOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("Unable to create clusterclient");
  if (!client.ok()) return client.error();
  // Works on a copy because SetNamespace takes the namespace by pointer and may change it.
  SetMachineDeploymentOptions opts = options;
  if (Status st = (*client)->SetNamespace(&opts.Namespace); !st.ok()) return st;
  Result<bool> class_based = isClusterClassBased(client->get(), opts.ClusterName, opts.Namespace);
  if (!class_based.ok()) return class_based.error();
  // Clusters not built from a class go to the Zelmar path, and their Cluster resource is never
  // read here.
  if (!*class_based) return SetNodePoolsForZelmarCluster(client->get(), opts);
  Result<model::Cluster> cluster = readClusterResource(
      client->get(), opts.ClusterName, opts.Namespace, "Unable to retrieve cluster resource");
  if (!cluster.ok()) return cluster.error();
  // Set also refuses a cluster with no topology workers, while Delete and Get only refuse
  // single-node clusters.
  if (Status st = skipMDCreation(*cluster); !st.ok()) return st;
  return DoSetMachineDeploymentCC(client->get(), std::move(*cluster), opts);
}

Status PelmoClient::DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("Unable to create clusterclient");
  if (!client.ok()) return client.error();
  DeleteMachineDeploymentOptions opts = options;
  if (Status st = (*client)->SetNamespace(&opts.Namespace); !st.ok()) return st;
  Result<bool> class_based = isClusterClassBased(client->get(), opts.ClusterName, opts.Namespace);
  if (!class_based.ok()) return class_based.error();
  // The Zelmar delete path also receives the client's log.
  if (!*class_based) return DeleteNodePoolForZelmarCluster(client->get(), opts, params_.log);
  Result<model::Cluster> cluster = readClusterResource(
      client->get(), opts.ClusterName, opts.Namespace, "Unable to retrieve cluster resource");
  if (!cluster.ok()) return cluster.error();
  if (cluster->IsSingleNodeCluster()) return singleNodeError();
  return DoDeleteMachineDeploymentCC(client->get(), std::move(*cluster), opts);
}

Result<std::vector<model::MachineDeployment>> PelmoClient::GetMachineDeployments(
    const GetMachineDeploymentOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("Unable to create clusterclient");
  if (!client.ok()) return client.error();
  GetMachineDeploymentOptions opts = options;
  if (Status st = (*client)->SetNamespace(&opts.Namespace); !st.ok()) {
    return Error::Wrap("Unable to set namespace", st.error());
  }
  // Only Get checks that the cluster exists, so a missing cluster is reported as such before the
  // class check.
  Result<bool> exists = (*client)->IsClusterExist(opts.ClusterName, opts.Namespace);
  if (!exists.ok()) return Error::Wrap("unable to determine if cluster exists", exists.error());
  if (!*exists) return Error("cluster doesn't exist");
  Result<bool> class_based = isClusterClassBased(client->get(), opts.ClusterName, opts.Namespace);
  if (!class_based.ok()) return class_based.error();
  // The Zelmar get path receives only the options, not the opened client.
  if (!*class_based) return GetZelmarMachineDeployments(opts);
  Result<model::Cluster> cluster = readClusterResource(
      client->get(), opts.ClusterName, opts.Namespace, "Unable to retrieve cluster resources");
  if (!cluster.ok()) return cluster.error();
  if (cluster->IsSingleNodeCluster()) return singleNodeError();
  return DoGetMachineDeploymentsCC(client->get(), *cluster, opts);
}

}  // namespace ops
