/*
 * Reads release, OS image and reference-list fields from each object's JSON. KubernetesRelease and
 * MostriKubernetesRelease both turn their spec.osImages and spec.bootstrapPackages lists into
 * names through ReferenceNames. The Mostri kind offers its hub accessors and its older-version
 * accessors side by side, so the caller chooses the set that matches the version it read.
 */
#include "model/releases.h"

#include "model/fields.h"
#include "model/labels.h"

namespace model {

// A missing or non-array list gives an empty result. Entries that are not objects are skipped, so
// the output can be shorter than the list.
std::vector<std::string> ReferenceNames(const kube::Json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const kube::Json& ref : *list) {
    if (ref.is_object()) out.push_back(StringField(&ref, {"name"}));
  }
  return out;
}

std::string KubernetesRelease::Version() const { return GetString({"spec", "version"}); }
std::string KubernetesRelease::KubernetesVersion() const {
  return GetString({"spec", "kubernetes", "version"});
}
std::vector<std::string> KubernetesRelease::OSImageNames() const {
  return ReferenceNames(Find({"spec", "osImages"}));
}
std::vector<std::string> KubernetesRelease::BootstrapPackageNames() const {
  return ReferenceNames(Find({"spec", "bootstrapPackages"}));
}

// Example: {"reg.io/lib", "pause", "3.9"} gives "reg.io/lib/pause:3.9"; with an empty repository
// and tag only "pause" remains.
std::string ReleaseImage::String() const {
  std::string s;
  if (!Repository.empty()) s += Repository + "/";
  s += Name;
  if (!Tag.empty()) s += ":" + Tag;
  return s;
}

std::string MostriKubernetesRelease::Version() const { return GetString({"spec", "version"}); }
// Only the label's presence counts, so any value, even an empty one, marks the release inactive.
bool MostriKubernetesRelease::IsActive() const { return !Label(kInactiveLabel).has_value(); }
std::string MostriKubernetesRelease::KubernetesVersion() const {
  return GetString({"spec", "kubernetes", "version"});
}
std::vector<std::string> MostriKubernetesRelease::OSImageNames() const {
  return ReferenceNames(Find({"spec", "osImages"}));
}
std::vector<std::string> MostriKubernetesRelease::BootstrapPackageNames() const {
  return ReferenceNames(Find({"spec", "bootstrapPackages"}));
}
std::string MostriKubernetesRelease::LegacyKubernetesVersion() const {
  return GetString({"spec", "kubernetesVersion"});
}
std::string MostriKubernetesRelease::Repository() const {
  return GetString({"spec", "repository"});
}
std::vector<ReleaseImage> MostriKubernetesRelease::Images() const {
  std::vector<ReleaseImage> out;
  // Entries that are not objects are skipped; each remaining entry becomes one ReleaseImage, in
  // list order.
  for (const kube::Json& image : ArrayOrEmpty(&json(), {"spec", "images"})) {
    if (!image.is_object()) continue;
    out.push_back({StringField(&image, {"repository"}), StringField(&image, {"name"}),
                   StringField(&image, {"tag"})});
  }
  return out;
}
const kube::Json* MostriKubernetesRelease::NodeImageRef() const {
  return Find({"spec", "nodeImageRef"});
}

std::string OSImage::KubernetesVersion() const { return GetString({"spec", "kubernetesVersion"}); }
std::string OSImage::OSType() const { return GetString({"spec", "os", "type"}); }
std::string OSImage::OSName() const { return GetString({"spec", "os", "name"}); }
std::string OSImage::OSVersion() const { return GetString({"spec", "os", "version"}); }
std::string OSImage::OSArch() const { return GetString({"spec", "os", "arch"}); }
std::string OSImage::ImageType() const { return GetString({"spec", "image", "type"}); }
const kube::Json* OSImage::ImageRef() const { return Find({"spec", "image", "ref"}); }

}  // namespace model
