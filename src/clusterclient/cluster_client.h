// The real cluster client over one management cluster, and the ways to build it.
//
// Files: new_client.cc (building the Kubernetes clients), kubeconfig_info.cc (context, cluster
// name and namespace questions), resources.cc (typed get/list/create/update/patch/delete),
// cluster_reads.cc (the cluster-shaped reads and the status snapshot), supervisor.cc (the
// platform's own kinds: supervisor detection, CRD existence, release and legacy-cluster
// patches), apply.cc (manifests), wait_cluster.cc and wait_upgrade.cc (the waits).
#pragma once

#include <memory>
#include <string>

#include "clusterclient/client.h"
#include "clusterclient/options.h"
#include "kube/kubeconfig.h"
#include "kube/scheme.h"

namespace clusterclient {

// Field manager of server-side apply: the program's name.
inline constexpr char kFieldManager[] = "quenor-cluster";
// Keeps the temporary file of Apply on disk when set to a non-empty value.
inline constexpr char kKeepAppliedYamlEnvVar[] = "PELMO_KEEP_APPLIED_YAML";

// Implements Client against one management cluster through three handles: typed_ for typed calls,
// discovery_ for server questions such as the version, and dynamic_. Its constructor is private,
// so instances come only from NewClusterClient. Options supplies the log, the poller and the
// intervals and timeouts that the reads and waits fall back on when a caller passes none.
class ClusterClient : public Client {
 public:
  common::Status ActivateMostriKubernetesReleases(const std::string& release) override;
  common::Status Apply(const std::string& manifest) override;
  common::Status ApplyFile(const std::string& path) override;
  common::Status ApplyFileRecursively(const std::string& dir, const std::string& ns) override;
  common::Status CreateResource(const kube::Object& obj, const std::string& name,
                                const std::string& ns,
                                const kube::WriteOptions& options = {}) override;
  common::Status DeactivateMostriKubernetesReleases(const std::string& release) override;
  // Defaults the namespace first, then deletes either the Cluster or the MostriKubernetesCluster,
  // depending on what IsClusterClassBased reports for that name.
  common::Status DeleteCluster(const std::string& name, const std::string& ns) override;
  common::Status DeleteResource(const kube::Object& obj) override;
  // Dereferences typed_ without a null check; the returned reference is valid only while this
  // client lives, so callers must not keep it beyond the client.
  TypedApi& GetClientSet() override { return *typed_; }
  // When regional_client is given, the Kubernetes version in the snapshot is read from that
  // client's server, not from this one.
  ClusterStatusInfo GetClusterStatusInfo(const std::string& name, const std::string& ns,
                                         Client* regional_client) override;
  common::Result<std::string> GetCurrentClusterName(const std::string& context) override;
  common::Result<std::string> GetCurrentKubeContext() override;
  // Returns the stored path as it is; when the loading rules are in use (use_loading_rules_), it
  // need not name a single file.
  std::string GetCurrentKubeconfigFile() override { return kubeconfig_path_; }
  common::Result<std::string> GetCurrentNamespace() override;
  common::Result<model::KubeadmControlPlane> GetKCPObjectForCluster(const std::string& name,
                                                                    const std::string& ns) override;
  common::Result<std::string> GetKubeConfigForCluster(const std::string& name,
                                                      const std::string& ns,
                                                      std::optional<PollOptions> options) override;
  common::Result<std::vector<model::KubernetesRelease>> GetKubernetesReleases(
      const std::string& prefix) override;
  common::Result<std::string> GetKubernetesVersion() override;
  common::Result<std::vector<model::MachineDeployment>> GetMDObjectForCluster(
      const std::string& name, const std::string& ns) override;
  common::Result<MachineObjects> GetMachineObjectsForCluster(const std::string& name,
                                                             const std::string& ns) override;
  common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) override;
  common::Result<model::Package> GetPackage(const std::string& name,
                                            const std::string& ns) override;
  common::Status GetResource(kube::Object* obj, const std::string& name, const std::string& ns,
                             const PostVerifyrFunc& verify = {},
                             std::optional<PollOptions> options = std::nullopt) override;
  common::Status GetResourceList(kube::ObjectList* list, const std::string& cluster,
                                 const std::string& ns, const PostVerifyListrFunc& verify = {},
                                 std::optional<PollOptions> options = std::nullopt) override;
  common::Result<std::string> GetSecretValue(const std::string& secret, const std::string& key,
                                             const std::string& ns,
                                             std::optional<PollOptions> options) override;
  common::Result<std::vector<model::VirtualMachineClass>> GetVirtualMachineClasses(
      const std::string& ns) override;
  common::Result<bool> IsClusterClassBased(const std::string& name, const std::string& ns) override;
  common::Result<bool> IsClusterExist(const std::string& name, const std::string& ns) override;
  common::Result<bool> IsZelmarRegionalCluster() override;
  common::Status IsRegionalCluster() override;
  common::Result<std::vector<model::Cluster>> ListClusters(const std::string& ns) override;
  // Overrides the base default, which reads the whole list through ListResources and only then
  // projects it; the contract is that only one page is held at a time.
  common::Status ListResourcesEach(const std::string& kind, const std::string& ns,
                                   const kube::Projection& fields,
                                   const std::function<void(kube::Object)>& each) override;
  common::Status ListResources(kube::ObjectList* list, const std::string& ns,
                               const kube::ListOptions& options = {}) override;
  common::Status PatchClusterObject(const std::string& name, const std::string& ns,
                                    const std::string& patch) override;
  common::Status PatchClusterObjectWithPollOptions(const std::string& name, const std::string& ns,
                                                   const std::string& patch,
                                                   PollOptions options) override;
  common::Status PatchK8SVersionToZelmarCluster(const std::string& name, const std::string& ns,
                                                const std::string& version) override;
  common::Status PatchResource(kube::Object* obj, const std::string& name, const std::string& ns,
                               const std::string& patch, kube::PatchType type,
                               std::optional<PollOptions> options = std::nullopt) override;
  common::Status ScaleZelmarClusterControlPlane(const std::string& name, const std::string& ns,
                                                int32_t count) override;
  common::Status SetNamespace(std::string* ns) override;
  common::Status UpdateResource(const kube::Object& obj, const std::string& name,
                                const std::string& ns,
                                const kube::WriteOptions& options = {}) override;
  common::Result<bool> VerifyExistenceOfCRD(const std::string& resource,
                                            const std::string& group) override;

