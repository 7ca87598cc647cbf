// Test doubles for the operations client: an in-memory management cluster behind the cluster
// client interface, a factory that hands out clients over it and records how it was asked,
// a settable clock, a log sink that keeps every entry, and small builders of objects and
// kubeconfig files.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clusterclient/cluster_client.h"
#include "common/clock.h"
#include "kube/object.h"
#include "ops/client.h"
#include "runtime/log.h"

namespace ops::testing {

using kube::Json;

// What the fake clients read and answer.
struct FakeManagementCluster {
  std::vector<kube::Object> objects;                 // every kind together
  std::map<std::string, common::Error> list_errors;  // kind -> error of listing it
  std::optional<common::Error> get_error;            // error of every GetResource
  std::optional<common::Error> vm_class_error;       // error of GetVirtualMachineClasses
  bool zelmar = false;                               // serves the MostriKubernetesCluster kind
  std::optional<common::Error> zelmar_error;
  std::string current_namespace = "default";
  std::map<std::string, std::string> admin_kubeconfigs;  // "<ns>/<name>" -> kubeconfig text
  std::vector<std::string> calls;                        // "list Cluster ns=x", "get ...", ...
  std::optional<common::Error> write_error;              // error of every write (create, update,
                                                         // patch, delete)
  std::vector<std::string> patches;                      // the body of every patch, in order
  int resource_version = 0;                              // the last one handed out

  // Creation: the manifests applied, the errors of the waits (none: they succeed), and the
  // package waits (called from several threads at once; none: success).
  std::vector<std::string> applied;
  std::optional<common::Error> apply_error;
  std::optional<common::Error> initialized_error;
  std::optional<common::Error> ready_error;
  std::function<common::Status(const std::string& client, const std::string& ns,
                               const std::string& name, common::Duration timeout)>
      package_wait;
  std::mutex mu;  // guards `calls` while package waits run in parallel
  void Record(std::string call);

  void Add(const Json& doc) { objects.emplace_back(doc); }
  // The stored object of the same kind, namespace and name, or nullptr.
  kube::Object* Find(const kube::Object& like);
};

class FakeClusterClient : public clusterclient::Client {
 public:
  FakeClusterClient(std::shared_ptr<FakeManagementCluster> state, std::string kubeconfig)
      : state_(std::move(state)), kubeconfig_(std::move(kubeconfig)) {}

  common::Status ListResources(kube::ObjectList* list, const std::string& ns,
                               const kube::ListOptions& options = {}) override;
  common::Result<std::vector<model::Cluster>> ListClusters(const std::string& ns) override;
  common::Status GetResource(
      kube::Object* obj, const std::string& name, const std::string& ns,
      const clusterclient::PostVerifyrFunc& verify = {},
      std::optional<clusterclient::PollOptions> options = std::nullopt) override;
  common::Result<std::vector<model::VirtualMachineClass>> GetVirtualMachineClasses(
      const std::string& ns) override;
  common::Result<bool> IsZelmarRegionalCluster() override;
  common::Result<std::string> GetCurrentNamespace() override;
  common::Status SetNamespace(std::string* ns) override;
  std::string GetCurrentKubeconfigFile() override { return kubeconfig_; }
  common::Result<std::string> GetKubeConfigForCluster(
      const std::string& name, const std::string& ns,
      std::optional<clusterclient::PollOptions> options) override;
  common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) override;
  // Create fails with AlreadyExists; update needs the stored resource version (else Conflict).
  common::Status CreateResource(const kube::Object& obj, const std::string&, const std::string&,
                                const kube::WriteOptions& = {}) override;
  common::Status UpdateResource(const kube::Object& obj, const std::string&, const std::string&,
                                const kube::WriteOptions& = {}) override;
  common::Result<bool> IsClusterClassBased(const std::string& name, const std::string& ns) override;
  common::Result<bool> IsClusterExist(const std::string& name, const std::string& ns) override;
  // The MachineDeployments of the namespace labelled with the cluster's name (none: an error).
  common::Result<std::vector<model::MachineDeployment>> GetMDObjectForCluster(
      const std::string& name, const std::string& ns) override;
  // Merge patches (a resourceVersion in the patch must be the stored one, else Conflict) and
  // JSON patches (a failing test is Invalid), applied to the stored object.
  common::Status PatchResource(kube::Object* obj, const std::string& name, const std::string& ns,
                               const std::string& patch, kube::PatchType type,
                               std::optional<clusterclient::PollOptions> = std::nullopt) override;
  common::Status DeleteResource(const kube::Object& obj) override;
  // A JSON patch of the MostriKubernetesCluster's control-plane replicas.
  common::Status ScaleZelmarClusterControlPlane(const std::string& name, const std::string& ns,
                                                int32_t count) override;

