// The command-tree linter: top-level command terms must be standard nouns or verbs of the CLI
// family, and flag names standard command or global flags. Commands and flags annotated
// "no-lint" are skipped.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"

namespace runtime {

extern const char* const kLintVocabularyYAML;

struct LintVocabulary {
  std::set<std::string> nouns, verbs, global_flags, command_flags;
};
common::Result<LintVocabulary> ParseLintVocabulary(const std::string& yaml);

// Findings by the usage text of the command they concern.
using LintResults = std::map<std::string, std::vector<std::string>>;

LintResults PELMOTerms(cli::Command& root, const LintVocabulary& v);
LintResults PELMOFlags(cli::Command& root, const LintVocabulary& v);
// Both rules, in order, merged by usage text.
LintResults RunLint(cli::Command& root, const LintVocabulary& v);

}  // namespace runtime
