// Reading one Cluster and telling the two cluster kinds apart.
#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "ops/client.h"

namespace ops {

// Fails with a plain error on a null client; every other failure is wrapped with the quoted name
// and namespace, so the caller sees which lookup failed.
common::Result<model::Cluster> GetClusterByNameWithClient(clusterclient::Client* client,
                                                          const std::string& name,
                                                          const std::string& namespace_) {
  if (client == nullptr) return common::Error("cluster client is nil");
  std::string ns = namespace_;
  // An empty namespace is replaced by the client's current one before the read, so the error
  // message names the namespace actually tried.
  if (ns.empty()) {
    common::Result<std::string> current = client->GetCurrentNamespace();
    if (!current.ok())
      return common::Error::Wrap("failed to get current namespace", current.error());
    ns = *current;
  }
  // The object carries the Cluster kind so GetResource knows what to fetch.
  model::Cluster cluster(clusterclient::TypedObject(model::kClusterKind));
  common::Status st = client->GetResource(&cluster, name, ns);
  if (!st.ok()) {
    return common::Error::Wrap(fmt::format("failed to get cluster {} in namespace {}",
                                           common::Quote(name), common::Quote(ns)),
                               st.error());
  }
  return cluster;
}

bool CheckClusterClassBased(const model::Cluster& cluster) { return cluster.IsClusterClassBased(); }

}  // namespace ops
