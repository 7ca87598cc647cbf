/*
 * Implements an in-memory cluster client for tests. Every FakeClusterClient points at one shared
 * FakeManagementCluster, which holds the stored objects, a log of calls, injected errors and
 * hooks, and each client is tagged with the kubeconfig it was made for. Reads filter the stored
 * objects by kind, namespace and name. Writes return an injected error first; otherwise they
 * change the store and give the written object a new resourceVersion from a shared counter.
 * FakeClusterClientFactory hands out clients on the same state, records each request with the
 * kubeconfig file's mode and content, and can fail requests in turn.
 */
#include "unit/ops/fake_cluster_client.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"

namespace ops::testing {
namespace {

// Error for any operation these fakes don't emulate, naming the call so a test that reaches one
// shows which it was.
common::Error NotFaked(const char* name) {
  return common::Error(std::string(name) + " is not faked");
}

// An empty namespace matches every namespace, as an all-namespace list does.
bool InNamespace(const kube::Object& obj, const std::string& ns) {
  return ns.empty() || obj.Namespace() == ns;
}

// A typed API whose every operation fails with a not faked error; GetClientSet hands out one
// static instance of it.
class UnusedTypedApi : public clusterclient::TypedApi {
 public:
  common::Result<kube::Object> Get(const kube::KindInfo&, const std::string&,
                                   const std::string&) override {
    return NotFaked("TypedApi::Get");
  }
  common::Result<kube::ObjectList> List(const kube::KindInfo&, const std::string&,
                                        const kube::ListOptions&) override {
    return NotFaked("TypedApi::List");
  }
  common::Result<kube::Object> Create(const kube::KindInfo&, const kube::Object&,
                                      const kube::WriteOptions&) override {
    return NotFaked("TypedApi::Create");
  }
  common::Result<kube::Object> Update(const kube::KindInfo&, const kube::Object&,
                                      const kube::WriteOptions&) override {
    return NotFaked("TypedApi::Update");
  }
  common::Result<kube::Object> Patch(const kube::KindInfo&, const std::string&, const std::string&,
                                     kube::PatchType, const std::string&) override {
    return NotFaked("TypedApi::Patch");
  }
  common::Status Delete(const kube::KindInfo&, const std::string&, const std::string&) override {
    return NotFaked("TypedApi::Delete");
  }
};

}  // namespace

common::Status FakeClusterClient::ListResources(kube::ObjectList* list, const std::string& ns,
                                                const kube::ListOptions&) {
  // Derives the kind by dropping the last four characters of the list kind, so ClusterList gives
  // Cluster; list->kind must end in List.
  std::string kind = list->kind.substr(0, list->kind.size() - 4);  // "<Kind>List"
  state_->calls.push_back(fmt::format("list {} ns={}", kind, ns));
  // An injected error for the kind is returned after the call is logged and before the list is
  // touched.
  if (auto it = state_->list_errors.find(kind); it != state_->list_errors.end()) {
    return it->second;
  }
  // Cleared so that no items from an earlier use of the list object remain.
  list->items.clear();
  for (const kube::Object& obj : state_->objects) {
    if (obj.Kind() == kind && InNamespace(obj, ns)) list->items.push_back(obj);
  }
  return common::Ok();
}

common::Result<std::vector<model::Cluster>> FakeClusterClient::ListClusters(const std::string& ns) {
  kube::ObjectList list;
  list.kind = "ClusterList";
  if (common::Status st = ListResources(&list, ns); !st.ok()) return st.error();
  std::vector<model::Cluster> clusters;
  // Each listed object is moved into a Cluster model.
  for (kube::Object& obj : list.items) clusters.emplace_back(std::move(obj));
  return clusters;
}

// Looks for an exact match on kind, namespace and name and copies it into obj; get_error fails
// every get. The not-found error lowercases the kind, so a missing Cluster wc9 gives cluster "wc9"
// not found, marked kNotFound so callers can tell it from other errors.
common::Status FakeClusterClient::GetResource(kube::Object* obj, const std::string& name,
                                              const std::string& ns,
                                              const clusterclient::PostVerifyrFunc&,
                                              std::optional<clusterclient::PollOptions>) {
  state_->calls.push_back(fmt::format("get {} {}/{}", obj->Kind(), ns, name));
  if (state_->get_error) return *state_->get_error;
  for (const kube::Object& stored : state_->objects) {
    if (stored.Kind() == obj->Kind() && stored.Namespace() == ns && stored.Name() == name) {
      *obj = stored;
      return common::Ok();
    }
  }
  return common::Error(
      fmt::format("{} {} not found", common::ToLower(obj->Kind()), common::Quote(name)),
      common::ErrorKind::kNotFound);
}

// Appends under mu so that calls made from package waits running at the same time go in one at a
// time.
void FakeManagementCluster::Record(std::string call) {
  std::lock_guard<std::mutex> lk(mu);
  calls.push_back(std::move(call));
}

// Returns the first stored object with the same kind, namespace and name, or null.
kube::Object* FakeManagementCluster::Find(const kube::Object& like) {
  for (kube::Object& stored : objects) {
    if (stored.Kind() == like.Kind() && stored.Namespace() == like.Namespace() &&
        stored.Name() == like.Name()) {
      return &stored;
    }
  }
  return nullptr;
}

// Rejects an object that is already stored under the same identity with kAlreadyExists. Otherwise
// it stores a copy with the next version, so a counter at 4 gives the new object version 5.
common::Status FakeClusterClient::CreateResource(const kube::Object& obj, const std::string&,
                                                 const std::string&, const kube::WriteOptions&) {
  state_->calls.push_back(fmt::format("create {} {}/{}", obj.Kind(), obj.Namespace(), obj.Name()));
  if (state_->write_error) return *state_->write_error;
  if (state_->Find(obj) != nullptr) {
    return common::Error(fmt::format("{} {} already exists", obj.Kind(), common::Quote(obj.Name())),
                         common::ErrorKind::kAlreadyExists);
  }
  kube::Object created = obj;
  created.json()["metadata"]["resourceVersion"] = std::to_string(++state_->resource_version);
  state_->objects.push_back(std::move(created));
  return common::Ok();
}

// obj must carry the stored resourceVersion, or the update fails with kConflict. On success obj
// replaces the stored object whole and then gets a new version.
common::Status FakeClusterClient::UpdateResource(const kube::Object& obj, const std::string&,
                                                 const std::string&, const kube::WriteOptions&) {
  state_->calls.push_back(fmt::format("update {} {}/{}", obj.Kind(), obj.Namespace(), obj.Name()));
  if (state_->write_error) return *state_->write_error;
  kube::Object* stored = state_->Find(obj);
  if (stored == nullptr) {
    return common::Error(fmt::format("{} {} not found", obj.Kind(), common::Quote(obj.Name())),
                         common::ErrorKind::kNotFound);
  }
  if (obj.ResourceVersion() != stored->ResourceVersion()) {
    return common::Error("the object has been modified", common::ErrorKind::kConflict);
  }
  *stored = obj;
  stored->json()["metadata"]["resourceVersion"] = std::to_string(++state_->resource_version);
  return common::Ok();
}

// Records the call and the raw patch before any error check, so failed patches are still visible.
// The target is found by the name and ns arguments, not by obj's own metadata. On success both the
// store and obj receive the patched object with a new version.
common::Status FakeClusterClient::PatchResource(kube::Object* obj, const std::string& name,
                                                const std::string& ns, const std::string& patch,
                                                kube::PatchType type,
                                                std::optional<clusterclient::PollOptions>) {
  const char* kind = type == kube::PatchType::kMerge ? "merge" : "json";
  state_->calls.push_back(fmt::format("patch {} {}/{} {}", obj->Kind(), ns, name, kind));
  state_->patches.push_back(patch);
  if (state_->write_error) return *state_->write_error;
  kube::Object like = *obj;
  like.SetNamespace(ns);
  like.SetName(name);
  kube::Object* stored = state_->Find(like);
  if (stored == nullptr) {
    return common::Error(fmt::format("{} {} not found", obj->Kind(), common::Quote(name)),
                         common::ErrorKind::kNotFound);
  }
  // Parsing with exceptions off marks bad input as discarded instead of throwing.
  Json body = Json::parse(patch, nullptr, false);
  if (body.is_discarded())
    return common::Error("the patch is not JSON", common::ErrorKind::kBadRequest);
  Json patched = stored->json();
  if (type == kube::PatchType::kMerge) {
    std::string want = kube::StringField(&body, {"metadata", "resourceVersion"});
    // A merge patch may carry metadata.resourceVersion as a precondition; when that field is empty
    // or absent, no check is made.
    if (!want.empty() && want != stored->ResourceVersion()) {
      return common::Error("the object has been modified", common::ErrorKind::kConflict);
    }
    patched.merge_patch(body);
  } else {
    // A JSON patch operation that can't be applied throws, for example a replace on a missing
    // path, and the throw becomes a kInvalid error.
    try {
      patched = patched.patch(body);
    } catch (const std::exception& e) {
      return common::Error(e.what(), common::ErrorKind::kInvalid);
    }
  }
  patched["metadata"]["resourceVersion"] = std::to_string(++state_->resource_version);
  *stored = kube::Object(patched);
  *obj = *stored;
  return common::Ok();
}

// Removes only the first match; the loop returns right after erase, so the erased iterator is
// never advanced.
common::Status FakeClusterClient::DeleteResource(const kube::Object& obj) {
  state_->calls.push_back(fmt::format("delete {} {}/{}", obj.Kind(), obj.Namespace(), obj.Name()));
  if (state_->write_error) return *state_->write_error;
  for (auto it = state_->objects.begin(); it != state_->objects.end(); ++it) {
    if (it->Kind() == obj.Kind() && it->Namespace() == obj.Namespace() &&
        it->Name() == obj.Name()) {
      state_->objects.erase(it);
      return common::Ok();
    }
  }
  return common::Error(fmt::format("{} {} not found", obj.Kind(), common::Quote(obj.Name())),
                       common::ErrorKind::kNotFound);
}

// Lists VirtualMachineClass objects in ns, or in every namespace when ns is empty; vm_class_error
// fails the call after it is logged.
common::Result<std::vector<model::VirtualMachineClass>> FakeClusterClient::GetVirtualMachineClasses(
    const std::string& ns) {
  state_->calls.push_back(fmt::format("list VirtualMachineClass ns={}", ns));
  if (state_->vm_class_error) return *state_->vm_class_error;
  std::vector<model::VirtualMachineClass> classes;
  for (const kube::Object& obj : state_->objects) {
    if (obj.Kind() == "VirtualMachineClass" && InNamespace(obj, ns)) classes.emplace_back(obj);
  }
  return classes;
}

// Returns the injected error if there is one, otherwise the zelmar flag; no call is logged.
common::Result<bool> FakeClusterClient::IsZelmarRegionalCluster() {
  if (state_->zelmar_error) return *state_->zelmar_error;
  return state_->zelmar;
}

common::Result<std::string> FakeClusterClient::GetCurrentNamespace() {
  return state_->current_namespace;
}

// Fills an empty namespace from current_namespace and leaves a given one as it is; this is how an
// empty namespace in the delete tests becomes team-a.
common::Status FakeClusterClient::SetNamespace(std::string* ns) {
  if (ns->empty()) *ns = state_->current_namespace;
  return common::Ok();
}

// Logs the poll options as whole seconds, so a 5-second interval and a 60-second timeout give
// poll=5s/60s, and no options give poll=none. It then looks the kubeconfig up by ns/name and
// otherwise fails with a not-found error naming the name-kubeconfig secret.
common::Result<std::string> FakeClusterClient::GetKubeConfigForCluster(
    const std::string& name, const std::string& ns,
    std::optional<clusterclient::PollOptions> options) {
  state_->calls.push_back(
      fmt::format("kubeconfig {}/{} poll={}", ns, name,
                  options ? fmt::format("{}s/{}s", options->Interval / std::chrono::seconds(1),
                                        options->Timeout / std::chrono::seconds(1))
                          : "none"));
  auto it = state_->admin_kubeconfigs.find(ns + "/" + name);
  if (it == state_->admin_kubeconfigs.end()) {
    return common::Error(fmt::format("secrets {} not found", common::Quote(name + "-kubeconfig")),
                         common::ErrorKind::kNotFound);
  }
  return it->second;
}

common::Result<model::MostriKubernetesCluster> FakeClusterClient::GetZelmarClusterObject(
    const std::string& name, const std::string& ns) {
  model::MostriKubernetesCluster mkc;
  mkc.SetKind(model::kMostriKubernetesClusterKind);
  // Goes through GetResource, so the read is logged and a missing object is a kNotFound error.
  if (common::Status st = GetResource(&mkc, name, ns); !st.ok()) return st.error();
  return mkc;
}

clusterclient::TypedApi& FakeClusterClient::GetClientSet() {
  // One static instance serves every client; it holds no state.
  static UnusedTypedApi api;
  return api;
}

clusterclient::ClusterStatusInfo FakeClusterClient::GetClusterStatusInfo(const std::string&,
                                                                         const std::string&,
                                                                         Client*) {
  // Returns no status, reporting the not faked error through RetrievalError rather than as a
  // failure of the call.
  clusterclient::ClusterStatusInfo info;
  info.RetrievalError = NotFaked("GetClusterStatusInfo");
  return info;
}

common::Status FakeClusterClient::ActivateMostriKubernetesReleases(const std::string&) {
  return NotFaked("ActivateMostriKubernetesReleases");
}
// Logs through Record with the client's kubeconfig; an injected apply error leaves applied
// unchanged.
common::Status FakeClusterClient::Apply(const std::string& manifest) {
  state_->Record("apply on " + kubeconfig_);
  if (state_->apply_error) return *state_->apply_error;
  state_->applied.push_back(manifest);
  return common::Ok();
}
common::Status FakeClusterClient::ApplyFile(const std::string&) { return NotFaked("ApplyFile"); }
common::Status FakeClusterClient::ApplyFileRecursively(const std::string&, const std::string&) {
  return NotFaked("ApplyFileRecursively");
}
common::Status FakeClusterClient::DeactivateMostriKubernetesReleases(const std::string&) {
  return NotFaked("DeactivateMostriKubernetesReleases");
}
// Logged through Record. An injected write error fails the call; otherwise it succeeds even when
// no such Cluster is stored, since erase_if that removes nothing is not an error.
common::Status FakeClusterClient::DeleteCluster(const std::string& name, const std::string& ns) {
  state_->Record(fmt::format("delete cluster {}/{}", ns, name));
  if (state_->write_error) return *state_->write_error;
  std::erase_if(state_->objects, [&](const kube::Object& o) {
    return o.Kind() == "Cluster" && o.Namespace() == ns && o.Name() == name;
  });
  return common::Ok();
}
common::Result<std::string> FakeClusterClient::GetCurrentClusterName(const std::string&) {
  return NotFaked("GetCurrentClusterName");
}
common::Result<std::string> FakeClusterClient::GetCurrentKubeContext() {
  return NotFaked("GetCurrentKubeContext");
}
common::Result<model::KubeadmControlPlane> FakeClusterClient::GetKCPObjectForCluster(
    const std::string&, const std::string&) {
  return NotFaked("GetKCPObjectForCluster");
}
common::Result<std::vector<model::KubernetesRelease>> FakeClusterClient::GetKubernetesReleases(
    const std::string&) {
  return NotFaked("GetKubernetesReleases");
}
common::Result<std::string> FakeClusterClient::GetKubernetesVersion() {
  return NotFaked("GetKubernetesVersion");
}
// Matches by namespace and the cluster-name label; an empty result is itself an error.
common::Result<std::vector<model::MachineDeployment>> FakeClusterClient::GetMDObjectForCluster(
    const std::string& name, const std::string& ns) {
  state_->calls.push_back(fmt::format("list MachineDeployment {}/{}", ns, name));
  if (auto it = state_->list_errors.find("MachineDeployment"); it != state_->list_errors.end()) {
    return it->second;
  }
  std::vector<model::MachineDeployment> mds;
  for (const kube::Object& obj : state_->objects) {
    if (obj.Kind() == "MachineDeployment" && obj.Namespace() == ns &&
        obj.Label(model::kClusterNameLabel) == name) {
      mds.emplace_back(obj);
    }
  }
  if (mds.empty()) return common::Error("no MachineDeployment objects found for the given cluster");
  return mds;
}
common::Result<clusterclient::MachineObjects> FakeClusterClient::GetMachineObjectsForCluster(
    const std::string&, const std::string&) {
  return NotFaked("GetMachineObjectsForCluster");
}
// Logs through Record, since package reads come from both clients. Its not-found message is the
// one the core package tests expect to get back unchanged.
common::Result<model::Package> FakeClusterClient::GetPackage(const std::string& name,
                                                             const std::string& ns) {
  state_->Record(fmt::format("package {}/{} on {}", ns, name, kubeconfig_));
  model::Package pkg;
  pkg.SetKind("Package");
  for (const kube::Object& stored : state_->objects) {
    if (stored.Kind() == "Package" && stored.Namespace() == ns && stored.Name() == name) {
      return model::Package(stored);
    }
  }
  return common::Error(fmt::format("unable to get the package: '{}' in namespace: '{}'", name, ns),
                       common::ErrorKind::kNotFound);
}
common::Status FakeClusterClient::GetResourceList(kube::ObjectList*, const std::string&,
                                                  const std::string&,
                                                  const clusterclient::PostVerifyListrFunc&,
                                                  std::optional<clusterclient::PollOptions>) {
  return NotFaked("GetResourceList");
}
common::Result<std::string> FakeClusterClient::GetSecretValue(
    const std::string&, const std::string&, const std::string&,
    std::optional<clusterclient::PollOptions>) {
  return NotFaked("GetSecretValue");
}
// Reads the stored Cluster through GetResource, so a get is logged and a missing Cluster is an
// error; the create tests remove spec.topology to get false.
common::Result<bool> FakeClusterClient::IsClusterClassBased(const std::string& name,
                                                            const std::string& ns) {
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  if (common::Status st = GetResource(&cluster, name, ns); !st.ok()) return st.error();
  return cluster.IsClusterClassBased();
}
// A not-found get means false; any other error is passed on.
common::Result<bool> FakeClusterClient::IsClusterExist(const std::string& name,
                                                       const std::string& ns) {
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  common::Status st = GetResource(&cluster, name, ns);
  if (st.ok()) return true;
  if (st.error().Is(common::ErrorKind::kNotFound)) return false;
  return st.error();
}
common::Status FakeClusterClient::IsRegionalCluster() { return NotFaked("IsRegionalCluster"); }
common::Status FakeClusterClient::PatchClusterObject(const std::string&, const std::string&,
                                                     const std::string&) {
  return NotFaked("PatchClusterObject");
}
common::Status FakeClusterClient::PatchClusterObjectWithPollOptions(const std::string&,
                                                                    const std::string&,
                                                                    const std::string&,
                                                                    clusterclient::PollOptions) {
  return NotFaked("PatchClusterObjectWithPollOptions");
}
common::Status FakeClusterClient::PatchK8SVersionToZelmarCluster(const std::string&,
                                                                 const std::string&,
                                                                 const std::string&) {
  return NotFaked("PatchK8SVersionToZelmarCluster");
}
// Sends a one-operation JSON patch that replaces /spec/topology/controlPlane/replicas, so it goes
// through PatchResource's logging, lookup and versioning, and fails there if the path is absent.
common::Status FakeClusterClient::ScaleZelmarClusterControlPlane(const std::string& name,
                                                                 const std::string& ns,
                                                                 int32_t count) {
  model::MostriKubernetesCluster mkc;
  mkc.SetKind(model::kMostriKubernetesClusterKind);
  return PatchResource(
      &mkc, name, ns,
      Json::array(
          {{{"op", "replace"}, {"path", "/spec/topology/controlPlane/replicas"}, {"value", count}}})
          .dump(),
      kube::PatchType::kJson);
}
common::Result<bool> FakeClusterClient::VerifyExistenceOfCRD(const std::string&,
                                                             const std::string&) {
  return NotFaked("VerifyExistenceOfCRD");
}
// Logs through Record and returns the injected initialization error, if any.
common::Status FakeClusterClient::WaitForClusterInitialized(const std::string& name,
                                                            const std::string& ns) {
  state_->Record(fmt::format("wait initialized {}/{}", ns, name));
  if (state_->initialized_error) return *state_->initialized_error;
  return common::Ok();
}
// Logs through Record with the replica flag, then returns the injected readiness error, if any.
common::Status FakeClusterClient::WaitForClusterReady(const std::string& name,
                                                      const std::string& ns, bool check_replicas) {
  state_->Record(fmt::format("wait ready {}/{} replicas={}", ns, name, check_replicas));
  if (state_->ready_error) return *state_->ready_error;
  return common::Ok();
}
common::Status FakeClusterClient::WaitForZelmarCluster(const std::string&, const std::string&) {
  return NotFaked("WaitForZelmarCluster");
}
common::Status FakeClusterClient::WaitForZelmarClusterK8sVersionUpdate(const std::string&,
                                                                       const std::string&,
                                                                       const std::string&) {
  return NotFaked("WaitForZelmarClusterK8sVersionUpdate");
}
// Logs through Record, since waits may run on several threads. Without a package_wait hook every
// wait succeeds; otherwise the hook decides, given the client's kubeconfig as its label.
common::Status FakeClusterClient::WaitForPackageInstall(const std::string& name,
                                                        const std::string& ns,
                                                        common::Duration timeout) {
  state_->Record(fmt::format("wait package {}/{} on {}", ns, name, kubeconfig_));
  if (!state_->package_wait) return common::Ok();
  return state_->package_wait(kubeconfig_, ns, name, timeout);
}
common::Status FakeClusterClient::WaitForResourceDeletion(
    kube::Object*, const std::string&, const std::string&, const clusterclient::PostVerifyrFunc&,
    std::optional<clusterclient::PollOptions>) {
  return NotFaked("WaitForResourceDeletion");
}
common::Status FakeClusterClient::WaitK8sVersionUpdateForCPNodes(const std::string&,
                                                                 const std::string&,
                                                                 const std::string&, Client*) {
  return NotFaked("WaitK8sVersionUpdateForCPNodes");
}
common::Status FakeClusterClient::WaitK8sVersionUpdateForWorkerNodes(const std::string&,
                                                                     const std::string&,
                                                                     const std::string&, Client*) {
  return NotFaked("WaitK8sVersionUpdateForWorkerNodes");
}

// Records kubeconfig, context and options, and if the file exists at call time, its permission
// bits and content; a mode of 0100600 masked with 07777 gives 0600. file_mode stays -1 when stat
// fails. The front of errors is then used up: nullopt lets this request succeed and an error fails
// it, though the request is recorded either way.
common::Result<std::unique_ptr<clusterclient::Client>> FakeClusterClientFactory::NewClient(
    const std::string& kubeconfig, const std::string& context, clusterclient::Options options) {
  Request request{kubeconfig, context, options, "", -1};
  struct stat st {};
  if (::stat(kubeconfig.c_str(), &st) == 0) {
    request.file_mode = static_cast<int>(st.st_mode & 07777);
    common::Result<std::string> content = common::ReadFile(kubeconfig);
    if (content.ok()) request.file_content = *content;
  }
  requests.push_back(std::move(request));
  if (!errors.empty()) {
    std::optional<common::Error> error = errors.front();
    errors.erase(errors.begin());
    if (error) return *error;
  }
  return std::unique_ptr<clusterclient::Client>(new FakeClusterClient(state, kubeconfig));
}

// Stores the level and body under mu and reports the whole body as written.
size_t RecordingSink::Write(std::string_view, std::string_view body, bool, int32_t level,
                            runtime::log::LogType) {
  std::lock_guard<std::mutex> lk(mu);
  entries.push_back({level, std::string(body)});
  return body.size();
}

// Requires an exact match on level and text after dropping one trailing newline; there is no
// substring matching.
bool RecordingSink::Has(const std::string& text, int32_t level) const {
  for (const LogEntry& e : entries) {
    std::string body = e.text;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    if (e.level == level && body == text) return true;
  }
  return false;
}

// For each context name c, adds a cluster named c-cluster and a user named c-user with a local
// server and a token, plus a context linking them.
std::string KubeconfigText(const std::vector<std::string>& contexts,
                           const std::string& current_context) {
  Json doc = {{"apiVersion", "v1"}, {"kind", "Config"}};
  doc["clusters"] = Json::array();
  doc["users"] = Json::array();
  doc["contexts"] = Json::array();
  for (const std::string& c : contexts) {
    doc["clusters"].push_back(
        {{"name", c + "-cluster"}, {"cluster", {{"server", "https://127.0.0.1:6443"}}}});
    doc["users"].push_back({{"name", c + "-user"}, {"user", {{"token", "t"}}}});
    doc["contexts"].push_back(
        {{"name", c}, {"context", {{"cluster", c + "-cluster"}, {"user", c + "-user"}}}});
  }
  doc["current-context"] = current_context;
  return doc.dump();
}

// If creation fails, path_ stays empty and the destructor then removes nothing.
TempDir::TempDir() {
  common::Result<std::string> dir = common::MakeTempDir("ops-test-");
  if (dir.ok()) path_ = *dir;
}

TempDir::~TempDir() {
  if (!path_.empty()) (void)common::RemoveAll(path_);
}

// Writes the file with mode 0600; the write result is ignored and the path is returned either way.
std::string TempDir::Write(const std::string& name, const std::string& content) const {
  std::string path = common::JoinPath(path_, name);
  (void)common::WriteFileAtomic(path, content, 0600);
  return path;
}

// Uses the error_code overload, so a missing directory gives an empty list instead of throwing.
std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path_, ec)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The management kubeconfig file has a single context, mgmt, which is also its current context.
WorkloadFixture::WorkloadFixture()
    : kubeconfig(config_dir.Write("config", KubeconfigText({"mgmt"}, "mgmt"))) {}

