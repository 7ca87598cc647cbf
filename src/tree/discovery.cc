/*
 * Builds a cluster's object tree through a one-shot Discoverer. Run reads the Cluster and makes it
 * the root, then adds its infrastructure, the optional ClusterResourceSets, and the control plane
 * with its machines. Next comes a Workers node holding machine deployments (with their sets and
 * machines) and machine pools, and last an Other node for machines nothing placed. Cluster API
 * kinds are read through label-selected lists, and every referenced object goes through one
 * ReferenceReader, which batches those reads per kind. Every machine enters the tree through
 * AddMachine, which records its name in placed_; the final pass relies on that record to find
 * leftovers.
 */
#include "tree/discovery.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kube/groups.h"
#include "kube/scheme.h"
#include "model/cluster.h"
#include "model/labels.h"
#include "tree/annotations.h"
#include "tree/reader.h"

namespace tree {
namespace {

using common::Result;
using common::Status;

// Binding entries carry only a set's name, so their reference nodes get this fixed API version.
constexpr char kClusterResourceSetAPIVersion[] = "addons.cluster.x-k8s.io/v1beta2";

const kube::KindInfo& KindOf(const char* kind) { return *kube::Scheme::Default().ByKind(kind); }

// Only the group part of the object's apiVersion; the version is dropped, so owners are matched
// across API versions.
std::string GroupOf(const kube::Object& obj) {
  std::string group, version;
  kube::SplitAPIVersion(obj.APIVersion(), &group, &version);
  return group;
}

// Whether the object's controller owner reference names `owner` (same API group and kind).
bool IsControlledBy(const kube::Object& obj, const kube::Object& owner) {
  // Only the first owner reference marked controller decides: the loop returns on it, whether it
  // matches or not. The name is compared as well as group and kind, and the reference's version is
  // ignored.
  const kube::Json* refs = obj.Find({"metadata", "ownerReferences"});
  if (refs == nullptr || !refs->is_array()) return false;
  for (const kube::Json& ref : *refs) {
    if (!ref.is_object() || kube::BoolField(&ref, {"controller"}) != true) continue;
    std::string group, version;
    kube::SplitAPIVersion(kube::StringField(&ref, {"apiVersion"}), &group, &version);
    return group == GroupOf(owner) && kube::StringField(&ref, {"kind"}) == owner.Kind() &&
           kube::StringField(&ref, {"name"}) == owner.Name();
  }
  return false;
}

// Lives only for one Discovery call: it keeps references to the caller's namespace, name and
// options, and Run moves the finished tree out, so Run is called once.
class Discoverer {
 public:
  Discoverer(clusterclient::TypedApi& api, const std::string& ns, const std::string& name,
             const DiscoverOptions& options, const clusterclient::Log& log)
      : api_(api), ns_(ns), name_(name), options_(options), refs_(api, ns, name, log) {}

  Result<std::unique_ptr<ObjectTree>> Run();

 private:
  // The cluster's objects of a Cluster API kind, selected by the cluster-name label.
  Result<std::vector<kube::Object>> ListOfCluster(const char* kind);
  std::optional<Node> ReadRef(const kube::Object& from, kube::Path path);
  void AddClusterResourceSets();
  void AddControlPlane(Node control_plane);
  void AddMachine(const std::string& parent, const kube::Object& machine);
  Status AddMachineDeployments(const std::string& workers,
                               const std::vector<kube::Object>& machines);
  void AddMachinePools(const std::string& workers, const std::vector<kube::Object>& pools,
                       const std::vector<kube::Object>& machines);
  // The parent of an object's templates: the object, or a template node below it.
  std::string TemplateParent(const Node& obj);
  // Valid only after Run has created tree_ with the Cluster as root.
  std::string Root() const { return UIDOf(tree_->GetRoot().object); }

