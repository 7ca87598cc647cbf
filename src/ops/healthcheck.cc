/*
 * Reads, creates, updates and deletes the MachineHealthChecks of one named Cluster on the regional
 * management cluster. Each public method opens the client, resolves exactly one Cluster of that
 * name through findOpenedCluster, and, for set and delete, fills an empty namespace from that
 * Cluster. Clusters that CheckClusterClassBased accepts are handed to the topology functions;
 * others are handled here through getMachineHealthCheckCandidates, which filters the listed checks
 * by cluster, namespace, name and match label. Setting creates when no candidate matches and
 * patches when one does; more than one match is an error before any change.
 */
#include "ops/healthcheck.h"

#include "clusterclient/objects.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "ops/client.h"
#include "ops/healthcheck_topology.h"

namespace ops {
namespace {

using common::Error;
using common::Result;
using common::Status;
using ClientPtr = std::unique_ptr<clusterclient::Client>;

// A plain error with no kind, unlike the not-found errors below, so callers cannot mistake an
// ambiguous match for a missing one.
Error multipleChecks(const std::string& cluster, const std::string& ns) {
  return Error(
      fmt::format("multiple MachineHealthCheck found for cluster {} in namespace {}", cluster, ns));
}

// The common start of get, set and delete: the management cluster, once opened, and the one
// Cluster of that name.
struct OpenedCluster {
  ClientPtr client;
  model::Cluster cluster;
};
// Takes the client as a Result so a failure to open it is returned here first, before any listing.
Result<OpenedCluster> findOpenedCluster(Result<ClientPtr> client, const std::string& name,
                                        const std::string& ns) {
  // The client error is returned unchanged; the caller's open call has already supplied the
  // message.
  if (!client.ok()) return client.error();
  Result<model::Cluster> cluster = findCluster(client->get(), name, ns);
  if (!cluster.ok()) return cluster.error();
  return OpenedCluster{std::move(*client), std::move(*cluster)};
}

// A set or delete without a namespace works in the found Cluster's.
void defaultNamespace(const model::Cluster& cluster, std::string* ns,
                      const clusterclient::Log& log) {
  // Only an empty namespace is filled, and the choice is logged only in that case.
  if (!ns->empty()) return;
  *ns = cluster.Namespace();
  log.Info().Infof("use {} as default namespace", *ns);
}

Status setStandaloneMachineHealthCheck(clusterclient::Client* client,
                                       const SetMachineHealthCheckOptions& options,
                                       const HealthCheckRequest& request) {
  // The single match label of the options selects the check to update, by key and, if given,
  // value.
  MatchLabel target = ParseMatchLabels(options.MatchLables, false);
  Result<std::vector<model::MachineHealthCheck>> candidates =
      getMachineHealthCheckCandidates(client, options.ClusterName, options.Namespace,
                                      options.MachineHealthCheckName, target.Key, target.Value);
  if (!candidates.ok()) return candidates.error();
  // No match creates from the options rather than from `request`; CreateMachineHealthCheck applies
  // defaults and parses them again.
  if (candidates->empty()) return CreateMachineHealthCheck(client, options);
  // More than one match is refused so that no check is changed by guesswork.
  if (candidates->size() > 1) return multipleChecks(options.ClusterName, options.Namespace);
  return UpdateMachineHealthCheck(client, candidates->front(), request);
}

Status deleteStandaloneMachineHealthCheck(clusterclient::Client* client,
                                          const MachineHealthCheckOptions& options) {
  Result<std::vector<model::MachineHealthCheck>> candidates =
      getMachineHealthCheckCandidates(client, options.ClusterName, options.Namespace,
                                      options.MachineHealthCheckName, options.MatchLabel, "");
  if (!candidates.ok()) {
    return Error::Wrap("unable to get the MachineHealthCheck object", candidates.error());
  }
  // Marked kNotFound so callers can tell a missing check from a failed request.
  if (candidates->empty()) {
    return Error(fmt::format("MachineHealthCheck not found for cluster {} in namespace {}",
                             options.ClusterName, options.Namespace),
                 common::ErrorKind::kNotFound);
  }
  if (candidates->size() > 1) return multipleChecks(options.ClusterName, options.Namespace);
  return client->DeleteResource(candidates->front());
}

}  // namespace

Result<model::Cluster> findCluster(clusterclient::Client* client, const std::string& name,
                                   const std::string& ns) {
  Result<std::vector<model::Cluster>> clusters = client->ListClusters(ns);
  if (!clusters.ok()) return clusters.error();
  std::vector<model::Cluster> named;
  for (model::Cluster& cluster : *clusters) {
    if (cluster.Name() == name) named.push_back(std::move(cluster));
  }
  // Two Clusters of the same name can come back when the listing spans namespaces; the caller must
  // then narrow it with a namespace.
  if (named.size() > 1) {
    return Error(
        fmt::format("found multiple clusters with name {}, please specify a namespace", name));
  }
  // Marked kNotFound, like the missing check above.
  if (named.empty()) {
    return Error(fmt::format("cluster {} not found", name), common::ErrorKind::kNotFound);
  }
  return std::move(named.front());
}

Result<std::vector<model::MachineHealthCheck>> getMachineHealthCheckCandidates(
    clusterclient::Client* client, const std::string& cluster, const std::string& ns,
    const std::string& name, const std::string& key, const std::string& value) {
  // Lists every MachineHealthCheck of the namespace and filters on the client side.
  kube::ObjectList list = clusterclient::TypedList(model::kMachineHealthCheckKind);
  if (Status st = client->ListResources(&list, ns); !st.ok()) return st.error();
  std::vector<model::MachineHealthCheck> kept;
  for (kube::Object& obj : list.items) {
    model::MachineHealthCheck check(std::move(obj));
    // The cluster name is always compared, even when it is empty. The namespace, name and key
    // filters below apply only when given.
    if (check.ClusterName() != cluster) continue;
    if (!ns.empty() && check.Namespace() != ns) continue;
    if (!name.empty() && check.Name() != name) continue;
    // With key "role" and an empty value, any check whose match labels contain "role" is kept;
    // with value "w", only role=w.
    if (!key.empty()) {
      kube::StringMap labels = check.MatchLabels();
      auto it = labels.find(key);
      if (it == labels.end() || (!value.empty() && it->second != value)) continue;
    }
    kept.push_back(std::move(check));
  }
  return kept;
}

Status CreateMachineHealthCheck(clusterclient::Client* client,
                                const SetMachineHealthCheckOptions& options) {
  // The caller's options are copied, so the defaults never leak back to them.
  SetMachineHealthCheckOptions opts = options;
  setDefaultSetMachineHealthCheckOptions(&opts);
  Result<HealthCheckRequest> request = ParseHealthCheckRequest(opts);
  if (!request.ok()) return request.error();
  model::MachineHealthCheck check(clusterclient::TypedObject(model::kMachineHealthCheckKind));
  check.SetName(opts.MachineHealthCheckName);
  check.SetNamespace(opts.Namespace);
  check.SetClusterName(opts.ClusterName);
  model::HealthCheckSection spec = check.MutableSpec();
  UpdateMachineHealthCheckSection(&spec, *request, false);
  // Match labels are added after the spec section is written.
  for (const MatchLabel& label : request->MatchLabels) check.SetMatchLabel(label.Key, label.Value);
  return client->CreateResource(check, opts.MachineHealthCheckName, opts.Namespace);
}

Status UpdateMachineHealthCheck(clusterclient::Client* client,
                                const model::MachineHealthCheck& existing,
                                const HealthCheckRequest& request) {
  // The copy starts from what was read, so the merge patch holds only what the request changes.
  model::MachineHealthCheck changed(existing);
  for (const MatchLabel& label : request.MatchLabels) changed.SetMatchLabel(label.Key, label.Value);
  model::HealthCheckSection spec = changed.MutableSpec();
  UpdateMachineHealthCheckSection(&spec, request, true);
  kube::Object obj = clusterclient::TypedObject(model::kMachineHealthCheckKind);
  return client->PatchResource(&obj, existing.Name(), existing.Namespace(),
                               guardedMergePatch(existing, changed), kube::PatchType::kMerge);
}

// A JSON merge patch (RFC 7386) from `read` to `changed`. It carries the read resourceVersion, so
// the API server rejects it if the object changed since it was read. With an empty
// resourceVersion, the patch is sent without that check.
std::string guardedMergePatch(const kube::Object& read, const kube::Object& changed) {
  kube::Json patch = kube::CreateMergePatch(read.json(), changed.json());
  if (!read.ResourceVersion().empty()) {
    patch["metadata"]["resourceVersion"] = read.ResourceVersion();
  }
  return patch.dump();
}

nlohmann::ordered_json ToJson(const MachineHealthCheck& check) {
  nlohmann::ordered_json j;
  j["name"] = check.Name;
  j["namespace"] = check.Namespace;
  // A null spec or status becomes an empty object, so the output always has both keys as objects.
  j["spec"] =
      check.Spec.is_null() ? nlohmann::ordered_json::object() : nlohmann::ordered_json(check.Spec);
  j["status"] = check.Status.is_null() ? nlohmann::ordered_json::object()
                                       : nlohmann::ordered_json(check.Status);
  return j;
}

Result<std::vector<MachineHealthCheck>> PelmoClient::GetMachineHealthChecks(
    const MachineHealthCheckOptions& options) {
  Result<OpenedCluster> opened = findOpenedCluster(
      openRegionalClient("unable to get cluster client while getting machine health checks"),
      options.ClusterName, options.Namespace);
  if (!opened.ok()) return opened.error();
  // A failed listing is an error, not an empty answer.
  Result<std::vector<model::MachineHealthCheck>> candidates =
      getMachineHealthCheckCandidates(opened->client.get(), options.ClusterName, options.Namespace,
                                      options.MachineHealthCheckName, options.MatchLabel, "");
  if (!candidates.ok()) return candidates.error();
  std::vector<MachineHealthCheck> checks;
  for (const model::MachineHealthCheck& c : *candidates) {
    // A check without spec or status is reported with an empty object in its place.
    const kube::Json* spec = c.Find({"spec"});
    const kube::Json* status = c.Find({"status"});
    checks.push_back({c.Name(), c.Namespace(), spec != nullptr ? *spec : kube::Json::object(),
                      status != nullptr ? *status : kube::Json::object()});
  }
  return checks;
}

Status PelmoClient::SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) {
  // Every text is checked before the first request.
  Result<HealthCheckRequest> request = ParseHealthCheckRequest(options);
  if (!request.ok()) return request.error();
  Result<OpenedCluster> opened = findOpenedCluster(
      openRegionalClient("unable to get cluster client"), options.ClusterName, options.Namespace);
  if (!opened.ok()) return opened.error();
  SetMachineHealthCheckOptions opts = options;
  // The namespace is defaulted only after the Cluster is found. findOpenedCluster therefore
  // searches with the caller's possibly empty namespace, while the candidate lookup uses the
  // Cluster's.
  defaultNamespace(opened->cluster, &opts.Namespace, params_.log);
  // ClusterClass-based clusters take the topology path, and the standalone candidate search is
  // skipped.
  if (CheckClusterClassBased(opened->cluster)) {
    return UpsertClassyClusterMachineHealthCheck(opened->client.get(), opened->cluster, opts,
                                                 *request, params_.log);
  }
  return setStandaloneMachineHealthCheck(opened->client.get(), opts, *request);
}

Status PelmoClient::DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) {
  Result<OpenedCluster> opened = findOpenedCluster(
      openRegionalClient("unable to get cluster client"), options.ClusterName, options.Namespace);
  if (!opened.ok()) return opened.error();
  MachineHealthCheckOptions opts = options;
  defaultNamespace(opened->cluster, &opts.Namespace, params_.log);
  // Same branch as in set: topology-managed clusters are handled by the topology code.
  if (CheckClusterClassBased(opened->cluster)) {
    return DeleteClassyClusterMachineHealthCheckWithClusterClient(
        opened->client.get(), opened->cluster, opts, params_.log);
  }
  return deleteStandaloneMachineHealthCheck(opened->client.get(), opts);
}

}  // namespace ops
