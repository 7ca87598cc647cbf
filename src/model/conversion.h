// Conversion of release objects between API versions without losing what the other version
// cannot hold. The converted object carries its source (without metadata) as JSON in the
// conversion-data annotation; converting back restores from it the fields the mapping drops.
//
// MostriKubernetesRelease mapping (older version <-> hub v1alpha3):
//   spec.version            <-> spec.version
//   spec.kubernetesVersion  <-> spec.kubernetes.version
//   spec.repository         <-> spec.kubernetes.imageRepository
// Restored from the annotation: spec.osImages, spec.bootstrapPackages and the image records of
// spec.kubernetes (etcd, pause, coredns, kube-vip) when converting to the hub; spec.version,
// spec.kubernetesVersion, spec.nodeImageRef and, when present, spec.images when converting to
// an older version. metadata and status travel unchanged.
#pragma once

#include <string_view>

#include "common/error.h"
#include "kube/object.h"
#include "model/labels.h"

namespace model {

// Writes src without its metadata, as compact JSON, into dst's conversion-data annotation (the
// annotation map is created when absent). `key` names the annotation (other API groups keep
// their own).
common::Status MarshalData(const kube::Object& src, kube::Object& dst,
                           std::string_view key = kConversionDataAnnotation);

// When src carries the conversion-data annotation: decodes it into *restored, removes it from
// src and returns true. Without the annotation: false, nothing changes. A decode error is
// returned as it is and leaves src unchanged.
common::Result<bool> UnmarshalData(kube::Object& src, kube::Object* restored,
                                   std::string_view key = kConversionDataAnnotation);

// Converts a MostriKubernetesRelease to the given version of RunGroup ("v1alpha1", "v1alpha2"
// or "v1alpha3"). Older versions convert to each other through the hub. The source is taken by
// value: its conversion-data annotation is consumed.
common::Result<kube::Object> ConvertMostriKubernetesRelease(kube::Object src,
                                                            std::string_view target_version);

}  // namespace model
