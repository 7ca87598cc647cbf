// The dynamic client: untyped objects of any resource, named by group, version and resource.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "kube/object.h"
#include "kube/projection.h"
#include "kube/rest.h"

namespace kube {

struct ObjectList {
  std::string api_version;
  std::string kind;  // "ClusterList"
  std::string resource_version;
  std::string continue_token;
  std::vector<Object> items;  // each with apiVersion and kind filled in
};

class DynamicClient {
 public:
  explicit DynamicClient(RestClient& rest) : rest_(rest) {}

  common::Result<Object> Get(const GroupVersionResource& gvr, const std::string& ns,
                             const std::string& name);
  // One page (or the whole list when options.limit is 0).
  common::Result<ObjectList> List(const GroupVersionResource& gvr, const std::string& ns,
                                  const ListOptions& options = {});
  // Every page, following continue tokens; `page_size` 0 asks for everything at once.
  common::Result<ObjectList> ListAll(const GroupVersionResource& gvr, const std::string& ns,
                                     ListOptions options = {}, int64_t page_size = 500);
  // Every page, each decoded with the projection and handed to `each` object by object before
  // the next page is read: only one page is held at a time.
  common::Status ListEach(const GroupVersionResource& gvr, const std::string& ns,
                          const Projection& fields, const std::function<void(Object)>& each,
                          ListOptions options = {}, int64_t page_size = 500);
  // The namespace of a namespaced object comes from `ns`, or from the object when ns is "".
  common::Result<Object> Create(const GroupVersionResource& gvr, const std::string& ns,
                                const Object& object, const WriteOptions& options = {});
  common::Result<Object> Update(const GroupVersionResource& gvr, const std::string& ns,
                                const Object& object, const WriteOptions& options = {});
  common::Result<Object> UpdateStatus(const GroupVersionResource& gvr, const std::string& ns,
                                      const Object& object, const WriteOptions& options = {});
  common::Result<Object> Patch(const GroupVersionResource& gvr, const std::string& ns,
                               const std::string& name, PatchType type, const std::string& patch,
                               const PatchOptions& options = {});
  // Server-side apply of the whole object, owned by `field_manager`.
  common::Result<Object> Apply(const GroupVersionResource& gvr, const std::string& ns,
                               const Object& object, const std::string& field_manager,
                               bool force = true);
  common::Status Delete(const GroupVersionResource& gvr, const std::string& ns,
                        const std::string& name, const DeleteOptions& options = {});

  RestClient& rest() { return rest_; }

 private:
  RestClient& rest_;
};

// Builds an ObjectList from a list document, moving the items out of it.
ObjectList ToObjectList(Json&& doc);

}  // namespace kube
