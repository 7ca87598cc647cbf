// A cluster client for a workload cluster, built from its admin kubeconfig in a temporary file
// that never outlives the client.
#include "ops/workload_cluster.h"

#include <utility>

#include "common/files.h"
#include "ops/client.h"
#include "ops/utils.h"

namespace ops {
namespace {

using common::Error;
using common::Result;

inline constexpr char kWorkloadKubeconfigPrefix[] = "workload-kubeconfig";

// Removes the file when the scope ends, unless released.
class FileGuard {
 public:
  explicit FileGuard(std::string path) : path_(std::move(path)) {}
  ~FileGuard() {
    if (!path_.empty()) (void)DeleteFile(path_);
  }
  FileGuard(const FileGuard&) = delete;
  FileGuard& operator=(const FileGuard&) = delete;
  std::string Release() { return std::exchange(path_, std::string()); }

 private:
  std::string path_;
};

}  // namespace

WorkloadClusterClient::WorkloadClusterClient(std::unique_ptr<clusterclient::Client> client,
                                             std::string kubeconfig)
    : client_(std::move(client)), kubeconfig_(std::move(kubeconfig)) {}

WorkloadClusterClient::~WorkloadClusterClient() { Release(); }

WorkloadClusterClient::WorkloadClusterClient(WorkloadClusterClient&& other) noexcept
    : client_(std::move(other.client_)), kubeconfig_(std::exchange(other.kubeconfig_, "")) {}

WorkloadClusterClient& WorkloadClusterClient::operator=(WorkloadClusterClient&& other) noexcept {
  if (this != &other) {
    Release();
    client_ = std::move(other.client_);
    kubeconfig_ = std::exchange(other.kubeconfig_, "");
  }
  return *this;
}

void WorkloadClusterClient::Release() {
  // The client first: nothing may read the file after it is gone.
  client_.reset();
  if (!kubeconfig_.empty()) (void)DeleteFile(std::exchange(kubeconfig_, ""));
}

Result<WorkloadClusterClient> PelmoClient::getWorkloadClusterClient(const std::string& name,
                                                                    const std::string& ns) {
  Result<std::string> file = CreateTempFile(params_.tempDir, kWorkloadKubeconfigPrefix);
  if (!file.ok()) {
    return Error::Wrap("unable to create temporary file to save workload cluster kubeconfig",
                       file.error());
  }
  FileGuard guard(*file);

  GetWorkloadClusterCredentialsOptions options;
  options.ClusterName = name;
  options.Namespace = ns;
  options.ExportFile = *file;
  Result<WorkloadClusterCredentials> credentials = GetWorkloadClusterCredentials(options);
  if (!credentials.ok()) {
    return Error::Wrap("unable to get workload cluster credentials", credentials.error());
  }

  RegionContext workload;
  workload.SourceFilePath = *file;
  workload.ContextName = credentials->ContextName;
  Result<std::unique_ptr<clusterclient::Client>> client =
      newClusterClient(workload, common::Duration(0), common::Duration(0), params_.timeout);
  if (!client.ok()) return Error::Wrap("unable to create workload cluster client", client.error());
  return WorkloadClusterClient(std::move(*client), guard.Release());
}

}  // namespace ops
