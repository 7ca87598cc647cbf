// The plug-in frame: the descriptor the host CLI reads, the root command built from it with the
// hidden built-in commands, and Execute.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"

namespace runtime {

struct CommandMapEntry {
  std::string SourceCommandPath;       // "srcPath": path inside this plug-in, empty = its root
  std::string DestinationCommandPath;  // "dstPath": where the host shows it
  std::string Overrides;               // "overrides": carried, not acted on
  std::string Description;             // "description": replaces the short description
  std::vector<std::string> Aliases;    // "aliases"
};

using Hook = std::function<common::Status()>;

struct PluginDescriptor {
  std::string Name;
  std::string Description;
  std::string Version;
  std::string BuildSHA;
  std::string Digest;
  std::string Group;
  std::string DocURL;
  bool Hidden = false;
  int CompletionType = 0;
  std::vector<std::string> CompletionArgs;
  std::string CompletionCommand;
  std::vector<std::string> Aliases;
  Hook PostInstallHook;
  std::map<std::string, bool> DefaultFeatureFlags;
  std::vector<CommandMapEntry> CommandMap;
};

// How the host CLI invoked the plug-in when it shows a command under another path.
class InvocationContext {
 public:
  InvocationContext(std::string group, std::string command, std::string source_path)
      : invoked_group_(std::move(group)),
        invoked_command_(std::move(command)),
        source_command_path_(std::move(source_path)) {}
  std::string CLIInvocationString() const;
  const std::string& InvokedCommandName() const { return invoked_command_; }
  const std::string& MappedSourceCommandPath() const { return source_command_path_; }

 private:
  std::string invoked_group_;
  std::string invoked_command_;
  std::string source_command_path_;
};

// None when QUENOR_CLI_INVOKED_GROUP and QUENOR_CLI_INVOKED_COMMAND are both empty.
std::optional<InvocationContext> GetInvocationContext();

// The given parts minus the empty and all-white-space ones, joined by one space.
std::string buildInvocationString(const std::vector<std::string>& parts);

// All failed checks, joined with "; ". A descriptor named "builder" is always valid.
common::Status ValidatePlugin(const PluginDescriptor& d);
// A missing post-install hook becomes one that does nothing.
void ApplyDefaultConfig(PluginDescriptor* d);

// The descriptor's name, replaced by the destination of every command-map entry that maps the
// plug-in root (the last one wins).
std::string getPluginInvokedAs(const PluginDescriptor& d);

class Plugin {
 public:
  cli::Command& Root() { return *root_; }
  PluginDescriptor& Descriptor() { return *descriptor_; }
  void AddCommands(std::vector<std::unique_ptr<cli::Command>> commands);
  // Target propagation, then the parser on the given words.
  common::Status Execute(const std::vector<std::string>& args);

 private:
  friend common::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor);
  Plugin() = default;
  std::unique_ptr<PluginDescriptor> descriptor_;
  std::unique_ptr<cli::Command> root_;
  int32_t verbose_ = 0;
};

common::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor);

// Gives every command without a "target" annotation its parent's, walking from the root.
void propagateTargetAnnotation(cli::Command& root);

}  // namespace runtime