  common::Status WaitForClusterInitialized(const std::string& name, const std::string& ns) override;
  common::Status WaitForClusterReady(const std::string& name, const std::string& ns,
                                     bool check_replicas) override;
  common::Status WaitForZelmarCluster(const std::string& name, const std::string& ns) override;
  common::Status WaitForZelmarClusterK8sVersionUpdate(const std::string& name,
                                                      const std::string& ns,
                                                      const std::string& version) override;
  common::Status WaitForPackageInstall(const std::string& name, const std::string& ns,
                                       common::Duration timeout) override;
  common::Status WaitForResourceDeletion(kube::Object* obj, const std::string& name,
                                         const std::string& ns, const PostVerifyrFunc& verify,
                                         std::optional<PollOptions> options) override;
  common::Status WaitK8sVersionUpdateForCPNodes(const std::string& name, const std::string& ns,
                                                const std::string& version,
                                                Client* regional_client) override;
  common::Status WaitK8sVersionUpdateForWorkerNodes(const std::string& name, const std::string& ns,
                                                    const std::string& version,
                                                    Client* regional_client) override;

  // The same as GetCurrentKubeconfigFile.
  std::string GetKubeConfigPath() { return kubeconfig_path_; }
  const std::string& context() const { return context_; }
  // Polling settings come from options_, which is stored with defaults filled in, so these report
  // the filled-in defaults when the caller left an option unset.
  common::Duration client_interval() const { return options_.GetClientInterval; }
  common::Duration client_timeout() const { return options_.GetClientTimeout; }
  // OperationTimeout is also the default limit that GetSecretValue and GetPackage poll under, in 5
  // s steps.
  common::Duration operation_timeout() const { return options_.OperationTimeout; }

