// The create flow: everything that can refuse a creation happens here, before the operations
// client sends anything (apart from the listing that finds an existing cluster and the reads of
// the capacity check).
#include <iostream>

#include "facade/audit.h"
#include "facade/capacity.h"
#include "facade/flows.h"
#include "facade/prompt.h"
#include "facade/timeout.h"
#include "fmt/format.h"
#include "model/cluster.h"
#include "ops/input_file.h"
#include "runtime/log.h"

namespace facade {
namespace {

using common::Error;
using common::Status;

// Names under which SettleNameAndNamespace stores the Cluster's name and namespace in the
// configuration variables.
constexpr char kClusterNameVar[] = "CLUSTER_NAME";
constexpr char kNamespaceVar[] = "NAMESPACE";

// The Cluster's name and namespace, kept in the configuration variables (which the templates
// of other front ends read) and read back from them.
void SettleNameAndNamespace(const Parts& parts, const kube::Object& cluster, std::string* name,
                            std::string* ns) {
  *name = cluster.Name();
  *ns = cluster.Namespace();
  // Without a reader-writer, the name and namespace are simply those of the Cluster object.
  if (parts.ReaderWriter == nullptr) return;
  parts.ReaderWriter->Set(kClusterNameVar, *name);
  parts.ReaderWriter->Set(kNamespaceVar, *ns);
  // Read back after being set, so the values the reader-writer returns win; a failed Get keeps the
  // Cluster's value.
  if (auto v = parts.ReaderWriter->Get(kClusterNameVar); v.ok()) *name = *v;
  if (auto v = parts.ReaderWriter->Get(kNamespaceVar); v.ok()) *ns = *v;
}

// The capacity warning, and what the operator says to it.
Status CheckCapacity(const Parts& parts, const kube::Object& file_cluster, const std::string& ns,
                     bool skip_prompt) {
  // Works on a copy of the file's Cluster; an empty namespace is filled with the settled one, so
  // the validation targets the namespace the cluster will be created in.
  model::Cluster cluster(file_cluster);
  if (cluster.Namespace().empty()) cluster.SetNamespace(ns);
  common::Result<ops::CapacityWarning> warning =
      parts.Client->ValidateClusterVmClassResources(&cluster);
  if (!warning.ok()) return Error::Wrap("failed to validate VMClass replicas", warning.error());
  return ConfirmCapacityWarning(*warning, skip_prompt, InputOf(parts), OutputOf(parts));
}

}  // namespace

// A null stream in the parts falls back to standard input or output.
std::istream& InputOf(const Parts& parts) { return parts.In != nullptr ? *parts.In : std::cin; }
std::ostream& OutputOf(const Parts& parts) { return parts.Out != nullptr ? *parts.Out : std::cout; }

Status CreateClusterFlow(PELMOClient& facade, const Parts& parts,
                         const CreateClusterOptions& options) {
  common::Result<ops::InputFileCheck> input =
      ops::CheckIfInputFileIsClusterClassBased(options.ClusterConfigFile);
  if (!input.ok()) return input.error();
  const std::string file_ns = input->Cluster ? input->Cluster->Namespace() : "";
  // When the file has no Cluster its namespace counts as "", so any non-empty namespace from the
  // context fails here, before the ClusterClass check.
  if (!options.Namespace.empty() && options.Namespace != file_ns) {
    return Error(
        fmt::format("the namespace {} in the config file differs from the namespace {} "
                    "from the context",
                    file_ns, options.Namespace));
  }
  if (!input->IsClusterClassBased) return Error("only support clusterclass based config file");
  std::string name, ns;
  SettleNameAndNamespace(parts, *input->Cluster, &name, &ns);
  // SetNamespace receives ns by pointer, and the value it leaves is the one used from here on.
  if (Status st = facade.SetNamespace(&ns); !st.ok()) return st;

  common::Result<bool> exists = IsClusterExists(facade, name, ns);
  if (!exists.ok()) {
    return Error::Wrap(
        "unable to get list of workload clusters managed by current management "
        "cluster",
        exists.error());
  }
  if (*exists) {
    return Error(
        fmt::format("cluster with name {} already exists, please specify another name", name));
  }
  // The audit log starts only once the name is known to be free, so a refused duplicate leaves no
  // audit file.
  if (parts.Paths) StartAuditLog(*parts.Paths, name);
  if (Status st = CheckCapacity(parts, *input->Cluster, ns, options.SkipPrompt); !st.ok()) {
    return st;
  }
  // With SkipPrompt, neither the capacity question nor this final one is asked.
  if (!options.SkipPrompt) {
    Status confirmed = askForConfirmation(
        fmt::format("Creating workload cluster '{}' with namespace '{}' using Cluster Class. Are "
                    "you sure?",
                    name, ns),
        InputOf(parts));
    if (!confirmed.ok()) return confirmed;
  }

  // The timeout scope lasts until the function returns, so it covers CreateCluster.
  OperationTimeoutScope timeout(*parts.Client, options.Timeout);
  ops::CreateClusterOptions create;
  create.Kubeconfig.Path = parts.KubeConfig;
  create.TargetNamespace = ns;
  create.ClusterName = name;
  create.IsInputFileClusterClassBased = true;
  create.ClusterConfigFile = options.ClusterConfigFile;
  bool attempted = false;
  // The success line is printed only when the call succeeded and reports that the creation was
  // actually attempted.
  Status created = parts.Client->CreateCluster(&create, /*wait_for_cluster=*/true, &attempted);
  if (created.ok() && attempted) runtime::log::Infof("\nWorkload cluster '{}' created\n\n", name);
  return created;
}

}  // namespace facade
