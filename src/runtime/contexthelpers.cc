/*
 * Picks the context that commands run against from the store's active contexts, and reads the
 * namespace of a namespace context.
 */
#include "runtime/contexthelpers.h"

#include "common/valuetext.h"
#include "runtime/config.h"

namespace runtime::contexthelpers {

common::Result<config::Context> ChooseActiveContext(
    const std::map<config::ContextType, config::Context>& active) {
  const config::Context* chosen = nullptr;
  for (const config::ContextType& type : config::KnownContextTypes()) {
    auto it = active.find(type);
    // There is no break: each type found overwrites the choice, so the last known type present
    // wins.
    if (it != active.end()) chosen = &it->second;
  }
  if (chosen == nullptr)
    return common::Error("no current context set", common::ErrorKind::kNotFound);
  return *chosen;
}

common::Result<config::Context> GetActiveContext() {
  auto active = config::GetAllActiveContextsMap();
  if (!active.ok()) return active.error();
  return ChooseActiveContext(*active);
}

common::Result<std::string> GetAmbrelNamespaceFromContext(const config::Context& context) {
  const nlohmann::json& md = context.AdditionalMetadata;
  if (md.is_object()) {
    auto it = md.find("namespaceName");
    // A present, non-null value of any JSON type is turned into text; metadata that is not an
    // object falls through to the error.
    if (it != md.end() && !it->is_null()) return common::ValueText(*it);
  }
  return common::Error("it is on a non-ns context,  please switch to a quenora namespace context");
}

}  // namespace runtime::contexthelpers
