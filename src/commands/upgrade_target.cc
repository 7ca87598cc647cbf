/*
 * Resolves which release version a cluster upgrade targets. Callers open a management client and
 * read the Cluster by name and namespace. If its UpdatesAvailable condition is present, they match
 * the requested value against the versions the model lists as available. An empty request picks
 * the newest, the cluster's current release name is accepted as is, and otherwise the newest
 * version whose prefixes include the requested version wins. Ordering goes through
 * model::LessThan, and texts that do not parse as semantic versions are passed to it as null.
 */
#include "commands/upgrade_target.h"

#include <algorithm>
#include <optional>

#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/conditions.h"
#include "model/upgrades.h"
#include "model/version.h"
#include "runtime/log.h"

namespace commands {

using common::Error;
using common::Result;

Result<std::unique_ptr<clusterclient::Client>> newUpgradeClusterClient(
    const runtime::config::Context& context) {
  const runtime::config::ClusterServer server =
      context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  clusterclient::Options options;
  options.GetClientInterval = std::chrono::seconds(2);
  options.GetClientTimeout = std::chrono::seconds(5);
  return clusterclient::NewClient(server.Path, server.Context, std::move(options));
}

Result<model::Cluster> getClusterResource(clusterclient::Client* client, const std::string& name,
                                          const std::string& ns) {
  // Starts from an object typed with the Cluster kind so GetResource knows which resource to fetch
  // into it.
  model::Cluster cluster(clusterclient::TypedObject(model::kClusterKind));
  common::Status st = client->GetResource(&cluster, name, ns);
  if (!st.ok()) {
    return Error::Wrap(fmt::format("unable to get cluster {} from namespace {}",
                                   common::Quote(name), common::Quote(ns)),
                       st.error());
  }
  return cluster;
}

std::string noAvailableUpgradesText(const model::Cluster& cluster) {
  return fmt::format("no available upgrades for cluster '{}', namespace '{}'", cluster.Name(),
                     cluster.Namespace());
}

Result<std::string> getClusterKRNameFromClusterLabels(const model::Cluster& cluster) {
  std::optional<std::string> name = cluster.ReleaseName();
  if (!name) return Error("failed to get cluster Kr name from cluster labels");
  return *name;
}

std::string newestVersion(const std::vector<std::string>& versions) {
  struct Entry {
    std::string text;
    std::optional<model::Version> parsed;  // none: not a semantic version, older than any
  };
  std::vector<Entry> entries;
  for (const std::string& v : versions) {
    Result<model::Version> parsed = model::ParseSemantic(v);
    // Parse failures are kept as nullopt rather than dropped, so such a text can still be returned
    // when nothing parses.
    entries.push_back({v, parsed.ok() ? std::optional(*parsed) : std::nullopt});
  }
  // LessThan receives null for unparsed entries; among equal entries max_element keeps the first,
  // so input order breaks ties.
  auto newest =
      std::max_element(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return model::LessThan(a.parsed ? &*a.parsed : nullptr, b.parsed ? &*b.parsed : nullptr);
      });
  // An empty list yields an empty string instead of dereferencing end().
  std::string result = newest == entries.end() ? std::string() : newest->text;
  runtime::log::V(4).Infof("Using the Kr version '{}' ", result);
  return result;
}

Result<std::string> getValidKRVersionFromClusterForUpgrade(const model::Cluster& cluster,
                                                           const std::string& requested) {
  const model::StringSet available = model::AvailableUpgrades(cluster);
  if (requested.empty()) {
    if (available.empty()) return Error(noAvailableUpgradesText(cluster));
    return newestVersion(available.Slice());
  }
  // Release names and versions both pass through VersionFromReleaseName before matching.
  const std::string target = model::VersionFromReleaseName(requested);
  // Asking for the release the cluster already runs is allowed whatever the platform offers.
  Result<std::string> current = getClusterKRNameFromClusterLabels(cluster);
  // The shortcut compares the raw request with the label, so only the name form of the current
  // release takes it; a missing label just falls through.
  if (current.ok() && *current == requested) return target;
  if (available.empty()) return Error(noAvailableUpgradesText(cluster));

  const model::StringSet matching =
      available.Filter([&](const std::string& v) { return model::Prefixes(v).Has(target); });
  if (!matching.empty()) return newestVersion(matching.Slice());
  // The error lists the offers in release-name form, joined by spaces.
  const model::StringSet names =
      available.Map([](const std::string& v) { return model::ReleaseNameFromVersion(v); });
  return Error(fmt::format(
      "cluster cannot be upgraded, no compatible upgrades found matching the KR name/prefix "
      "'{}', available compatible upgrades [{}]",
      requested, common::Join(names.Slice(), " ")));
}

Result<std::string> getValidKRVersionFromKRForUpgrade(clusterclient::Client* client,
                                                      const std::string& name,
                                                      const std::string& ns,
                                                      const std::string& requested) {
  Result<model::Cluster> cluster = getClusterResource(client, name, ns);
  if (!cluster.ok()) return cluster.error();
  // No condition means an empty version, even when a specific release was requested.
  if (!model::Get(*cluster, model::kUpdatesAvailableCondition)) return std::string();
  return getValidKRVersionFromClusterForUpgrade(*cluster, requested);
}

}  // namespace commands