  // Not used by the operations under test: each fails with "<name> is not faked".
  common::Status ActivateMostriKubernetesReleases(const std::string&) override;
  common::Status Apply(const std::string&) override;
  common::Status ApplyFile(const std::string&) override;
  common::Status ApplyFileRecursively(const std::string&, const std::string&) override;
  common::Status DeactivateMostriKubernetesReleases(const std::string&) override;
  common::Status DeleteCluster(const std::string&, const std::string&) override;
  clusterclient::TypedApi& GetClientSet() override;
  clusterclient::ClusterStatusInfo GetClusterStatusInfo(const std::string&, const std::string&,
                                                        Client*) override;
  common::Result<std::string> GetCurrentClusterName(const std::string&) override;
  common::Result<std::string> GetCurrentKubeContext() override;
  common::Result<model::KubeadmControlPlane> GetKCPObjectForCluster(const std::string&,
                                                                    const std::string&) override;
  common::Result<std::vector<model::KubernetesRelease>> GetKubernetesReleases(
      const std::string&) override;
  common::Result<std::string> GetKubernetesVersion() override;
  common::Result<clusterclient::MachineObjects> GetMachineObjectsForCluster(
      const std::string&, const std::string&) override;
  common::Result<model::Package> GetPackage(const std::string&, const std::string&) override;
  common::Status GetResourceList(kube::ObjectList*, const std::string&, const std::string&,
                                 const clusterclient::PostVerifyListrFunc& = {},
                                 std::optional<clusterclient::PollOptions> = std::nullopt) override;
  common::Result<std::string> GetSecretValue(const std::string&, const std::string&,
                                             const std::string&,
                                             std::optional<clusterclient::PollOptions>) override;
  common::Status IsRegionalCluster() override;
  common::Status PatchClusterObject(const std::string&, const std::string&,
                                    const std::string&) override;
  common::Status PatchClusterObjectWithPollOptions(const std::string&, const std::string&,
                                                   const std::string&,
                                                   clusterclient::PollOptions) override;
  common::Status PatchK8SVersionToZelmarCluster(const std::string&, const std::string&,
                                                const std::string&) override;
  common::Result<bool> VerifyExistenceOfCRD(const std::string&, const std::string&) override;
  common::Status WaitForClusterInitialized(const std::string&, const std::string&) override;
  common::Status WaitForClusterReady(const std::string&, const std::string&, bool) override;
  common::Status WaitForZelmarCluster(const std::string&, const std::string&) override;
  common::Status WaitForZelmarClusterK8sVersionUpdate(const std::string&, const std::string&,
                                                      const std::string&) override;
  common::Status WaitForPackageInstall(const std::string&, const std::string&,
                                       common::Duration) override;
  common::Status WaitForResourceDeletion(kube::Object*, const std::string&, const std::string&,
                                         const clusterclient::PostVerifyrFunc&,
                                         std::optional<clusterclient::PollOptions>) override;
  common::Status WaitK8sVersionUpdateForCPNodes(const std::string&, const std::string&,
                                                const std::string&, Client*) override;
  common::Status WaitK8sVersionUpdateForWorkerNodes(const std::string&, const std::string&,
                                                    const std::string&, Client*) override;

