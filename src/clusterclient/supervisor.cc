// The platform's own kinds: telling a supervisor cluster by its API groups, checking that a
// resource is served, activating releases, and the patches of the legacy cluster kind.
#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/groups.h"
#include "model/labels.h"
#include "model/version.h"

namespace clusterclient {

using common::Error;
using common::Result;
using common::Status;

namespace {

// Release patches retry every 5 seconds and stop after 10 seconds.
constexpr common::Duration kReleasePatchInterval = std::chrono::seconds(5);
constexpr common::Duration kReleasePatchTimeout = std::chrono::seconds(10);

Result<kube::Json> DecodeJson(const std::string& body, const std::string& path) {
  // The third argument turns parse errors into a discarded value instead of an exception, and that
  // value is checked next.
  kube::Json doc = kube::Json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    return Error(fmt::format("decoding the answer to GET {}: the body is not JSON", path));
  }
  return doc;
}

// A group version as the server names it ("group/version"): lower-case letters, digits, '.'
// and '-' only, so that a value read from the server cannot point a request elsewhere.
bool SafeGroupVersion(const std::string& gv) {
  // Requires exactly one slash with text on both sides and no "..", then allows only the listed
  // characters. "run.x/v1" passes; "/v1", "g/", "a/b/c" and "G/v1" fail.
  size_t slash = gv.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == gv.size()) return false;
  if (gv.find('/', slash + 1) != std::string::npos || gv.find("..") != std::string::npos) {
    return false;
  }
  for (char c : gv) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// "group/version" or "version" (core group); more than one slash does not parse.
Result<std::string> GroupOfGroupVersion(const std::string& gv) {
  // "v1" gives the empty core group, "apps/v1" gives "apps", and "a/b/c" is an error.
  size_t slash = gv.find('/');
  if (slash == std::string::npos) return std::string();
  if (gv.find('/', slash + 1) != std::string::npos) {
    return Error(fmt::format("unexpected GroupVersion string: {}", gv));
  }
  return gv.substr(0, slash);
}

}  // namespace

// Makes two discovery reads: the group document supplies the preferred group version, then that
// version's resource list is searched for the cluster kind. A not-found answer at either step
// means false. A missing or non-string preferred version is an error, whereas a resource list
// without a usable "resources" array just gives false.
Result<bool> ClusterClient::IsZelmarRegionalCluster() {
  const std::string group_path = std::string("/apis/") + model::RunGroup;
  auto body = discovery_->RawGet(group_path);
  if (!body.ok()) {
    if (body.error().Is(common::ErrorKind::kNotFound)) return false;
    return body.error();
  }
  auto group = DecodeJson(*body, group_path);
  if (!group.ok()) return group.error();
  const kube::Json* gv = nullptr;
  if (group->is_object()) {
    auto pv = group->find("preferredVersion");
    if (pv != group->end() && pv->is_object()) {
      auto it = pv->find("groupVersion");
      if (it != pv->end()) gv = &*it;
    }
  }
  if (gv == nullptr) {
    return Error::Wrap("failed to read group version",
                       Error("preferredVersion is not found in the group document"));
  }
  if (!gv->is_string()) {
    return Error::Wrap("failed to read group version",
                       Error("preferredVersion.groupVersion is not a string"));
  }
  // The path is built before validation so the error can print it; the request is sent only after
  // SafeGroupVersion accepts the value.
  const std::string resources_path = fmt::format("/apis/{}", gv->get<std::string>());
  if (!SafeGroupVersion(gv->get<std::string>())) {
    return Error::Wrap(fmt::format("failed to get resources in {}", resources_path),
                       Error("the server named an invalid group version"));
  }
  auto resources = discovery_->RawGet(resources_path);
  if (!resources.ok()) {
    if (resources.error().Is(common::ErrorKind::kNotFound)) return false;
    return Error::Wrap(fmt::format("failed to get resources in {}", resources_path),
                       resources.error());
  }
  auto list = DecodeJson(*resources, resources_path);
  if (!list.ok()) return Error::Wrap("unable to unmarshall the resources list", list.error());
  if (!list->is_object()) return false;
  auto items = list->find("resources");
  if (items == list->end() || !items->is_array()) return false;
  // Entries that are not objects or have no string kind are skipped; the first match returns true.
  for (const kube::Json& r : *items) {
    if (!r.is_object()) continue;
    auto kind = r.find("kind");
    if (kind != r.end() && kind->is_string() &&
        kind->get<std::string>() == model::kMostriKubernetesClusterKind) {
      return true;
    }
  }
  return false;
}

namespace {
constexpr char kDiscoveryFailed[] = "failed to discover server group and resource";
}  // namespace

