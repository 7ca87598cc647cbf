// Release kinds of the platform:
//  - KubernetesRelease (KubernetesGroup v1alpha1, cluster-scoped): the releases offered for
//    clusters; the name is the version's name form, spec.version the "+" form.
//  - MostriKubernetesRelease (RunGroup, cluster-scoped) in its hub version v1alpha3 (spec
//    version, kubernetes images, osImages, bootstrapPackages) and its older versions v1alpha1
//    and v1alpha2 (spec version, kubernetesVersion, repository, images, nodeImageRef).
//  - OSImage (RunGroup v1alpha3, cluster-scoped).
// All carry v1beta1-style status.conditions (conditions.h).
#pragma once

#include <string>
#include <vector>

#include "kube/object.h"

namespace model {

inline constexpr char kReleaseHubVersion[] = "v1alpha3";

// The names of a list of local object references ({name: ...}) at a path.
std::vector<std::string> ReferenceNames(const kube::Json* list);

class KubernetesRelease : public kube::Object {
 public:
  KubernetesRelease() = default;
  explicit KubernetesRelease(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string Version() const;                             // spec.version ("+" form)
  std::string KubernetesVersion() const;                   // spec.kubernetes.version
  std::vector<std::string> OSImageNames() const;           // spec.osImages[].name
  std::vector<std::string> BootstrapPackageNames() const;  // spec.bootstrapPackages[].name
};

// An image of an older release version: {repository, name, tag}.
struct ReleaseImage {
  std::string Repository;
  std::string Name;
  std::string Tag;

  // "repository/" when there is a repository, the name, ":tag" when there is a tag.
  std::string String() const;
};

class MostriKubernetesRelease : public kube::Object {
 public:
  MostriKubernetesRelease() = default;
  explicit MostriKubernetesRelease(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string Version() const;  // spec.version, in every version
  // Deactivated releases carry the "inactive" label.
  bool IsActive() const;

  // Hub (v1alpha3) fields.
  std::string KubernetesVersion() const;  // spec.kubernetes.version
  std::vector<std::string> OSImageNames() const;
  std::vector<std::string> BootstrapPackageNames() const;

  // Older-version (v1alpha1, v1alpha2) fields.
  std::string LegacyKubernetesVersion() const;  // spec.kubernetesVersion
  std::string Repository() const;               // spec.repository
  std::vector<ReleaseImage> Images() const;     // spec.images
  const kube::Json* NodeImageRef() const;       // spec.nodeImageRef, or nullptr
};

class OSImage : public kube::Object {
 public:
  OSImage() = default;
  explicit OSImage(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string KubernetesVersion() const;  // spec.kubernetesVersion
  std::string OSType() const;             // spec.os.type
  std::string OSName() const;             // spec.os.name
  std::string OSVersion() const;          // spec.os.version
  std::string OSArch() const;             // spec.os.arch
  std::string ImageType() const;          // spec.image.type
  const kube::Json* ImageRef() const;     // spec.image.ref (free-form map), or nullptr
};

}  // namespace model
