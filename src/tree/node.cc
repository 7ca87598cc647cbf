/*
 * Builds the nodes the tree makes itself. Each is a bare object with apiVersion, kind, name and
 * namespace, plus a UID derived from those four, so the same inputs always give the same UID.
 * Virtual nodes use the virtual group and version and carry the virtual-object annotation;
 * object-reference nodes take all four fields from the reference.
 */
#include "tree/node.h"

#include "fmt/format.h"
#include "tree/annotations.h"

namespace tree {
namespace {

Node NodeObject(const std::string& api_version, const std::string& kind, const std::string& ns,
                const std::string& name) {
  kube::Object obj;
  obj.SetAPIVersion(api_version);
  obj.SetKind(kind);
  obj.SetName(name);
  obj.SetNamespace(ns);
  obj.Set({"metadata", "uid"}, NodeUID(api_version, kind, ns, name));
  return Node{std::move(obj), Layout::kNodeObject};
}

}  // namespace

std::string NodeUID(const std::string& api_version, const std::string& kind, const std::string& ns,
                    const std::string& name) {
  // E.g. ("virtual.cluster.x-k8s.io/v1beta2", "WorkerGroup", "ns1", "Workers") gives
  // "virtual.cluster.x-k8s.io/v1beta2, Kind=WorkerGroup, ns1/Workers".
  return fmt::format("{}, Kind={}, {}/{}", api_version, kind, ns, name);
}

Node VirtualObject(const std::string& ns, const std::string& kind, const std::string& name) {
  Node node = NodeObject(fmt::format("{}/{}", kVirtualGroup, kVirtualVersion), kind, ns, name);
  node.object.SetAnnotation(kVirtualObjectAnnotation, "True");
  return node;
}

Node ObjectReferenceObject(const ObjectReference& ref) {
  return NodeObject(ref.APIVersion, ref.Kind, ref.Namespace, ref.Name);
}

}  // namespace tree