  clusterclient::TypedApi& api_;
  const std::string& ns_;
  const std::string& name_;
  const DiscoverOptions& options_;
  ReferenceReader refs_;
  std::unique_ptr<ObjectTree> tree_;
  // Keyed by name alone, since every listed machine comes from the one namespace ns_.
  std::set<std::string> placed_;  // machine names added so far
};

Result<std::unique_ptr<ObjectTree>> Discoverer::Run() {
  // Rejected before any request is made.
  if (name_.empty()) return common::Error("cluster name cannot be empty");
  Result<kube::Object> cluster = api_.Get(KindOf(model::kClusterKind), ns_, name_);
  if (!cluster.ok()) return cluster.error();
  // The read object is given its kind and apiVersion explicitly, so the root node carries them.
  cluster->SetKind(model::kClusterKind);
  cluster->SetAPIVersion(KindOf(model::kClusterKind).APIVersion());
  // A copy is kept because the Cluster itself is moved into the tree, and its references are read
  // afterwards.
  const kube::Object cluster_obj = *cluster;
  tree_ = NewObjectTree(TypedNode(std::move(*cluster)), options_);

  // An unreadable infrastructure reference just leaves the node out; it does not fail discovery.
  if (std::optional<Node> infra = ReadRef(cluster_obj, {"spec", "infrastructureRef"})) {
    tree_->Add(Root(), std::move(*infra), {ObjectMetaName(kMetaClusterInfrastructure)});
  }
  if (options_.ShowClusterResourceSets) AddClusterResourceSets();

  std::optional<std::string> control_plane_uid;
  // The UID is taken before the node is moved, because control-plane machines are attached to it
  // below.
  if (std::optional<Node> cp = ReadRef(cluster_obj, {"spec", "controlPlaneRef"})) {
    cp->object.SetAnnotation(kObjectContractAnnotation, kControlPlaneContract);
    control_plane_uid = UIDOf(cp->object);
    AddControlPlane(std::move(*cp));
  }

  Result<std::vector<kube::Object>> machines = ListOfCluster("Machine");
  if (!machines.ok()) return machines.error();
  size_t workers_count = 0;
  // Only control-plane machines are placed here; worker machines are only counted. Control-plane
  // machines of a cluster with no readable control plane stay unplaced and end up under Other.
  for (const kube::Object& m : *machines) {
    if (!m.Label(model::kControlPlaneLabel)) {
      ++workers_count;
    } else if (control_plane_uid) {
      AddMachine(*control_plane_uid, m);
    }
  }

  Result<std::vector<kube::Object>> pools = ListOfCluster("MachinePool");
  if (!pools.ok()) return pools.error();
  // Built unconditionally because its UID is needed later. It is added as a copy, so the same node
  // can still be added when only unplaced machines need it.
  Node workers = VirtualObject(ns_, "WorkerGroup", "Workers");
  const std::string workers_uid = workers.object.UID();
  if (workers_count > 0 || !pools->empty()) tree_->Add(Root(), workers);
  // MachineDeployments and MachineSets are listed only when worker machines exist, and a failed
  // list fails the whole discovery.
  if (workers_count > 0) {
    Status st = AddMachineDeployments(workers_uid, *machines);
    if (!st.ok()) return st.error();
  }
  if (!pools->empty()) AddMachinePools(workers_uid, *pools, *machines);

  // Example: 5 listed machines of which 4 were placed (3 under sets and 1 under the control plane)
  // leave 1, which gets an Other node below Workers.
  if (placed_.size() < machines->size()) {
    // Machines no one placed (unowned, or whose owner could not be read) go below "Other"; the
    // Workers node is added for them when the cluster had none.
    if (tree_->GetObject(workers_uid) == nullptr) tree_->Add(Root(), workers);
    Node other = VirtualObject(ns_, "OtherGroup", "Other");
    const std::string other_uid = other.object.UID();
    tree_->Add(workers_uid, std::move(other));
    for (const kube::Object& m : *machines) {
      if (placed_.count(m.Name()) == 0) AddMachine(other_uid, m);
    }
  }
  return std::move(tree_);
}

Result<std::vector<kube::Object>> Discoverer::ListOfCluster(const char* kind) {
  kube::ListOptions options;
  // E.g. the selector "<cluster-name label>=my-cluster", listed in the cluster's namespace.
  options.label_selector = std::string(model::kClusterNameLabel) + "=" + name_;
  Result<kube::ObjectList> list = api_.List(KindOf(kind), ns_, options);
  if (!list.ok()) return list.error();
  return std::move(list->items);
}

// Nullopt both when the path holds no usable reference and when the reader cannot resolve or read
// it. Objects from here become generic nodes because their kinds are a provider's.
std::optional<Node> Discoverer::ReadRef(const kube::Object& from, kube::Path path) {
  std::optional<Reference> ref = ReferenceFrom(from.Find(path));
  if (!ref) return std::nullopt;
  std::optional<kube::Object> obj = refs_.Read(*ref);
  if (!obj) return std::nullopt;
  return GenericNode(std::move(*obj));
}

void Discoverer::AddClusterResourceSets() {
  // The binding shares the cluster's name. Any failed read, including not found, silently drops
  // the whole ClusterResourceSets group.
  Result<kube::Object> binding = api_.Get(KindOf("ClusterResourceSetBinding"), ns_, name_);
  if (!binding.ok()) return;
  Node group = VirtualObject(ns_, "ClusterResourceSetGroup", "ClusterResourceSets");
  const std::string group_uid = group.object.UID();
  // The group is added before the bindings are checked, so an empty or malformed list still shows
  // an empty group.
  tree_->Add(Root(), std::move(group));
  const kube::Json* bindings = binding->Find({"spec", "bindings"});
  if (bindings == nullptr || !bindings->is_array()) return;
  for (const kube::Json& entry : *bindings) {
    ObjectReference ref{"ClusterResourceSet", ns_,
                        kube::StringField(&entry, {"clusterResourceSetName"}),
                        kClusterResourceSetAPIVersion};
    tree_->Add(group_uid, ObjectReferenceObject(ref));
  }
}

void Discoverer::AddControlPlane(Node control_plane) {
  // Read before the node is handed to Add; the node is passed by value, so control_plane stays
  // usable.
  const kube::Json* ref =
      control_plane.object.Find({"spec", "machineTemplate", "infrastructureRef"});
  const std::string uid = UIDOf(control_plane.object);
  tree_->Add(Root(), control_plane, {ObjectMetaName(kMetaControlPlane), GroupingObject(true)});
  if (!options_.ShowTemplates || ref == nullptr || !ref->is_object()) return;
  ObjectReference tmpl;
  // Each of the four fields must be a string; if any is missing, no template node is added at all.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"kind", &tmpl.Kind},
                            {"namespace", &tmpl.Namespace},
                            {"name", &tmpl.Name},
                            {"apiVersion", &tmpl.APIVersion}}) {
    const kube::Json* value = kube::FindField(ref, {key});
    if (value == nullptr || !value->is_string()) return;
    *field = value->get<std::string>();
  }
  // Nullopt here means Add did not store the control plane, so there is nothing to hang its
  // template under.
  const Node* added = tree_->GetObject(uid);
  if (added == nullptr) return;
  tree_->Add(TemplateParent(*added), ObjectReferenceObject(tmpl),
             {ObjectMetaName(kMetaMachineInfrastructureTemplate)});
}

