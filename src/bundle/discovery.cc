/*
 * Discovers a cluster's nodes through the Kubernetes dynamic client. It checks that the cluster
 * object exists, lists the cluster's virtual machines by label, keeps the powered-on ones that
 * have an ID, sorts them, and records each one's host name, IP, OS type and control-plane role in
 * a ClusterInfo. The OS type comes from the OS image resource named in the VM spec, with a
 * fallback to an annotation on the machine object that owns the VM. The two GetClusterInfo
 * variants also read the SSH password and private-key secrets, and differ in whether a missing
 * password is fatal.
 */
#include "bundle/discovery.h"

#include <algorithm>
#include <iostream>

#include "bundle/log.h"
#include "common/base64.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/kubeconfig_loader.h"
#include "model/groups.h"
#include "model/labels.h"

namespace bundle {
namespace {

using common::Error;
using common::Result;

const kube::GroupVersionResource kClusters{"cluster.x-k8s.io", "v1beta1", "clusters"};
const kube::GroupVersionResource kVirtualMachines{model::VmOperatorGroup, "v1alpha1",
                                                  "virtualmachines"};
const kube::GroupVersionResource kFenrowMachines{"corvane.infrastructure.cluster.x-k8s.io",
                                                 "v1beta1", "fenrowmachines"};
const kube::GroupVersionResource kOSImages{model::RunGroup, "v1alpha3", "osimages", false};
const kube::GroupVersionResource kSecrets{"", "v1", "secrets"};
// The versions IsMKC tries, in this order.
const char* const kMkcVersions[] = {"v1alpha1", "v1alpha2", "v1alpha3"};

// Tagged kNotFound so callers can tell an absent cluster from an access error.
Error NotFoundIn(const std::string& name, const std::string& ns) {
  return Error(fmt::format("cluster {} not found in namespace {}", name, ns),
               common::ErrorKind::kNotFound);
}

Error CannotAccess(const std::string& name, const std::string& ns, const Error& cause) {
  return Error::Wrap(fmt::format("cannot access cluster {} in namespace {}", name, ns), cause);
}

// Lists VMs whose given label equals the cluster name; a failed list drops its cause and reports
// only the cluster name.
Result<std::vector<kube::Object>> ListVMs(kube::Client& client, const std::string& name,
                                          const std::string& ns, const char* label) {
  kube::ListOptions options;
  options.label_selector = fmt::format("{}={}", label, name);
  auto list = client.dynamic().ListAll(kVirtualMachines, ns, options);
  if (!list.ok()) return Error(fmt::format("unable to list VMs in cluster {}", name));
  return std::move(list->items);
}

// The first role label is used when present, otherwise the second; only the value "controlplane"
// counts.
bool IsControlPlane(const kube::Object& vm) {
  auto role = vm.Label(model::kCapfClusterRoleLabel);
  if (!role) role = vm.Label(model::kCapwClusterRoleLabel);
  return role && *role == "controlplane";
}

// Returns "" when status is missing, silently, or when vmIp is missing, not a string or empty,
// each with its own warning.
std::string extractVMIP(const kube::Object& vm) {
  const kube::Json* status = vm.Find({"status"});
  if (status == nullptr) return "";
  const kube::Json* ip = vm.Find({"status", "vmIp"});
  if (ip != nullptr && ip->is_string() && !ip->get<std::string>().empty()) {
    return ip->get<std::string>();
  }
  if (ip != nullptr) {
    log::Warnf("VM {} has invalid or empty vmIp field, will use empty string", vm.Name());
  } else {
    log::Warnf("VM {} does not have vmIp field; using empty string (acceptable for GuestOps mode)",
               vm.Name());
  }
  return "";
}

// A substring match, so "os-type=windows" anywhere in the annotation is enough.
bool WindowsResolver(const std::string& annotation) {
  return annotation.find("os-type=windows") != std::string::npos ||
         annotation.find("os-name=windows") != std::string::npos;
}

// Keeps the entries' order in VmIdList and ControlPlaneList; each VM may cost an OS image request
// in DetermineVmType.
ClusterInfo assembleClusterInfo(const std::vector<vmSortEntry>& entries,
                                const std::vector<kube::Object>* machines, kube::Client& client) {
  ClusterInfo info;
  for (const vmSortEntry& e : entries) {
    info.VmIdList.push_back(e.vmid);
    info.VmHostNameMap[e.vmid] = e.name;
    info.VmType[e.vmid] = DetermineVmType(e.vm, machines, client);
    info.VmIPMap[e.vmid] = extractVMIP(e.vm);
    if (e.isCP) info.ControlPlaneList.push_back(e.vmid);
  }
  return info;
}

// Every id in VmIdList got a host-name entry in assembleClusterInfo, so at() finds it; sorting
// "name=id" pairs gives a stable log line.
void logClusterVMNameIDMapping(const ClusterInfo& info, const std::string& name,
                               const std::string& ns) {
  if (info.VmIdList.empty()) return;
  std::vector<std::string> pairs;
  for (const std::string& id : info.VmIdList) {
    pairs.push_back(fmt::format("{}={}", info.VmHostNameMap.at(id), id));
  }
  std::sort(pairs.begin(), pairs.end());
  log::Infof("cluster {} (namespace {}) VM name to VM ID mapping: {}", name, ns,
             common::Join(pairs, ", "));
}

}  // namespace

// Returns true or an error, never false: each version is tried until one succeeds or fails with
// anything other than not-found.
Result<bool> discoveryClient::IsMKC(const std::string& name, const std::string& ns) {
  kube::ListOptions options;
  options.field_selector = "metadata.name=" + name;
  // Seeded with an error so the result is an error if no loop pass assigns it.
  Result<kube::ObjectList> list = Error("");
  // A version the server does not serve answers "not found": the next one is asked.
  for (const char* version : kMkcVersions) {
    list =
        Client->dynamic().List({model::RunGroup, version, "mostrikubernetesclusters"}, ns, options);
    if (list.ok() || !list.error().Is(common::ErrorKind::kNotFound)) break;
  }
  if (!list.ok()) return CannotAccess(name, ns, list.error());
  if (list->items.empty()) return NotFoundIn(name, ns);
  return true;
}

Result<bool> discoveryClient::IsClassyCluster(const std::string& name, const std::string& ns) {
  kube::ListOptions options;
  options.field_selector = "metadata.name=" + name;
  auto list = Client->dynamic().List(kClusters, ns, options);
  if (!list.ok()) return CannotAccess(name, ns, list.error());
  if (list->items.empty()) return NotFoundIn(name, ns);
  return true;
}

// Either check passing is enough; when both fail, the MKC error is reported and the other one is
// discarded.
common::Status discoveryClient::IsConfigValid(const std::string& name, const std::string& ns) {
  auto mkc = IsMKC(name, ns);
  if (mkc.ok() && *mkc) return common::Ok();
  auto classy = IsClassyCluster(name, ns);
  if (classy.ok() && *classy) return common::Ok();
  return mkc.error();
}

// A missing key yields an empty string and no error; a present value must be a base64 string, as
// Secret data is stored.
Result<std::string> discoveryClient::getSecret(const std::string& secret, const std::string& ns,
                                               const std::string& key) {
  auto object = Client->dynamic().Get(kSecrets, ns, secret);
  if (!object.ok()) {
    return Error::Wrap(fmt::format("cannot access secret {} in namespace {}", secret, ns),
                       object.error());
  }
  const kube::Json* value = object->Find({"data", key});
  if (value == nullptr) return std::string();
  if (!value->is_string()) {
    return Error::Wrap(fmt::format("cannot parse secret {} in namespace {}", secret, ns),
                       Error(fmt::format("data.{} is not a string", key)));
  }
  auto decoded = common::Base64Decode(value->get<std::string>());
  if (!decoded.ok()) {
    return Error::Wrap(fmt::format("cannot decode secret {} in namespace {}", secret, ns),
                       decoded.error());
  }
  return decoded;
}

// Lists by the first cluster-name label and falls back to the second only when that list is empty;
// a failed machine list is not fatal, and OS detection then cannot use annotations.
Result<ClusterInfo> discoveryClient::discoverNodes(const std::string& name, const std::string& ns,
                                                   bool standard_warning) {
  auto vms = ListVMs(*Client, name, ns, model::kCapfClusterNameLabel);
  if (!vms.ok()) return vms.error();
  std::optional<std::vector<kube::Object>> machines;
  kube::ListOptions options;
  options.label_selector = fmt::format("{}={}", model::kClusterNameLabel, name);
  auto machine_list = Client->dynamic().ListAll(kFenrowMachines, ns, options);
  if (machine_list.ok()) {
    machines = std::move(machine_list->items);
  } else {
    const std::string warning = fmt::format("Warning: unable to list VMs in cluster {}, errMsg: {}",
                                            name, machine_list.error().message());
    if (standard_warning) {
      // Control characters in the message are escaped before it goes to stderr.
      std::cerr << common::EscapeControls(warning) << "\n";
    } else {
      log::Infof("{}", warning);
    }
  }
  if (vms->empty()) {
    vms = ListVMs(*Client, name, ns, model::kCapwClusterNameLabel);
    if (!vms.ok()) return vms.error();
  }
  auto entries = collectVMSortEntries(*vms);
  if (!entries.ok()) return entries.error();
  sortVMEntries(*entries);
  ClusterInfo info = assembleClusterInfo(*entries, machines ? &*machines : nullptr, *Client);
  logClusterVMNameIDMapping(info, name, ns);
  return info;
}

// Secret errors are ignored here; the SSH fields keep their defaults when a secret cannot be read.
Result<ClusterInfo> KubeClient::GetClusterInfo(const std::string& name, const std::string& ns) {
  auto password = getSecret(name + "-ssh-password", ns, "ssh-passwordkey");
  auto key = getSecret(name + "-ssh", ns, "ssh-privatekey");
  auto info = discoverNodes(name, ns, false);
  if (!info.ok()) return info.error();
  if (password.ok()) info->ClusterSshPassword = *password;
  if (key.ok()) info->ClusterSshPrivateKey = *key;
  return info;
}

// The password is required and fetched before discovery, so a missing secret fails before any VM
// is listed; the private key stays optional.
Result<ClusterInfo> ServiceAccountClient::GetClusterInfo(const std::string& name,
                                                         const std::string& ns) {
  auto password = getSecret(name + "-ssh-password", ns, "ssh-passwordkey");
  if (!password.ok()) {
    return Error::Wrap("unable to get cluster node ssh password", password.error());
  }
  auto info = discoverNodes(name, ns, true);
  if (!info.ok()) return info.error();
  info->ClusterSshPassword = *password;
  auto key = getSecret(name + "-ssh", ns, "ssh-privatekey");
  if (key.ok()) info->ClusterSshPrivateKey = *key;
  return info;
}

// VMs without a powerState, or not "poweredOn", are logged and skipped, but a powered-on VM
// without a non-empty string uniqueID fails the whole discovery.
Result<std::vector<vmSortEntry>> collectVMSortEntries(const std::vector<kube::Object>& vms) {
  std::vector<vmSortEntry> entries;
  for (const kube::Object& vm : vms) {
    const kube::Json* power = vm.Find({"status", "powerState"});
    if (power == nullptr) {
      log::Info("cluster node {} is in an unknown power state\n", vm.Name());
      continue;
    }
    if (!power->is_string() || power->get<std::string>() != "poweredOn") {
      log::Info("warning: cluster node {} is not powered on\n", vm.Name());
      continue;
    }
    const kube::Json* id = vm.Find({"status", "uniqueID"});
    if (id == nullptr) {
      return Error(fmt::format("unable to get VM ID for cluster node {}: uniqueID field not found",
                               vm.Name()));
    }
    if (!id->is_string() || id->get<std::string>().empty()) {
      return Error(fmt::format(
          "unable to get VM ID for cluster node {}: uniqueID is not a valid string", vm.Name()));
    }
    entries.push_back(
        {vm, id->get<std::string>(), vm.Name(), IsControlPlane(vm), extractVMConditions(vm)});
  }
  return entries;
}

int DetermineVmType(const kube::Object& vm, const std::vector<kube::Object>* machines,
                    kube::Client& client) {
  const std::string image = vm.GetString({"spec", "imageName"});
  if (image.empty()) {
    log::Warnf("VM spec.imageName not found ({}); defaulting to Linux",
               vm.Has({"spec", "imageName"}) ? "not a non-empty string" : "<nil>");
    return kLinuxVm;
  }
  // The OS image is fetched without a namespace.
  auto os_image = client.dynamic().Get(kOSImages, "", image);
  if (os_image.ok()) {
    const std::string type = os_image->GetString({"spec", "os", "type"});
    if (common::ToLower(type).find("windows") != std::string::npos) {
      log::Infof("Found Windows VM by os.type from OSImage: VM={}, osImage={}, os.type={}",
                 vm.Name(), image, type);
      return kWindowsVm;
    }
    const std::string os_name = os_image->GetString({"spec", "os", "name"});
    if (common::ToLower(os_name).find("windows") != std::string::npos) {
      log::Infof("Found Windows VM by os.name from OSImage: VM={}, osImage={}, os.name={}",
                 vm.Name(), image, os_name);
      return kWindowsVm;
    }
    return kLinuxVm;
  }
  log::Warnf(
      "Failed to get OSImage: {}, imageName={}, will fall back to FenrowMachine annotation check",
      os_image.error().message(), image);
  const kube::Json* owners = vm.Find({"metadata", "ownerReferences"});
  // Without an owner reference or a machine list, the annotation cannot be checked and Linux is
  // assumed.
  if (owners == nullptr || !owners->is_array() || owners->empty() || machines == nullptr) {
    return kLinuxVm;
  }
  const kube::Json& first = owners->front();
  // Only the first owner reference is used; a missing or non-string uid gives "", which matches no
  // machine, so the result is Linux.
  const std::string owner_uid = first.is_object() && first.value("uid", kube::Json()).is_string()
                                    ? first["uid"].get<std::string>()
                                    : "";
  for (const kube::Object& machine : *machines) {
    if (owner_uid.empty() || machine.UID() != owner_uid) continue;
    const std::string annotation =
        machine.Annotation(model::kResolveOSImageAnnotation).value_or("");
    if (WindowsResolver(annotation)) {
      log::Infof("Found Windows VM by VirtualMachineSet annotation: annotation={}", annotation);
      return kWindowsVm;
    }
  }
  return kLinuxVm;
}

// Each stage's failure is wrapped: reading the kubeconfig, building its REST config, then creating
// the client.
Result<std::unique_ptr<kube::Client>> NewClient(const std::string& kubeconfig) {
  auto config = kube::LoadKubeconfig(kubeconfig);
  if (!config.ok()) return Error::Wrap("unable to read kubeconfig", config.error());
  auto rest = kube::RestConfigFromKubeconfig(*config);
  if (!rest.ok()) return Error::Wrap("unable to read kubeconfig", rest.error());
  auto client = kube::Client::New(std::move(*rest));
  if (!client.ok()) return Error::Wrap("unable to create kubernetes client", client.error());
  return client;
}

Result<std::unique_ptr<KubeClient>> NewKubeClient(const std::string& kubeconfig) {
  auto client = NewClient(kubeconfig);
  if (!client.ok()) return client.error();
  return std::make_unique<KubeClient>(std::move(*client));
}

Result<std::unique_ptr<ServiceAccountClient>> NewClientFromInCluster() {
  auto config = kube::InClusterConfig();
  if (!config.ok()) return Error::Wrap("failed to get in-cluster configuration", config.error());
  return NewClientFromConfig(*config);
}

// An empty optional is rejected; the config is passed both to the client and to the
// ServiceAccountClient.
Result<std::unique_ptr<ServiceAccountClient>> NewClientFromConfig(
    const std::optional<kube::RestConfig>& config) {
  if (!config) return Error("rest config cannot be nil");
  auto client = kube::Client::New(*config);
  if (!client.ok()) {
    return Error::Wrap("unable to create kubernetes client from config", client.error());
  }
  return std::make_unique<ServiceAccountClient>(std::move(*client), *config);
}

}  // namespace bundle