// Points the client at the fixture's kubeconfig, factory, and a logger that writes into the sink,
// so tests can check both calls and log lines.
PelmoClientParams WorkloadFixture::Params(const std::string& temp_dir) {
  PelmoClientParams p;
  p.clusterKubeConfig = ClusterKubeConfig{kubeconfig, "mgmt"};
  p.clusterClientFactory = factory;
  p.tempDir = temp_dir;
  p.log = clusterclient::Log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
  return p;
}

// Builds the apiVersion, kind and metadata skeleton that every stored object is matched on.
Json Object(const std::string& api_version, const std::string& kind, const std::string& name,
            const std::string& ns) {
  return {{"apiVersion", api_version},
          {"kind", kind},
          {"metadata", {{"name", name}, {"namespace", ns}}}};
}

// spec.topology is what makes the Cluster class-based in these tests; the class name cc, version
// v1.30.1 and three control plane replicas are fixed.
Json ClassCluster(const std::string& name, const std::string& ns, Json machine_deployments,
                  Json variables) {
  Json doc = Object("cluster.x-k8s.io/v1beta2", "Cluster", name, ns);
  doc["spec"]["topology"] = {{"classRef", {{"name", "cc"}}},
                             {"version", "v1.30.1"},
                             {"controlPlane", {{"replicas", 3}}},
                             {"variables", std::move(variables)},
                             {"workers", {{"machineDeployments", std::move(machine_deployments)}}}};
  return doc;
}

Json VMClass(const std::string& name, const std::string& ns, int64_t cpus,
             const std::string& memory) {
  Json doc = Object("vmoperator.corvane.com/v1alpha2", "VirtualMachineClass", name, ns);
  // Sets the class's CPU count and memory under spec.hardware.
  doc["spec"]["hardware"] = {{"cpus", cpus}, {"memory", memory}};
  return doc;
}

}  // namespace ops::testing
