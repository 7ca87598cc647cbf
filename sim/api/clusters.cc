/*
 * Holds the management cluster and the workload clusters, each a Cluster wrapping its own Store,
 * and seeds new stores with the standard namespaces and the bundled CRDs. ClusterSet guards its
 * map, the management pointer, the change listener and the purge delay with one mutex. Its methods
 * copy what they need under that lock and call into stores or the listener only after releasing
 * it. NewCluster wires each store's change callback to whatever listener the set holds at call
 * time, so a listener set later still hears writes from existing clusters. Snapshot and Restore
 * move the whole set to and from one JSON text.
 */
#include "sim/api/clusters.h"

#include <map>
#include <mutex>
#include <set>

#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/bundled_crds.h"
#include "sim/api/json_util.h"

namespace sim::api {

using nlohmann::json;

namespace {

// The kinds a workload cluster serves besides the core ones.
const std::set<std::string>& WorkloadGroups() {
  // Only manifests of these groups are created in workload clusters; the management cluster gets
  // every group.
  static const std::set<std::string> groups = {
      "packaging.quenor.corvane.com", "data.packaging.quenor.corvane.com",
      "appcontroller.quenor.corvane.com", "authentication.quenor.corvane.com"};
  return groups;
}

}  // namespace

Cluster::Cluster(std::string ns, std::string name, common::Clock& clock)
    : ns_(std::move(ns)), name_(std::move(name)), store_(clock) {}

// The management cluster has an empty name and so serves at "/"; for example, namespace "team" and
// name "dev" give "/clusters/team/dev".
std::string Cluster::PathPrefix() const {
  return is_management() ? "/" : "/clusters/" + ns_ + "/" + name_;
}

// The version is read and written under the cluster's own mutex, which is separate from the store.
std::string Cluster::ServerVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return version_;
}

void Cluster::SetServerVersion(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = std::move(version);
}

// Creates the four standard namespaces and then the CRDs. AlreadyExists counts as success, so
// seeding a store a second time does no harm. Any other failure stops seeding and is returned; CRD
// failures are wrapped with the manifest's group.
common::Status SeedCluster(Store& store, bool management) {
  auto ns_type = store.FindType("", "v1", "namespaces");
  for (const char* ns : {"default", "kube-system", "kube-public", "kube-node-lease"}) {
    auto r = store.Create(
        *ns_type, "",
        json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  }
  auto crd_type = store.FindType("apiextensions.k8s.io", "v1", "customresourcedefinitions");
  // The manifests are parsed once per process: every workload cluster starts from them.
  static std::mutex parsed_mu;
  static std::map<std::string, std::vector<json>> parsed;
  for (const BundledManifest& m : BundledCrdManifests()) {
    if (!management && WorkloadGroups().count(std::string(m.group)) == 0) continue;
    std::vector<json> docs;
    {
      std::lock_guard<std::mutex> lock(parsed_mu);
      auto it = parsed.find(std::string(m.group));
      if (it == parsed.end()) {
        auto loaded = common::YamlDocumentsToJson(m.yaml);
        if (!loaded.ok()) {
          // A manifest that fails to parse is not cached, so the next seeding parses it again.
          return common::Error::Wrap(fmt::format("bundled manifest {}", m.group), loaded.error());
        }
        it = parsed.emplace(std::string(m.group), std::move(*loaded)).first;
      }
      docs = it->second;
    }
    for (json& crd : docs) {
      auto r = store.Create(*crd_type, "", crd);
      if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) {
        return common::Error::Wrap(fmt::format("bundled manifest {}", m.group), r.error());
      }
    }
  }
  return common::Ok();
}

// The management cluster has an empty namespace and name. It is not seeded here: SeedManagement
// fills it for a fresh state, and Restore replaces it.
ClusterSet::ClusterSet(common::Clock& clock) : clock_(clock) { management_ = NewCluster("", ""); }

