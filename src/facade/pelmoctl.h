// The operations facade: the one object a command handler talks to. It sets up logging, defaults
// namespaces, asks for confirmation, applies the timeout floor and keeps the audit log around
// the operations of the operations client, which does the real work.
#pragma once

#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/error.h"
#include "facade/options.h"
#include "localconfig/paths.h"
#include "localconfig/readerwriter.h"
#include "ops/client.h"

namespace facade {

class PELMOClient {
 public:
  virtual ~PELMOClient() = default;

  // Checks the input file, settles name and namespace, refuses an existing cluster, shows the
  // capacity warning, asks for confirmation, then applies the file and waits until the cluster
  // and its core packages are ready (create.cc).
  virtual common::Status CreateCluster(const CreateClusterOptions& options) = 0;
  // Starts the deletion of a cluster after the volume warning and the confirmations; a cluster
  // that does not exist is reported and is not an error (delete.cc).
  virtual common::Status DeleteCluster(const DeleteClustersOptions& options) = 0;

  // Clusters sorted by namespace, then name. AllNamespaces lists every namespace; otherwise an
  // empty namespace is the kubeconfig context's.
  virtual common::Result<std::vector<ops::ClusterInfo>> GetClusters(
      const ListPELMOClustersOptions& options) = 0;
  // The named cluster of the namespace with its object tree; Found is false (and no error) when
  // the namespace lists no cluster of that name.
  virtual common::Result<DescribeClusterResult> DescribeCluster(
      const DescribePELMOClustersOptions& options) = 0;
  // Worker capacity. Each change prints the VM-class capacity warning (standard output) when
  // the cluster will be short of the minimum, and goes on regardless.
  virtual common::Status ScaleCluster(const ScaleClusterOptions& options) = 0;
  virtual common::Result<std::vector<model::MachineDeployment>> GetMachineDeployments(
      const ops::GetMachineDeploymentOptions& options) = 0;
  virtual common::Status SetMachineDeployment(const ops::SetMachineDeploymentOptions& options) = 0;
  virtual common::Status DeleteMachineDeployment(
      const ops::DeleteMachineDeploymentOptions& options) = 0;
  // Upgrades a cluster to the release version and waits for its nodes: audit log, timeout
  // floor, capacity warning and prompts first (the flow is in upgrade.cc).
  virtual common::Status UpgradeCluster(const UpgradeClusterOptions& options) = 0;
  // Replaces an empty namespace with the namespace of the management cluster's kubeconfig
  // context.
  virtual common::Status SetNamespace(std::string* ns) = 0;
  virtual common::Result<ops::RegionContext> GetCurrentRegionContext() = 0;
  virtual common::Result<bool> IsZelmarRegionalCluster() = 0;
  virtual common::Result<model::MostriKubernetesCluster> GetZelmarClusterObject(
      const std::string& name, const std::string& ns) = 0;
  virtual std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() = 0;

  // Access to a workload cluster. The authentication info and the credentials default an empty
  // namespace as SetNamespace does; GetCredentials also tells the operator where they went.
  virtual common::Result<ops::ClusterBelvoInfo> GetClusterBelvoInfo(
      const ops::GetClusterBelvoInfoOptions& options) = 0;
  virtual common::Result<ops::ClusterBelvoInfoForAmbrel> GetClusterBelvoInfoAmbrel(
      const ops::GetClusterBelvoInfoOptions& options) = 0;
  virtual common::Status GetCredentials(
      const ops::GetWorkloadClusterCredentialsOptions& options) = 0;
  virtual common::Status RegisterQuenoraJwtAuthenticator(
      const ops::RegisterAuthenticatorOptions& options) = 0;

  // Machine health checks (facade/healthcheck.h). Each defaults an empty namespace as
  // SetNamespace does; delete asks first unless SkipPrompt.
  virtual common::Result<std::vector<ops::MachineHealthCheck>> GetMachineHealthCheck(
      const GetMachineHealthCheckOptions& options) = 0;
  virtual common::Status SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) = 0;
  virtual common::Status DeleteMachineHealthCheck(
      const DeleteMachineHealthCheckOptions& options) = 0;
};

// Builds the facade: logging first (so even a failed construction has set the log file), then
// the checks and clients of the construction order.
common::Result<std::unique_ptr<PELMOClient>> New(const PelmoctlOptions& options);

// Everything the facade holds, for tests that give it a fake operations client.
struct Parts {
  std::string KubeConfig;
  std::string KubeContext;
  std::string ConfigDir;
  std::shared_ptr<ops::Client> Client;
  std::optional<localconfig::PathsClient> Paths;
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> ReaderWriter;
  // Where prompts read their answers and capacity warnings are printed (null: standard input,
  // standard output).
  std::istream* In = nullptr;
  std::ostream* Out = nullptr;
};
std::unique_ptr<PELMOClient> NewFromParts(Parts parts);

// Whether the namespace lists a cluster of that name.
common::Result<bool> IsClusterExists(PELMOClient& facade, const std::string& name,
                                     const std::string& ns);

// Sorts by namespace, then name (byte order).
void SortClusters(std::vector<ops::ClusterInfo>* clusters);

}  // namespace facade
