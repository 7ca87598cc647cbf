// Typed access: the registry names the resource of a kind, so callers say "Cluster" and get
// kube::Object documents with apiVersion and kind filled in. Objects handed to Create, Update,
// Apply and Delete must carry an apiVersion and kind the registry knows; anything else fails
// with "invalid object type" before any request.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "kube/dynamic.h"
#include "kube/scheme.h"

namespace kube {

class TypedClient {
 public:
  TypedClient(DynamicClient& dynamic, const Scheme& scheme = Scheme::Default())
      : dynamic_(dynamic), scheme_(scheme) {}

  // The registry entry of a kind ("Cluster") or "apiVersion/kind" pair; errors name the kind.
  common::Result<const KindInfo*> Lookup(std::string_view kind) const;
  common::Result<const KindInfo*> Lookup(std::string_view api_version, std::string_view kind) const;

  // Reads by namespace and name (namespace ignored for cluster-scoped kinds).
  common::Result<Object> Get(std::string_view kind, const std::string& ns, const std::string& name);
  common::Result<Object> Get(const KindInfo& kind, const std::string& ns, const std::string& name);
  // Every object of the kind in the namespace ("" = all namespaces) matching the selectors,
  // read page by page.
  common::Result<ObjectList> List(std::string_view kind, const std::string& ns,
                                  const ListOptions& options = {});
  common::Result<ObjectList> List(const KindInfo& kind, const std::string& ns,
                                  const ListOptions& options = {});
  // The same, decoded with a projection and handed over object by object, one page at a time;
  // apiVersion and kind are filled in.
  common::Status ListEach(const KindInfo& kind, const std::string& ns, const Projection& fields,
                          const std::function<void(Object)>& each,
                          const ListOptions& options = {});

  common::Result<Object> Create(const Object& object, const WriteOptions& options = {});
  common::Result<Object> Update(const Object& object, const WriteOptions& options = {});
  common::Result<Object> UpdateStatus(const Object& object, const WriteOptions& options = {});
  common::Result<Object> Patch(const KindInfo& kind, const std::string& ns, const std::string& name,
                               PatchType type, const std::string& patch,
                               const PatchOptions& options = {});
  common::Result<Object> Apply(const Object& object, const std::string& field_manager,
                               bool force = true);
  common::Status Delete(const Object& object, const DeleteOptions& options = {});
  common::Status Delete(const KindInfo& kind, const std::string& ns, const std::string& name,
                        const DeleteOptions& options = {});

  const Scheme& scheme() const { return scheme_; }

 private:
  // The registry entry of an object's own apiVersion and kind.
  common::Result<const KindInfo*> KindOf(const Object& object) const;
  static Object Typed(Object object, const KindInfo& kind);

  DynamicClient& dynamic_;
  const Scheme& scheme_;
};

}  // namespace kube
