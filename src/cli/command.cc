/*
 * Implements the command tree. Parents own children through unique_ptr and children keep a raw
 * parent pointer, so output streams, help and usage functions and the pre-run hook are all
 * resolved by walking up to the nearest command that sets them. Execute answers the hidden
 * completion request at the root, otherwise Find walks argv words down to the deepest matching
 * command. ExecuteCommand then parses flags, handles --help and groups, checks the argument rule,
 * runs the nearest persistent pre-run, checks required flags and finally calls the handler.
 * Failures are printed and returned.
 */
#include "cli/command.h"

#include <algorithm>

#include "cli/completion.h"
#include "common/text.h"
#include "fmt/format.h"

namespace cli {

using common::Error;
using common::Status;

// Accepts any number of arguments, including none.
ArgsRule ArbitraryArgs() {
  return [](const Command&, const Args&) { return common::Ok(); };
}

ArgsRule ExactArgs(size_t n) {
  return [n](const Command&, const Args& args) -> Status {
    if (args.size() != n) {
      return Error(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return common::Ok();
  };
}

// Reports the first word as an unknown command of this command's path, e.g. unknown command "foo"
// for "tool cluster".
ArgsRule NoArgs() {
  return [](const Command& c, const Args& args) -> Status {
    if (!args.empty()) {
      return Error(fmt::format("unknown command {} for {}", common::Quote(args[0]),
                               common::Quote(c.CommandPath())));
    }
    return common::Ok();
  };
}

// Setting parent_ is what lets the child inherit flags, streams and help functions; the returned
// pointer stays owned by this command.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

// Looks the child up by pointer identity; help_command_ is cleared so it never points at a command
// this tree no longer owns. An unknown pointer leaves the tree unchanged.
std::unique_ptr<Command> Command::RemoveCommand(Command* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() == child) {
      std::unique_ptr<Command> out = std::move(*it);
      children_.erase(it);
      out->parent_ = nullptr;
      if (help_command_ == child) help_command_ = nullptr;
      return out;
    }
  }
  return nullptr;
}

Command* Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return c;
}

std::vector<Command*> Command::SortedChildren() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Stable sort, so children with equal names keep the order they were added in.
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::string Command::Name() const {
  // "scale CLUSTER_NAME" gives "scale"; a use with no space is its own name.
  size_t space = use.find(' ');
  return space == std::string::npos ? use : use.substr(0, space);
}

std::string Command::DisplayName() const {
  auto it = annotations.find(kDisplayNameAnnotation);
  // The annotation replaces the name only when it is present and non-empty.
  return it != annotations.end() && !it->second.empty() ? it->second : Name();
}

bool Command::HasAlias(const std::string& word) const {
  return std::find(aliases.begin(), aliases.end(), word) != aliases.end();
}

std::string Command::CommandPath() const {
  // Only the root contributes its display name; every level below adds its plain Name, e.g. "tool
  // cluster scale".
  if (parent_ != nullptr) return parent_->CommandPath() + " " + Name();
  return DisplayName();
}

std::string Command::UseLine() const {
  // rest is the part of use after the name, e.g. " CLUSTER_NAME"; the min keeps substr in range
  // when the name is the whole use.
  std::string rest = use.substr(std::min(use.size(), Name().size()));
  std::string line = parent_ != nullptr ? parent_->CommandPath() + " " + Name() + rest
                                        : DisplayName() + rest;
  // " [flags]" is appended unless the usage word already spells it out.
  if (!common::Contains(line, "[flags]")) line += " [flags]";
  return line;
}

bool Command::IsAvailableCommand() const {
  if (hidden) return false;
  // The help command is listed in help by name, but has no page or link of its own.
  if (parent_ != nullptr && parent_->help_command_ == this) return false;
  // Recurses through the children, so a group of only hidden or empty groups is not available.
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : children_) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

bool Command::IsAdditionalHelpTopicCommand() const {
  // A topic is neither runnable nor hidden and has no available child, so it only carries text.
  if (Runnable() || hidden) return false;
  for (const auto& c : children_) {
    if (c->IsAvailableCommand()) return false;
  }
  return true;
}

