/*
 * Splits command-line words into positional arguments and a flag map. A word starting with "--" is
 * a flag, given as "--name=value" or "--name value". Switches need no value and store "true". A
 * bare "--" sends every later word to positional, and the first error stops parsing with a
 * message.
 */
#include "sim/app/args.h"

#include "common/text.h"
#include "fmt/format.h"

namespace sim::app {

std::string Args::Get(const std::string& name, const std::string& fallback) const {
  auto it = flags.find(name);
  return it == flags.end() ? fallback : it->second;
}

common::Result<Args> ParseArgs(const std::vector<std::string>& words,
                               const std::set<std::string>& with_value,
                               const std::set<std::string>& switches) {
  Args args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      for (size_t j = i + 1; j < words.size(); ++j) args.positional.push_back(words[j]);
      break;
    }
    if (!common::StartsWith(w, "--") || w.size() == 2) {
      args.positional.push_back(w);
      continue;
    }
    std::string name = w.substr(2);
    std::string value;
    bool inline_value = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inline_value = true;
    }
    // A switch may take an inline boolean. --x=false is skipped and leaves any earlier setting in
    // place, while --x=true or a bare --x store "true". An unparsable value is an error.
    if (switches.count(name) > 0) {
      if (inline_value) {
        auto b = common::ParseBool(value);
        if (!b.ok())
          return common::Error(
              fmt::format("invalid value {} for --{}", common::Quote(value), name));
        if (!*b) continue;
      }
      args.flags[name] = "true";
      continue;
    }
    if (with_value.count(name) == 0) return common::Error(fmt::format("unknown flag: --{}", name));
    if (!inline_value) {
      if (i + 1 >= words.size())
        return common::Error(fmt::format("flag needs an argument: --{}", name));
      // The next word is taken as the value even if it starts with "--"; a repeated flag keeps its
      // last value.
      value = words[++i];
    }
    args.flags[name] = value;
  }
  return args;
}

}  // namespace sim::app
