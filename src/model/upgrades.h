// The release versions a Cluster can be upgraded to, as the management cluster lists them in
// the message of the Cluster's "UpdatesAvailable" condition.
#pragma once

#include <string_view>

#include "model/cluster.h"
#include "model/stringset.h"

namespace model {

// The versions of a current "UpdatesAvailable" condition with status "True"; empty otherwise.
StringSet AvailableUpgrades(const Cluster& cluster);

// The message form: "" gives the empty set; otherwise leading "[" and trailing "]" characters
// are dropped and the rest is split at every single space (two spaces give an empty member).
StringSet ParseAvailableUpgrades(std::string_view message);

}  // namespace model
