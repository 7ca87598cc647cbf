/*
 * Builds and writes the documentation tree for generate-docs. rebuildQuenorCommandTree places a
 * deepCopy of the plug-in tree under a "quenor" root. Then, for each command-map entry, it clones
 * the source command and passes it to mapCommand, which grafts it at the destination path,
 * creating empty commands on the way. The run callback checks the output directory, builds this
 * tree from its parent command and writes it with cli::GenMarkdownTree.
 */
#include "runtime/docs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/markdown.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "runtime/builtins.h"
#include "runtime/help_layout.h"

namespace runtime {

using cli::Command;

std::unique_ptr<Command> deepCopy(const Command& c) {
  auto copy = std::make_unique<Command>();
  copy->use = c.use;
  copy->aliases = c.aliases;
  copy->short_desc = c.short_desc;
  copy->long_desc = c.long_desc;
  copy->example = c.example;
  copy->hidden = c.hidden;
  copy->silence_usage = c.silence_usage;
  copy->silence_errors = c.silence_errors;
  copy->annotations = c.annotations;
  copy->args = c.args;
  copy->run = c.run;
  copy->persistent_pre_run = c.persistent_pre_run;
  for (cli::Flag* f : c.Flags().All()) copy->Flags().AddCopy(*f);
  for (cli::Flag* f : c.PersistentFlags().All()) copy->PersistentFlags().AddCopy(*f);
  for (const auto& child : c.children()) {
    Command* added = copy->AddCommand(deepCopy(*child));
    // The copy's help child is the copy's help command, as the source's is the source's.
    if (child->use == "help [command]") copy->SetHelpCommand(added);
  }
  return copy;
}

void mapCommand(Command& doc_root, std::unique_ptr<Command> copy, const CommandMapEntry* entry) {
  if (entry == nullptr || entry->DestinationCommandPath.empty()) return;
  std::vector<std::string> words = common::Fields(entry->DestinationCommandPath);
  // Walks the destination one prefix at a time. For "a b c" with none present, "a" and "b" are
  // added as empty commands and the copy goes under "b", named "c". If the whole path already
  // names a command, the loop ends and the copy is dropped.
  for (size_t i = 1; i <= words.size(); ++i) {
    std::vector<std::string> prefix(words.begin(), words.begin() + static_cast<long>(i));
    auto [found, parent] = findSubCommandByHierarchy(&doc_root, prefix);
    // A null parent means an intermediate word was not found.
    if (parent == nullptr) return;
    if (found != nullptr) continue;
    const std::string& word = words[i - 1];
    if (i < words.size()) {
      auto inner = std::make_unique<Command>();
      inner->use = word;
      parent->AddCommand(std::move(inner));
      continue;
    }
    copy->hidden = false;
    copy->use = word;
    if (!entry->Description.empty()) copy->short_desc = entry->Description;
    if (!entry->Aliases.empty()) {
      // Entry aliases replace the copy's own, with the destination word itself first in the list.
      copy->aliases = {word};
      copy->aliases.insert(copy->aliases.end(), entry->Aliases.begin(), entry->Aliases.end());
    }
    parent->AddCommand(std::move(copy));
    return;
  }
}

void rebuildQuenorCommandTree(Command& doc_root, const Command& plugin_root,
                              const PluginDescriptor& d) {
  Command* placed = doc_root.AddCommand(deepCopy(plugin_root));
  if (d.CommandMap.empty()) return;
  // Descending string order puts "a b" before "a", and puts the empty path, meaning the plug-in
  // root, last.
  std::vector<CommandMapEntry> entries = d.CommandMap;
  std::sort(entries.begin(), entries.end(), [](const CommandMapEntry& a, const CommandMapEntry& b) {
    return a.SourceCommandPath > b.SourceCommandPath;
  });
  for (const CommandMapEntry& e : entries) {
    const Command* source = &plugin_root;
    if (!e.SourceCommandPath.empty()) {
      source = findSubCommandByHierarchy(const_cast<Command*>(&plugin_root),
                                         common::Fields(e.SourceCommandPath))
                   .first;
    }
    if (source == nullptr) continue;  // names no command of the plug-in: nothing to map
    // Each copy comes from plugin_root, not the doc tree, so earlier mappings do not show in it.
    mapCommand(doc_root, deepCopy(*source), &e);
    // Once the root itself is mapped, the first copy stays in the tree but is hidden.
    if (source == &plugin_root) placed->hidden = true;
  }
}

std::unique_ptr<Command> NewGenerateDocsCommand(const PluginDescriptor* d) {
  auto c = std::make_unique<Command>();
  c->use = "generate-docs";
  c->short_desc = "Generate CLI docs for all subcommands";
  c->hidden = true;
  // The string is shared by the flag binding and the run callback, so the parsed value is still
  // there when the command runs.
  auto dir = std::make_shared<std::string>();
  c->Flags().String(dir.get(), "docs-dir", "d", "docs/cli/commands", "destination for docs output");
  c->run = [d, dir](Command& self, const cli::Args&) -> common::Status {
    const std::string message = fmt::format(
        "error reading docs output directory '{}', make sure directory exists or provide docs "
        "output directory as input value to '--docs-dir' flag",
        *dir);
    struct stat st {};
    if (::stat(dir->c_str(), &st) != 0) {
      return common::Error::Wrap(message, common::PathError("stat", *dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) return common::Error(message);
    Command doc_root;
    doc_root.use = "quenor";
    doc_root.short_desc = "The main Quenor CLI";
    // Expects this command's parent to be the plug-in root and d to be non-null; both are
    // dereferenced without checks.
    rebuildQuenorCommandTree(doc_root, *self.parent(), *d);
    auto prefix = [](const std::string&) { return std::string(); };
    auto link = [](const std::string& target) {
      return common::StartsWith(target, "quenor") ? target : "quenor_" + target;
    };
    common::Status written = cli::GenMarkdownTree(doc_root, *dir, prefix, link);
    if (!written.ok()) {
      return common::Error::WithCause(
          fmt::format("error generating docs {}", common::Quote(written.error().message())),
          written.error());
    }
    return common::Ok();
  };
  return c;
}

}  // namespace runtime
