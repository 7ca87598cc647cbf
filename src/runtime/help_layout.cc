/*
 * Produces the help text of plug-in commands and rewrites the paths when the host CLI invoked the
 * plug-in through a command mapping. findSubCommandByHierarchy resolves word paths, and
 * hierarchyFromMappedCommandPath lists the names from the mapped command down to the current one.
 * useLineEx, commandPathEx and aliasesWithMappedName combine that list with the InvocationContext,
 * and printHelp assembles their results into sections.
 */
#include "runtime/help_layout.h"

#include "cli/flags.h"
#include "common/text.h"
#include "fmt/format.h"
#include "runtime/term.h"

namespace runtime {

using cli::Command;

std::pair<Command*, Command*> findSubCommandByHierarchy(Command* c,
                                                        const std::vector<std::string>& words) {
  // With no words, the result is c and its parent. With one word, it is the match and c, or null
  // and c, which shows where the command could be added. With more words, the first matching child
  // is descended into; if none matches, both are null.
  if (words.empty()) return {c, c->parent()};
  for (Command* child : c->SortedChildren()) {
    if (words.size() == 1) {
      if (child->Name() == words[0]) return {child, c};
    } else if (child->Name() == words[0]) {
      return findSubCommandByHierarchy(child, {words.begin() + 1, words.end()});
    }
  }
  if (words.size() == 1) return {nullptr, c};
  return {nullptr, nullptr};
}

common::Result<std::vector<std::string>> hierarchyFromMappedCommandPath(const std::string& path,
                                                                        Command* c) {
  Command* root = c->Root();
  Command* mapped = root;
  // A path that names no command leaves mapped null, so the walk climbs to the root and fails.
  if (!path.empty()) mapped = findSubCommandByHierarchy(root, common::Fields(path)).first;
  std::vector<std::string> names;
  // For path "cluster" and c at root > cluster > node > list, this yields ["node", "list"].
  for (Command* cur = c; cur != mapped; cur = cur->parent()) {
    if (cur == nullptr || cur->parent() == nullptr) {
      return common::Error(fmt::format("fail to locate mapped command path '{}'", path));
    }
    names.insert(names.begin(), cur->Name());
  }
  return names;
}

namespace {

bool HasMappedPath(const std::optional<InvocationContext>& ctx) {
  return ctx.has_value() && !ctx->MappedSourceCommandPath().empty();
}

std::string Section(const std::string& title, const std::string& body) {
  return "\n" + Bold(title) + "\n" + body;
}

}  // namespace

std::string useLineEx(Command& c, const std::optional<InvocationContext>& ctx) {
  if (!HasMappedPath(ctx)) return c.UseLine();
  auto hierarchy = hierarchyFromMappedCommandPath(ctx->MappedSourceCommandPath(), &c);
  if (!hierarchy.ok()) return ctx->CLIInvocationString();
  std::vector<std::string> names = *hierarchy;
  if (!names.empty()) {
    // The last name is swapped for the full use string so its argument text shows: names ["node",
    // "list"] with use "list NAME" give the invocation string plus " node list NAME".
    if (common::StartsWith(c.use, names.back())) {
      names.back() = c.use;
      return ctx->CLIInvocationString() + " " + common::Join(names, " ");
    }
    return ctx->CLIInvocationString();
  }
  // Here c is the mapped command itself, so only the argument part of its use follows the
  // invocation string; use "list NAME" adds " NAME".
  if (common::StartsWith(c.use, c.Name())) {
    return ctx->CLIInvocationString() + c.use.substr(c.Name().size());
  }
  return ctx->CLIInvocationString();
}

std::string commandPathEx(Command& c, const std::optional<InvocationContext>& ctx) {
  // When mapped, every command shows the invocation string, whatever its depth.
  if (HasMappedPath(ctx)) return ctx->CLIInvocationString();
  return c.CommandPath();
}

std::string aliasesWithMappedName(Command& c, const std::optional<InvocationContext>& ctx) {
  std::string name = c.Name();
  // A display-name annotation takes precedence; otherwise only the mapped command itself takes the
  // name it was invoked by.
  auto display = c.annotations.find(cli::kDisplayNameAnnotation);
  if (display != c.annotations.end()) {
    name = display->second;
  } else if (HasMappedPath(ctx)) {
    auto hierarchy = hierarchyFromMappedCommandPath(ctx->MappedSourceCommandPath(), &c);
    if (hierarchy.ok() && hierarchy->empty()) name = ctx->InvokedCommandName();
  }
  std::vector<std::string> names{name};
  names.insert(names.end(), c.aliases.begin(), c.aliases.end());
  return common::Join(names, ", ");
}

std::string printHelp(Command& c, const std::optional<InvocationContext>& ctx) {
  std::string out = Bold("Usage:") + "\n";
  if (c.Runnable()) out += buildInvocationString({"  quenor", useLineEx(c, ctx)}) + "\n";
  if (c.HasAvailableSubCommands()) {
    if (c.Runnable()) out += "\n";
    out += buildInvocationString({"  quenor", commandPathEx(c, ctx), "[command]"}) + "\n";
  }
  if (!c.aliases.empty()) out += Section("Aliases:", "  " + aliasesWithMappedName(c, ctx) + "\n");
  if (!c.example.empty()) out += Section("Examples:", "  " + c.example + "\n");
  if (c.HasAvailableSubCommands()) {
    std::string body;
    for (Command* child : c.SortedChildren()) {
      // The help child is listed even though it is not an available command.
      if (!child->IsAvailableCommand() && child->Name() != "help") continue;
      body += "  " + Rpad(child->Name(), child->NamePadding()) + " " + child->short_desc + "\n";
    }
    out += Section("Available Commands:", body);
  }
  std::string local = cli::FlagUsages(c.LocalFlags());
  if (!local.empty()) out += Section("Flags:", TrimRightSpace(local) + "\n");
  std::string inherited = cli::FlagUsages(c.InheritedFlags());
  if (!inherited.empty()) out += Section("Global Flags:", TrimRightSpace(inherited) + "\n");
  if (!c.SortedChildren().empty()) {
    std::string body;
    for (Command* child : c.SortedChildren()) {
      if (!child->IsAdditionalHelpTopicCommand()) continue;
      body += "  " + Rpad(child->CommandPath(), child->CommandPathPadding()) + " " +
              child->short_desc + "\n";
    }
    if (!body.empty()) out += Section("Additional help topics:", body);
  }
  if (c.HasAvailableSubCommands()) {
    std::string path = commandPathEx(c, ctx);
    // Makes sure the hint starts with "quenor " even when the path comes from the command tree.
    if (!common::StartsWith(path, "quenor ")) path = "quenor " + path;
    out += "\nUse \"" + path + " [command] --help\" for more information about a command.\n";
  }
  return out;
}

void InstallHelpLayout(Command& root) {
  // The invocation context is read at each help request, not when the layout is installed.
  root.SetUsageFunc([](Command& c) { return printHelp(c, GetInvocationContext()); });
}

}  // namespace runtime
