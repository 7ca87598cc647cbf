// The nodes of a cluster's object tree: Cluster API objects read by kind, objects read
// generically through a reference (any provider's kinds, unknown to this program), and the nodes
// the tree makes itself (virtual nodes, group nodes, object references).
//
// The three differ only in where they keep their conditions (see conditions.h), so one record
// carries the object document and that layout.
#pragma once

#include <string>

#include "kube/object.h"

namespace tree {

// API group and version of the tree's own virtual nodes.
inline constexpr char kVirtualGroup[] = "virtual.cluster.x-k8s.io";
inline constexpr char kVirtualVersion[] = "v1beta2";

enum class Layout {
  // Cluster API kinds read by kind (Cluster, MachineDeployment, MachineSet, Machine,
  // MachinePool): current conditions in status.conditions, v1beta1-style ones in
  // status.deprecated.v1beta1.conditions.
  kClusterAPI,
  // The tree's own nodes: the same places, and the condition setters work on them.
  kNodeObject,
  // Read generically through a reference: current conditions in status.v1beta2.conditions when
  // that list exists, else status.conditions; v1beta1-style ones in
  // status.deprecated.v1beta1.conditions when that list exists, else status.conditions.
  kGeneric,
};

struct Node {
  kube::Object object;
  Layout layout = Layout::kClusterAPI;
};

inline Node TypedNode(kube::Object obj) { return Node{std::move(obj), Layout::kClusterAPI}; }
inline Node GenericNode(kube::Object obj) { return Node{std::move(obj), Layout::kGeneric}; }

// A reference to an object as the object-reference nodes take it.
struct ObjectReference {
  std::string Kind;
  std::string Namespace;
  std::string Name;
  std::string APIVersion;
};

// The UID of a node the tree makes: "<apiVersion>, Kind=<kind>, <namespace>/<name>".
std::string NodeUID(const std::string& api_version, const std::string& kind, const std::string& ns,
                    const std::string& name);

// A virtual node (kind "WorkerGroup", "OtherGroup", ...) of group virtual.cluster.x-k8s.io,
// marked with the virtual-object annotation.
Node VirtualObject(const std::string& ns, const std::string& kind, const std::string& name);
// A node standing for a referenced object that is not read (templates, cluster resource sets).
Node ObjectReferenceObject(const ObjectReference& ref);

}  // namespace tree
