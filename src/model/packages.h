// Package kinds read while a new cluster's core packages are installed:
//  - PackageInstall (PackagingGroup v1alpha1): status.conditions with "ReconcileSucceeded" /
//    "ReconcileFailed", and status.usefulErrorMessage;
//  - Package (DataPackagingGroup v1alpha1): spec.refName, e.g. "fenrow-cni.corvane.com";
//  - ClusterBootstrap (RunGroup v1alpha3): the packages a cluster starts with, under spec
//    (sella, cni, csi, cpi and additionalPackages).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kube/object.h"

namespace model {

class PackageInstall : public kube::Object {
 public:
  PackageInstall() = default;
  explicit PackageInstall(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string UsefulErrorMessage() const;  // status.usefulErrorMessage
};

class Package : public kube::Object {
 public:
  Package() = default;
  explicit Package(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string RefName() const;  // spec.refName
  // The refName up to its first "." ("fenrow-cni.corvane.com" gives "fenrow-cni").
  std::string ShortName() const;
};

// One package entry of a ClusterBootstrap: refName and an optional valuesFrom.
class BootstrapPackageView {
 public:
  explicit BootstrapPackageView(const kube::Json* entry) : entry_(entry) {}

  std::string RefName() const;
  bool HasValuesFrom() const;
  bool HasProviderRef() const;  // valuesFrom.providerRef

 private:
  const kube::Json* entry_;
};

inline constexpr std::string_view kCoreBootstrapPackages[] = {"sella", "cni", "csi", "cpi"};

class ClusterBootstrap : public kube::Object {
 public:
  ClusterBootstrap() = default;
  explicit ClusterBootstrap(kube::Object obj) : kube::Object(std::move(obj)) {}

  // spec.<slot> for "sella", "cni", "csi" or "cpi"; nullopt when absent.
  std::optional<BootstrapPackageView> CorePackage(std::string_view slot) const;
  std::vector<BootstrapPackageView> AdditionalPackages() const;
};

}  // namespace model