 private:
  // Friend so that the builder can call the private constructor and set the private handles and
  // settings.
  friend common::Result<std::unique_ptr<ClusterClient>> NewClusterClient(
      const std::string& kubeconfig, const std::string& context, Options options);
  // Private because the handles start null, so a default-built client could not serve any call;
  // NewClusterClient is the only way to get one.
  ClusterClient() = default;

  // The registry entry of an object's (or a list's item) type, or "invalid object type".
  common::Result<const kube::KindInfo*> KindOf(const kube::Object& obj) const;
  // Resolves a list by the kind it names, for example "MachineList", against scheme_; an unknown
  // kind fails before any request is sent.
  common::Result<const kube::KindInfo*> KindOfList(const kube::ObjectList& list) const;
  // Namespace defaulting: an empty namespace becomes the context's (error unchanged).
  common::Status DefaultNamespace(std::string* ns);
  // The kubeconfig as the client's path (or the loading rules) gives it.
  common::Result<kube::Config> LoadKubeconfigFile();
  // Takes a kind the caller has already resolved, so a caller that tries several times looks the
  // kind up in the registry only once.
  common::Status PatchOnce(kube::Object* obj, const kube::KindInfo& kind, const std::string& name,
                           const std::string& ns, const std::string& patch, kube::PatchType type);
  common::Status PatchRelease(const std::string& release, const std::string& patch);

  // Manifests.
  common::Status ApplyPath(const std::string& path, const std::string& ns, bool recursive);
  // Applies every document; adds a line per failure to `output` and counts the documents.
  common::Status ApplyManifest(const std::string& text, const std::string& source,
                               const std::string& ns, std::string* output, int* failed, int* total);
  // Deletes the temporary manifest file of Apply, unless the kKeepAppliedYamlEnvVar variable is
  // set to a non-empty value.
  void RemoveAppliedFile(const std::string& path);

  // Waits.
  void RecordProgress(const std::string& name, const std::string& ns);
  // Shared by the control-plane and worker-node waits; control_plane selects which set of nodes
  // must reach `version`.
  common::Status WaitK8sVersionUpdate(const std::string& name, const std::string& ns,
                                      const std::string& version, Client* regional_client,
                                      bool control_plane);
  common::Status VerifyZelmarK8sVersionUpdate(const std::string& name, const std::string& ns,
                                              const std::string& version);

  // Owned API handles; GetClientSet hands out typed_, and GetKubernetesVersion asks discovery_ for
  // the server version.
  std::unique_ptr<TypedApi> typed_;
  std::unique_ptr<DiscoveryApi> discovery_;
  std::unique_ptr<DynamicApi> dynamic_;
  // The kubeconfig path as it was given; an empty path means the loading rules, which
  // use_loading_rules_ records.
  std::string kubeconfig_path_;
  std::string context_;
  bool use_loading_rules_ = false;  // the path was empty: load with the KUBECONFIG rules
  Options options_;                 // with defaults filled in
  // Kind registry used by KindOf and KindOfList; it points at the process-wide default, so clients
  // share one registry unless it is replaced.
  const kube::Scheme* scheme_ = &kube::Scheme::Default();
};

// Builds the clients for the kubeconfig file ("" = the standard loading rules) and context
// ("" = the file's current context), checking that the server answers.
common::Result<std::unique_ptr<ClusterClient>> NewClusterClient(const std::string& kubeconfig,
                                                                const std::string& context,
                                                                Options options = {});
// Same as NewClusterClient, but returned as the Client interface, which is what operations hold so
// that they can be handed fakes.
common::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfig,
                                                  const std::string& context, Options options = {});

// Builds clients behind an interface, so code that creates clients for other kubeconfigs, such as
// a workload cluster's, can be given a fake factory.
class ClusterClientFactory {
 public:
  virtual ~ClusterClientFactory() = default;
  virtual common::Result<std::unique_ptr<Client>> NewClient(const std::string& kubeconfig,
                                                            const std::string& context,
                                                            Options options) = 0;
};
// Returns the factory that builds real clients; shared ownership lets several holders keep the
// same factory.
std::shared_ptr<ClusterClientFactory> NewClusterClientFactory();

}  // namespace clusterclient
