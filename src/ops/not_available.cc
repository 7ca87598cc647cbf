// Operations this build does not carry yet. Each fails with
// "<operation> is not available in this build" (kind kNotImplemented) and touches nothing.
#include "ops/client.h"

namespace ops {
namespace {

// Builds every error in this file from the operation name and a fixed suffix, e.g.
// "CreateAddonInstall is not available in this build". The error also carries kind
// kNotImplemented, so the failure can be told apart by its kind and not only by its text.
common::Error NotAvailable(const char* operation) {
  return common::Error(std::string(operation) + " is not available in this build",
                       common::ErrorKind::kNotImplemented);
}

}  // namespace

// Each method passes its own name and leaves its argument unnamed, so any request, empty or not,
// gets the same error.
common::Status PelmoClient::ActivateMostriKubernetesReleases(const std::string&) {
  return NotAvailable("ActivateMostriKubernetesReleases");
}

common::Status PelmoClient::CreateAddonInstall(const AddonOptions&) {
  return NotAvailable("CreateAddonInstall");
}

common::Status PelmoClient::DeactivateMostriKubernetesReleases(const std::string&) {
  return NotAvailable("DeactivateMostriKubernetesReleases");
}

common::Status PelmoClient::DeleteAddonRepository(const AddonOptions&) {
  return NotAvailable("DeleteAddonRepository");
}

common::Status PelmoClient::DeleteInstalledAddon(const AddonOptions&) {
  return NotAvailable("DeleteInstalledAddon");
}

common::Status PelmoClient::MigratePackageInstall(const AddonOptions&) {
  return NotAvailable("MigratePackageInstall");
}

common::Status PelmoClient::RegisterAddonRepository(const AddonOptions&) {
  return NotAvailable("RegisterAddonRepository");
}

common::Status PelmoClient::ResetRepositoryInstall(const AddonOptions&) {
  return NotAvailable("ResetRepositoryInstall");
}

common::Status PelmoClient::UpdateAddonInstall(const AddonOptions&) {
  return NotAvailable("UpdateAddonInstall");
}

common::Status PelmoClient::UpdateRepositoryInstall(const AddonOptions&) {
  return NotAvailable("UpdateRepositoryInstall");
}

// The list operations return the same Error, which becomes the Result's error, so no list of
// objects is ever produced.
common::Result<std::vector<kube::Object>> PelmoClient::DescribeAddonRepository(
    const AddonOptions&) {
  return NotAvailable("DescribeAddonRepository");
}

common::Result<std::vector<kube::Object>> PelmoClient::DescribeAvalAddon(const AddonOptions&) {
  return NotAvailable("DescribeAvalAddon");
}

common::Result<std::vector<kube::Object>> PelmoClient::DescribeInstalledAddon(const AddonOptions&) {
  return NotAvailable("DescribeInstalledAddon");
}

common::Result<std::vector<kube::Object>> PelmoClient::DescribeInstalledRepo(const AddonOptions&) {
  return NotAvailable("DescribeInstalledRepo");
}

common::Result<std::vector<kube::Object>> PelmoClient::ListAddonObjects(const AddonOptions&) {
  return NotAvailable("ListAddonObjects");
}

common::Result<std::vector<kube::Object>> PelmoClient::ListAddonRepositories(const AddonOptions&) {
  return NotAvailable("ListAddonRepositories");
}

common::Result<std::vector<kube::Object>> PelmoClient::ListAvailableAddons(const AddonOptions&) {
  return NotAvailable("ListAvailableAddons");
}

common::Result<std::vector<kube::Object>> PelmoClient::ListInstalledAddonRepos(
    const AddonOptions&) {
  return NotAvailable("ListInstalledAddonRepos");
}

common::Result<std::vector<kube::Object>> PelmoClient::ListInstalledAddons(const AddonOptions&) {
  return NotAvailable("ListInstalledAddons");
}

}  // namespace ops
