// Shell completion: the `completion` command prints a script for bash, zsh, fish or PowerShell;
// each script asks the program itself for candidates with `<program> __complete <words...>`
// (handled by Command::Execute of the root, never part of the tree).
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace cli {

inline constexpr const char* kCompleteCommandName = "__complete";

// Candidate lines are followed by ":<directive>"; bit 4 means "do not fall back to file names".
inline constexpr int kDirectiveDefault = 0;
inline constexpr int kDirectiveNoFileComp = 4;

std::unique_ptr<Command> NewCompletionCommand(const std::string& program_name);

// The candidates for the last word of `words` (which may be empty), one "value\tdescription"
// per line, then ":<directive>".
std::string Complete(Command& root, const Args& words);

std::string BashCompletionScript(const std::string& program_name);
std::string ZshCompletionScript(const std::string& program_name);
std::string FishCompletionScript(const std::string& program_name);
std::string PowerShellCompletionScript(const std::string& program_name);

}  // namespace cli
