// Helpers shared by several controllers.
#include "fmt/format.h"
#include "model/labels.h"
#include "model/version.h"
#include "sim/api/certs.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

std::optional<kube::Object> OwningCluster(Manager& m, const std::string& ns,
                                          const kube::Object& obj) {
  // A missing or empty cluster-name label means no owner; a failed lookup and a missing Cluster
  // also give nullopt, so callers cannot tell an error from absence.
  auto name = obj.Label(model::kClusterNameLabel);
  if (!name || name->empty()) return std::nullopt;
  auto c = m.mgmt().Find(kinds::kCluster, ns, *name);
  if (!c.ok() || !c->has_value()) return std::nullopt;
  return std::move(**c);
}

std::vector<kube::Object> ObjectsOfCluster(Manager& m, const Kind& kind, const std::string& ns,
                                           const std::string& cluster) {
  std::vector<kube::Object> out;
  // Names come from the index; any name whose object can no longer be found, or whose lookup
  // fails, is skipped.
  for (const std::string& name : m.index().ByCluster(kind.StorageKey(), ns, cluster)) {
    auto obj = m.mgmt().Find(kind, ns, name);
    if (obj.ok() && obj->has_value()) out.push_back(std::move(**obj));
  }
  return out;
}

common::Result<kube::Object> CreateMachine(Manager& m, const kube::Object& owner,
                                           const std::string& prefix, kube::Json labels,
                                           kube::Json annotations, kube::Json spec) {
  // The name is chosen here (as the server would for generateName) so that the machine names
  // its bootstrap configuration and infrastructure machine from the start.
  for (int attempt = 0;; ++attempt) {
    // Each attempt hashes fresh random text into a five-character suffix, for example prefix
    // "md-0-" plus "x7kqz".
    auto random = api::RandomHex(8);
    if (!random.ok()) return random.error();
    const std::string name = prefix + HashSuffix(*random);
    kube::Object machine;
    machine.json()["metadata"] = {{"name", name},
                                  {"namespace", owner.Namespace()},
                                  {"labels", labels},
                                  {"annotations", annotations},
                                  {"ownerReferences", kube::Json::array({OwnerRefTo(owner)})},
                                  {"finalizers", kube::Json::array({kMachineFinalizer})}};
    kube::Json full = spec;
    full["bootstrap"]["configRef"] = {{"apiGroup", kinds::kKubeadmConfig.group},
                                      {"kind", kinds::kKubeadmConfig.kind},
                                      {"name", name}};
    full["infrastructureRef"] = {{"apiGroup", kinds::kFenrowMachine.group},
                                 {"kind", kinds::kFenrowMachine.kind},
                                 {"name", name}};
    machine.json()["spec"] = std::move(full);
    auto r = m.mgmt().Create(kinds::kMachine, std::move(machine));
    // The loop ends on success, on any error other than AlreadyExists, or once attempt reaches 5,
    // which allows six tries; after the last name collision the AlreadyExists error itself is
    // returned.
    if (r.ok() || !r.error().Is(common::ErrorKind::kAlreadyExists) || attempt >= 5) return r;
  }
}

std::vector<kube::Object> MachinesOf(Manager& m, const kube::Object& owner) {
  std::vector<kube::Object> out;
  // The index gives every dependent of the owner. Only Machines whose controller reference carries
  // the owner's UID are kept, so Machines that merely list the owner without controller=true are
  // excluded.
  for (const ObjectRef& d : m.index().Dependents(owner.UID())) {
    if (d.storage_key != kinds::kMachine.StorageKey()) continue;
    auto obj = m.mgmt().Find(kinds::kMachine, d.ns, d.name);
    if (obj.ok() && obj->has_value() && IsControlledBy(**obj, owner.UID()))
      out.push_back(std::move(**obj));
  }
  return out;
}

std::optional<kube::Object> ReleaseForVersion(Manager& m, const std::string& version) {
  if (version.empty()) return std::nullopt;
  // KubernetesRelease objects are looked up in the manager's cache with an empty namespace, under
  // the name ReleaseNameFromVersion derives; an empty version never reaches that lookup.
  return m.Cached(kinds::kKubernetesRelease, "", model::ReleaseNameFromVersion(version));
}

}  // namespace sim::controllers
