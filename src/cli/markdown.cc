/*
 * Builds markdown help pages from the command tree and writes them to disk. GenMarkdown assembles
 * one page from a command's descriptions, use line, examples, local and inherited flag blocks and
 * a SEE ALSO list of its parent and its available children. GenMarkdownTree recurses depth-first,
 * so the pages of the available descendants are written before the command's own.
 */
#include "cli/markdown.h"

#include "common/files.h"
#include "common/text.h"

namespace cli {
namespace {

// Spaces become underscores, so the path "app create cluster" gives "app_create_cluster"; links
// use the same base, so they name the files GenMarkdownTree writes.
std::string FileBase(const Command& c) { return common::ReplaceAll(c.CommandPath(), " ", "_"); }

// Any non-root command has a SEE ALSO section; the root has one only if some child gets its own
// page.
bool HasSeeAlso(Command& c) {
  if (c.parent() != nullptr) return true;
  for (Command* child : c.SortedChildren()) {
    if (child->IsAvailableCommand() && !child->IsAdditionalHelpTopicCommand()) return true;
  }
  return false;
}

}  // namespace

std::string GenMarkdown(Command& cmd, const LinkHandler& link) {
  std::string name = cmd.CommandPath();
  std::string out = "## " + name + "\n\n" + cmd.short_desc + "\n\n";
  if (!cmd.long_desc.empty()) out += "### Synopsis\n\n" + cmd.long_desc + "\n\n";
  if (cmd.Runnable()) out += "```\n" + cmd.UseLine() + "\n```\n\n";
  if (!cmd.example.empty()) out += "### Examples\n\n```\n" + cmd.example + "\n```\n\n";
  std::string local = FlagUsages(cmd.LocalFlags());
  // FlagUsages ends every line with a newline, so the closing fence follows directly; an empty
  // block leaves the section out.
  if (!local.empty()) out += "### Options\n\n```\n" + local + "```\n\n";
  std::string inherited = FlagUsages(cmd.InheritedFlags());
  if (!inherited.empty()) out += "### Options inherited from parent commands\n\n```\n" + inherited + "```\n\n";
  if (HasSeeAlso(cmd)) {
    out += "### SEE ALSO\n\n";
    if (Command* parent = cmd.parent()) {
      out += "* [" + parent->CommandPath() + "](" + link(FileBase(*parent) + ".md") + ")\t - " +
             parent->short_desc + "\n";
    }
    for (Command* child : cmd.SortedChildren()) {
      if (!child->IsAvailableCommand() || child->IsAdditionalHelpTopicCommand()) continue;
      out += "* [" + child->CommandPath() + "](" + link(FileBase(*child) + ".md") + ")\t - " +
             child->short_desc + "\n";
    }
    out += "\n";
  }
  return out;
}

common::Status GenMarkdownTree(Command& cmd, const std::string& dir,
                               const std::function<std::string(const std::string&)>& prepender,
                               const LinkHandler& link) {
  // Children are filtered by the same rule as the SEE ALSO list, so every link points to a written
  // page; the first write failure stops the walk.
  for (Command* child : cmd.SortedChildren()) {
    if (!child->IsAvailableCommand() || child->IsAdditionalHelpTopicCommand()) continue;
    common::Status st = GenMarkdownTree(*child, dir, prepender, link);
    if (!st.ok()) return st;
  }
  std::string file = common::JoinPath(dir, FileBase(cmd) + ".md");
  // The prepender receives the full file path, and the page is written atomically with mode 0644.
  return common::WriteFileAtomic(file, prepender(file) + GenMarkdown(cmd, link), 0644);
}

}  // namespace cli
