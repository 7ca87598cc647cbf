/*
 * Builds shell command lines for Linux and Windows nodes by single-quoting each argument with the
 * matching escape, and rewrites a bash array declaration in a script so that extra items are
 * appended, each as one literal double-quoted word built by BashWord.
 */
#include "bundle/quoting.h"

#include <iostream>

#include "common/text.h"
#include "re2/re2.h"

namespace bundle {
namespace {

// One double-quoted bash word whose content stays literal.
std::string BashWord(const std::string& item) {
  std::string out = "\"";
  for (char c : item) {
    // Inside bash double quotes these four characters keep a special meaning, so each gets a
    // backslash: a"b becomes "a\"b".
    if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string escapePathForLinux(const std::string& text) {
  // Closes the quote, adds a double-quoted quote and reopens it: it's becomes 'it'"'"'s' once
  // quoted.
  return common::ReplaceAll(text, "'", "'\"'\"'");
}

std::string escapeWindowsPathForPowerShell(const std::string& text) {
  return common::ReplaceAll(common::ReplaceAll(text, "\\", "\\\\"), "'", "''");
}

std::string LinuxCommandLine(const std::string& program, const std::vector<std::string>& args,
                             const std::string& working_dir) {
  // Example: program ls, args {a b}, directory /tmp give cd '/tmp' && ls 'a b'. The program itself
  // is appended as given.
  std::string line =
      working_dir.empty() ? program : "cd '" + escapePathForLinux(working_dir) + "' && " + program;
  for (const auto& a : args) line += " '" + escapePathForLinux(a) + "'";
  return line;
}

std::string WindowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += " '" + escapeWindowsPathForPowerShell(a) + "'";
  return line;
}

std::string appendCommands(const std::string& list, const std::string& script,
                           const std::string& array_name) {
  const RE2 declaration("declare -a " + RE2::QuoteMeta(array_name) + R"(=\(([^)]+)\))");
  re2::StringPiece groups[2];
  if (!declaration.Match(script, 0, script.size(), RE2::UNANCHORED, groups, 2)) {
    std::cout << "Error: Unable to find regex in the input string." << std::endl;
    return script;
  }
  std::string items = common::TrimSpace(std::string(groups[1].data(), groups[1].size()));
  if (!items.empty()) items += " ";
  const std::vector<std::string> added = common::Split(list, ",");
  // The list is split on commas only, without trimming, and its items follow the existing ones:
  // declare -a c=("x") with list a,b gives declare -a c=("x" "a" "b").
  for (size_t i = 0; i < added.size(); ++i) items += (i > 0 ? " " : "") + BashWord(added[i]);
  const std::string replacement = "declare -a " + array_name + "=(" + items + ")";

  std::string out;
  size_t pos = 0;
  // Every declaration in the script is replaced by the same line, which is built from the items of
  // the first one.
  while (pos <= script.size() &&
         declaration.Match(script, pos, script.size(), RE2::UNANCHORED, groups, 1)) {
    const size_t start = groups[0].data() - script.data();
    out.append(script, pos, start - pos);
    out += replacement;
    pos = start + groups[0].size();
  }
  out.append(script, pos, std::string::npos);
  return out;
}

}  // namespace bundle
