// Questions about the client's kubeconfig file: its current context, a context's cluster and
// the namespace of the client's context.
#include "clusterclient/cluster_client.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/kubeconfig_loader.h"

namespace clusterclient {

using common::Error;
using common::Result;
using common::Status;

Result<kube::Config> ClusterClient::LoadKubeconfigFile() {
  // With an explicit path, only that file is read.
  if (!use_loading_rules_) return kube::LoadKubeconfig(kubeconfig_path_);
  bool any = false;
  // Short-circuit evaluation stops probing at the first path that exists.
  for (const std::string& path : kube::KubeconfigPrecedence())
    any = any || common::PathExists(path);
  // If no file in the precedence list exists, the kNotFound error still names kubeconfig_path_.
  if (!any) {
    return Error(fmt::format("no kubeconfig file found at {}", common::Quote(kubeconfig_path_)),
                 common::ErrorKind::kNotFound);
  }
  return kube::LoadKubeconfig("");
}

Result<std::string> ClusterClient::GetCurrentNamespace() {
  auto config = LoadKubeconfigFile();
  if (!config.ok()) return config.error();
  // The namespace is looked up for context_, the context NewClusterClient was given, which may be
  // empty.
  return kube::ContextNamespace(*config, context_);
}

Result<std::string> ClusterClient::GetCurrentKubeContext() {
  auto config = LoadKubeconfigFile();
  if (!config.ok()) {
    return Error::Wrap(
        fmt::format("failed to load kubeconfig file from {}", common::Quote(kubeconfig_path_)),
        config.error());
  }
  // This is the file's current-context, not context_.
  return config->current_context;
}

Result<std::string> ClusterClient::GetCurrentClusterName(const std::string& context) {
  auto config = LoadKubeconfigFile();
  if (!config.ok()) {
    return Error::Wrap(
        fmt::format("failed to load kubeconfig file from {}", common::Quote(kubeconfig_path_)),
        config.error());
  }
  // An empty context falls back to the file's current-context.
  const std::string& name = context.empty() ? config->current_context : context;
  if (const kube::NamedEntry* entry = config->FindContext(name)) {
    auto cluster = entry->body.find("cluster");
    // A context with no cluster field, or a non-string one, gives an empty name instead of an
    // error; only a missing context is an error.
    return cluster != entry->body.end() && cluster->is_string() ? cluster->get<std::string>()
                                                                : std::string();
  }
  return Error(fmt::format("unable to find cluster name from kubeconfig file: {}",
                           common::Quote(kubeconfig_path_)));
}

Status ClusterClient::SetNamespace(std::string* ns) {
  // A namespace that is already set is left alone, and the kubeconfig is not read.
  if (!ns->empty()) return common::Ok();
  auto current = GetCurrentNamespace();
  if (!current.ok()) return Error::Wrap("failed to get current namespace", current.error());
  *ns = *current;
  return common::Ok();
}

Status ClusterClient::DefaultNamespace(std::string* ns) {
  if (!ns->empty()) return common::Ok();
  auto current = GetCurrentNamespace();
  // Same as SetNamespace, except the error is returned without wrapping.
  if (!current.ok()) return current.error();
  *ns = *current;
  return common::Ok();
}

}  // namespace clusterclient
