/*
 * Seeds workload clusters and demo clusters into a simulated management cluster. SeedClusters
 * starts a separate controller manager on a scratch ClusterSet and lets it build one real cluster
 * of each shape. It reads each result into a ClusterTemplate, then copies those templates into the
 * target manager's clusters under new names. SeedDemo instead creates a few clusters straight
 * through the target's API and edits them or their machines, so each one sits in a chosen
 * lifecycle state. The small helpers at the top wrap the API's Find/Create/Update calls for these
 * edits.
 */
#include <algorithm>
#include <set>

#include "fmt/format.h"
#include "model/labels.h"
#include "model/operation_info.h"
#include "model/version.h"
#include "sim/controllers/controllers.h"
#include "sim/seed/clone.h"
#include "sim/seed/seed.h"

namespace sim::seed {

using kube::Json;
namespace kinds = controllers::kinds;

namespace {

// Treats AlreadyExists as success, so running SeedDemo again over the same namespace leaves
// earlier demo objects alone instead of failing.
common::Status Check(const common::Result<kube::Object>& r) {
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

// Find yields a Result holding an optional object: an API failure passes through as that error,
// while an absent object becomes an error of its own naming the kind and ns/name.
common::Result<kube::Object> Get(controllers::Api& api, const controllers::Kind& kind,
                                 const std::string& ns, const std::string& name) {
  auto found = api.Find(kind, ns, name);
  if (!found.ok()) return found.error();
  if (!found->has_value()) {
    return common::Error(fmt::format("{} {}/{} was not made", kind.kind, ns, name));
  }
  return std::move(**found);
}

// Applies `edit` to the object and writes it back.
common::Status Edit(controllers::Api& api, const controllers::Kind& kind, const std::string& ns,
                    const std::string& name, const std::function<void(kube::Object&)>& edit) {
  // Read-modify-write: the object is fetched fresh before `edit` runs, so each call works on
  // whatever the API holds at that moment, including changes the controllers made since creation.
  auto obj = Get(api, kind, ns, name);
  if (!obj.ok()) return obj.error();
  edit(*obj);
  auto r = api.Update(kind, *obj);
  return r.ok() ? common::Ok() : common::Status(r.error());
}

// What a waiting command records on a cluster it watches, `ago` in the past.
void Observed(kube::Object& cluster, const std::string& op, common::TimePoint now,
              std::chrono::seconds started_ago, std::chrono::seconds observed_ago) {
  // The operation info is stored as a JSON string with the start time shifted back by
  // `started_ago`. The stalled demo clusters pass 2h/1h, giving a two-hour-old operation last seen
  // an hour ago. The others pass 60s/0s, giving an operation one minute old that was seen just
  // now.
  cluster.SetAnnotation(
      model::kOperationInfoAnnotation,
      Json{{"Operation", op},
           {"OperationStartTimestamp", model::FormatLastObservedTimestamp(now - started_ago)},
           {"OperationTimeout", controllers::kOperationTimeoutSeconds}}
          .dump());
  // The last-observed stamp is written separately from the operation info, so the two times can
  // differ, which is what separates a stalled cluster from a progressing one.
  cluster.SetAnnotation(model::kOperationLastObservedAnnotation,
                        model::FormatLastObservedTimestamp(now - observed_ago));
}

}  // namespace

// Each entry of `shape.pools` becomes one machineDeployment of class "node-pool", annotated to
// resolve a debian OS image. Those images are the ones SeedPlatform creates for each release.
kube::Json ClusterDocument(const std::string& ns, const ClusterShape& shape) {
  Json pools = Json::array();
  for (const auto& [name, replicas] : shape.pools) {
    pools.push_back(
        {{"class", "node-pool"},
         {"name", name},
         {"replicas", replicas},
         {"metadata", {{"annotations", {{model::kResolveOSImageAnnotation, "os-name=debian"}}}}}});
  }
  // vmClass and storageClass are always supplied because ClusterClass declares both as required;
  // the worker and other variables follow the schemas ClusterClass declares for them.
  return {{"apiVersion", kinds::kCluster.ApiVersion()},
          {"kind", "Cluster"},
          {"metadata", {{"name", shape.name}, {"namespace", ns}}},
          {"spec",
           {{"clusterNetwork",
             {{"pods", {{"cidrBlocks", {"192.168.0.0/16"}}}},
              {"services", {{"cidrBlocks", {"10.96.0.0/12"}}}},
              {"serviceDomain", "cluster.local"}}},
            {"topology",
             {{"classRef", {{"name", kClassName}}},
              {"version", shape.version},
              {"controlPlane", {{"replicas", shape.control_plane}}},
              {"workers", {{"machineDeployments", pools}}},
              {"variables",
               Json::array({{{"name", "vmClass"}, {"value", "best-effort-small"}},
                            {{"name", "storageClass"}, {"value", "fenrow-default"}},
                            {{"name", "worker"},
                             {"value",
                              {{"instanceType", "best-effort-small"},
                               {"machine",
                                {{"numCPUs", 2},
                                 {"numCoresPerSocket", 1},
                                 {"diskGiB", 40},
                                 {"memoryMiB", 4096}}},
                               {"network", {{"nameservers", Json::array()}}}}}},
                            {{"name", "dravik"},
                             {"value",
                              {{"cloneMode", "fullClone"},
                               {"datacenter", "/dc0"},
                               {"datastore", "/dc0/datastore/ds0"},
                               {"folder", "/dc0/vm/clusters"},
                               {"network", "/dc0/network/workload"},
                               {"resourcePool", "/dc0/host/c0/Resources"},
                               {"storagePolicyName", ""},
                               {"server", "dravik.fenrow.local"}}}},
                            {{"name", "nodePoolLabels"}, {"value", Json::array()}},
                            {{"name", "nodePoolTaints"}, {"value", Json::array()}},
                            {{"name", "nodePoolVolumes"}, {"value", Json::array()}}})}}}}}};
}

// Worked numbers with the five releases of Releases(): i=1 gives "wc-0001", versions[2], one
// control-plane machine and pools of 2+2. i=3 gives versions[4], three control-plane machines and
// pools of 1+1. i=4 gives versions[1]. Either branch totals five machines.
ClusterShape ShapeOf(int i) {
  const auto& versions = ReleaseVersions();
  // Index 0, the oldest release, is never chosen; `1 + i % (size - 1)` cycles over indices
  // 1..size-1.
  ClusterShape s;
  s.name = fmt::format("wc-{:04d}", i);
  // Mostly the newest releases: something left to upgrade to for most of them.
  s.version = versions[1 + i % (versions.size() - 1)];
  // Only i%4 picks the topology and only i%(size-1) picks the version. With four versions to cycle
  // over, i and i+4 get the same shape, which is what lets SeedClusters reuse template (i-1)%4 for
  // cluster i.
  if (i % 4 == 3) {
    s.control_plane = 3;
    s.pools = {{"np-1", 1}, {"np-2", 1}};
  } else {
    s.control_plane = 1;
    s.pools = {{"np-1", 2}, {"np-2", 2}};
  }
  return s;
}

common::Result<int> SeedClusters(controllers::Manager& m, const std::string& ns, int count) {
  // Zero or negative counts seed nothing and report 0 added without touching the API.
  if (count <= 0) return 0;
  // Names already present in the target are collected once up front; the copy loop skips them, so
  // a rerun only adds the missing wc-NNNN clusters.
  std::set<std::string> existing;
  auto listed = m.mgmt().List(kinds::kCluster, ns);
  if (!listed.ok()) return listed.error();
  for (const kube::Object& c : *listed) existing.insert(c.Name());

  // One cluster of each shape, made by the controllers where nothing else lives.
  const int shapes = std::min(count, 4);
  // The scratch block's ClusterSet, manager and controllers exist only to build these templates.
  // Each template is read out of `scratch` before the block ends and the scratch state is dropped.
  std::vector<ClusterTemplate> templates;
  {
    // The scratch set gets the management objects and then the platform objects for `ns`, so the
    // copies later imported into the target refer to the same namespace, class and releases it
    // already has.
    api::ClusterSet scratch(m.clock());
    if (auto st = scratch.SeedManagement(); !st.ok()) return st.error();
    controllers::ManagerOptions opts;
    opts.ca = m.ca();
    opts.log_errors = false;
    // The scratch manager shares the target's clock and CA. Using the same CA lets the template's
    // contents match what CopyInto is later given through `m.ca()`.
    controllers::Manager maker(scratch, m.clock(), opts);
    controllers::RegisterAll(maker);
    maker.Start();
    if (auto st = SeedPlatform(maker.mgmt(), ns); !st.ok()) return st.error();
    for (int t = 1; t <= shapes; ++t) {
      ClusterShape shape = ShapeOf(t);
      auto r = maker.mgmt().Create(kinds::kCluster, kube::Object(ClusterDocument(ns, shape)));
      if (!r.ok()) return r.error();
      auto cluster = maker.mgmt().Find(kinds::kCluster, ns, shape.name);
      if (!cluster.ok()) return cluster.error();
      // The phase is checked right after Create returns, with no wait. A cluster that the
      // controllers have not brought to "Provisioned" by then is reported as an error rather than
      // waited for.
      if (!cluster->has_value() || (*cluster)->GetString({"status", "phase"}) != "Provisioned") {
        return common::Error(fmt::format("template cluster {} did not come up", shape.name));
      }
      // Shapes 1..`shapes` are read in order, so templates[t-1] holds the cluster built from
      // ShapeOf(t).
      auto tmpl = ClusterTemplate::Read(scratch, ns, shape.name);
      if (!tmpl.ok()) return tmpl.error();
      templates.push_back(std::move(*tmpl));
    }
    // The controllers are stopped before the scratch set goes out of scope at the end of this
    // block.
    maker.Stop();
  }

  int created = 0;
  // For count ≤ 4, shapes equals count and cluster i copies template i-1 exactly. Above 4, cluster
  // i copies template (i-1)%4; for example i=6 copies templates[1], built from ShapeOf(2), which
  // ShapeOf(6) matches.
  for (int i = 1; i <= count; ++i) {
    std::string name = ShapeOf(i).name;
    // Skipped names still advance i, so a cluster keeps its number and its template whatever else
    // already exists.
    if (existing.count(name) > 0) continue;
    // A failure stops the loop with the cluster's name wrapped in. Copies made before it stay in
    // the target and are not counted in the returned error.
    if (auto st = templates[(i - 1) % shapes].CopyInto(m.clusters(), name, m.ca()); !st.ok()) {
      return common::Error::Wrap(fmt::format("cluster {}", name), st.error());
    }
    ++created;
  }
  return created;
}

// Creates each demo cluster through the target's API and, where a state needs it, edits the
// cluster or its machines right after creation. A cluster that already exists is left as it is and
// not edited again.
common::Status SeedDemo(controllers::Manager& m, const std::string& ns) {
  controllers::Api& api = m.mgmt();
  const auto& versions = ReleaseVersions();
  const common::TimePoint now = m.clock().Now();
  using std::chrono::hours;
  using std::chrono::seconds;

  // Running.
  if (auto st = Check(api.Create(
          kinds::kCluster, kube::Object(ClusterDocument(
                               ns, {"demo-running", versions[2], 3, {{"np-1", 2}, {"np-2", 1}}}))));
      !st.ok())
    return st;

  // Creating, and creation stalled: a node pool asks for a VM class the namespace lacks, so its
  // machines cannot be placed.
  for (const char* name : {"demo-creating", "demo-create-stalled"}) {
    // One control-plane machine at versions[2]; the node pool override asks for a VM class that
    // SeedPlatform's class list does not contain, so its machines stay unplaced.
    Json doc = ClusterDocument(ns, {name, versions[2], 1, {{"np-1", 2}}});
    // The override is set on the first (and only) machineDeployment before creation, so the worker
    // pool never gets a placeable class from the start.
    doc["spec"]["topology"]["workers"]["machineDeployments"][0]["variables"]["overrides"] =
        Json::array({{{"name", "vmClass"}, {"value", "guaranteed-xlarge"}}});
    auto r = api.Create(kinds::kCluster, kube::Object(doc));
    if (!r.ok()) {
      if (r.error().Is(common::ErrorKind::kAlreadyExists)) continue;
      return r.error();
    }
    // Both clusters get the same broken pool; only the annotation ages set by Observed tell
    // "creating" from "createStalled".
    bool stalled = std::string(name) == "demo-create-stalled";
    if (auto st = Edit(api, kinds::kCluster, ns, name,
                       [&](kube::Object& c) {
                         Observed(c, "Create", now, stalled ? hours(2) : seconds(60),
                                  stalled ? hours(1) : seconds(0));
                       });
        !st.ok())
      return st;
  }

  // Updating, and update stalled: an upgrade whose node pool moved to a VM class the namespace
  // lacks; the control plane is upgraded, the workers cannot be replaced.
  for (const char* name : {"demo-updating", "demo-update-stalled"}) {
    auto r = api.Create(kinds::kCluster,
                        kube::Object(ClusterDocument(ns, {name, versions[1], 1, {{"np-1", 2}}})));
    if (!r.ok()) {
      if (r.error().Is(common::ErrorKind::kAlreadyExists)) continue;
      return r.error();
    }
    bool stalled = std::string(name) == "demo-update-stalled";
    // The upgrade is made by editing a cluster created at versions[1]. The version is raised to
    // versions[2] in the same update that moves the pool to the missing VM class, so the new
    // workers cannot be placed.
    if (auto st = Edit(api, kinds::kCluster, ns, name,
                       [&](kube::Object& c) {
                         c.Set({"spec", "topology", "version"}, versions[2]);
                         c.json()["spec"]["topology"]["workers"]["machineDeployments"][0]
                                 ["variables"]["overrides"] =
                             Json::array({{{"name", "vmClass"}, {"value", "guaranteed-xlarge"}}});
                       });
        !st.ok())
      return st;
    // The operation annotations go on in a second Edit, which fetches the cluster again after the
    // upgrade update and writes them on top of it.
    if (auto st = Edit(api, kinds::kCluster, ns, name,
                       [&](kube::Object& c) {
                         Observed(c, "Upgrade", now, stalled ? hours(2) : seconds(60),
                                  stalled ? hours(1) : seconds(0));
                       });
        !st.ok())
      return st;
  }

  // Deleting: a worker holds a pre-drain hook (a backup that has not finished).
  {
    const char* name = "demo-deleting";
    auto r = api.Create(kinds::kCluster,
                        kube::Object(ClusterDocument(ns, {name, versions[2], 1, {{"np-1", 2}}})));
    if (r.ok()) {
      // Only one worker machine gets the hook: `held` skips every later one, and control-plane
      // machines are skipped by their label.
      bool held = false;
      for (const kube::Object& machine :
           controllers::ObjectsOfCluster(m, kinds::kMachine, ns, name)) {
        // The machines are listed right after Create returns, so this loop only finds machines
        // that already exist at that moment.
        if (held || machine.Label(model::kControlPlaneLabel)) continue;
        if (auto st = Edit(api, kinds::kMachine, ns, machine.Name(),
                           [](kube::Object& mc) {
                             mc.SetAnnotation(
                                 std::string(controllers::kPreDrainHookPrefix) + "/volume-backup",
                                 "backup-operator");
                           });
            !st.ok())
          return st;
        held = true;
      }
      // Deletion is requested after the hook is set, so draining that worker is held and the
      // cluster stays in the deleting state.
      if (auto st = api.Delete(kinds::kCluster, ns, name); !st.ok()) return st;
    } else if (!r.error().Is(common::ErrorKind::kAlreadyExists)) {
      return r.error();
    }
  }

  // A cluster of the legacy kind.
  Json mkc = {
      {"apiVersion", kinds::kMostriKubernetesCluster.ApiVersion()},
      {"kind", "MostriKubernetesCluster"},
      {"metadata", {{"name", "demo-legacy"}, {"namespace", ns}}},
      {"spec",
       {{"distribution", {{"fullVersion", versions[1]}, {"version", versions[1]}}},
        {"topology",
         {{"controlPlane",
           {{"replicas", 1},
            {"vmClass", "best-effort-small"},
            {"storageClass", "fenrow-default"},
            {"mkr", {{"reference", {{"name", model::ReleaseNameFromVersion(versions[1])}}}}}}},
          {"nodePools",
           Json::array(
               {{{"name", "workers"},
                 {"replicas", 2},
                 {"vmClass", "best-effort-small"},
                 {"storageClass", "fenrow-default"},
                 {"mkr",
                  {{"reference", {{"name", model::ReleaseNameFromVersion(versions[1])}}}}}}})}}}}}};
  // The legacy cluster's control plane and its pool both reference the legacy release named by
  // ReleaseNameFromVersion(versions[1]); SeedPlatform creates a legacy release under that name for
  // every release version.
  return Check(api.Create(kinds::kMostriKubernetesCluster, kube::Object(mkc)));
}

}  // namespace sim::seed