 private:
  std::shared_ptr<FakeManagementCluster> state_;
  std::string kubeconfig_;
};

// Hands out clients over one FakeManagementCluster and records every request.
class FakeClusterClientFactory : public clusterclient::ClusterClientFactory {
 public:
  struct Request {
    std::string kubeconfig;
    std::string context;
    clusterclient::Options options;
    std::string file_content;  // the kubeconfig file as it was when the client was built
    int file_mode = -1;        // its permission bits (-1: no such file)
  };

  explicit FakeClusterClientFactory(std::shared_ptr<FakeManagementCluster> state)
      : state(std::move(state)) {}

  common::Result<std::unique_ptr<clusterclient::Client>> NewClient(
      const std::string& kubeconfig, const std::string& context,
      clusterclient::Options options) override;

  std::shared_ptr<FakeManagementCluster> state;
  std::vector<Request> requests;
  // Errors of the next requests, in order (an empty optional lets that request succeed).
  std::vector<std::optional<common::Error>> errors;
};

class FakeClock : public common::Clock {
 public:
  common::TimePoint Now() override { return now; }
  void Sleep(common::Duration d) override {
    now += std::chrono::duration_cast<common::TimePoint::duration>(d);
  }
  common::TimePoint now = common::TimePoint(std::chrono::hours(24 * 365 * 54));
};

struct LogEntry {
  int32_t level;
  std::string text;
};
class RecordingSink : public runtime::log::Sink {
 public:
  size_t Write(std::string_view, std::string_view body, bool, int32_t level,
               runtime::log::LogType) override;
  // Whether an entry at that level reads exactly `text` (a trailing newline ignored).
  bool Has(const std::string& text, int32_t level) const;
  std::vector<LogEntry> entries;
  std::mutex mu;  // writers may be threads
};

// A kubeconfig text with one cluster and user per context name: context <c> points to
// cluster "<c>-cluster".
std::string KubeconfigText(const std::vector<std::string>& contexts,
                           const std::string& current_context);
// A new temporary directory, removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;
  // The names of the directory's entries.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

// What tests of operations that reach a workload cluster start from: a management cluster
// "mgmt" (its kubeconfig in config_dir), the fake state and the factory over it, a directory
// for temporary kubeconfigs and a log sink.
struct WorkloadFixture {
  WorkloadFixture();
  // A client of the management cluster that logs into `sink` and keeps temporary workload
  // kubeconfigs in `temp_dir`.
  PelmoClientParams Params(const std::string& temp_dir);

  RecordingSink sink;
  TempDir config_dir;
  TempDir temp;
  std::string kubeconfig;
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  std::shared_ptr<FakeClusterClientFactory> factory =
      std::make_shared<FakeClusterClientFactory>(state);
};

// Object builders: a document with apiVersion, kind, metadata.name and metadata.namespace.
Json Object(const std::string& api_version, const std::string& kind, const std::string& name,
            const std::string& ns);
// A class-based Cluster (classRef "cc") with the given machine-deployment topology entries
// and cluster-wide variables.
Json ClassCluster(const std::string& name, const std::string& ns, Json machine_deployments,
                  Json variables = Json::array());
// A VirtualMachineClass with `cpus` CPUs and `memory` (a quantity text).
Json VMClass(const std::string& name, const std::string& ns, int64_t cpus,
             const std::string& memory);

// The opening sentences of every capacity warning.
inline const std::string kCapacityWarningPrefix =
    "Warning: For clusters attached to Quenor Automation, VMClass replicas may be insufficient. "
    "In aggregate this equates to at least 4 vCPU and 8 GB of RAM allocated to your HARLO "
    "cluster. ";

}  // namespace ops::testing
