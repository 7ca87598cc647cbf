// The core packages of a new cluster: which package installs its ClusterBootstrap promises, and
// the wait for them. The sella controller is installed on the management cluster (in the
// cluster's namespace) and waited for first; the other packages live on the workload cluster
// in "corvane-system-pelmo" and are waited for once it is there. Within each group every
// package is waited for at the same time, one thread each.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "clusterclient/client.h"
#include "clusterclient/log.h"
#include "common/duration.h"
#include "common/error.h"
#include "localconfig/readerwriter.h"
#include "model/packages.h"

namespace ops {

inline constexpr char kCorePackageNamespace[] = "corvane-system-pelmo";
inline constexpr char kPackageInstallTimeoutVar[] = "PACKAGE_INSTALL_TIMEOUT";
// Install names containing this are the management cluster's group.
inline constexpr char kSellaControllerPackage[] = "sella-controller";

// One package install to wait for.
struct PackageInstallRef {
  std::string Name;       // "<cluster>-<short name of the package>"
  std::string Namespace;  // the cluster's namespace (sella) or corvane-system-pelmo
  bool operator==(const PackageInstallRef&) const = default;
};

// The installs the bootstrap promises, in the order sella, cni, csi, cpi, then the additional
// packages. A core entry counts only with valuesFrom.providerRef; the packages are read, the
// sella one from `mgmt` in the bootstrap's namespace, the others from `workload` in
// corvane-system-pelmo. The first read failure is returned as it is.
common::Result<std::vector<PackageInstallRef>> CollectCorePackages(
    clusterclient::Client* mgmt, clusterclient::Client* workload, const std::string& cluster,
    const model::ClusterBootstrap& bootstrap);

// PACKAGE_INSTALL_TIMEOUT as a duration: 0 (the wait's default) when unset, or, logged as
// "Unable to parse '<name>: <value>'", when it is not a duration.
common::Duration PackageInstallTimeout(const localconfig::PELMOConfigReaderWriter* variables,
                                       const clusterclient::Log& log);

// Told when a package wait ends: how many have ended, of how many.
using PackageProgressFunc = std::function<void(size_t ended, size_t total)>;

// Waits for the sella-controller installs on `mgmt`, then, when they all succeeded, for the
// others on `workload`. A group ends when all its waits have; its first failure (in list
// order) is returned wrapped as "failure while waiting for packages to be installed".
common::Status MonitorAddonsCorePackageInstallation(clusterclient::Client* mgmt,
                                                    clusterclient::Client* workload,
                                                    const std::vector<PackageInstallRef>& packages,
                                                    common::Duration timeout,
                                                    const clusterclient::Log& log,
                                                    const PackageProgressFunc& progress = {});

}  // namespace ops