size_t Command::NamePadding() const {
  // The column is at least 11 wide, and a root is always 11. The help command counts by name even
  // though it is not available; e.g. siblings "completion" and "help" give 11, adding
  // "configuration-set" gives 17.
  size_t width = 11;
  if (parent_ == nullptr) return width;
  for (const auto& c : parent_->children_) {
    if (c->IsAvailableCommand() || c->Name() == "help") width = std::max(width, c->Name().size());
  }
  return width;
}

size_t Command::CommandPathPadding() const {
  size_t width = 11;
  if (parent_ == nullptr) return width;
  for (const auto& c : parent_->children_) {
    if (c->IsAvailableCommand()) width = std::max(width, c->CommandPath().size());
  }
  return width;
}

void Command::EnsureHelpFlag() {
  // Registers --help/-h bound to help_flag_value_ only when no flag named "help" exists.
  // LocalFlags calls it, so every AllFlags call ensures it before parsing.
  if (flags_.Lookup("help") == nullptr) {
    flags_.Bool(&help_flag_value_, "help", "h", false, "help for " + DisplayName());
  }
}

std::vector<Flag*> Command::LocalFlags() {
  EnsureHelpFlag();
  return flags_.All();
}

std::vector<Flag*> Command::InheritedFlags() {
  std::vector<Flag*> out;
  // The walk starts at this command, so the nearest persistent flag of a name wins, and a local
  // flag of this command hides a persistent one of the same name.
  auto add = [&](Flag* f) {
    for (Flag* seen : out)
      if (seen->name == f->name) return;
    if (flags_.Lookup(f->name) != nullptr) return;  // a local flag shadows it
    out.push_back(f);
  };
  for (Command* c = this; c != nullptr; c = c->parent_) {
    for (Flag* f : c->persistent_flags_.All()) add(f);
  }
  return out;
}

std::vector<Flag*> Command::AllFlags() {
  std::vector<Flag*> all = LocalFlags();
  for (Flag* f : InheritedFlags()) all.push_back(f);
  return all;
}

// The first child in insertion order whose name or alias matches is returned.
Command* Command::FindChild(const std::string& word) const {
  for (const auto& c : children_) {
    if (c->Name() == word || c->HasAlias(word)) return c.get();
  }
  return nullptr;
}

