// What a controller does to one cluster's objects: reads, and writes that follow the server's
// rules (optimistic concurrency on updates, the status subresource for status). Objects are
// kube::Object documents, so fields a controller does not know survive its writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "kube/object.h"
#include "sim/api/store.h"
#include "sim/controllers/kinds.h"

namespace sim::controllers {

class Api {
 public:
  explicit Api(api::Store& store) : store_(store) {}

  api::Store& store() { return store_; }

  // nullopt when the object does not exist (or the kind is not served); other failures are
  // errors.
  common::Result<std::optional<kube::Object>> Find(const Kind& kind, const std::string& ns,
                                                   const std::string& name);
  // The objects of a kind in a namespace ("" = all) whose labels equal every given pair.
  common::Result<std::vector<kube::Object>> List(const Kind& kind, const std::string& ns,
                                                 const kube::StringMap& labels = {});
  common::Result<kube::Object> Create(const Kind& kind, kube::Object obj);
  // Writes everything but the status (the object carries the resourceVersion it was read at).
  common::Result<kube::Object> Update(const Kind& kind, const kube::Object& obj);
  // Writes only the status.
  common::Result<kube::Object> UpdateStatus(const Kind& kind, const kube::Object& obj);
  // Deletes; a missing object is no error. `policy` is a propagation policy or "".
  common::Status Delete(const Kind& kind, const std::string& ns, const std::string& name,
                        const std::string& policy = "");

 private:
  common::Result<std::shared_ptr<const api::ResourceType>> Type(const Kind& kind);
  api::Store& store_;
};

}  // namespace sim::controllers
