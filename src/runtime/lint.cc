/*
 * Checks a command tree against a vocabulary read from YAML. ParseLintVocabulary fills four name
 * sets; PELMOTerms checks the first word of the root's usage and of each direct child's;
 * PELMOFlags walks the tree and reports flag names outside the sets; RunLint merges both results
 * by usage text. NewLintCommand builds a hidden "lint" command that lints its parent, prints any
 * findings as a table and then fails.
 */
#include "runtime/lint.h"

#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "runtime/builtins.h"
#include "runtime/output.h"

namespace runtime {

using cli::Command;

common::Result<LintVocabulary> ParseLintVocabulary(const std::string& yaml) {
  auto doc = common::YamlToJson(yaml);
  if (!doc.ok()) return doc.error();
  LintVocabulary v;
  // A missing key, or a document that is not an object, leaves that set empty rather than failing.
  // A key that is present must hold only strings, so {"nouns": ["get", 1]} fails with "nouns:
  // expected a list of strings". Duplicate names collapse in the set.
  auto read = [&](const char* key, std::set<std::string>* into) -> common::Status {
    if (!doc->is_object() || !doc->contains(key)) return common::Ok();
    const auto& list = (*doc)[key];
    if (!list.is_array()) return common::Error(fmt::format("{}: expected a list of strings", key));
    for (const auto& item : list) {
      if (!item.is_string()) return common::Error(fmt::format("{}: expected a list of strings", key));
      into->insert(item.get<std::string>());
    }
    return common::Ok();
  };
  // Keys are read in this fixed order, and the first malformed one ends parsing with its error.
  for (auto [key, into] : {std::pair{"nouns", &v.nouns}, std::pair{"verbs", &v.verbs},
                           std::pair{"global-flags", &v.global_flags},
                           std::pair{"command-flags", &v.command_flags}}) {
    common::Status st = read(key, into);
    if (!st.ok()) return st.error();
  }
  return v;
}

namespace {

// The first whitespace-separated word of the usage text, so "scale cluster [flags]" gives "scale";
// an empty usage gives "".
std::string Term(const Command& c) {
  auto words = common::Fields(c.use);
  return words.empty() ? "" : words[0];
}

bool NoLint(const std::map<std::string, std::string>& annotations) {
  return annotations.count("no-lint") > 0;
}

bool NoLint(const std::map<std::string, std::vector<std::string>>& annotations) {
  return annotations.count("no-lint") > 0;
}

// Local flags whose name is also a persistent flag are skipped in the first loop and checked only
// against global_flags in the second. Persistent flags are checked without looking at their
// annotations.
void WalkFlags(Command& c, const LintVocabulary& v, LintResults* out) {
  if (c.use == "lint") return;
  for (cli::Flag* f : c.Flags().All()) {
    if (c.PersistentFlags().Lookup(f->name) != nullptr) continue;
    if (NoLint(f->annotations) || v.command_flags.count(f->name) > 0) continue;
    (*out)[c.use].push_back(fmt::format("unexpected flag {}, expected standard flag", f->name));
  }
  for (cli::Flag* f : c.PersistentFlags().All()) {
    if (v.global_flags.count(f->name) > 0) continue;
    (*out)[c.use].push_back(fmt::format("unexpected global flag {}, expected standard flag", f->name));
  }
  // A child with no local and no persistent flags is not visited, and neither is anything below
  // it.
  for (Command* child : c.SortedChildren()) {
    if (child->Flags().empty() && child->PersistentFlags().empty()) continue;
    WalkFlags(*child, v, out);
  }
}

}  // namespace

// Only the root and its direct children are checked, and every finding is filed under the root's
// usage text. The root must be a noun, while a child may be a noun or a verb; the children "lint"
// and "help" are exempt.
LintResults PELMOTerms(Command& root, const LintVocabulary& v) {
  LintResults out;
  if (NoLint(root.annotations)) return out;
  std::string term = Term(root);
  if (v.nouns.count(term) == 0) {
    out[root.use].push_back(fmt::format("unknown top-level term {}, expected standard noun", term));
  }
  for (Command* child : root.SortedChildren()) {
    std::string t = Term(*child);
    if (t == "lint" || t == "help") continue;
    if (v.nouns.count(t) == 0 && v.verbs.count(t) == 0) {
      out[root.use].push_back(fmt::format("unknown subcommand term {}, expected standard term", t));
    }
  }
  return out;
}

LintResults PELMOFlags(Command& root, const LintVocabulary& v) {
  LintResults out;
  WalkFlags(root, v, &out);
  return out;
}

LintResults RunLint(Command& root, const LintVocabulary& v) {
  LintResults all;
  // Term findings are appended before flag findings, so within one usage key they come first.
  for (const LintResults& part : {PELMOTerms(root, v), PELMOFlags(root, v)}) {
    for (const auto& [use, findings] : part) {
      auto& into = all[use];
      into.insert(into.end(), findings.begin(), findings.end());
    }
  }
  return all;
}

std::unique_ptr<Command> NewLintCommand() {
  auto c = std::make_unique<Command>();
  c->use = "lint";
  c->short_desc = "Lint the command structure";
  c->long_desc =
      "Lint the full flag and command tree of the command. A command or flag annotated "
      "\"no-lint\" is skipped.";
  c->hidden = true;
  c->silence_usage = true;
  // A vocabulary that fails to parse writes "Unmarshal: " and the message to the command's error
  // stream and returns that error. Otherwise each finding becomes one row (usage, finding) of a
  // two-column table, followed by "---", and the command returns an error so that its exit reports
  // failure.
  c->run = [](Command& self, const cli::Args&) -> common::Status {
    auto vocabulary = ParseLintVocabulary(kLintVocabularyYAML);
    if (!vocabulary.ok()) {
      self.Err() << "Unmarshal: " << vocabulary.error().message();
      return vocabulary.error();
    }
    LintResults results = RunLint(*self.parent(), *vocabulary);
    if (results.empty()) return common::Ok();
    auto table = NewOutputWriterWithOptions(self.Out(), "table", {}, {"command", "lint"});
    for (const auto& [use, findings] : results) {
      for (const std::string& f : findings) table->AddRow({use, f});
    }
    table->Render();
    self.Out() << "---\n";
    return common::Error("command linting failed");
  };
  return c;
}

}  // namespace runtime
