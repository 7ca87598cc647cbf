// Gathering what an authentication kubeconfig entry of a workload cluster needs.
#include "ops/belvo_info.h"

#include <cstdlib>

#include "clusterclient/objects.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "ops/client.h"
#include "ops/region.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using kube::Json;

constexpr char kBelvoConfigMap[] = "belvo-info";
constexpr char kBelvoNamespace[] = "kube-public";
// The verbosity for the debug dumps of the raw config map, the decoded info and the Cluster
// object.
constexpr int32_t kLevelDebug = 9;

// A JSON list of strings; null counts as an empty list.
bool StringList(const Json& value, std::vector<std::string>* out) {
  // The vector is cleared first, so after a false return it holds the strings read before the bad
  // item: ["a", 3] leaves ["a"].
  out->clear();
  if (value.is_null()) return true;
  if (!value.is_array()) return false;
  for (const Json& item : value) {
    if (!item.is_string()) return false;
    out->push_back(item.get<std::string>());
  }
  return true;
}

// The data of the config map as BelvoInfo (its JSON keys).
Result<BelvoInfo> DecodeBelvoInfo(const kube::Object& config_map) {
  // When data is missing or null, the result is an all-empty BelvoInfo, not an error. Only data
  // that is not an object, or a listed key whose value is not a string, fails.
  BelvoInfo info;
  const Json* data = config_map.Find({"data"});
  if (data == nullptr || data->is_null()) return info;
  const Error bad("failed to unmarshal belvo-info from management cluster");
  if (!data->is_object()) return bad;
  // Each key is looked up on its own. An absent or null key leaves its field empty and other keys
  // are ignored, but "issuer": 5 fails the whole decode.
  for (auto [key, field] :
       {std::pair{"cluster_name", &info.ClusterName}, std::pair{"issuer", &info.Issuer},
        std::pair{"issuer_ca_bundle_data", &info.IssuerCABundleData},
        std::pair{"ondrel_endpoint", &info.OndrelEndpoint}}) {
    auto it = data->find(key);
    if (it == data->end() || it->is_null()) continue;
    if (!it->is_string()) return bad;
    *field = it->get<std::string>();
  }
  return info;
}

// Prints field names next to their values; it is used only for the debug log.
std::string DebugText(const BelvoInfo& info) {
  return fmt::format("&{{ClusterName:{} Issuer:{} IssuerCABundleData:{} OndrelEndpoint:{}}}",
                     info.ClusterName, info.Issuer, info.IssuerCABundleData, info.OndrelEndpoint);
}

// The typed object carries the Cluster kind, which GetResource needs in order to know what to
// fetch.
Result<model::Cluster> ReadCluster(clusterclient::Client* client, const std::string& name,
                                   const std::string& ns) {
  model::Cluster cluster(clusterclient::TypedObject(model::kClusterKind));
  if (common::Status st = client->GetResource(&cluster, name, ns); !st.ok()) {
    return Error::Wrap("get cluster", st.error());
  }
  return cluster;
}

}  // namespace

Result<std::vector<std::string>> GetFqdnVariableFromClusterObject(const model::Cluster& cluster) {
  // This check runs before the Cluster is looked at, so setting the variable also hides variables
  // that would otherwise fail to decode.
  const char* skip = std::getenv(kSkipFqdnResolutionEnvVar);
  if (skip != nullptr && *skip != '\0') return std::vector<std::string>{};
  const Json* variables = cluster.Find({"spec", "topology", "variables"});
  if (!cluster.HasTopology() || variables == nullptr || !variables->is_array()) {
    return std::vector<std::string>{};
  }
  // Entries that are not objects, and other names, are skipped. The first entry with either name
  // decides the result, even when a later one would also match.
  for (const Json& variable : *variables) {
    if (!variable.is_object()) continue;
    const std::string name = variable.value("name", "");
    // A missing "value" becomes JSON null, which StringList reads as an empty list; a bare
    // {"name":"kubeAPIServerFQDNs"} therefore yields no names, not an error.
    const Json value = variable.value("value", Json());
    std::vector<std::string> fqdns;
    if (name == "kubeAPIServerFQDNs") {
      if (!StringList(value, &fqdns)) {
        return Error(fmt::format("failed to unmarshal fqdnvariable from value {}", value.dump()));
      }
      return fqdns;
    }
    if (name == "kubernetes") {
      // A null value, or an object without "endpointFQDNs", yields an empty list. A value of any
      // other type, or endpointFQDNs that is not a list of strings, fails;
      // {"endpointFQDNs":["api.local"]} gives ["api.local"].
      const Json endpoints = value.is_object() ? value.value("endpointFQDNs", Json()) : Json();
      if (!(value.is_object() || value.is_null()) || !StringList(endpoints, &fqdns)) {
        return Error(
            fmt::format("failed to unmarshal kubernetsvariable from value {}", value.dump()));
      }
      return fqdns;
    }
  }
  return std::vector<std::string>{};
}

Result<kube::NamedEntry> getClusterInfo(clusterclient::Client* client, const std::string& name,
                                        const std::string& ns) {
  // Briefly retried: the secret of a running cluster is there, and a name that has none should
  // not keep the command waiting for the whole operation timeout.
  Result<std::string> text = client->GetKubeConfigForCluster(
      name, ns, clusterclient::PollOptions{kClientGetInterval, kClientGetTimeout});
  if (!text.ok()) {
    return Error::Wrap(fmt::format("failed to get kubeconfig for cluster {}/{}", ns, name),
                       text.error());
  }
  Result<kube::Config> config = kube::ParseConfig(*text);
  if (!config.ok()) return Error::Wrap("failed to load the kubeconfig", config.error());
  // Only the first cluster entry of the kubeconfig is used; any further entries are ignored.
  if (config->clusters.empty()) return Error("failed to get cluster information");
  return config->clusters.front();
}

