/*
 * Works out which package installs a new cluster's ClusterBootstrap promises and blocks until they
 * are reconciled. CollectCorePackages turns the bootstrap into PackageInstallRef entries, and
 * PackageInstallTimeout reads the optional wait limit. MonitorAddonsCorePackageInstallation splits
 * the entries into a sella-controller group and the rest, and hands each group to WaitForGroup.
 * One mutex-guarded counter feeds the progress callback across both groups.
 */
#include "ops/core_packages.h"

#include <system_error>
#include <thread>

#include "fmt/format.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Waits for every package of one group on `client`, one thread each.
Status WaitForGroup(clusterclient::Client* client, const std::vector<PackageInstallRef>& group,
                    common::Duration timeout, const clusterclient::Log& log,
                    const std::function<void()>& ended) {
  // An empty group succeeds at once without starting a thread, so a bootstrap with no sella entry
  // goes straight to the workload group.
  if (group.empty()) return common::Ok();
  std::vector<Status> results(group.size(), common::Ok());
  auto wait = [&](size_t i) {
    const PackageInstallRef& p = group[i];
    log.V(3).Warningf("waiting for package: '{}'", p.Name);
    results[i] = client->WaitForPackageInstall(p.Name, p.Namespace, timeout);
    if (!results[i].ok()) {
      log.V(3).Warningf("failure while waiting for package: '{}' in namespace: '{}'", p.Name,
                        p.Namespace);
    } else {
      log.V(3).Infof("successfully reconciled package: '{}' in namespace: '{}'", p.Name,
                     p.Namespace);
    }
    ended();
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < group.size(); ++i) {
    // If a thread cannot be started, that wait runs on this thread, so later packages of the group
    // start only after it ends; the outcome is the same, only slower.
    try {
      threads.emplace_back(wait, i);
    } catch (const std::system_error&) {
      wait(i);  // no thread to be had: wait for this one here
    }
  }
  for (std::thread& t : threads) t.join();
  // Results are checked only after every thread has joined, and in list order, so the first
  // failing package by position is returned even if a later one failed earlier in time.
  for (const Status& st : results) {
    if (!st.ok())
      return Error::Wrap("failure while waiting for packages to be installed", st.error());
  }
  return common::Ok();
}

}  // namespace

Result<std::vector<PackageInstallRef>> CollectCorePackages(
    clusterclient::Client* mgmt, clusterclient::Client* workload, const std::string& cluster,
    const model::ClusterBootstrap& bootstrap) {
  std::vector<PackageInstallRef> out;
  // For example, cluster "prod" and a package whose short name is "cni" give the install name
  // "prod-cni".
  auto add = [&](const model::BootstrapPackageView& entry, bool sella) -> Status {
    clusterclient::Client* client = sella ? mgmt : workload;
    const std::string ns = sella ? bootstrap.Namespace() : kCorePackageNamespace;
    Result<model::Package> pkg = client->GetPackage(entry.RefName(), ns);
    if (!pkg.ok()) return pkg.error();
    out.push_back({fmt::format("{}-{}", cluster, pkg->ShortName()), ns});
    return common::Ok();
  };
  for (std::string_view slot : model::kCoreBootstrapPackages) {
    std::optional<model::BootstrapPackageView> entry = bootstrap.CorePackage(slot);
    // Slots missing from the bootstrap, or present without a providerRef, are skipped rather than
    // failed.
    if (!entry || !entry->HasProviderRef()) continue;
    if (Status st = add(*entry, slot == "sella"); !st.ok()) return st.error();
  }
  for (const model::BootstrapPackageView& entry : bootstrap.AdditionalPackages()) {
    if (Status st = add(entry, false); !st.ok()) return st.error();
  }
  return out;
}

common::Duration PackageInstallTimeout(const localconfig::PELMOConfigReaderWriter* variables,
                                       const clusterclient::Log& log) {
  if (variables == nullptr) return common::Duration(0);
  Result<std::string> value = variables->Get(kPackageInstallTimeoutVar);
  if (!value.ok()) return common::Duration(0);
  Result<common::Duration> parsed = common::ParseDuration(*value);
  if (!parsed.ok()) {
    log.Info().Infof("Unable to parse '{}: {}'", kPackageInstallTimeoutVar, *value);
    return common::Duration(0);
  }
  return *parsed;
}

Status MonitorAddonsCorePackageInstallation(clusterclient::Client* mgmt,
                                            clusterclient::Client* workload,
                                            const std::vector<PackageInstallRef>& packages,
                                            common::Duration timeout, const clusterclient::Log& log,
                                            const PackageProgressFunc& progress) {
  std::vector<PackageInstallRef> sella, others;
  for (const PackageInstallRef& p : packages) {
    (p.Name.find(kSellaControllerPackage) != std::string::npos ? sella : others).push_back(p);
  }
  std::mutex mu;
  size_t ended = 0;
  auto one_ended = [&] {
    std::lock_guard<std::mutex> lk(mu);
    ++ended;
    // The total is the whole list, so with one sella install and three others the callback sees 1
    // of 4 after the first group.
    if (progress) progress(ended, packages.size());
  };
  // A sella failure returns here, so the workload packages are never waited for and the count
  // stops short of the total.
  if (Status st = WaitForGroup(mgmt, sella, timeout, log, one_ended); !st.ok()) return st;
  return WaitForGroup(workload, others, timeout, log, one_ended);
}

}  // namespace ops
