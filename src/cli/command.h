// The command tree: usage word, aliases, descriptions, example, flags, argument rule and
// handler for each command, and Execute, which finds the command named by argv, parses its
// flags, checks its arguments and runs it.
#pragma once

#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "common/error.h"

namespace cli {

class Command;

using Args = std::vector<std::string>;
using RunFunc = std::function<common::Status(Command&, const Args&)>;
using ArgsRule = std::function<common::Status(const Command&, const Args&)>;
using HelpFunc = std::function<void(Command&)>;

// Argument rules.
ArgsRule ArbitraryArgs();
ArgsRule ExactArgs(size_t n);  // "accepts N arg(s), received M"
ArgsRule NoArgs();

// Shown instead of the name as the first word of every command path.
inline constexpr const char* kDisplayNameAnnotation = "cobra_annotation_command_display_name";

class Command {
 public:
  std::string use;  // usage word, e.g. "scale CLUSTER_NAME"
  std::vector<std::string> aliases;
  std::string short_desc;
  std::string long_desc;
  std::string example;
  bool hidden = false;
  bool silence_usage = false;
  bool silence_errors = false;
  std::map<std::string, std::string> annotations;
  ArgsRule args;  // unset: any arguments for a leaf, subcommand checking for a group
  RunFunc run;    // unset: a group that prints its help
  // Runs before the handler of this command or of any command below it (the nearest one wins).
  RunFunc persistent_pre_run;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command* AddCommand(std::unique_ptr<Command> child);
  Command* parent() const { return parent_; }
  Command* Root();
  // Children in the order they were added.
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  // Children sorted by name, as help and documents list them.
  std::vector<Command*> SortedChildren() const;
  // Removes and returns a child (nullptr when it is not a child).
  std::unique_ptr<Command> RemoveCommand(Command* child);

  FlagSet& Flags() { return flags_; }                      // local to this command
  FlagSet& PersistentFlags() { return persistent_flags_; }  // this command and all below
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_flags_; }

  std::string Name() const;  // first word of `use`
  std::string DisplayName() const;
  bool HasAlias(const std::string& word) const;
  std::string CommandPath() const;
  // The command path, the rest of the usage word, and " [flags]".
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(run); }
  // Visible and runnable (or a group with an available child). The help command is not: help
  // lists it by name, documents and suggestions leave it out.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;
  bool IsAdditionalHelpTopicCommand() const;
  // Longest available child name, at least 11: the column of command names in help.
  size_t NamePadding() const;
  size_t CommandPathPadding() const;

  // Flags shown under "Flags:": this command's non-persistent flags and the help flag.
  std::vector<Flag*> LocalFlags();
  // Flags shown under "Global Flags:": the persistent flags of this command and its parents.
  std::vector<Flag*> InheritedFlags();
  // Every flag the parser accepts for this command.
  std::vector<Flag*> AllFlags();

  // The child named `word` (by name or alias), or nullptr.
  Command* FindChild(const std::string& word) const;
  // Walks argv words down the tree; returns the deepest command and the remaining words.
  std::pair<Command*, Args> Find(const Args& args);

  // Runs the tree on argv words (without the program name). Errors are printed as
  // "Error: <text>" on the error stream unless silenced, and returned.
  common::Status Execute(const Args& args);

  // Help: the command's description, a blank line and its usage text.
  void Help();
  std::string UsageString();
  void SetHelpFunc(HelpFunc f) { help_func_ = std::move(f); }
  void SetUsageFunc(std::function<std::string(Command&)> f) { usage_func_ = std::move(f); }

  std::ostream& Out() const;
  std::ostream& Err() const;
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }

  // Name suggestions for a mistyped subcommand ("\n\nDid you mean this?\n\t...\n").
  std::string FindSuggestions(const std::string& word) const;

  // Adds the `help [command]` and `completion` commands to a root that has children.
  void InitDefaultCommands(const std::string& program_name);
  // The child that is this command's help command (InitDefaultCommands sets it), or nullptr.
  Command* help_command() const { return help_command_; }
  void SetHelpCommand(Command* child) { help_command_ = child; }

 private:
  common::Status ExecuteCommand(const Args& args);
  void EnsureHelpFlag();

  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  bool help_flag_value_ = false;
  HelpFunc help_func_;
  std::function<std::string(Command&)> usage_func_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

// The default usage text (used when no usage function is set on the command or its parents).
std::string DefaultUsage(Command& c);

}  // namespace cli
