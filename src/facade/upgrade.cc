/*
 * Runs the facade's upgrade of one cluster in a fixed order. It starts the audit log when Parts
 * has paths and holds a timeout scope for the whole call. It then runs the capacity check and its
 * prompt, the confirmation, namespace defaulting and the client's UpgradeCluster. Prompts read
 * from, and warnings go to, the streams chosen from Parts.
 */
#include "facade/upgrade.h"

#include "facade/audit.h"
#include "facade/capacity.h"
#include "facade/flows.h"
#include "facade/prompt.h"
#include "facade/timeout.h"
#include "fmt/format.h"
#include "runtime/log.h"

namespace facade {

common::Status UpgradeCluster(const Parts& parts, PELMOClient& facade,
                              const UpgradeClusterOptions& options) {
  std::istream& in = InputOf(parts);
  std::ostream& out = OutputOf(parts);
  if (parts.Paths) StartAuditLog(*parts.Paths, options.ClusterName);
  // Declared before any early return, so its destructor restores the client's default timeout on
  // every path out of this function.
  OperationTimeoutScope timeout(*parts.Client, options.Timeout);

  // The namespace as given: an empty one is resolved inside the check.
  auto warning =
      parts.Client->ValidateExistedClusterResources(options.ClusterName, options.Namespace);
  if (!warning.ok())
    return common::Error::Wrap("failed to validate VMClass replicas", warning.error());
  if (common::Status st = ConfirmCapacityWarning(*warning, options.SkipPrompt, in, out); !st.ok()) {
    return st;
  }
  if (!options.SkipPrompt) {
    common::Status st = askForConfirmation(
        fmt::format("Upgrading workload cluster '{}' to kubernetes version '{}', mkr version '{}'. "
                    "Are you sure?",
                    options.ClusterName, options.KrVersion, options.KrVersion),
        in);
    if (!st.ok()) return st;
  }

  ops::UpgradeClusterOptions request;
  request.ClusterName = options.ClusterName;
  request.Namespace = options.Namespace;
  // Defaulting comes only after both questions, so a refused prompt never reads the kubeconfig;
  // the success line reports the resolved request.
  if (common::Status st = facade.SetNamespace(&request.Namespace); !st.ok()) return st;
  request.KubernetesVersion = options.KrVersion;
  request.KrVersion = options.KrVersion;
  request.Kubeconfig = parts.KubeConfig;
  if (common::Status st = parts.Client->UpgradeCluster(request); !st.ok()) return st;
  runtime::log::Infof("Cluster '{}' successfully upgraded to kubernetes version '{}'\n",
                      request.ClusterName, request.KubernetesVersion);
  return common::Ok();
}

}  // namespace facade