std::shared_ptr<Cluster> ClusterSet::NewCluster(const std::string& ns, const std::string& name) {
  auto c = std::make_shared<Cluster>(ns, name, clock_);
  // The delay is read under the lock so a new cluster gets the set's current value.
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(mu_);
    delay = purge_delay_;
  }
  c->store().SetNamespacePurgeDelay(delay);
  // The callback captures the set, not the listener, so it calls whatever listener is set at the
  // moment of the change. It copies the listener under the lock and calls it outside, because a
  // listener that calls back into the set would otherwise try to lock the non-recursive mutex
  // again.
  c->store().SetChangeListener([this] {
    std::function<void()> listener;
    {
      std::lock_guard<std::mutex> lock(mu_);
      listener = on_change_;
    }
    if (listener) listener();
  });
  return c;
}

namespace {

// The error carries HTTP status 409 as well as its kind.
common::Error AlreadyExists(const std::string& ns, const std::string& name) {
  return common::Error(fmt::format("workload cluster {}/{} already exists", ns, name),
                       common::ErrorKind::kAlreadyExists, 409);
}

}  // namespace

std::shared_ptr<Cluster> ClusterSet::Workload(const std::string& ns,
                                              const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = workloads_.find(ns + "/" + name);
  return it == workloads_.end() ? nullptr : it->second;
}

common::Result<std::shared_ptr<Cluster>> ClusterSet::AddWorkload(const std::string& ns,
                                                                 const std::string& name) {
  // "/" is refused because the map key joins the namespace and name with "/": "a/b" plus "c" and
  // "a" plus "b/c" would both give "a/b/c".
  if (ns.empty() || name.empty() || ns.find('/') != std::string::npos ||
      name.find('/') != std::string::npos) {
    return common::Error("a workload cluster needs a namespace and a name without '/'",
                         common::ErrorKind::kBadRequest, 400);
  }
  // Seeding is the costly part: a name already taken fails before it.
  if (Workload(ns, name) != nullptr) return AlreadyExists(ns, name);
  auto c = NewCluster(ns, name);
  // Seeding runs before the cluster is in the map, so no reader sees a half-seeded cluster. If
  // another call inserted the same name in the meantime, Insert still reports AlreadyExists and
  // this seeded cluster is dropped.
  if (auto st = SeedCluster(c->store(), false); !st.ok()) return st.error();
  return Insert(ns, name, std::move(c));
}

common::Result<std::shared_ptr<Cluster>> ClusterSet::AddEmptyWorkload(
    const std::string& ns, const std::string& name, const std::string& server_version) {
  // Neither seeded nor validated: Insert only checks that the name is free.
  auto c = NewCluster(ns, name);
  c->SetServerVersion(server_version);
  return Insert(ns, name, std::move(c));
}

common::Result<std::shared_ptr<Cluster>> ClusterSet::Insert(const std::string& ns,
                                                            const std::string& name,
                                                            std::shared_ptr<Cluster> c) {
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // emplace leaves an existing entry untouched, so the check and the insert happen as one step
    // under the lock.
    if (!workloads_.emplace(ns + "/" + name, c).second) return AlreadyExists(ns, name);
    listener = on_change_;
  }
  if (listener) listener();
  return c;
}

common::Status ClusterSet::RemoveWorkload(const std::string& ns, const std::string& name) {
  std::shared_ptr<Cluster> gone;
  std::function<void()> listener;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = workloads_.find(ns + "/" + name);
    if (it == workloads_.end()) {
      return common::Error(fmt::format("workload cluster {}/{} not found", ns, name),
                           common::ErrorKind::kNotFound, 404);
    }
    // The reference keeps the cluster alive after its removal from the map, so its watchers can be
    // closed outside the lock.
    gone = it->second;
    workloads_.erase(it);
    listener = on_change_;
  }
  gone->store().CloseWatchers();
  if (listener) listener();
  return common::Ok();
}

