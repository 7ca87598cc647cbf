// Discovery of a workload cluster's nodes on the supervisor (management) cluster: whether the
// cluster exists, its virtual machines in readiness order with their identifiers, host names,
// addresses and operating systems, which of them are control-plane nodes, and the node
// account's credentials from the cluster's secrets. Everything is read through the dynamic
// client.
//
//   auto client = bundle::NewKubeClient(cfg.KubeConfig);
//   if (auto st = client.value()->IsConfigValid("c1", "ns1"); !st.ok()) ...
//   auto info = client.value()->GetClusterInfo("c1", "ns1");
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle/readiness.h"
#include "common/error.h"
#include "kube/client.h"

namespace bundle {

// The VM types of ClusterInfo::VmType.
inline constexpr int kLinuxVm = 0;
inline constexpr int kWindowsVm = 1;

// What the run needs of a cluster: node credentials and the powered-on nodes in readiness order.
struct ClusterInfo {
  std::string ClusterSshPassword;
  std::string ClusterSshPrivateKey;
  std::vector<std::string> ControlPlaneList;
  std::vector<std::string> VmIdList;
  std::map<std::string, std::string> VmHostNameMap;
  std::map<std::string, std::string> VmIPMap;
  std::map<std::string, int> VmType;
};

class KubectlClientInterface {
 public:
  virtual ~KubectlClientInterface() = default;
  virtual common::Status IsConfigValid(const std::string& name, const std::string& ns) = 0;
  virtual common::Result<ClusterInfo> GetClusterInfo(const std::string& name,
                                                     const std::string& ns) = 0;
};

// The part both clients share: the cluster checks and the VM listing.
class discoveryClient : public KubectlClientInterface {
 public:
  explicit discoveryClient(std::unique_ptr<kube::Client> client) : Client(std::move(client)) {}

  // Whether a product-line cluster of that name exists (versions v1alpha1, v1alpha2, v1alpha3
  // in turn while a version is not served); "cluster %s not found in namespace %s" otherwise.
  common::Result<bool> IsMKC(const std::string& name, const std::string& ns);
  // The same for a Cluster API cluster.
  common::Result<bool> IsClassyCluster(const std::string& name, const std::string& ns);
  common::Status IsConfigValid(const std::string& name, const std::string& ns) override;

  std::unique_ptr<kube::Client> Client;

 protected:
  // Steps 3 to 9 of the discovery: VMs by either label, machines, sort, assembly, mapping log.
  // `standard_warning` sends the machine-list warning to standard error instead of the log.
  common::Result<ClusterInfo> discoverNodes(const std::string& name, const std::string& ns,
                                            bool standard_warning);
  // The base64-decoded value of the secret's "data" field `key`; "" when the field is missing.
  common::Result<std::string> getSecret(const std::string& secret, const std::string& ns,
                                        const std::string& key);
};

// Built from a kubeconfig file; secret problems leave the credentials empty.
class KubeClient : public discoveryClient {
 public:
  using discoveryClient::discoveryClient;
  common::Result<ClusterInfo> GetClusterInfo(const std::string& name,
                                             const std::string& ns) override;
};

// Built from the in-cluster service account of the pod the tool runs in; the node password
// must be readable.
class ServiceAccountClient : public discoveryClient {
 public:
  ServiceAccountClient(std::unique_ptr<kube::Client> client, kube::RestConfig config)
      : discoveryClient(std::move(client)), Config(std::move(config)) {}
  common::Result<ClusterInfo> GetClusterInfo(const std::string& name,
                                             const std::string& ns) override;

  kube::RestConfig Config;
};

// A client from the kubeconfig file alone (its current context): "unable to read kubeconfig:
// <cause>" or "unable to create kubernetes client: <cause>".
common::Result<std::unique_ptr<kube::Client>> NewClient(const std::string& kubeconfig);
common::Result<std::unique_ptr<KubeClient>> NewKubeClient(const std::string& kubeconfig);
// The in-cluster service account's client.
common::Result<std::unique_ptr<ServiceAccountClient>> NewClientFromInCluster();
common::Result<std::unique_ptr<ServiceAccountClient>> NewClientFromConfig(
    const std::optional<kube::RestConfig>& config);

// The powered-on VMs of the list as sort entries; a powered-on VM without a usable uniqueID
// fails the discovery.
common::Result<std::vector<vmSortEntry>> collectVMSortEntries(const std::vector<kube::Object>& vms);

// kWindowsVm when the VM's OS image names Windows (os.type, then os.name), or when the image
// cannot be read and the infrastructure machine owning the VM resolves a Windows image.
int DetermineVmType(const kube::Object& vm, const std::vector<kube::Object>* machines,
                    kube::Client& client);

}  // namespace bundle
