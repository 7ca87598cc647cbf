/*
 * Reconciles the namespace a command asks for with the active CLI context before any cluster work
 * starts. StartCommand fetches the active context and then runs validateAndSetNamespace, which may
 * rewrite the caller's namespace string in place. getConfigDir supplies the directory that the
 * facade builders hand to the operations client.
 */
#include "commands/context.h"

#include "common/files.h"
#include "runtime/config.h"
#include "runtime/contexthelpers.h"

namespace commands {

using runtime::config::Context;

common::Status validateAndSetNamespace(const Context& context, std::string* namespace_,
                                       bool all_namespaces) {
  if (context.ContextType != runtime::config::kContextTypeTessaly) return common::Ok();
  auto context_namespace = runtime::contexthelpers::GetAmbrelNamespaceFromContext(context);
  if (!context_namespace.ok()) return context_namespace.error();
  // An empty value and "default" both count as not asked for. So "-n default" on a context bound
  // to "team-a" resolves to "team-a" instead of failing the comparison below.
  bool requested = !namespace_->empty() && *namespace_ != "default";
  if (requested && *namespace_ != *context_namespace) {
    return common::Error("the namespace: " + *context_namespace +
                         " in the current context is not the same as" +
                         " the input namespace: " + *namespace_);
  }
  // With all_namespaces the string stays empty or "default", so a listing is not pinned to the
  // context's namespace.
  if (!requested && !all_namespaces) *namespace_ = *context_namespace;
  return common::Ok();
}

common::Result<std::string> getConfigDir() {
  auto local = runtime::config::LocalDir();
  if (!local.ok()) return local.error();
  return common::JoinPath(*local, "pelmo");
}

common::Result<Context> StartCommand(std::string* namespace_, bool all_namespaces) {
  auto context = runtime::contexthelpers::GetActiveContext();
  if (!context.ok()) return context.error();
  common::Status st = validateAndSetNamespace(*context, namespace_, all_namespaces);
  if (!st.ok()) return st.error();
  return context;
}

}  // namespace commands