namespace {

// Whether "--name" (or "-c") stands alone, without taking the next word as its value.
bool TakesNoValue(const std::vector<Flag*>& flags, const std::string& word) {
  // A long flag is looked up by name, a short one by its second character; an unknown flag answers
  // false and is treated as taking a value.
  if (common::StartsWith(word, "--")) {
    std::string name = word.substr(2);
    for (Flag* f : flags)
      if (f->name == name) return f->IsBool();
    return false;
  }
  for (Flag* f : flags)
    if (f->shorthand.size() == 1 && f->shorthand[0] == word[1]) return f->IsBool();
  return false;
}

bool ValueFollows(const std::vector<Flag*>& flags, const std::string& s) {
  // "--name=value" carries its own value. A short word counts only as "-x"; "-abc" and a bare "-"
  // take none.
  if (common::Contains(s, "=")) return false;
  if (common::StartsWith(s, "--")) return !TakesNoValue(flags, s);
  return common::StartsWith(s, "-") && s.size() == 2 && !TakesNoValue(flags, s);
}

// The words of args that are not flags or flag values.
Args StripFlags(const Args& args, const std::vector<Flag*>& flags) {
  Args commands;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Nothing after "--" is taken as a command word.
    if (s == "--") break;
    if (ValueFollows(flags, s)) {
      // E.g. ["--out", "file"]: one word remains, the scan stops and "file" is not collected; with
      // ["--out", "file", "sub"] "file" is skipped and "sub" collected.
      if (args.size() - (i + 1) <= 1) break;  // the value is the last word: nothing follows
      ++i;
      continue;
    }
    // Empty words and anything starting with '-' are skipped.
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// args without the first word equal to x that is not a flag or a flag value.
Args MinusFirst(const Args& args, const std::string& x, const std::vector<Flag*>& flags) {
  // Skips flag values the same way StripFlags does, so the removed word is the same one StripFlags
  // reported first.
  for (size_t pos = 0; pos < args.size(); ++pos) {
    const std::string& s = args[pos];
    if (s == "--") break;
    if (ValueFollows(flags, s)) {
      ++pos;
      continue;
    }
    if (!common::StartsWith(s, "-") && s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(pos));
      out.insert(out.end(), args.begin() + static_cast<long>(pos) + 1, args.end());
      return out;
    }
  }
  return args;
}

size_t Levenshtein(const std::string& a, const std::string& b) {
  // Keeps only two rows of the edit-distance table; e.g. "sacle" and "scale" give 2, since the
  // swap costs two substitutions.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

// Flags are recomputed at each level because a child adds its own. E.g. ["cluster", "scale", "c1"]
// ends at scale with rest ["c1"], because "c1" names no child of scale. Flag words stay in rest
// for parsing.
std::pair<Command*, Args> Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  for (;;) {
    std::vector<Flag*> flags = c->AllFlags();
    Args words = StripFlags(rest, flags);
    if (words.empty()) break;
    Command* next = c->FindChild(words[0]);
    if (next == nullptr) break;
    rest = MinusFirst(rest, words[0], flags);
    c = next;
  }
  return {c, rest};
}

std::string Command::FindSuggestions(const std::string& word) const {
  std::vector<std::string> found;
  std::string lower = common::ToLower(word);
  for (Command* c : SortedChildren()) {
    if (!c->IsAvailableCommand()) continue;
    std::string name = common::ToLower(c->Name());
    // Case-insensitive edit distance of at most 2, or a prefix match; the help command is not
    // available and is never suggested.
    if (Levenshtein(lower, name) <= 2 || common::StartsWith(name, lower)) found.push_back(c->Name());
  }
  if (found.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (const auto& s : found) out += "\t" + s + "\n";
  return out;
}

Status Command::Execute(const Args& args) {
  // The completion request command exists only while it is being called, so that it never
  // shows up in the tree that help, documents and checks see.
  if (!args.empty() && args[0] == kCompleteCommandName && parent_ == nullptr) {
    Out() << Complete(*this, Args(args.begin() + 1, args.end()));
    return common::Ok();
  }
  auto [cmd, rest] = Find(args);
  Status st = cmd->ExecuteCommand(rest);
  if (!st.ok()) {
    // Only the found command and the command Execute was called on are asked about silencing, not
    // the commands between them.
    if (!cmd->silence_errors && !silence_errors) {
      // The message may carry a server's text: escape what a terminal would act on.
      cmd->Err() << "Error: " << common::EscapeControls(st.error().message()) << "\n";
    }
    if (!cmd->silence_usage && !silence_usage) cmd->Err() << cmd->UsageString();
  }
  return st;
}

Status Command::ExecuteCommand(const Args& words) {
  // Parsing sets help_flag_value_ when --help or -h is given, so help wins over every check below.
  auto positional = ParseArgs(words, AllFlags());
  if (!positional.ok()) return positional.error();
  if (help_flag_value_) {
    Help();
    return common::Ok();
  }
  if (!Runnable()) {
    // A group: words left over name no subcommand of it.
    if (!positional->empty() && !children_.empty()) {
      return Error(fmt::format("unknown command {} for {}{}", common::Quote((*positional)[0]),
                               common::Quote(CommandPath()), FindSuggestions((*positional)[0])));
    }
    Help();
    return common::Ok();
  }
  // The argument rule runs only for runnable commands, because groups returned above.
  if (this->args) {
    Status st = this->args(*this, *positional);
    if (!st.ok()) return st;
  }
  // Only the nearest pre-run hook runs, and it receives this command, not the one that defines it.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run) {
      Status st = c->persistent_pre_run(*this, *positional);
      if (!st.ok()) return st;
      break;
    }
  }
  std::vector<std::string> missing;
  std::vector<Flag*> all = AllFlags();
  // Sorted by name so the error lists missing flags alphabetically.
  std::sort(all.begin(), all.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  for (Flag* f : all) {
    if (f->required() && !f->changed) missing.push_back(f->name);
  }
  if (!missing.empty()) {
    return Error(fmt::format("required flag(s) \"{}\" not set", common::Join(missing, "\", \"")));
  }
  return run(*this, *positional);
}

void Command::Help() {
  // The nearest help function wins and is given this command, not the one that set it.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->help_func_) {
      c->help_func_(*this);
      return;
    }
  }
  // The long description is preferred over the short one, with trailing whitespace trimmed.
  std::string desc = common::TrimRightSpace(long_desc.empty() ? short_desc : long_desc);
  if (!desc.empty()) Out() << desc << "\n\n";
  // A plain topic prints only its text, with no usage block.
  if (Runnable() || !children_.empty()) Out() << UsageString();
}

