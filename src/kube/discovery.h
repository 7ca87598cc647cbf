// Discovery: the server's version, its API groups and the resources of each group version.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "kube/rest.h"

namespace kube {

struct ServerVersion {
  std::string major;
  std::string minor;
  std::string git_version;  // "v1.30.1"
  std::string platform;
};

struct APIGroup {
  std::string name;                   // "" for the core group
  std::vector<std::string> versions;  // group versions, "cluster.x-k8s.io/v1beta2"
  std::string preferred_version;      // group version
};

struct APIResource {
  std::string name;  // plural, or "clusters/status" for a subresource
  std::string singular_name;
  std::string kind;
  bool namespaced = false;
  std::vector<std::string> verbs;
  std::vector<std::string> short_names;
};

struct APIResourceList {
  std::string group_version;
  std::vector<APIResource> resources;
};

class Discovery {
 public:
  explicit Discovery(RestClient& rest) : rest_(rest) {}

  // GET /version.
  common::Result<ServerVersion> Version();
  // The core group (from /api) followed by the groups of /apis.
  common::Result<std::vector<APIGroup>> Groups();
  // GET /api/v1 or /apis/<group>/<version>.
  common::Result<APIResourceList> ResourcesFor(const std::string& group_version);
  // The preferred group version of every group.
  common::Result<std::vector<std::string>> PreferredVersions();
  // Every group and the resources of every version it serves. A group version that fails is
  // an error naming it.
  common::Result<std::vector<APIResourceList>> GroupsAndResources();

 private:
  RestClient& rest_;
};

}  // namespace kube
