// A cluster client for a workload cluster together with the temporary kubeconfig file it was
// built from. The file holds the cluster's admin credentials: it is created owner-only and
// removed when the handle goes away (the client reads the file again for namespace questions,
// so it has to live as long as the client).
#pragma once

#include <memory>
#include <string>

#include "clusterclient/client.h"
#include "ops/kubeconfig.h"

namespace ops {

class WorkloadClusterClient {
 public:
  WorkloadClusterClient(std::unique_ptr<clusterclient::Client> client, TempKubeconfig kubeconfig);
  ~WorkloadClusterClient();
  WorkloadClusterClient(WorkloadClusterClient&& other) noexcept;
  WorkloadClusterClient& operator=(WorkloadClusterClient&& other) noexcept;
  WorkloadClusterClient(const WorkloadClusterClient&) = delete;
  WorkloadClusterClient& operator=(const WorkloadClusterClient&) = delete;

  clusterclient::Client* get() const { return client_.get(); }
  clusterclient::Client* operator->() const { return client_.get(); }
  clusterclient::Client& operator*() const { return *client_; }
  // The temporary kubeconfig file ("" once moved from).
  const std::string& kubeconfig() const { return kubeconfig_.path(); }

 private:
  void Release();

  std::unique_ptr<clusterclient::Client> client_;
  TempKubeconfig kubeconfig_;
};

}  // namespace ops