std::vector<std::pair<std::string, std::shared_ptr<Cluster>>> ClusterSet::WorkloadList() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Copies the pairs so callers can iterate without the lock; the pairs come in key order.
  return {workloads_.begin(), workloads_.end()};
}

std::vector<std::pair<std::string, std::string>> ClusterSet::WorkloadNames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, c] : workloads_) out.emplace_back(c->ns(), c->name());
  return out;
}

common::Status ClusterSet::SeedManagement() { return SeedCluster(management_->store(), true); }

// Writes the management cluster first, then the workloads in key order. Each store's Snapshot text
// is spliced in as it is, while the names go through json so they are quoted and escaped. The
// result looks like {"version":1,"clusters":[ entry,\n entry ]}.
std::string ClusterSet::Snapshot() const {
  std::vector<std::shared_ptr<Cluster>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.push_back(management_);
    for (const auto& [k, c] : workloads_) all.push_back(c);
  }
  std::string out = "{\"version\":1,\"clusters\":[\n";
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += ",\n";
    out += fmt::format("{{\"namespace\":{},\"name\":{},\"serverVersion\":{},\"state\":{}}}",
                       json(all[i]->ns()).dump(), json(all[i]->name()).dump(),
                       json(all[i]->ServerVersion()).dump(), all[i]->store().Snapshot());
  }
  out += "\n]}\n";
  return out;
}

// Builds every cluster before touching the set, so a malformed entry leaves the current state
// unchanged. An entry with an empty name is the management cluster, and if several have one the
// last wins. A missing serverVersion becomes v1.32.0.
common::Status ClusterSet::Restore(const json& doc) {
  if (!doc.is_object() || !doc.contains("clusters") || !doc["clusters"].is_array()) {
    return common::Error("the state has no cluster list");
  }
  std::map<std::string, std::shared_ptr<Cluster>> workloads;
  std::shared_ptr<Cluster> management;
  for (const json& c : doc["clusters"]) {
    if (!c.is_object()) return common::Error("the state has a malformed cluster entry");
    std::string ns = FieldString(c, "namespace");
    std::string name = FieldString(c, "name");
    auto cluster = NewCluster(ns, name);
    std::string version = FieldString(c, "serverVersion");
    cluster->SetServerVersion(version.empty() ? "v1.32.0" : version);
    if (auto st = cluster->store().Restore(Field(c, "state")); !st.ok()) {
      return common::Error::Wrap(fmt::format("cluster {}/{}", ns, name), st.error());
    }
    if (name.empty()) {
      management = cluster;
    } else {
      workloads[ns + "/" + name] = cluster;
    }
  }
  if (!management) return common::Error("the state has no management cluster");
  {
    std::lock_guard<std::mutex> lock(mu_);
    management_ = management;
    workloads_ = std::move(workloads);
  }
  // Namespace termination resumes only after the swap, on the clusters now installed.
  management->store().ResumeNamespaceTermination();
  for (const auto& [key, c] : WorkloadList()) c->store().ResumeNamespaceTermination();
  return common::Ok();
}

// The delay is stored for clusters that NewCluster makes later and pushed to the existing clusters
// outside the lock.
void ClusterSet::SetNamespacePurgeDelay(std::chrono::milliseconds delay) {
  std::vector<std::shared_ptr<Cluster>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    purge_delay_ = delay;
    all.push_back(management_);
    for (const auto& [k, c] : workloads_) all.push_back(c);
  }
  for (auto& c : all) c->store().SetNamespacePurgeDelay(delay);
}

void ClusterSet::SetChangeListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mu_);
  on_change_ = std::move(listener);
}

// Collects the clusters under the lock and closes their watchers after releasing it.
void ClusterSet::CloseWatchers() {
  std::vector<std::shared_ptr<Cluster>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.push_back(management_);
    for (const auto& [k, c] : workloads_) all.push_back(c);
  }
  for (auto& c : all) c->store().CloseWatchers();
}

}  // namespace sim::api
