// Core packages of a new cluster: once its control plane is up, the ClusterBootstrap's
// packages are installed, the sella controller on the management cluster (in the cluster's
// namespace) and the others on the workload cluster (in corvane-system-pelmo), each as a
// Package and a PackageInstall named "<cluster>-<short name>". A PackageInstall reconciles
// one step after it appears: it succeeds when its package exists in its namespace, and fails
// with a useful message otherwise.
#include <cctype>

#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/controllers/controllers.h"
#include "sim/controllers/util.h"

namespace sim::controllers {

using kube::Json;

namespace {

// "fenrow-cni.corvane.com.1.13.1" -> ("fenrow-cni.corvane.com", "1.13.1").
std::pair<std::string, std::string> SplitPackageName(const std::string& name) {
  // The name is split at the first dot followed by a digit. In "fenrow-cni.corvane.com.1.13.1",
  // the dot before ".com" is followed by 'c', so the split comes at the dot before "1". The bound
  // i + 1 < size keeps name[i + 1] in range.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] == '.' && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
      return {name.substr(0, i), name.substr(i + 1)};
    }
  }
  // A name with no such dot is kept whole with version "0.0.0", so "foo" gives ("foo", "0.0.0").
  return {name, "0.0.0"};
}

// An existing Package is left as it is. AlreadyExists from Create also counts as success, so a
// concurrent creator does not cause a retry.
common::Status EnsurePackage(Api& api, const std::string& ns, const std::string& name) {
  auto found = api.Find(kinds::kPackage, ns, name);
  if (!found.ok()) return found.error();
  if (found->has_value()) return common::Ok();
  auto [ref, version] = SplitPackageName(name);
  kube::Object pkg;
  // The Package keeps the full name, and only refName and version come from the split.
  pkg.json()["metadata"] = {{"name", name}, {"namespace", ns}};
  pkg.json()["spec"] = {{"refName", ref},
                        {"version", version},
                        {"releasedAt", "2025-01-01T00:00:00Z"},
                        {"template", {{"spec", {{"fetch", Json::array()}}}}}};
  auto r = api.Create(kinds::kPackage, std::move(pkg));
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

common::Status EnsureInstall(Api& api, const std::string& ns, const std::string& cluster,
                             const std::string& package, const Json& owner) {
  auto [ref, version] = SplitPackageName(package);
  // The short name is the ref up to its first dot: "fenrow-cni.corvane.com" gives "fenrow-cni",
  // and the install is named "<cluster>-fenrow-cni". A ref with no dot is used whole, because find
  // returns npos.
  std::string short_name = ref.substr(0, ref.find('.'));
  std::string name = cluster + "-" + short_name;
  auto found = api.Find(kinds::kPackageInstall, ns, name);
  if (!found.ok()) return found.error();
  // An existing install is not compared or updated, even if its package ref or version differs
  // from the one asked for now.
  if (found->has_value()) return common::Ok();
  kube::Object pi;
  pi.json()["metadata"] = {
      {"name", name}, {"namespace", ns}, {"labels", {{model::kClusterNameLabel, cluster}}}};
  // Only installs on the management cluster get an owner reference to the Cluster. Workload
  // installs are passed a null owner.
  if (!owner.is_null()) pi.json()["metadata"]["ownerReferences"] = Json::array({owner});
  pi.json()["spec"] = {
      {"serviceAccountName", cluster + "-" + short_name + "-sa"},
      {"packageRef", {{"refName", ref}, {"versionSelection", {{"constraints", version}}}}}};
  auto r = api.Create(kinds::kPackageInstall, std::move(pi));
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) return r.error();
  return common::Ok();
}

}  // namespace

