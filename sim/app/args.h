// The command line of quenor-sim: positional words and --flag value / --flag=value options.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"

namespace sim::app {

struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> flags;

  std::string Get(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const { return flags.count(name) > 0; }
};

// Every flag takes a value except those in `switches`. Unknown flags are errors.
common::Result<Args> ParseArgs(const std::vector<std::string>& words,
                               const std::set<std::string>& with_value,
                               const std::set<std::string>& switches = {});

}  // namespace sim::app
