// Deletion: whether the Cluster asks for its volumes to go with it, and the delete request,
// which the management cluster carries out after the command has ended.
#include "clusterclient/objects.h"
#include "ops/client.h"

namespace ops {

common::Result<bool> PelmoClient::GetWorkloadClusterAnnotations(
    const DeleteWorkloadClusterOptions& options, const std::string& annotation) {
  common::Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("unable to get cluster client while deleting cluster");
  if (!client.ok()) return client.error();
  std::string ns = options.Namespace;
  if (ns.empty()) {
    common::Result<std::string> current = (*client)->GetCurrentNamespace();
    if (!current.ok()) {
      return common::Error::Wrap("failed to get current namespace", current.error());
    }
    ns = *current;
  }
  model::Cluster cluster(clusterclient::TypedObject(model::kClusterKind));
  // Unwrapped, so that a missing cluster stays recognisable as not found.
  if (common::Status st = (*client)->GetResource(&cluster, options.ClusterName, ns); !st.ok()) {
    return st.error();
  }
  return cluster.Annotation(annotation).has_value();
}

common::Status PelmoClient::DeleteWorkloadCluster(const DeleteWorkloadClusterOptions& options) {
  common::Result<std::unique_ptr<clusterclient::Client>> client =
      openManagementCluster("unable to get cluster client while deleting cluster");
  if (!client.ok()) return client.error();
  std::string ns = options.Namespace;
  if (common::Status st = (*client)->SetNamespace(&ns); !st.ok()) return st;
  return (*client)->DeleteCluster(options.ClusterName, ns);
}

}  // namespace ops