Outcome ReconcileClusterBootstrap(Manager& m, const std::string& ns, const std::string& name) {
  auto found = m.mgmt().Find(kinds::kClusterBootstrap, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  // A missing or deleting ClusterBootstrap needs no work.
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object cb = std::move(**found);
  auto cluster = m.mgmt().Find(kinds::kCluster, ns, name);
  if (!cluster.ok()) return Outcome::Retry(cluster.error());
  // Until the Cluster reports its control plane initialized, nothing is installed and no retry is
  // asked for.
  if (!cluster->has_value() || IsDeleting(**cluster) ||
      !(*cluster)->GetBool({"status", "initialization", "controlPlaneInitialized"})) {
    return Outcome::Done();
  }
  auto workload = m.Workload(ns, name);
  // Without a workload cluster there is no store to install into, so the reconcile ends here.
  if (!workload) return Outcome::Done();
  Api wl(workload->store());
  // The package namespace is created first on the workload cluster, so the Packages and installs
  // below have a namespace to live in.
  auto package_ns = wl.Find(kinds::kNamespace, "", kPackageNamespace);
  if (!package_ns.ok()) return Outcome::Retry(package_ns.error());
  if (!package_ns->has_value()) {
    kube::Object n;
    n.json()["metadata"] = {{"name", kPackageNamespace}};
    auto r = wl.Create(kinds::kNamespace, std::move(n));
    if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists))
      return Outcome::Retry(r.error());
  }
  Json owner = OwnerRefTo(**cluster, false);
  auto install = [&](const std::string& slot, const std::string& ref) -> common::Status {
    if (ref.empty()) return common::Ok();
    // Only the sella slot goes to the management cluster, into the Cluster's own namespace. Every
    // other slot goes to the workload cluster's package namespace.
    if (slot == "sella") {
      if (auto st = EnsurePackage(m.mgmt(), ns, ref); !st.ok()) return st;
      return EnsureInstall(m.mgmt(), ns, name, ref, owner);
    }
    if (auto st = EnsurePackage(wl, kPackageNamespace, ref); !st.ok()) return st;
    return EnsureInstall(wl, kPackageNamespace, name, ref, Json());
  };
  // The slots are handled in this order, and the first failure retries the whole reconcile.
  // Objects already made are found on the retry and skipped.
  for (const char* slot : {"sella", "cni", "csi", "cpi"}) {
    if (auto st = install(slot, cb.GetString({"spec", slot, "refName"})); !st.ok())
      return Outcome::Retry(st.error());
  }
  // additionalPackages is optional. An entry without refName yields "", which install skips.
  if (const Json* more = cb.Find({"spec", "additionalPackages"}); more && more->is_array()) {
    for (const Json& p : *more) {
      if (auto st = install("additional", p.value("refName", "")); !st.ok())
        return Outcome::Retry(st.error());
    }
  }
  return Outcome::Done();
}

Outcome ReconcilePackageInstall(Manager& m, api::Cluster* /*workload*/, Api& api,
                                const std::string& ns, const std::string& name) {
  auto found = api.Find(kinds::kPackageInstall, ns, name);
  if (!found.ok()) return Outcome::Retry(found.error());
  if (!found->has_value() || IsDeleting(**found)) return Outcome::Done();
  kube::Object pi = std::move(**found);
  std::string succeeded = ConditionStatus(pi, {"status", "conditions"}, "ReconcileSucceeded");
  std::string failed = ConditionStatus(pi, {"status", "conditions"}, "ReconcileFailed");
  // Both outcomes are final. A failed install is not looked at again, even if a matching Package
  // appears later.
  if (succeeded == "True" || failed == "True") return Outcome::Done();
  const std::string now = m.Now();
  kube::Object status = pi;
  // The first pass only sets Reconciling and returns Step. The package check runs on the next
  // pass, so the result shows one step after the install appears. The conditions list is replaced,
  // not merged.
  if (ConditionStatus(pi, {"status", "conditions"}, "Reconciling") != "True") {
    status.Set({"status", "conditions"},
               Json::array({{{"type", "Reconciling"}, {"status", "True"}}}));
    status.Set({"status", "friendlyDescription"}, "Reconciling");
    status.Set({"status", "observedGeneration"}, pi.Generation());
    auto r = api.UpdateStatus(kinds::kPackageInstall, status);
    if (!r.ok()) return Outcome::Retry(r.error());
    return Outcome::Step();
  }
  const std::string ref = pi.GetString({"spec", "packageRef", "refName"});
  bool present = false;
  std::string version;
  auto packages = api.List(kinds::kPackage, ns);
  if (!packages.ok()) return Outcome::Retry(packages.error());
  const std::string wanted =
      pi.GetString({"spec", "packageRef", "versionSelection", "constraints"});
  // The loop does not stop at the first match, so the last matching Package in list order supplies
  // the reported version. With empty constraints, any version matches.
  for (const kube::Object& p : *packages) {
    if (p.GetString({"spec", "refName"}) != ref) continue;
    // The version the constraints ask for (any version when they ask for none): another
    // version of the package does not satisfy them.
    const std::string candidate = p.GetString({"spec", "version"});
    if (!wanted.empty() && candidate != wanted) continue;
    version = candidate;
    present = true;
  }
  if (present) {
    status.Set({"status", "conditions"},
               Json::array({{{"type", "ReconcileSucceeded"}, {"status", "True"}}}));
    status.Set({"status", "friendlyDescription"}, "Reconcile succeeded");
    status.Set({"status", "version"}, version);
    status.Set({"status", "lastAttemptedVersion"}, version);
  } else {
    // Both values are quoted, so an empty constraint still shows up visibly in the message.
    std::string message = fmt::format("no version of package {} matches the constraints {}",
                                      common::Quote(ref), common::Quote(wanted));
    status.Set(
        {"status", "conditions"},
        Json::array({{{"type", "ReconcileFailed"}, {"status", "True"}, {"message", message}}}));
    status.Set({"status", "friendlyDescription"}, "Reconcile failed: " + message);
    status.Set({"status", "usefulErrorMessage"}, message);
  }
  auto r = api.UpdateStatus(kinds::kPackageInstall, status);
  if (!r.ok()) return Outcome::Retry(r.error());
  return Outcome::Done();
}

}  // namespace sim::controllers
