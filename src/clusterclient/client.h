// The cluster client: the one gateway to the Kubernetes API of a management (supervisor)
// cluster. `Client` is the interface the operations hold (so they can be given fakes);
// NewClient (cluster_client.h) builds the real one from a kubeconfig file and a context.
//
// Objects travel as kube::Object documents (or the model's typed views of them). An object or
// list handed in names its type by its kind ("Cluster", "MachineList") and, optionally, its
// apiVersion; a kind the registry (kube/scheme.h) does not know fails with "invalid object type"
// before any request. Reads fill the object in place.
//
// Namespace defaulting: where an operation says so, an empty namespace is replaced by the
// namespace of the client's kubeconfig context (GetCurrentNamespace).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clusterclient/apis.h"
#include "clusterclient/types.h"
#include "common/duration.h"
#include "common/error.h"
#include "kube/dynamic.h"
#include "kube/object.h"
#include "kube/projection.h"
#include "kube/projection.h"
#include "kube/rest.h"
#include "model/cluster.h"
#include "model/machines.h"
#include "model/mkc.h"
#include "model/packages.h"
#include "model/releases.h"
#include "model/vmclass.h"

namespace clusterclient {

class Client {
 public:
  virtual ~Client() = default;

  // Removes (Activate) or sets to "" (Deactivate) the "inactive" label of a
  // MostriKubernetesRelease (v1alpha1) by merge patch, retried 5 s / 10 s.
  virtual common::Status ActivateMostriKubernetesReleases(const std::string& release) = 0;
  // Server-side apply of every document of a manifest text / file / directory tree, retried
  // every 5 s for at most 30 s.
  virtual common::Status Apply(const std::string& manifest) = 0;
  virtual common::Status ApplyFile(const std::string& path) = 0;
  virtual common::Status ApplyFileRecursively(const std::string& dir, const std::string& ns) = 0;
  virtual common::Status CreateResource(const kube::Object& obj, const std::string& name,
                                        const std::string& ns,
                                        const kube::WriteOptions& options = {}) = 0;
  virtual common::Status DeactivateMostriKubernetesReleases(const std::string& release) = 0;
  // Starts the deletion of a cluster (class-based Cluster or MostriKubernetesCluster).
  virtual common::Status DeleteCluster(const std::string& name, const std::string& ns) = 0;
  virtual common::Status DeleteResource(const kube::Object& obj) = 0;
  virtual TypedApi& GetClientSet() = 0;
  // Never fails as a whole: read errors are aggregated into RetrievalError.
  virtual ClusterStatusInfo GetClusterStatusInfo(const std::string& name, const std::string& ns,
                                                 Client* regional_client) = 0;
  virtual common::Result<std::string> GetCurrentClusterName(const std::string& context) = 0;
  virtual common::Result<std::string> GetCurrentKubeContext() = 0;
  virtual std::string GetCurrentKubeconfigFile() = 0;
  virtual common::Result<std::string> GetCurrentNamespace() = 0;
  virtual common::Result<model::KubeadmControlPlane> GetKCPObjectForCluster(
      const std::string& name, const std::string& ns) = 0;
  // The admin kubeconfig of a workload cluster (secret "<name>-kubeconfig", key "value").
  virtual common::Result<std::string> GetKubeConfigForCluster(
      const std::string& name, const std::string& ns, std::optional<PollOptions> options) = 0;
  virtual common::Result<std::vector<model::KubernetesRelease>> GetKubernetesReleases(
      const std::string& prefix) = 0;
  virtual common::Result<std::string> GetKubernetesVersion() = 0;
  virtual common::Result<std::vector<model::MachineDeployment>> GetMDObjectForCluster(
      const std::string& name, const std::string& ns) = 0;
  virtual common::Result<MachineObjects> GetMachineObjectsForCluster(const std::string& name,
                                                                     const std::string& ns) = 0;
  virtual common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) = 0;
  virtual common::Result<model::Package> GetPackage(const std::string& name,
                                                    const std::string& ns) = 0;
  virtual common::Status GetResource(kube::Object* obj, const std::string& name,
                                     const std::string& ns, const PostVerifyrFunc& verify = {},
                                     std::optional<PollOptions> options = std::nullopt) = 0;
  // A per-cluster list: the namespace and the label cluster.x-k8s.io/cluster-name=<cluster>.
  virtual common::Status GetResourceList(kube::ObjectList* list, const std::string& cluster,
                                         const std::string& ns,
                                         const PostVerifyListrFunc& verify = {},
                                         std::optional<PollOptions> options = std::nullopt) = 0;
  virtual common::Result<std::string> GetSecretValue(const std::string& secret,
                                                     const std::string& key, const std::string& ns,
                                                     std::optional<PollOptions> options) = 0;
  virtual common::Result<std::vector<model::VirtualMachineClass>> GetVirtualMachineClasses(
      const std::string& ns) = 0;
  virtual common::Result<bool> IsClusterClassBased(const std::string& name,
                                                   const std::string& ns) = 0;
  virtual common::Result<bool> IsClusterExist(const std::string& name, const std::string& ns) = 0;
  // The management cluster serves the MostriKubernetesCluster kind.
  virtual common::Result<bool> IsZelmarRegionalCluster() = 0;
  // Every kind of Cluster API provider is installed.
  virtual common::Status IsRegionalCluster() = 0;
  virtual common::Result<std::vector<model::Cluster>> ListClusters(const std::string& ns) = 0;
  virtual common::Status ListResources(kube::ObjectList* list, const std::string& ns,
                                       const kube::ListOptions& options = {}) = 0;
  // Every object of the kind ("Cluster") in the namespace ("" = all), keeping only the
  // projected fields, handed to `each` one by one; only one page is held at a time. Failures
  // read like ListResources' ("failed to list ClusterList: ..."). The default reads the whole
  // list through ListResources and projects it.
  virtual common::Status ListResourcesEach(const std::string& kind, const std::string& ns,
                                           const kube::Projection& fields,
                                           const std::function<void(kube::Object)>& each);
  // Merge patch of a Cluster, retried every 30 s for at most 5 minutes.
  virtual common::Status PatchClusterObject(const std::string& name, const std::string& ns,
                                            const std::string& patch) = 0;
  virtual common::Status PatchClusterObjectWithPollOptions(const std::string& name,
                                                           const std::string& ns,
                                                           const std::string& patch,
                                                           PollOptions options) = 0;
  virtual common::Status PatchK8SVersionToZelmarCluster(const std::string& name,
                                                        const std::string& ns,
                                                        const std::string& version) = 0;
  virtual common::Status PatchResource(kube::Object* obj, const std::string& name,
                                       const std::string& ns, const std::string& patch,
                                       kube::PatchType type,
                                       std::optional<PollOptions> options = std::nullopt) = 0;
  virtual common::Status ScaleZelmarClusterControlPlane(const std::string& name,
                                                        const std::string& ns, int32_t count) = 0;
  virtual common::Status SetNamespace(std::string* ns) = 0;
  virtual common::Status UpdateResource(const kube::Object& obj, const std::string& name,
                                        const std::string& ns,
                                        const kube::WriteOptions& options = {}) = 0;
  virtual common::Result<bool> VerifyExistenceOfCRD(const std::string& resource,
                                                    const std::string& group) = 0;