void Discoverer::AddMachine(const std::string& parent, const kube::Object& machine) {
  // The name is recorded even when Add reports the machine as not visible, so a hidden machine is
  // not moved again under Other.
  const AddResult added = tree_->Add(parent, TypedNode(machine));
  placed_.insert(machine.Name());
  // Infrastructure and bootstrap objects are read only for visible machines, which saves their
  // reads.
  if (!added.visible) return;
  const std::string uid = UIDOf(machine);
  if (std::optional<Node> infra = ReadRef(machine, {"spec", "infrastructureRef"})) {
    tree_->Add(uid, std::move(*infra), {ObjectMetaName(kMetaMachineInfrastructure), NoEcho(true)});
  }
  if (std::optional<Node> bootstrap = ReadRef(machine, {"spec", "bootstrap", "configRef"})) {
    tree_->Add(uid, std::move(*bootstrap), {ObjectMetaName(kMetaBootstrapConfig), NoEcho(true)});
  }
}

Status Discoverer::AddMachineDeployments(const std::string& workers,
                                         const std::vector<kube::Object>& machines) {
  Result<std::vector<kube::Object>> deployments = ListOfCluster("MachineDeployment");
  if (!deployments.ok()) return deployments.error();
  Result<std::vector<kube::Object>> sets = ListOfCluster("MachineSet");
  if (!sets.ok()) return sets.error();
  for (const kube::Object& md : *deployments) {
    const Node md_node = TypedNode(md);
    // The deployment groups its machines only when machine sets are hidden; otherwise each shown
    // set does the grouping.
    tree_->Add(workers, md_node, {GroupingObject(!options_.ShowMachineSets)});
    if (options_.ShowTemplates) {
      const std::string parent = TemplateParent(md_node);
      if (std::optional<Node> bootstrap =
              ReadRef(md, {"spec", "template", "spec", "bootstrap", "configRef"})) {
        tree_->Add(parent, std::move(*bootstrap), {ObjectMetaName(kMetaBootstrapConfigTemplate)});
      }
      if (std::optional<Node> infra =
              ReadRef(md, {"spec", "template", "spec", "infrastructureRef"})) {
        tree_->Add(parent, std::move(*infra), {ObjectMetaName(kMetaMachineInfrastructureTemplate)});
      }
    }
    // Each set is matched against each deployment, and each machine against each set, all in
    // memory without further requests.
    for (const kube::Object& ms : *sets) {
      if (!IsControlledBy(ms, md)) continue;
      // Machines hang directly under the deployment unless sets are shown, in which case they go
      // under their set.
      std::string machines_parent = UIDOf(md);
      if (options_.ShowMachineSets) {
        tree_->Add(machines_parent, TypedNode(ms), {GroupingObject(true)});
        machines_parent = UIDOf(ms);
      }
      for (const kube::Object& m : machines) {
        if (IsControlledBy(m, ms)) AddMachine(machines_parent, m);
      }
    }
  }
  return common::Ok();
}