// Reports whether group is served and, when resource is non-empty, whether one of the group's
// versions serves a resource with exactly that name. Group names compare case-insensitively. An
// empty group is an error before any request.
Result<bool> ClusterClient::VerifyExistenceOfCRD(const std::string& resource,
                                                 const std::string& group) {
  if (group.empty()) {
    return Error::Wrap("failed GroupVersionResource API query validation",
                       Error("the query names no group"));
  }
  // Marks failures of the discovery calls themselves, so the caller below adds no second message
  // to them. Parse failures get the unmatched-GroupResource wrapper instead.
  bool fetch_failed = false;
  auto discover = [&]() -> Result<bool> {
    auto groups = discovery_->ServerGroups();
    if (!groups.ok()) {
      fetch_failed = true;
      return Error::Wrap(kDiscoveryFailed, groups.error());
    }
    const std::string wanted = common::ToLower(group);
    const kube::APIGroup* found = nullptr;
    for (const kube::APIGroup& g : *groups) {
      // No early break: when several groups match case-insensitively, the last one wins.
      if (common::ToLower(g.name) == wanted) found = &g;
    }
    if (found == nullptr) return false;
    if (resource.empty()) return true;
    // Only versions whose group part matches are fetched, one at a time; the first version listing
    // resource ends the search with true.
    for (const std::string& gv : found->versions) {
      auto parsed = GroupOfGroupVersion(gv);
      if (!parsed.ok()) {
        return Error::Wrap(fmt::format("failed to find resource list in {} group", group),
                           parsed.error());
      }
      if (common::ToLower(*parsed) != wanted) continue;
      auto list = discovery_->ServerResourcesForGroupVersion(gv);
      if (!list.ok()) {
        fetch_failed = true;
        return Error::Wrap(kDiscoveryFailed, list.error());
      }
      for (const kube::APIResource& r : list->resources) {
        if (r.name == resource) return true;
      }
    }
    return false;
  };
  // A failed fetch of the groups or resources carries its own sentence; other failures of the
  // query get the query's.
  auto matched = discover();
  if (!matched.ok()) {
    if (fetch_failed) return matched.error();
    return Error::Wrap("failed to discover unmatched GroupResource", matched.error());
  }
  return *matched;
}

Result<model::MostriKubernetesCluster> ClusterClient::GetZelmarClusterObject(
    const std::string& name, const std::string& namespace_) {
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st.error();
  // Only the kind is set, with no API version, so KindOf resolves it by kind alone inside
  // GetResource.
  model::MostriKubernetesCluster mkc;
  mkc.SetKind(model::kMostriKubernetesClusterKind);
  if (Status st = GetResource(&mkc, name, ns); !st.ok()) {
    return Error::Wrap(fmt::format("failed to get MKC object in namespace: '{}'", ns), st.error());
  }
  return mkc;
}

Status ClusterClient::PatchK8SVersionToZelmarCluster(const std::string& name, const std::string& ns,
                                                     const std::string& version) {
  auto mkc = GetZelmarClusterObject(name, ns);
  if (!mkc.ok()) return Error::Wrap("failed to patch kubernetes version", mkc.error());
  // One release name goes to the control plane and to every node pool by index; two node pools
  // give three operations, the last two with paths .../nodePools/0/... and .../nodePools/1/....
  const std::string release = model::WithV(model::ReleaseNameFromVersion(version));
  std::vector<JSONPatch> patches = {
      {"replace", "/spec/topology/controlPlane/mkr/reference/name", release}};
  for (size_t i = 0; i < mkc->NodePools().size(); ++i) {
    patches.push_back(
        {"replace", fmt::format("/spec/topology/nodePools/{}/mkr/reference/name", i), release});
  }
  const std::string patch = EncodeJSONPatches(patches);
  options_.log.V(kLevelPatch)
      .Infof("Applying MostriKubernetesCluster kubernetes version update patch: {}", patch);
  auto kind = KindOf(*mkc);
  if (!kind.ok()) return kind.error();
  // Uses the namespace read back from the object rather than the ns argument.
  auto patched = typed_->Patch(**kind, mkc->Namespace(), name, kube::PatchType::kJson, patch);
  if (!patched.ok()) {
    return Error::Wrap("unable to patch the k8s version for mkc object", patched.error());
  }
  return common::Ok();
}

Status ClusterClient::ScaleZelmarClusterControlPlane(const std::string& name, const std::string& ns,
                                                     int32_t count) {
  auto mkc = GetZelmarClusterObject(name, ns);
  if (!mkc.ok()) return mkc.error();
  // count is written as a bare JSON number; the doubled braces are literal braces in fmt.
  const std::string patch = fmt::format(
      "[{{\"op\":\"replace\",\"path\":\"/spec/topology/controlPlane/replicas\",\"value\":{}}}]",
      count);
  options_.log.V(kLevelPatch)
      .Infof("Applying MostriKubernetesCluster controlplane replicas update patch: {}", patch);
  auto kind = KindOf(*mkc);
  if (!kind.ok()) return kind.error();
  auto patched = typed_->Patch(**kind, mkc->Namespace(), name, kube::PatchType::kJson, patch);
  if (!patched.ok()) {
    return Error::Wrap("unable to patch the cluster controlPlane count", patched.error());
  }
  return common::Ok();
}

// The release is patched with an empty namespace, as a merge patch, with the release retry
// settings above.
Status ClusterClient::PatchRelease(const std::string& release, const std::string& patch) {
  kube::Object obj =
      TypedObject(std::string(model::RunGroup) + "/v1alpha1", "MostriKubernetesRelease");
  Status st = PatchResource(&obj, release, "", patch, kube::PatchType::kMerge,
                            PollOptions{kReleasePatchInterval, kReleasePatchTimeout});
  if (!st.ok())
    return Error::Wrap("unable to patch the MKr object with inactive label", st.error());
  return st;
}

Status ClusterClient::ActivateMostriKubernetesReleases(const std::string& release) {
  // In a merge patch a null value removes the label.
  kube::Json patch = {{"metadata", {{"labels", {{model::kInactiveLabel, nullptr}}}}}};
  return PatchRelease(release, patch.dump());
}

Status ClusterClient::DeactivateMostriKubernetesReleases(const std::string& release) {
  // Sets the inactive label to an empty string, so the label is present.
  kube::Json patch = {{"metadata", {{"labels", {{model::kInactiveLabel, ""}}}}}};
  return PatchRelease(release, patch.dump());
}

}  // namespace clusterclient
