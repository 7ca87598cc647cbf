// The kinds a cluster serves: the built-in core kinds and one entry per served version of every
// CustomResourceDefinition stored in the cluster.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

namespace sim::api {

struct PrinterColumn {
  std::string name;
  std::string type;  // string, integer, number, boolean, date
  std::string format;
  std::string description;
  std::string json_path;
  int priority = 0;
};

// One served group/version/resource.
struct ResourceType {
  std::string group;  // "" for the core group
  std::string version;
  std::string kind;
  std::string list_kind;
  std::string plural;
  std::string singular;
  bool namespaced = true;
  std::vector<std::string> short_names;
  std::vector<std::string> categories;
  bool status_subresource = false;
  // The scale subresource, when the CRD declares one: JSON paths such as ".spec.replicas".
  std::string scale_spec_path;
  std::string scale_status_path;
  std::string scale_selector_path;
  bool has_scale() const { return !scale_spec_path.empty(); }
  bool builtin = false;  // compiled-in kind (accepts strategic merge patches)
  std::string storage_version;
  std::vector<PrinterColumn> columns;  // empty for built-ins with a hand-made table
  nlohmann::json schema;               // openAPIV3Schema of this version, or null

  std::string GroupVersion() const { return group.empty() ? version : group + "/" + version; }
  // The apiVersion of the objects as they are stored.
  std::string StorageGroupVersion() const {
    return group.empty() ? storage_version : group + "/" + storage_version;
  }
  // Version-independent key under which objects are stored: "group/plural".
  std::string StorageKey() const { return group + "/" + plural; }
  // "clusters.cluster.x-k8s.io", or "namespaces" for the core group.
  std::string QualifiedResource() const { return group.empty() ? plural : plural + "." + group; }
  // "Cluster.cluster.x-k8s.io", or "Namespace" for the core group.
  std::string QualifiedKind() const { return group.empty() ? kind : kind + "." + group; }
};

// Kubernetes version priority: GA before beta before alpha, higher numbers first, anything that
// does not look like a Kubernetes version last in lexical order.
bool VersionLess(const std::string& a, const std::string& b);  // a has higher priority than b

class TypeRegistry {
 public:
  // Built-in kinds plus those of the given CRD objects (ignores malformed ones).
  void Rebuild(const std::vector<nlohmann::json>& crds);
  // Built-in kinds plus the given ones (the served versions of CRDs, as FromCRD made them).
  void Assemble(const std::vector<std::shared_ptr<const ResourceType>>& crd_types);

  std::shared_ptr<const ResourceType> Find(const std::string& group, const std::string& version,
                                           const std::string& plural) const;
  // Any served version of the group/plural (the storage one when served).
  std::shared_ptr<const ResourceType> FindAnyVersion(const std::string& group,
                                                     const std::string& plural) const;

  struct GroupInfo {
    std::string name;
    std::vector<std::string> versions;  // by priority, first is preferred
  };
  // Non-core groups in a stable order (built-in groups first, then by name).
  std::vector<GroupInfo> Groups() const;
  std::vector<std::shared_ptr<const ResourceType>> InGroupVersion(const std::string& group,
                                                                  const std::string& version) const;
  const std::vector<std::shared_ptr<const ResourceType>>& All() const { return types_; }

  static std::vector<ResourceType> BuiltIns();
  // The served versions of one CRD object, or an empty list when it is malformed.
  static std::vector<ResourceType> FromCRD(const nlohmann::json& crd);

 private:
  std::vector<std::shared_ptr<const ResourceType>> types_;
  std::map<std::string, std::shared_ptr<const ResourceType>> by_gvr_;  // "group/version/plural"
};

}  // namespace sim::api