void Discoverer::AddMachinePools(const std::string& workers, const std::vector<kube::Object>& pools,
                                 const std::vector<kube::Object>& machines) {
  for (const kube::Object& pool : pools) {
    const std::string uid = UIDOf(pool);
    // Unlike deployments, a pool's bootstrap and infrastructure templates are shown as its direct
    // children whatever ShowTemplates says, but only when the pool is visible.
    const AddResult added = tree_->Add(workers, TypedNode(pool), {GroupingObject(true)});
    if (added.visible) {
      if (std::optional<Node> bootstrap =
              ReadRef(pool, {"spec", "template", "spec", "bootstrap", "configRef"})) {
        tree_->Add(uid, std::move(*bootstrap),
                   {ObjectMetaName(kMetaBootstrapConfig), NoEcho(true)});
      }
      if (std::optional<Node> infra =
              ReadRef(pool, {"spec", "template", "spec", "infrastructureRef"})) {
        tree_->Add(uid, std::move(*infra),
                   {ObjectMetaName(kMetaMachinePoolInfrastructure), NoEcho(true)});
      }
    }
    // Machines are matched to the pool even when the pool itself is hidden.
    for (const kube::Object& m : machines) {
      if (IsControlledBy(m, pool)) AddMachine(uid, m);
    }
  }
}

// The virtual node's UID comes from NodeUID. For deployment md-0 in namespace ns1 it is
// "virtual.cluster.x-k8s.io/v1beta2, Kind=TemplateGroup, ns1/md-0", the same on every call for the
// same object.
std::string Discoverer::TemplateParent(const Node& obj) {
  if (!options_.AddTemplateVirtualNode) return UIDOf(obj.object);
  Node templates = VirtualObject(ns_, "TemplateGroup", obj.object.Name());
  const std::string uid = templates.object.UID();
  // ZOrder(1) sets this node's order among the object's children.
  tree_->Add(UIDOf(obj.object), std::move(templates), {ZOrder(1), ObjectMetaName(kMetaTemplates)});
  return uid;
}

}  // namespace

// The Discoverer is a temporary, so the references it keeps to ns, name and options last exactly
// as long as this call.
Result<std::unique_ptr<ObjectTree>> Discovery(clusterclient::TypedApi& reader,
                                              const std::string& ns, const std::string& name,
                                              const DiscoverOptions& options,
                                              const clusterclient::Log& log) {
  return Discoverer(reader, ns, name, options, log).Run();
}

}  // namespace tree
