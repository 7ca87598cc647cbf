/*
 * Builds hidden built-in commands of a plug-in from its PluginDescriptor: describe and version
 * print one descriptor field, post-install runs the descriptor's hook, and info prints the
 * descriptor as one JSON line. Each run lambda captures the descriptor pointer, so the descriptor
 * must outlive the commands. Before printing, info fills empty aliases and descriptions of
 * command-map entries from the commands found under its own parent.
 */
#include "runtime/builtins.h"

#include "common/buildinfo.h"
#include "common/text.h"
#include "nlohmann/json.hpp"
#include "runtime/help_layout.h"

namespace runtime {

using cli::Command;
using nlohmann::ordered_json;

namespace {

// Shared base for the built-ins: sets use and short description, and marks the command hidden.
std::unique_ptr<Command> Hidden(const std::string& use, const std::string& short_desc) {
  auto c = std::make_unique<Command>();
  c->use = use;
  c->short_desc = short_desc;
  c->hidden = true;
  return c;
}

// The architecture name the host CLI uses for this build.
const char* BinaryArch() {
#if defined(__x86_64__)
  // Chosen at compile time from the target's predefined macros; any other target reports
  // "unknown".
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace

std::unique_ptr<Command> NewDescribeCommand(const PluginDescriptor* d) {
  auto c = Hidden("describe", "Describes the plugin");
  c->run = [d](Command& self, const cli::Args&) {
    self.Out() << d->Description << "\n";
    return common::Ok();
  };
  return c;
}

std::unique_ptr<Command> NewVersionCommand(const PluginDescriptor* d) {
  auto c = Hidden("version", "Version the plugin");
  c->run = [d](Command& self, const cli::Args&) {
    self.Out() << d->Version << "\n";
    return common::Ok();
  };
  return c;
}

std::unique_ptr<Command> NewPostInstallCommand(const PluginDescriptor* d) {
  auto c = Hidden("post-install", "Run post install configuration for a plugin");
  c->long_desc = "Run post install configuration for a plugin";
  c->silence_usage = true;
  // The hook's status becomes the command's result, and silence_usage keeps a failure from
  // printing usage.
  c->run = [d](Command&, const cli::Args&) { return d->PostInstallHook(); };
  return c;
}

void updateCommandLevelMapEntries(PluginDescriptor* d, Command& plugin_root) {
  for (CommandMapEntry& e : d->CommandMap) {
    if (e.SourceCommandPath.empty()) continue;
    // The source path is split by common::Fields and searched from the plug-in root. Entries with
    // no matching command are left unchanged.
    Command* found = findSubCommandByHierarchy(&plugin_root, common::Fields(e.SourceCommandPath)).first;
    if (found == nullptr) continue;
    // Only empty values are filled; aliases or descriptions already set in the map are kept.
    if (e.Aliases.empty()) e.Aliases = found->aliases;
    if (e.Description.empty()) e.Description = found->short_desc;
  }
}

std::string PluginInfoJSON(const PluginDescriptor& d) {
  // ordered_json keeps insertion order, so keys appear in the order they are written here.
  ordered_json j;
  j["name"] = d.Name;
  j["description"] = d.Description;
  j["version"] = d.Version;
  j["buildSHA"] = d.BuildSHA;
  j["digest"] = d.Digest;
  j["group"] = d.Group;
  j["docURL"] = d.DocURL;
  // hidden and the list fields are written only when set, while the other scalar fields are always
  // present, even when empty.
  if (d.Hidden) j["hidden"] = true;
  j["completionType"] = d.CompletionType;
  if (!d.CompletionArgs.empty()) j["completionArgs"] = d.CompletionArgs;
  if (!d.CompletionCommand.empty()) j["completionCmd"] = d.CompletionCommand;
  if (!d.Aliases.empty()) j["aliases"] = d.Aliases;
  if (!d.DefaultFeatureFlags.empty()) {
    ordered_json flags = ordered_json::object();
    for (const auto& [name, on] : d.DefaultFeatureFlags) flags[name] = on;  // sorted by name
    j["defaultFeatureFlags"] = flags;
  }
  if (!d.CommandMap.empty()) {
    ordered_json entries = ordered_json::array();
    for (const CommandMapEntry& e : d.CommandMap) {
      ordered_json entry;
      entry["srcPath"] = e.SourceCommandPath;
      entry["dstPath"] = e.DestinationCommandPath;
      entry["overrides"] = e.Overrides;
      entry["description"] = e.Description;
      if (!e.Aliases.empty()) entry["aliases"] = e.Aliases;
      entries.push_back(entry);
    }
    j["commandMap"] = entries;
  }
  // The runtime library is built into this program, so its version is the program's.
  j["pluginRuntimeVersion"] = buildinfo::Version;
  j["binaryArch"] = BinaryArch();
  // dump with no indent produces compact output on one line.
  return j.dump();
}

std::unique_ptr<Command> NewInfoCommand(PluginDescriptor* d) {
  auto c = Hidden("info", "Plugin info");
  c->run = [d](Command& self, const cli::Args&) {
    // The descriptor is updated before printing, so the printed commandMap carries the filled-in
    // aliases and descriptions.
    updateCommandLevelMapEntries(d, *self.parent());
    self.Out() << PluginInfoJSON(*d) << "\n";
    return common::Ok();
  };
  return c;
}

}  // namespace runtime