  // Waits; each ends in success, a fatal error, an admission refusal or its time limit.
  virtual common::Status WaitForClusterInitialized(const std::string& name,
                                                   const std::string& ns) = 0;
  virtual common::Status WaitForClusterReady(const std::string& name, const std::string& ns,
                                             bool check_replicas) = 0;
  virtual common::Status WaitForZelmarCluster(const std::string& name, const std::string& ns) = 0;
  virtual common::Status WaitForZelmarClusterK8sVersionUpdate(const std::string& name,
                                                              const std::string& ns,
                                                              const std::string& version) = 0;
  // A zero timeout means 25 minutes.
  virtual common::Status WaitForPackageInstall(const std::string& name, const std::string& ns,
                                               common::Duration timeout) = 0;
  virtual common::Status WaitForResourceDeletion(kube::Object* obj, const std::string& name,
                                                 const std::string& ns,
                                                 const PostVerifyrFunc& verify,
                                                 std::optional<PollOptions> options) = 0;
  virtual common::Status WaitK8sVersionUpdateForCPNodes(const std::string& name,
                                                        const std::string& ns,
                                                        const std::string& version,
                                                        Client* regional_client) = 0;
  virtual common::Status WaitK8sVersionUpdateForWorkerNodes(const std::string& name,
                                                            const std::string& ns,
                                                            const std::string& version,
                                                            Client* regional_client) = 0;
};

}  // namespace clusterclient
