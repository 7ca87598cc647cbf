/*
 * Answers the queries on ClientConfig. Contexts are found by a linear scan of KnownContexts, and a
 * type's current context is the name in CurrentContext resolved by that scan. The aggregate
 * queries walk KnownContextTypes and keep only the types that resolve. Feature queries go through
 * GetAllFeatureFlags, which copies the plug-in to feature map out of ClientOptions.
 */
#include "runtime/config_types.h"

#include "common/text.h"
#include "fmt/format.h"

namespace runtime::config {

const std::vector<ContextType>& KnownContextTypes() {
  // Order matters: ChooseActiveContext prefers the later type when both have a current context.
  static const std::vector<ContextType> kTypes = {kContextTypeKubernetes, kContextTypeTessaly};
  return kTypes;
}

common::Result<Context> ClientConfig::GetContext(const std::string& name) const {
  for (const Context& c : KnownContexts) {
    // With duplicate names, the first in the list is returned, as a copy.
    if (c.Name == name) return c;
  }
  return common::Error(fmt::format("could not find context {}", common::Quote(name)),
                       common::ErrorKind::kNotFound);
}

bool ClientConfig::HasContext(const std::string& name) const { return GetContext(name).ok(); }

common::Result<Context> ClientConfig::GetActiveContext(const std::string& type) const {
  auto it = CurrentContext.find(type);
  // An entry holding an empty name counts the same as no entry.
  if (it == CurrentContext.end() || it->second.empty()) {
    return common::Error(fmt::format("no current context set for type {}", common::Quote(type)),
                         common::ErrorKind::kNotFound);
  }
  common::Result<Context> found = GetContext(it->second);
  if (!found.ok()) {
    return common::Error::WithCause("unable to get current context: " + found.error().message(),
                                    found.error(), common::ErrorKind::kNotFound);
  }
  return found;
}

std::map<ContextType, Context> ClientConfig::GetAllActiveContextsMap() const {
  std::map<ContextType, Context> active;
  // CurrentContext entries for types outside KnownContextTypes are ignored, and a type whose
  // lookup fails is dropped without error.
  for (const ContextType& type : KnownContextTypes()) {
    common::Result<Context> c = GetActiveContext(type);
    if (c.ok()) active.emplace(type, std::move(c).value());
  }
  return active;
}

std::vector<std::string> ClientConfig::GetAllActiveContextsList() const {
  std::vector<std::string> names;
  for (const auto& [type, c] : GetAllActiveContextsMap()) names.push_back(c.Name);
  return names;
}

common::Status ClientConfig::SetActiveContext(const std::string& type, const std::string& name) {
  // The name is stored before the check, so a failed call still changes CurrentContext.
  CurrentContext[type] = name;
  common::Result<Context> c = GetContext(name);
  if (!c.ok()) return c.error();
  return common::Ok();
}

common::Result<FeatureMap> ClientConfig::GetAllFeatureFlags() const {
  if (!ClientOptions.has_value() || !ClientOptions->Features.has_value()) {
    return common::Error("not found", common::ErrorKind::kNotFound);
  }
  return *ClientOptions->Features;
}

bool ClientConfig::IsFeatureFlagSet(const std::string& plugin, const std::string& feature) const {
  common::Result<FeatureMap> features = GetAllFeatureFlags();
  if (!features.ok()) return false;
  auto p = features->find(plugin);
  // Only the key's presence counts; the value is not read, so a feature set to "false" still
  // reports true.
  return p != features->end() && p->second.count(feature) > 0;
}

common::Result<bool> ClientConfig::IsConfigFeatureActivated(const std::string& path) const {
  auto split = SplitFeaturePath(path);
  if (!split.ok()) return split.error();
  const auto& [plugin, feature] = *split;
  common::Result<FeatureMap> features = GetAllFeatureFlags();
  // A missing flag map, plug-in or feature gives false with no error.
  if (!features.ok()) return false;
  auto p = features->find(plugin);
  if (p == features->end()) return false;
  auto f = p->second.find(feature);
  if (f == p->second.end()) return false;
  common::Result<bool> value = common::ParseBool(f->second);
  if (!value.ok()) {
    return common::Error("error converting " + path + " entry '" + f->second +
                         "' to boolean value: " + value.error().message());
  }
  return *value;
}

common::Result<std::pair<std::string, std::string>> SplitFeaturePath(const std::string& path) {
  std::vector<std::string> parts = common::Split(path, ".");
  // The prefix is checked before the count: "flags.a.b" gets the unsupported-path error,
  // "features.a" and "features.a.b.c" get the three-parts error, and "features.cli.beta" splits
  // into ("cli", "beta").
  if (parts[0] != "features") {
    return common::Error("unsupported feature config path parameter [" + parts[0] +
                         "] (was expecting 'features.<plugin>.<feature>')");
  }
  if (parts.size() != 3) {
    return common::Error("unable to parse feature name config parameter into three parts [" + path +
                         "]  (was expecting features.<plugin>.<feature>)");
  }
  return std::make_pair(parts[1], parts[2]);
}

}  // namespace runtime::config
