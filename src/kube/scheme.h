// The kinds registry ("object codec"): for every kind the program reads or writes, its group,
// version, plural resource and scope. Objects travel as JSON documents (kube::Object); this
// table is what turns an apiVersion and kind into a request path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kube/rest.h"

namespace kube {

struct KindInfo {
  std::string group;  // "" for the core group
  std::string version;
  std::string kind;
  std::string resource;  // plural, lower case
  bool namespaced = true;

  // "cluster.x-k8s.io/v1beta2", or "v1" for the core group.
  std::string APIVersion() const;
  GroupVersionResource GVR() const;
};

// Splits "group/version" (or "v1") into group and version.
void SplitAPIVersion(std::string_view api_version, std::string* group, std::string* version);

class Scheme {
 public:
  // The process-wide registry of every kind the program uses, filled at first use and read
  // only afterwards.
  static const Scheme& Default();

  explicit Scheme(std::vector<KindInfo> kinds);

  // The first registered entry of the kind (kinds served in several groups or versions are
  // registered with their preferred entry first), or nullptr.
  const KindInfo* ByKind(std::string_view kind) const;
  const KindInfo* ByGroupKind(std::string_view group, std::string_view kind) const;
  // Exactly this apiVersion ("group/version") and kind.
  const KindInfo* ByAPIVersionKind(std::string_view api_version, std::string_view kind) const;
  const KindInfo* ByResource(std::string_view group, std::string_view version,
                             std::string_view resource) const;
  const std::vector<KindInfo>& kinds() const { return kinds_; }

 private:
  std::vector<KindInfo> kinds_;
};

}  // namespace kube
