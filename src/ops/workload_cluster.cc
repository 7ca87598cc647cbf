// A workload cluster's admin credentials merged into a kubeconfig file, and a cluster client for
// a workload cluster built from them in a temporary file that never outlives the client.
#include "ops/workload_cluster.h"

#include <utility>

#include "clusterclient/types.h"
#include "kube/kubeconfig.h"
#include "ops/client.h"
#include "ops/region.h"
#include "ops/utils.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Name prefix handed to CreateTempFile for the file that holds a workload cluster's kubeconfig.
inline constexpr char kWorkloadKubeconfigPrefix[] = "workload-kubeconfig";

}  // namespace

// Takes ownership of the client and of the temporary-file guard, so the two are released together
// by Release.
WorkloadClusterClient::WorkloadClusterClient(std::unique_ptr<clusterclient::Client> client,
                                             TempKubeconfig kubeconfig)
    : client_(std::move(client)), kubeconfig_(std::move(kubeconfig)) {}

// Destruction goes through Release, so the client is always dropped before the temporary
// kubeconfig is given up.
WorkloadClusterClient::~WorkloadClusterClient() { Release(); }

// Both members are moved, so the moved-from handle holds a null client and an empty
// TempKubeconfig, and its later Release acts on nothing.
WorkloadClusterClient::WorkloadClusterClient(WorkloadClusterClient&& other) noexcept
    : client_(std::move(other.client_)), kubeconfig_(std::move(other.kubeconfig_)) {}

WorkloadClusterClient& WorkloadClusterClient::operator=(WorkloadClusterClient&& other) noexcept {
  // Without the self-check, Release would destroy the very client and file about to be moved in
  // from this same object.
  if (this != &other) {
    // The handle's current pair is dropped first, in the same client-then-file order as
    // destruction, before the other pair is taken over.
    Release();
    client_ = std::move(other.client_);
    kubeconfig_ = std::move(other.kubeconfig_);
  }
  return *this;
}

void WorkloadClusterClient::Release() {
  // The client first: nothing may read the file after it is gone.
  client_.reset();
  // Assigning a default TempKubeconfig lets go of the held file and leaves kubeconfig() empty.
  kubeconfig_ = TempKubeconfig();
}

Result<WorkloadClusterCredentials> PelmoClient::GetWorkloadClusterCredentials(
    const GetWorkloadClusterCredentialsOptions& options) {
  Result<std::unique_ptr<clusterclient::Client>> client = openManagementCluster(
      "unable to get cluster client while getting workload cluster credentials");
  if (!client.ok()) return client.error();
  params_.log.V(3).Infof("Retrieving credentials for workload cluster {} \n", options.ClusterName);
  std::string ns = options.Namespace;
  // SetNamespace receives a pointer to a copy of options.Namespace, and the lookup below uses ns
  // as that call leaves it.
  if (Status st = (*client)->SetNamespace(&ns); !st.ok()) return st.error();
  Result<std::string> kubeconfig = (*client)->GetKubeConfigForCluster(
      options.ClusterName, ns, clusterclient::PollOptions{kClientGetInterval, kClientGetTimeout});
  if (!kubeconfig.ok()) {
    return Error::Wrap(
        "unable to get cluster kubeconfig. Make sure the cluster name and namespace is correct",
        kubeconfig.error());
  }
  params_.log.V(3).Infof("Merging credentials into kubeconfig file {} \n",
                         (*client)->GetCurrentKubeconfigFile());
  if (Status st = MergeKubeConfigWithoutSwitchContext(*kubeconfig, options.ExportFile); !st.ok()) {
    return Error::Wrap("unable to merge cluster kubeconfig into the current kubeconfig path",
                       st.error());
  }
  // The context is the fetched kubeconfig's own: the export file may have had no current context
  // before the merge (a new temporary file has none), and a merge without switching keeps it.
  Result<kube::Config> parsed = kube::ParseConfig(*kubeconfig);
  if (!parsed.ok()) return Error::Wrap("unable to get context from kubeconfig", parsed.error());
  return WorkloadClusterCredentials{parsed->current_context, options.ExportFile};
}

Result<WorkloadClusterClient> PelmoClient::getWorkloadClusterClient(const std::string& name,
                                                                    const std::string& ns) {
  Result<std::string> file = CreateTempFile(params_.tempDir, kWorkloadKubeconfigPrefix);
  if (!file.ok()) {
    return Error::Wrap("unable to create temporary file to save workload cluster kubeconfig",
                       file.error());
  }
  // From here the guard owns the file: every early return below drops it, and on success it moves
  // into the returned handle.
  TempKubeconfig guard(*file);

  GetWorkloadClusterCredentialsOptions options;
  options.ClusterName = name;
  options.Namespace = ns;
  options.ExportFile = *file;
  Result<WorkloadClusterCredentials> credentials = GetWorkloadClusterCredentials(options);
  if (!credentials.ok()) {
    return Error::Wrap("unable to get workload cluster credentials", credentials.error());
  }

  // Points the new client at the temporary file and at the context name taken from the fetched
  // kubeconfig.
  RegionContext workload;
  workload.SourceFilePath = *file;
  workload.ContextName = credentials->ContextName;
  Result<std::unique_ptr<clusterclient::Client>> client =
      newClusterClient(workload, common::Duration(0), common::Duration(0), params_.timeout);
  if (!client.ok()) return Error::Wrap("unable to create workload cluster client", client.error());
  // Client and guard move into one handle so the file lasts exactly as long as the client that
  // rereads it.
  return WorkloadClusterClient(std::move(*client), std::move(guard));
}

}  // namespace ops
