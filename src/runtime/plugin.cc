/*
 * Builds and runs a plug-in's command tree from its descriptor. NewPlugin fills in default
 * settings, validates the descriptor and creates the root command with the built-in subcommands.
 * Those subcommands receive a pointer to the descriptor, which the Plugin owns on the heap.
 * Callers then add their own commands, and Execute copies "target" annotations down the tree
 * before handing the words to the parser. The host's invocation context is read from environment
 * variables.
 */
#include "runtime/plugin.h"

#include <cstdlib>

#include "common/text.h"
#include "fmt/format.h"
#include "re2/re2.h"
#include "runtime/builtins.h"
#include "runtime/help_layout.h"

namespace runtime {

using common::Error;
using common::Status;

std::string InvocationContext::CLIInvocationString() const {
  // Empty group or command parts are dropped, so a lone command shows without a leading space.
  return buildInvocationString({invoked_group_, invoked_command_});
}

std::optional<InvocationContext> GetInvocationContext() {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v == nullptr ? "" : v);
  };
  std::string group = env("QUENOR_CLI_INVOKED_GROUP");
  std::string command = env("QUENOR_CLI_INVOKED_COMMAND");
  // The context exists when either variable is set; the mapped-from path may still be empty.
  if (group.empty() && command.empty()) return std::nullopt;
  return InvocationContext(group, command, env("QUENOR_CLI_COMMAND_MAPPED_FROM"));
}

std::string buildInvocationString(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const std::string& p : parts) {
    // Parts are kept untrimmed; trimming only decides whether a part counts as empty.
    if (!common::TrimSpace(p).empty()) kept.push_back(p);
  }
  return common::Join(kept, " ");
}

namespace {

// A semantic version written with a leading v; the short forms vMAJOR and vMAJOR.MINOR count.
bool IsSemanticVersionWithV(const std::string& v) {
  // Static, so the pattern is compiled once. FullMatch anchors it at both ends: "v1", "v1.2" and
  // "v1.2.3-rc.1+b7" match; "1.2.3" and "v01" do not.
  static const RE2 kPattern(
      R"(v(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?(\.(0|[1-9][0-9]*))?)"
      R"((-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?)");
  return RE2::FullMatch(v, kPattern);
}

}  // namespace

Status ValidatePlugin(const PluginDescriptor& d) {
  // This name returns before any other check is made.
  if (d.Name == "builder") return common::Ok();
  std::vector<std::string> problems;
  std::string name = common::Quote(d.Name);
  if (d.Name.empty()) problems.push_back("plugin name cannot be empty");
  if (d.Version.empty()) {
    problems.push_back(fmt::format("plugin {}: version cannot be empty", name));
  } else if (d.Version != "dev" && !IsSemanticVersionWithV(d.Version)) {
    problems.push_back(fmt::format("plugin {}: version {} is not a valid semantic version", name,
                                   common::Quote(d.Version)));
  }
  if (d.Description.empty()) {
    problems.push_back(fmt::format("plugin {}: description cannot be empty", name));
  }
  if (d.Group.empty()) problems.push_back(fmt::format("plugin {}: group cannot be empty", name));
  if (problems.empty()) return common::Ok();
  // Collecting every problem lets one error report all of them: an empty name and group give two
  // messages joined by "; ".
  return Error(common::Join(problems, "; "));
}

void ApplyDefaultConfig(PluginDescriptor* d) {
  // Only an empty hook is replaced; a hook the caller set is kept.
  if (!d->PostInstallHook) d->PostInstallHook = [] { return common::Ok(); };
}

std::string getPluginInvokedAs(const PluginDescriptor& d) {
  std::string name = d.Name;
  for (const CommandMapEntry& e : d.CommandMap) {
    // Entries with a source path map subcommands and leave the name alone.
    if (e.SourceCommandPath.empty()) name = e.DestinationCommandPath;
  }
  return name;
}

common::Result<std::unique_ptr<Plugin>> NewPlugin(PluginDescriptor descriptor) {
  ApplyDefaultConfig(&descriptor);
  Status valid = ValidatePlugin(descriptor);
  // Defaults are applied before validation, and the validation error is wrapped with context.
  if (!valid.ok()) return Error::Wrap("invalid PluginDescriptor specified", valid.error());

  std::unique_ptr<Plugin> p(new Plugin());
  // Holding the descriptor in a unique_ptr keeps the pointer given to the built-ins valid when the
  // Plugin is moved.
  p->descriptor_ = std::make_unique<PluginDescriptor>(std::move(descriptor));
  p->root_ = std::make_unique<cli::Command>();
  cli::Command& root = *p->root_;
  const PluginDescriptor& d = *p->descriptor_;
  root.use = d.Name;
  root.short_desc = d.Description;
  root.aliases = d.Aliases;
  // The display name reflects the command map, so a plug-in mapped to another path is shown under
  // that path.
  root.annotations[cli::kDisplayNameAnnotation] = getPluginInvokedAs(d);
  InstallHelpLayout(root);

  root.AddCommand(NewDescribeCommand(p->descriptor_.get()));
  root.AddCommand(NewVersionCommand(p->descriptor_.get()));
  root.AddCommand(NewInfoCommand(p->descriptor_.get()));
  root.AddCommand(NewLintCommand());
  root.AddCommand(NewGenerateDocsCommand(p->descriptor_.get()));
  root.AddCommand(NewPostInstallCommand(p->descriptor_.get()));
  // The flag writes into verbose_; being persistent, it is accepted by every subcommand.
  root.PersistentFlags().Int32(&p->verbose_, "verbose", "", 0,
                               "Sets the log level between 0 to 9 for this command invocation.");
  return p;
}

void Plugin::AddCommands(std::vector<std::unique_ptr<cli::Command>> commands) {
  for (auto& c : commands) root_->AddCommand(std::move(c));
}

Status Plugin::Execute(const std::vector<std::string>& args) {
  // Propagation runs here rather than in NewPlugin so that commands added later through
  // AddCommands also inherit the annotation.
  propagateTargetAnnotation(*root_);
  root_->InitDefaultCommands("quenor-" + descriptor_->Name);
  // Hidden only when the default setup created a "completion" command.
  if (cli::Command* completion = root_->FindChild("completion")) completion->hidden = true;
  return root_->Execute(args);
}

void propagateTargetAnnotation(cli::Command& c) {
  for (const auto& child : c.children()) {
    // A child's own "target" is kept and passed on to its children. Example: the root has "a", its
    // child none and a grandchild none; both end up with "a".
    auto parent_target = c.annotations.find("target");
    if (parent_target != c.annotations.end() && child->annotations.count("target") == 0) {
      child->annotations["target"] = parent_target->second;
    }
    // Recursing after the copy lets a grandchild inherit a value that its parent just received.
    propagateTargetAnnotation(*child);
  }
}

}  // namespace runtime
