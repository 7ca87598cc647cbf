// The delete flow: the volume warning and the questions, then the delete request; the
// management cluster carries the deletion out after the command has ended.
#include "common/files.h"
#include "facade/audit.h"
#include "facade/flows.h"
#include "facade/prompt.h"
#include "fmt/format.h"
#include "kube/api_error.h"
#include "model/labels.h"
#include "runtime/log.h"

namespace facade {

using common::Status;

Status handleDeletionPrompt(const std::string& name, const std::string& /*ns*/, bool skip_prompt,
                            bool annotation_present, std::istream& in) {
  const std::string question = fmt::format("Deleting workload cluster '{}'. Are you sure?", name);
  if (annotation_present) {
    runtime::log::Infof(
        "WARNING: Cluster annotation '{}' is found, so the volumes with 'Delete' ReclaimPolicy "
        "for this cluster will be deleted.",
        model::kDeleteVolumesAnnotation);
    if (skip_prompt) return common::Ok();
    if (Status st = askForConfirmation("Do you want to continue with cluster deletion?", in);
        !st.ok()) {
      return st;
    }
    return askForConfirmation(question, in);
  }
  if (skip_prompt) return common::Ok();
  return askForConfirmation(question, in);
}

Status DeleteClusterFlow(PELMOClient& facade, const Parts& parts,
                         const DeleteClustersOptions& options) {
  const std::string& name = options.ClusterName;
  if (parts.Paths) StartAuditLog(*parts.Paths, name);
  common::Result<bool> annotated = parts.Client->GetWorkloadClusterAnnotations(
      ops::DeleteWorkloadClusterOptions{name, options.Namespace}, model::kDeleteVolumesAnnotation);
  if (!annotated.ok()) {
    // Only the server's answer that the Cluster is not there; a missing kubeconfig file or the
    // like is a failure.
    if (kube::IsNotFoundAnswer(annotated.error())) {
      runtime::log::Infof("The cluster {} doesn't exist or has been deleted", name);
      return common::Ok();
    }
    return annotated.error();
  }
  if (Status st = handleDeletionPrompt(name, options.Namespace, options.SkipPrompt, *annotated,
                                       InputOf(parts));
      !st.ok()) {
    return st;
  }
  std::string ns = options.Namespace;
  if (Status st = facade.SetNamespace(&ns); !st.ok()) return st;
  if (Status st = parts.Client->DeleteWorkloadCluster(ops::DeleteWorkloadClusterOptions{name, ns});
      !st.ok()) {
    return st;
  }
  runtime::log::Infof("Workload cluster '{}' is being deleted \n", name);
  if (parts.Paths) {
    if (auto path = AuditLogPath(*parts.Paths, name); path.ok()) (void)common::RemoveFile(*path);
  }
  runtime::log::SetAuditLog("");
  return common::Ok();
}

}  // namespace facade
