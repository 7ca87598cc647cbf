/*
 * Adds the upgrade command. At run time the flags are copied and StartCommand resolves the
 * context. upgradeCluster then opens the facade client and the upgrade cluster client, settles the
 * namespace and resolves the target release from the --kr value. Unless --force is set it checks
 * the cluster status, and it passes name, namespace, version, --yes and --timeout to
 * UpgradeCluster.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "commands/upgrade_target.h"
#include "ops/types.h"

namespace commands {
namespace {

struct UpgradeOptions {
  std::string kr;
  std::string namespace_;
  // Defaults to 30 minutes through the --timeout flag.
  common::Duration timeout{};
  bool yes = false;
  bool force = false;
};

constexpr const char* kUpgradeExample = R"(
  # Upgrade a workload cluster
  quenor cluster upgrade wc-1

  # Upgrade a workload cluster with specific mkr v1.20.1---corvane.1-pelmo.2
  quenor cluster upgrade wc-1 --kr v1.20.1---corvane.1-pelmo.2

  # Upgrade a workload cluster with mkr prefix v1.20.1
  quenor cluster upgrade wc-1 --kr v1.20.1
)";

// Resolves the target release, checks that the cluster runs (unless forced) and hands the
// upgrade to the facade. Nothing is written before the facade's UpgradeCluster.
common::Status upgradeCluster(const UpgradeOptions& opts, const runtime::config::Context& context,
                              const std::string& name) {
  const runtime::config::ClusterServer server =
      context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  auto pelmo = createPELMOClient(server.Path, server.Context);
  if (!pelmo.ok()) return pelmo.error();
  auto client = newUpgradeClusterClient(context);
  if (!client.ok()) return client.error();
  std::string ns = opts.namespace_;
  // SetNamespace may fill ns through the pointer; the release lookup, describe and upgrade all use
  // the resulting value.
  if (common::Status st = (*client)->SetNamespace(&ns); !st.ok()) return st;
  // Can yield an empty version when the Cluster has no UpdatesAvailable condition; it is passed on
  // as is.
  auto version = getValidKRVersionFromKRForUpgrade(client->get(), name, ns, opts.kr);
  if (!version.ok()) return version.error();

  auto described = (*pelmo)->DescribeCluster({name, ns});
  if (!described.ok()) return described.error();
  // A cluster the listing does not show has no status and is refused the same way.
  if (!opts.force && described->ClusterInfo.Status != ops::kStatusRunning) {
    return common::Error(
        "cannot upgrade the cluster when it is not running. Instead, use --force to ignore the "
        "check");
  }
  // --yes and the timeout are only forwarded; no confirmation or waiting happens in this function.
  return (*pelmo)->UpgradeCluster({name, ns, *version, opts.yes, opts.timeout});
}

}  // namespace

std::unique_ptr<cli::Command> NewUpgradeCmd() {
  auto opts = std::make_shared<UpgradeOptions>();
  auto c = NewCommand("upgrade CLUSTER_NAME", "Upgrade a cluster");
  c->example = kUpgradeExample;
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->kr, "kr", "", "",
           "KubernetesRelease to upgrade to. If KubernetesRelease name prefix is provided, the "
           "latest compatible KubernetesRelease matching the KubernetesRelease name prefix would "
           "be used");
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the workload cluster was created. Assumes current context "
           "namespace if not specified");
  f.Duration(&opts->timeout, "timeout", "t", std::chrono::minutes(30),
             "Time duration to wait for an operation before timeout. Timeout duration in "
             "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. 2h, 30m, "
             "2h30m10s)");
  f.Bool(&opts->yes, "yes", "y", false, "Upgrade workload cluster without asking for confirmation");
  f.Bool(&opts->force, "force", "", false,
         "Upgrade workload cluster even it is not in running status");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    // Copied so the namespace StartCommand writes stays out of the flag-bound options.
    UpgradeOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    return upgradeCluster(values, *context, args[0]);
  };
  return c;
}

}  // namespace commands
