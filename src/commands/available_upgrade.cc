/*
 * Implements `available-upgrades get CLUSTER_NAME`. The handler resolves the active context, an
 * upgrade client, the Kubernetes releases and the namespace, then reads the Cluster. It prints the
 * releases whose version is in the Cluster's set of available upgrades.
 * availableUpgradesFromCluster does the printing for any given Cluster and release list.
 */
#include <ostream>

#include "commands/commands.h"
#include "commands/context.h"
#include "commands/upgrade_target.h"
#include "model/conditions.h"
#include "model/upgrades.h"
#include "runtime/contexthelpers.h"
#include "runtime/output.h"

namespace commands {

void availableUpgradesFromCluster(const model::Cluster& cluster,
                                  const std::vector<model::KubernetesRelease>& releases,
                                  std::ostream& out) {
  const model::StringSet available = model::AvailableUpgrades(cluster);
  // An empty set prints the no-upgrades text instead of an empty table.
  if (available.empty()) {
    out << noAvailableUpgradesText(cluster);
    return;
  }
  auto table = runtime::NewOutputWriterWithOptions(out, std::string(runtime::kTableFormat),
                                                   {runtime::WithAutoStringify()},
                                                   {"NAME", "VERSION", "COMPATIBLE"});
  // Rows follow the order of the release list, and a version in the set with no matching release
  // is not shown; every row shown is marked compatible.
  for (const model::KubernetesRelease& release : releases) {
    if (available.Has(release.Version()))
      table->AddRow({release.Name(), release.Version(), "True"});
  }
  table->Render();
}

namespace {

struct AvailableUpgradesOptions {
  std::string namespace_;
};

common::Status availableUpgrades(cli::Command& cmd, const AvailableUpgradesOptions& opts,
                                 const std::string& name) {
  auto context = runtime::contexthelpers::GetActiveContext();
  if (!context.ok()) return context.error();
  auto client = newUpgradeClusterClient(*context);
  if (!client.ok()) return client.error();
  // Releases are fetched before the namespace is checked, so a release error is reported first.
  auto releases = (*client)->GetKubernetesReleases("");
  if (!releases.ok()) return releases.error();
  std::string ns = opts.namespace_;
  if (common::Status st = validateAndSetNamespace(*context, &ns, false); !st.ok()) return st;
  if (common::Status st = (*client)->SetNamespace(&ns); !st.ok()) return st;
  auto cluster = getClusterResource(client->get(), name, ns);
  if (!cluster.ok()) return cluster.error();
  // A platform that does not report upgrades has nothing to show.
  if (!model::Get(*cluster, model::kUpdatesAvailableCondition)) return common::Ok();
  availableUpgradesFromCluster(*cluster, *releases, cmd.Out());
  return common::Ok();
}

std::unique_ptr<cli::Command> NewAvailableUpgradesGetCmd() {
  // Held in a shared pointer that the run closure captures, so the flag's target string lives as
  // long as the command.
  auto opts = std::make_shared<AvailableUpgradesOptions>();
  auto c = NewCommand("get CLUSTER_NAME", "Get all available upgrades for a cluster",
                      "Get all available upgrades for a cluster");
  // Exactly one argument is required, which the handler reads as args[0].
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the workload cluster was created. Assumes current "
                    "context namespace if not specified");
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    return availableUpgrades(cmd, *opts, args[0]);
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewAvailableUpgradesCmd() {
  auto c = NewCommand("available-upgrades", "Get upgrade information for a cluster",
                      "Get upgrade information for a cluster");
  c->aliases = {"avup"};
  c->AddCommand(NewAvailableUpgradesGetCmd());
  return c;
}

}  // namespace commands
