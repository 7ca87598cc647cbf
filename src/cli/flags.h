// Flags: typed values bound to variables, grouped in flag sets, with the usage block that help
// prints. Parsing follows the GNU/Go-family rules: --name=value, --name value, -n value, -nvalue,
// -n=value, grouped boolean shorthands (-yA), --bool=false, and "--" ending the flags.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"

namespace cli {

// Marks a flag the parser requires (an annotation, as other tools of the family read it).
inline constexpr const char* kRequiredAnnotation = "cobra_annotation_bash_completion_one_required_flag";

enum class FlagType { kString, kBool, kInt32, kInt, kDuration };

class Flag {
 public:
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  FlagType type = FlagType::kString;
  std::string default_text;  // the default in the form the flag prints it
  bool hidden = false;
  bool changed = false;  // set on the command line
  std::map<std::string, std::vector<std::string>> annotations;

  // Parses and stores a value. The error text is the value parser's own.
  common::Status Set(const std::string& value);
  // The current value in its printed form ("30m0s", "true", "5", text).
  std::string ValueText() const;
  // "string", "bool", "int32", "int", "duration".
  std::string TypeName() const;
  bool IsBool() const { return type == FlagType::kBool; }
  bool required() const { return annotations.count(kRequiredAnnotation) > 0; }
  // "-w, --worker-machine-count" or "--kr": how errors name the flag.
  std::string DisplayName() const;
  bool DefaultIsZero() const;

  // Where the value lives: exactly one is set, by the FlagSet constructor functions.
  std::string* string_value = nullptr;
  bool* bool_value = nullptr;
  int32_t* int32_value = nullptr;
  int64_t* int_value = nullptr;
  common::Duration* duration_value = nullptr;
};

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each defines a flag bound to *target, sets *target to the default, and returns the flag so
  // that callers can mark it (required, hidden, annotations).
  Flag& String(std::string* target, const std::string& name, const std::string& shorthand,
               const std::string& def, const std::string& usage);
  Flag& Bool(bool* target, const std::string& name, const std::string& shorthand, bool def,
             const std::string& usage);
  Flag& Int32(int32_t* target, const std::string& name, const std::string& shorthand, int32_t def,
              const std::string& usage);
  Flag& Int(int64_t* target, const std::string& name, const std::string& shorthand, int64_t def,
            const std::string& usage);
  Flag& Duration(common::Duration* target, const std::string& name, const std::string& shorthand,
                 common::Duration def, const std::string& usage);

  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char c) const;
  // In definition order.
  std::vector<Flag*> All() const;
  bool empty() const { return flags_.empty(); }
  // Adds a copy of a flag definition bound to the same variable (used to copy command trees).
  void AddCopy(const Flag& flag);

 private:
  Flag& Add(std::unique_ptr<Flag> flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The usage block: one line per visible flag, sorted by name, "  -f, --file string   text
// (default ...)" with the texts aligned in one column.
std::string FlagUsages(std::vector<Flag*> flags);

// Parses argv words against the given flags (a command's whole set: its own, its parents'
// persistent ones and the help flag). Returns the positional arguments, in order.
common::Result<std::vector<std::string>> ParseArgs(const std::vector<std::string>& args,
                                                   const std::vector<Flag*>& flags);

}  // namespace cli
