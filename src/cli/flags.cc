/*
 * Implements the flag model and its argv parser. The FlagSet constructor functions bind each Flag
 * to a caller's variable and write the default into it at once. Flag::Set parses text into that
 * variable and marks the flag changed, and FlagUsages renders the help block from the definitions.
 * ParseArgs walks argv words left to right with a private Parser that matches long names and
 * one-character shorthands against the flat list it is given, setting values as it goes and
 * collecting everything else as positional arguments. All lookups are linear scans that return the
 * first match, so a duplicate name resolves to the earlier definition.
 */
#include "cli/flags.h"

#include <algorithm>

#include "common/text.h"
#include "fmt/format.h"

namespace cli {

using common::Error;
using common::Result;
using common::Status;

// Each case parses with the common parser for that type and writes through the single target
// pointer the constructor function set; a parse failure returns before the write, leaving the
// variable and `changed` untouched.
Status Flag::Set(const std::string& value) {
  switch (type) {
    case FlagType::kString:
      *string_value = value;
      break;
    case FlagType::kBool: {
      auto b = common::ParseBool(value);
      if (!b.ok()) return b.error();
      *bool_value = *b;
      break;
    }
    case FlagType::kInt32: {
      // The bit size passed here is the only difference from the kInt case; the result is then
      // narrowed to int32_t with a cast.
      auto i = common::ParseInt(value, 32);
      if (!i.ok()) return i.error();
      *int32_value = static_cast<int32_t>(*i);
      break;
    }
    case FlagType::kInt: {
      auto i = common::ParseInt(value, 64);
      if (!i.ok()) return i.error();
      *int_value = *i;
      break;
    }
    case FlagType::kDuration: {
      auto d = common::ParseDuration(value);
      if (!d.ok()) return d.error();
      *duration_value = *d;
      break;
    }
  }
  // Set only after a successful store, and never by the constructor functions, so writing the
  // default does not count as "changed".
  changed = true;
  return common::Ok();
}

// Uses the same formatting as default_text for each type, e.g. FormatDuration for durations, so a
// current value and its default print alike.
std::string Flag::ValueText() const {
  switch (type) {
    case FlagType::kString: return *string_value;
    case FlagType::kBool: return *bool_value ? "true" : "false";
    case FlagType::kInt32: return std::to_string(*int32_value);
    case FlagType::kInt: return std::to_string(*int_value);
    case FlagType::kDuration: return common::FormatDuration(*duration_value);
  }
  // Reached only if type holds a value outside the enumerators.
  return "";
}

std::string Flag::TypeName() const {
  switch (type) {
    case FlagType::kString: return "string";
    case FlagType::kBool: return "bool";
    case FlagType::kInt32: return "int32";
    case FlagType::kInt: return "int";
    case FlagType::kDuration: return "duration";
  }
  return "";
}

// Name "file" with shorthand "f" gives "-f, --file"; with no shorthand it gives "--file".
std::string Flag::DisplayName() const {
  return shorthand.empty() ? "--" + name : "-" + shorthand + ", --" + name;
}

// Compares the printed default, not the variable, so FlagUsages omits "(default ...)" exactly when
// the default printed as the type's zero; a duration accepts both "0s" and "0".
bool Flag::DefaultIsZero() const {
  switch (type) {
    case FlagType::kString: return default_text.empty();
    case FlagType::kBool: return default_text == "false";
    case FlagType::kInt32:
    case FlagType::kInt: return default_text == "0";
    case FlagType::kDuration: return default_text == "0s" || default_text == "0";
  }
  return true;
}

// The set owns each Flag through a unique_ptr, so the returned reference stays valid as flags_
// grows, because growing the vector moves only the pointers.
Flag& FlagSet::Add(std::unique_ptr<Flag> flag) {
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag& FlagSet::String(std::string* target, const std::string& name, const std::string& shorthand,
                      const std::string& def, const std::string& usage) {
  // The target receives the default immediately, so the bound variable holds a usable value even
  // when parsing never touches the flag.
  auto f = std::make_unique<Flag>();
  f->name = name, f->shorthand = shorthand, f->usage = usage, f->type = FlagType::kString;
  f->string_value = target;
  *target = def;
  f->default_text = def;
  return Add(std::move(f));
}

Flag& FlagSet::Bool(bool* target, const std::string& name, const std::string& shorthand, bool def,
                    const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->shorthand = shorthand, f->usage = usage, f->type = FlagType::kBool;
  f->bool_value = target;
  *target = def;
  f->default_text = def ? "true" : "false";
  return Add(std::move(f));
}

Flag& FlagSet::Int32(int32_t* target, const std::string& name, const std::string& shorthand,
                     int32_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->shorthand = shorthand, f->usage = usage, f->type = FlagType::kInt32;
  f->int32_value = target;
  *target = def;
  f->default_text = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::Int(int64_t* target, const std::string& name, const std::string& shorthand,
                   int64_t def, const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->shorthand = shorthand, f->usage = usage, f->type = FlagType::kInt;
  f->int_value = target;
  *target = def;
  f->default_text = std::to_string(def);
  return Add(std::move(f));
}

Flag& FlagSet::Duration(common::Duration* target, const std::string& name,
                        const std::string& shorthand, common::Duration def,
                        const std::string& usage) {
  auto f = std::make_unique<Flag>();
  f->name = name, f->shorthand = shorthand, f->usage = usage, f->type = FlagType::kDuration;
  f->duration_value = target;
  *target = def;
  f->default_text = common::FormatDuration(def);
  return Add(std::move(f));
}

// The copy shares the target pointers, so parsing through either set writes the same variable;
// changed, hidden and annotations are copied as they stand at the time of the call.
void FlagSet::AddCopy(const Flag& flag) { Add(std::make_unique<Flag>(flag)); }

Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

// Only a one-character shorthand can match; a longer shorthand string is never found here.
Flag* FlagSet::LookupShorthand(char c) const {
  for (const auto& f : flags_) {
    if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

// Takes the vector by value so the sort does not reorder the caller's list; hidden flags are
// dropped after sorting, and the result is empty when no flag is visible.
std::string FlagUsages(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  struct Line {
    std::string head, text;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    // A flag without a shorthand is indented six spaces, the width of "  -f, ", so long names line
    // up whether or not a shorthand exists.
    std::string head = f->shorthand.empty() ? "      --" + f->name
                                            : "  -" + f->shorthand + ", --" + f->name;
    // Bool flags show no type word because they take no separate argument.
    if (!f->IsBool()) head += " " + f->TypeName();
    std::string text = f->usage;
    if (!f->DefaultIsZero()) {
      // Only string defaults are quoted, so a default "x" is shown quoted while an int default 5
      // shows as (default 5).
      text += f->type == FlagType::kString ? " (default " + common::Quote(f->default_text) + ")"
                                           : " (default " + f->default_text + ")";
    }
    width = std::max(width, head.size());
    lines.push_back({head, text});
  }
  std::string out;
  for (const Line& l : lines) {
    // Continuation lines of a multi-line text line up under its first line.
    std::string text = common::ReplaceAll(l.text, "\n", "\n" + std::string(width + 3, ' '));
    // Every text starts three spaces past the longest head: with heads "  -f, --file string" (19
    // characters) and "      --verbose" (15), width is 19 and the second line gets 19 - 15 + 3 = 7
    // spaces.
    out += l.head + std::string(width - l.head.size() + 3, ' ') + text + "\n";
  }
  return out;
}

namespace {

// Holds a reference to the caller's vector, so a Parser must not outlive the flags list it was
// built from.
class Parser {
 public:
  explicit Parser(const std::vector<Flag*>& flags) : flags_(flags) {}

  Result<std::vector<std::string>> Run(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    // The index is passed by pointer to the parse helpers, which advance it when they consume the
    // following word as a value.
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& s = args[i];
      // A lone "-" and any word not starting with '-' are positional; they do not stop flag
      // parsing, so flags may follow positionals.
      if (s.size() < 2 || s[0] != '-') {
        positional.push_back(s);
        continue;
      }
      // Everything after "--" is positional, even words that start with '-'.
      if (s == "--") {
        positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
        break;
      }
      Status st = s[1] == '-' ? ParseLong(s, args, &i) : ParseShort(s, args, &i);
      if (!st.ok()) return st.error();
    }
    return positional;
  }

 private:
  Flag* ByName(const std::string& name) const {
    for (Flag* f : flags_)
      if (f->name == name) return f;
    return nullptr;
  }
  Flag* ByShorthand(char c) const {
    for (Flag* f : flags_)
      if (f->shorthand.size() == 1 && f->shorthand[0] == c) return f;
    return nullptr;
  }

  // Replaces the value parser's error with one that names the quoted value and the flag's
  // DisplayName, keeping the parser's message at the end.
  static Status SetValue(Flag* f, const std::string& value) {
    Status st = f->Set(value);
    if (!st.ok()) {
      return Error(fmt::format("invalid argument {} for {} flag: {}", common::Quote(value),
                               common::Quote(f->DisplayName()), st.error().message()));
    }
    return st;
  }

  Status ParseLong(const std::string& s, const std::vector<std::string>& args, size_t* i) {
    std::string body = s.substr(2);
    // Rejects bodies that start with '-' or '=', such as "---x" or "--=v".
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Error("bad flag syntax: " + s);
    }
    size_t eq = body.find('=');
    // With no '=', eq is npos and substr takes the whole body as the name.
    std::string name = body.substr(0, eq);
    Flag* f = ByName(name);
    if (f == nullptr) return Error("unknown flag: --" + name);
    if (eq != std::string::npos) return SetValue(f, body.substr(eq + 1));
    // A bool without "=value" is set to true and never consumes the next word, so "--bool=false"
    // is the only way to clear it here.
    if (f->IsBool()) return SetValue(f, "true");
    // Other types take the next word whatever it looks like, so "--name --other" stores "--other"
    // as the value.
    if (*i + 1 < args.size()) return SetValue(f, args[++*i]);
    return Error("flag needs an argument: " + s);
  }

  Status ParseShort(const std::string& s, const std::vector<std::string>& args, size_t* i) {
    std::string shorts = s.substr(1);
    // Each bool shorthand consumes one character and the loop continues, so "-yA" with both flags
    // bool sets y and then A.
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = ByShorthand(c);
      if (f == nullptr) {
        return Error(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorts));
      }
      // "-n=5" gives "5" to n; this only applies when at least one character follows the '='.
      if (shorts.size() > 2 && shorts[1] == '=') {
        return SetValue(f, shorts.substr(2));
      }
      if (f->IsBool()) {
        Status st = SetValue(f, "true");
        if (!st.ok()) return st;
        shorts.erase(0, 1);
        continue;
      }
      // The rest of the group is the value: "-n5" gives "5", and "-yn5" with y bool sets y and
      // then gives n "5".
      if (shorts.size() > 1) return SetValue(f, shorts.substr(1));
      if (*i + 1 < args.size()) return SetValue(f, args[++*i]);
      // Reached only when a non-bool shorthand is the last character of the word and no word
      // follows.
      return Error(fmt::format("flag needs an argument: '{}' in -{}", c, shorts));
    }
    // Reached only when every character in the group was a bool shorthand.
    return common::Ok();
  }

  const std::vector<Flag*>& flags_;
};

}  // namespace

Result<std::vector<std::string>> ParseArgs(const std::vector<std::string>& args,
                                           const std::vector<Flag*>& flags) {
  return Parser(flags).Run(args);
}

}  // namespace cli
