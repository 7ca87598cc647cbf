/*
 * Reads package fields out of each object's JSON. PackageInstall and Package use the object's own
 * string getter. ClusterBootstrap hands out BootstrapPackageView values, which hold a pointer into
 * the bootstrap object's JSON rather than a copy. A view from CorePackage or AdditionalPackages
 * must therefore not outlive that ClusterBootstrap or any change to its JSON.
 */
#include "model/packages.h"

#include "model/fields.h"

namespace model {

std::string PackageInstall::UsefulErrorMessage() const {
  return GetString({"status", "usefulErrorMessage"});
}

std::string Package::RefName() const { return GetString({"spec", "refName"}); }
std::string Package::ShortName() const {
  std::string ref = RefName();
  // With no "." find returns npos and substr keeps the whole name; a name that starts with "."
  // gives the empty string.
  return ref.substr(0, ref.find('.'));
}

std::string BootstrapPackageView::RefName() const { return StringField(entry_, {"refName"}); }
bool BootstrapPackageView::HasValuesFrom() const {
  const kube::Json* v = FindField(entry_, {"valuesFrom"});
  return v != nullptr && v->is_object();
}
bool BootstrapPackageView::HasProviderRef() const {
  const kube::Json* v = FindField(entry_, {"valuesFrom", "providerRef"});
  return v != nullptr && v->is_object();
}

std::optional<BootstrapPackageView> ClusterBootstrap::CorePackage(std::string_view slot) const {
  const kube::Json* entry = Find({"spec", slot});
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  return BootstrapPackageView(entry);
}

std::vector<BootstrapPackageView> ClusterBootstrap::AdditionalPackages() const {
  std::vector<BootstrapPackageView> out;
  for (const kube::Json& entry : ArrayOrEmpty(&json(), {"spec", "additionalPackages"})) {
    if (entry.is_object()) out.emplace_back(&entry);
  }
  return out;
}

}  // namespace model