std::string Command::UsageString() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->usage_func_) return c->usage_func_(*this);
  }
  return DefaultUsage(*this);
}

std::ostream& Command::Out() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::Err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

void Command::InitDefaultCommands(const std::string& program_name) {
  // Does nothing for a command without children.
  if (children_.empty()) return;
  // A child already answering to "help" by name or alias is kept and help_command_ stays unset.
  if (FindChild("help") == nullptr) {
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->short_desc = "Help about any command";
    help->long_desc = "Help provides help for any command in the application.\nSimply type " +
                      DisplayName() + " help [path to command] for full details.";
    help->run = [](Command& self, const Args& words) -> Status {
      Command* root = self.Root();
      // Resolves the words from the root, whatever the help command's own parent is.
      auto [target, rest] = root->Find(words);
      // Only a group with children and leftover non-flag words counts as unknown; a leaf target
      // shows its help whatever words follow.
      bool unknown = !target->Runnable() && !target->children().empty() &&
                     !StripFlags(rest, target->AllFlags()).empty();
      if (unknown) {
        std::vector<std::string> quoted;
        for (const auto& w : words) quoted.push_back("`" + w + "`");
        self.Out() << "Unknown help topic [" << common::Join(quoted, " ") << "]\n";
        self.Out() << root->UsageString();
        return common::Ok();
      }
      target->Help();
      return common::Ok();
    };
    help_command_ = AddCommand(std::move(help));
  }
  if (FindChild("completion") == nullptr) AddCommand(NewCompletionCommand(program_name));
}

std::string DefaultUsage(Command& c) {
  std::string out = "Usage:";
  if (c.Runnable()) out += "\n  " + c.UseLine();
  if (c.HasAvailableSubCommands()) out += "\n  " + c.CommandPath() + " [command]";
  if (!c.aliases.empty()) {
    std::vector<std::string> names{c.Name()};
    names.insert(names.end(), c.aliases.begin(), c.aliases.end());
    out += "\n\nAliases:\n  " + common::Join(names, ", ");
  }
  if (!c.example.empty()) out += "\n\nExamples:\n" + c.example;
  if (c.HasAvailableSubCommands()) {
    out += "\n\nAvailable Commands:";
    for (Command* child : c.SortedChildren()) {
      // The help command is listed by name even though it is not an available command.
      if (!child->IsAvailableCommand() && child->Name() != "help") continue;
      std::string name = child->Name();
      // Pads each name to the column; e.g. "scale" with padding 11 gets 6 spaces, then one more
      // before the description. The min keeps the count from going negative.
      out += "\n  " + name + std::string(child->NamePadding() - std::min(name.size(), child->NamePadding()), ' ') +
             " " + child->short_desc;
    }
  }
  std::vector<Flag*> local = c.LocalFlags();
  std::string local_usage = FlagUsages(local);
  if (!local_usage.empty()) out += "\n\nFlags:\n" + common::TrimRightSpace(local_usage);
  std::string inherited_usage = FlagUsages(c.InheritedFlags());
  // The persistent flags of this command and its parents, under their own heading.
  if (!inherited_usage.empty()) out += "\n\nGlobal Flags:\n" + common::TrimRightSpace(inherited_usage);
  if (c.HasAvailableSubCommands()) {
    out += "\n\nUse \"" + c.CommandPath() + " [command] --help\" for more information about a command.";
  }
  return out + "\n";
}

}  // namespace cli