Result<std::unique_ptr<clusterclient::Client>> PelmoClient::openBelvoInfoClient(
    RegionContext* region) {
  // *region is set only after the context lookup succeeds; if opening the client then fails,
  // *region has already been filled.
  Result<RegionContext> current = GetCurrentRegionContext();
  if (!current.ok()) {
    return Error::Wrap("unable to get current management cluster configuration", current.error());
  }
  *region = *current;
  Result<std::unique_ptr<clusterclient::Client>> client =
      newClusterClient(*region, kClientGetInterval, kClientGetTimeout, common::Duration(0));
  if (!client.ok()) {
    return Error::Wrap(
        "unable to get cluster client while getting cluster belvo info of pelmo "
        "clusters",
        client.error());
  }
  return client;
}

// Each public call opens its own management-cluster client, which is destroyed when the call
// returns.
Result<ClusterBelvoInfo> PelmoClient::GetClusterBelvoInfo(
    const GetClusterBelvoInfoOptions& options) {
  RegionContext region;
  Result<std::unique_ptr<clusterclient::Client>> client = openBelvoInfoClient(&region);
  if (!client.ok()) return client.error();
  return GetWCClusterBelvoInfo(client->get(), region, options);
}

Result<ClusterBelvoInfoForAmbrel> PelmoClient::GetClusterBelvoInfoForAmbrel(
    const GetClusterBelvoInfoOptions& options) {
  RegionContext region;
  Result<std::unique_ptr<clusterclient::Client>> client = openBelvoInfoClient(&region);
  if (!client.ok()) return client.error();
  return GetWCClusterBelvoInfoForAmbrel(client->get(), region, options);
}

// Steps run in order: the kubeconfig entry, then the config map, then the Cluster object. The
// first failure stops the call, so later reads never happen.
Result<ClusterBelvoInfo> PelmoClient::GetWCClusterBelvoInfo(
    clusterclient::Client* client, const RegionContext&,
    const GetClusterBelvoInfoOptions& options) {
  const std::string& name = options.ClusterName;
  const std::string& ns = options.Namespace;
  Result<kube::NamedEntry> entry = getClusterInfo(client, name, ns);
  if (!entry.ok()) return Error::Wrap("failed to get workload cluster information", entry.error());

  kube::Object config_map = clusterclient::TypedObject("ConfigMap");
  // The status from GetResource is dropped, so the caller sees only this fixed message.
  if (!client->GetResource(&config_map, kBelvoConfigMap, kBelvoNamespace).ok()) {
    return Error("failed to get belvo-info from management cluster");
  }
  params_.log.V(kLevelDebug)
      .Infof("Management cluster belvo ConfigMap: {}", config_map.json().dump());
  Result<BelvoInfo> belvo = DecodeBelvoInfo(config_map);
  if (!belvo.ok()) return belvo.error();
  params_.log.V(kLevelDebug).Infof("Management cluster belvo info: {}", DebugText(*belvo));

  Result<model::Cluster> cluster = ReadCluster(client, name, ns);
  if (!cluster.ok()) return cluster.error();
  std::optional<std::string> audience;
  // An audience is set only when the legacy release label is absent: cluster "dev" with UID "1234"
  // gives "dev-1234". With the label, the audience stays empty.
  if (!cluster->Label(model::kLegacyReleaseLabel)) {
    audience = fmt::format("{}-{}", cluster->Name(), cluster->UID());
  }
  params_.log.V(kLevelDebug)
      .Infof("[GetWCClusterBelvoInfo] GuestCluster Object {} ", cluster->json().dump());
  Result<std::vector<std::string>> fqdns = GetFqdnVariableFromClusterObject(*cluster);
  if (!fqdns.ok()) {
    return Error::Wrap("Failed to get fqdn variable from cluster Object", fqdns.error());
  }

  ClusterBelvoInfo info;
  info.ClusterName = name;
  info.ClusterNamespace = ns;
  info.ClusterInfo = std::move(*entry);
  info.ClusterAudience = std::move(audience);
  info.BelvoInfo = std::make_shared<BelvoInfo>(std::move(*belvo));
  info.FqdnList = std::move(*fqdns);
  return info;
}

// Skips the config map and the audience, and returns the whole Cluster object, whose name and UID
// the Ambrel kubeconfig puts into its login arguments.
Result<ClusterBelvoInfoForAmbrel> PelmoClient::GetWCClusterBelvoInfoForAmbrel(
    clusterclient::Client* client, const RegionContext&,
    const GetClusterBelvoInfoOptions& options) {
  Result<kube::NamedEntry> entry = getClusterInfo(client, options.ClusterName, options.Namespace);
  if (!entry.ok()) return Error::Wrap("failed to get workload cluster information", entry.error());
  Result<model::Cluster> cluster = ReadCluster(client, options.ClusterName, options.Namespace);
  if (!cluster.ok()) return cluster.error();
  params_.log.V(kLevelDebug)
      .Infof("[GetWCClusterBelvoInfoForAmbrel] GuestCluster Object {} ", cluster->json().dump());
  Result<std::vector<std::string>> fqdns = GetFqdnVariableFromClusterObject(*cluster);
  if (!fqdns.ok()) {
    return Error::Wrap("Failed to get fqdn variable from cluster Object", fqdns.error());
  }
  return ClusterBelvoInfoForAmbrel{std::move(*entry), std::move(*cluster), std::move(*fqdns)};
}

}  // namespace ops
