/*
 * Turns a Cluster's UpdatesAvailable condition into a set of versions. The condition is looked up
 * first, and only a true one has its message parsed.
 */
#include "model/upgrades.h"

#include "common/text.h"
#include "model/conditions.h"

namespace model {

StringSet AvailableUpgrades(const Cluster& cluster) {
  std::optional<Condition> c = Get(cluster, kUpdatesAvailableCondition);
  if (!c || !c->IsTrue()) return StringSet();
  return ParseAvailableUpgrades(c->Message);
}

StringSet ParseAvailableUpgrades(std::string_view message) {
  if (message.empty()) return StringSet();
  while (!message.empty() && message.front() == '[') message.remove_prefix(1);
  while (!message.empty() && message.back() == ']') message.remove_suffix(1);
  // Example: "[v1.29.1 v1.30.0]" becomes {"v1.29.1", "v1.30.0"}.
  return Strings(common::Split(message, " "));
}

}  // namespace model
