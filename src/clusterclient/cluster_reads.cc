// Reads shaped around one cluster: its control plane, machine deployments and machines, the
// status snapshot the waits compare, secrets, packages, releases, VM classes and providers,
// and the deletion of a cluster.
#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/conditions.h"
#include "model/core.h"

namespace clusterclient {

using common::Error;
using common::Result;
using common::Status;

namespace {

// Polling step of the default in GetSecretValue and of GetPackage; both stop at
// options_.OperationTimeout.
constexpr common::Duration kSecretInterval = std::chrono::seconds(5);
// Release listing is polled every 5 s for at most 10 s, so a server that keeps failing makes it
// give up after about two waits.
constexpr common::Duration kReleaseInterval = std::chrono::seconds(5);
constexpr common::Duration kReleaseTimeout = std::chrono::seconds(10);

// Moves each item into a typed view, which leaves `list` holding moved-from items; three items
// give three views, and reserve sizes the vector once.
template <typename T>
std::vector<T> Views(kube::ObjectList& list) {
  std::vector<T> out;
  out.reserve(list.items.size());
  for (kube::Object& o : list.items) out.emplace_back(std::move(o));
  return out;
}

}  // namespace

Result<model::KubeadmControlPlane> ClusterClient::GetKCPObjectForCluster(const std::string& name,
                                                                         const std::string& ns) {
  kube::ObjectList list = TypedList("KubeadmControlPlane");
  if (Status st = GetResourceList(&list, name, ns); !st.ok()) return st.error();
  // Exactly one control plane per cluster is accepted; zero or two both fail, and the message
  // gives the count, the cluster name and the namespace, as in "... 2 c1 ns1".
  if (list.items.size() != 1) {
    return Error(fmt::format("zero or multiple KCP objects found for the given cluster, {} {} {}",
                             list.items.size(), name, ns));
  }
  return model::KubeadmControlPlane(std::move(list.items.front()));
}

Result<std::vector<model::MachineDeployment>> ClusterClient::GetMDObjectForCluster(
    const std::string& name, const std::string& ns) {
  kube::ObjectList list = TypedList("MachineDeployment");
  if (Status st = GetResourceList(&list, name, ns); !st.ok()) return st.error();
  // An empty list is an error here, unlike ListClusters and GetVirtualMachineClasses, which return
  // an empty vector.
  if (list.items.empty()) return Error("no MachineDeployment objects found for the given cluster");
  return Views<model::MachineDeployment>(list);
}

Result<MachineObjects> ClusterClient::GetMachineObjectsForCluster(const std::string& name,
                                                                  const std::string& ns) {
  kube::ObjectList list = TypedList("Machine");
  // Uses the same per-cluster label filter as the other reads; an empty result gives two empty
  // maps, not an error.
  if (Status st = GetResourceList(&list, name, ns); !st.ok()) return st.error();
  MachineObjects out;
  for (kube::Object& o : list.items) {
    model::Machine m(std::move(o));
    // Machines are filed under MachineKey in either the control-plane map or the worker map; when
    // two machines share a key, only the later one is kept.
    std::string key = MachineKey(m);
    (m.IsControlPlane() ? out.ControlPlane : out.Workers)[key] = std::move(m);
  }
  return out;
}

ClusterStatusInfo ClusterClient::GetClusterStatusInfo(const std::string& name,
                                                      const std::string& ns,
                                                      Client* regional_client) {
  // Each read runs even if an earlier one failed, so the snapshot holds every part that could be
  // read, and the failures travel together in RetrievalError.
  ClusterStatusInfo info;
  std::vector<Error> errors;
  // With a null regional_client the version field keeps its default and no error is added.
  if (regional_client != nullptr) {
    auto version = regional_client->GetKubernetesVersion();
    if (version.ok()) {
      info.KubernetesVersion = *version;
    } else {
      errors.push_back(version.error());
    }
  }
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  if (Status st = GetResource(&cluster, name, ns); st.ok()) {
    info.ClusterObject = std::move(cluster);
  } else {
    errors.push_back(st.error());
  }
  if (auto kcp = GetKCPObjectForCluster(name, ns); kcp.ok()) {
    info.KCPObject = std::move(*kcp);
  } else {
    errors.push_back(kcp.error());
  }
  if (auto machines = GetMachineObjectsForCluster(name, ns); machines.ok()) {
    info.CPMachineObjects = std::move(machines->ControlPlane);
    info.WorkerMachineObjects = std::move(machines->Workers);
  } else {
    errors.push_back(machines.error());
  }
  // A cluster with one control-plane machine and no workers is read without MachineDeployments,
  // because GetMDObjectForCluster fails on an empty list. If the machine read itself failed, both
  // maps are empty, so the MachineDeployment read still runs.
  bool single_node = info.CPMachineObjects.size() == 1 && info.WorkerMachineObjects.empty();
  if (!single_node) {
    if (auto mds = GetMDObjectForCluster(name, ns); mds.ok()) {
      info.MDObjects = std::move(*mds);
    } else {
      errors.push_back(mds.error());
    }
  }
  info.RetrievalError = common::Aggregate(errors);
  return info;
}

Result<bool> ClusterClient::IsClusterClassBased(const std::string& name, const std::string& ns) {
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  if (Status st = GetResource(&cluster, name, ns); !st.ok()) return st.error();
  return cluster.IsClusterClassBased();
}

Result<bool> ClusterClient::IsClusterExist(const std::string& name, const std::string& ns) {
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  Status st = GetResource(&cluster, name, ns);
  if (st.ok()) return true;
  // Only NotFound means false; any other error, such as a refused request, is returned, so absence
  // is never assumed.
  if (st.error().Is(common::ErrorKind::kNotFound)) return false;
  return st.error();
}

Result<std::vector<model::Cluster>> ClusterClient::ListClusters(const std::string& ns) {
  kube::ObjectList list = TypedList(model::kClusterKind);
  if (Status st = ListResources(&list, ns); !st.ok()) return st.error();
  return Views<model::Cluster>(list);
}

Result<std::string> ClusterClient::GetSecretValue(const std::string& secret, const std::string& key,
                                                  const std::string& ns,
                                                  std::optional<PollOptions> options) {
  // With no options given, the read polls every 5 s up to the operation timeout.
  if (!options) options = PollOptions{kSecretInterval, options_.OperationTimeout};
  model::Secret obj;
  obj.SetKind("Secret");
  obj.SetAPIVersion("v1");
  if (Status st = GetResource(&obj, secret, ns, {}, options); !st.ok()) return st.error();
  // The error of Data is passed on as it is; an absent key arrives as an empty optional and gets
  // the message below.
  auto value = obj.Data(key);
  if (!value.ok()) return value.error();
  if (!value->has_value()) {
    return Error(fmt::format("Unable to obtain {} field from secret's data", key));
  }
  return std::move(**value);
}

Result<std::string> ClusterClient::GetKubeConfigForCluster(const std::string& name,
                                                           const std::string& ns,
                                                           std::optional<PollOptions> options) {
  options_.log.V(kLevelWait).Info("getting secret for cluster");
  // Reads the key "value" of the secret "<name>-kubeconfig"; for example, cluster "wc1" gives the
  // secret "wc1-kubeconfig".
  return GetSecretValue(fmt::format("{}-{}", name, "kubeconfig"), "value", ns, options);
}

Result<model::Package> ClusterClient::GetPackage(const std::string& name, const std::string& ns) {
  options_.log.V(kLevelRead).Infof("getting package:{} in namespace:{}", name, ns);
  model::Package pkg;
  pkg.SetKind("Package");
  // Polled every 5 s up to the operation timeout; a final failure is wrapped with the package name
  // and namespace.
  Status st =
      GetResource(&pkg, name, ns, {}, PollOptions{kSecretInterval, options_.OperationTimeout});
  if (!st.ok()) {
    return Error::Wrap(fmt::format("unable to get the package: '{}' in namespace: '{}'", name, ns),
                       st.error());
  }
  return pkg;
}

Result<std::vector<model::KubernetesRelease>> ClusterClient::GetKubernetesReleases(
    const std::string& prefix) {
  // Lists releases with an empty namespace, retrying every 5 s for at most 10 s. The prefix filter
  // runs afterwards on names: prefix "ab" keeps "abc" but not "xab", and an empty prefix keeps
  // everything.
  auto list = PollForValue<kube::ObjectList>(*options_.poller, kReleaseInterval, kReleaseTimeout,
                                             [&]() -> Result<kube::ObjectList> {
                                               kube::ObjectList l = TypedList("KubernetesRelease");
                                               if (Status st = ListResources(&l, ""); !st.ok())
                                                 return st.error();
                                               return l;
                                             });
  if (!list.ok()) return Error::Wrap("failed to list current Kr's", list.error());
  std::vector<model::KubernetesRelease> out;
  for (kube::Object& o : list->items) {
    if (prefix.empty() || common::StartsWith(o.Name(), prefix)) out.emplace_back(std::move(o));
  }
  return out;
}

Result<std::string> ClusterClient::GetKubernetesVersion() {
  // The version string that this cluster's API server reports through discovery.
  auto version = discovery_->ServerVersion();
  if (!version.ok()) return version.error();
  return version->git_version;
}

Result<std::vector<model::VirtualMachineClass>> ClusterClient::GetVirtualMachineClasses(
    const std::string& ns) {
  kube::ObjectList list = TypedList("VirtualMachineClass");
  if (Status st = ListResources(&list, ns); !st.ok()) return st.error();
  return Views<model::VirtualMachineClass>(list);
}

Status ClusterClient::IsRegionalCluster() {
  kube::ObjectList list = TypedList("Provider");
  if (Status st = ListResources(&list, ""); !st.ok()) return st;
  // Each of the four provider types must appear among the listed Provider objects. The first type
  // with no match is named in the error, and the types after it are not checked.
  for (const char* type : {model::kCoreProvider, model::kBootstrapProvider,
                           model::kInfrastructureProvider, model::kControlPlaneProvider}) {
    bool found = false;
    for (const kube::Object& o : list.items) found = found || model::Provider(o).Type() == type;
    if (!found)
      return Error(fmt::format("not a valid management cluster, missing provider: {}", type));
  }
  return common::Ok();
}

// Namespace defaulting comes first, so the class check and the delete both use the same resolved
// namespace.
Status ClusterClient::DeleteCluster(const std::string& name, const std::string& namespace_) {
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  auto class_based = IsClusterClassBased(name, ns);
  if (!class_based.ok()) {
    return Error::Wrap("unable to determine cluster type", class_based.error());
  }
  if (*class_based) {
    // The delete is issued from the kind, name and namespace alone; no read of the Cluster is
    // needed for it.
    kube::Object cluster = TypedObject(model::kClusterKind);
    cluster.SetName(name);
    cluster.SetNamespace(ns);
    return DeleteResource(cluster);
  }
  // For a cluster that is not class-based, the MostriKubernetesCluster is read and deleted
  // instead; a read error is folded into the message and also kept as the cause.
  auto mkc = GetZelmarClusterObject(name, ns);
  if (!mkc.ok()) {
    return Error::WithCause(
        fmt::format("failed to get mostrikubernetescluster object for delete: {}",
                    mkc.error().message()),
        mkc.error());
  }
  return DeleteResource(*mkc);
}

}  // namespace clusterclient
