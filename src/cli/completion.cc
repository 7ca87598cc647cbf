/*
 * Builds the completion command, with one child per shell whose handler prints that shell's
 * script. Each script calls the program with the hidden completion command name and the words
 * typed so far. Complete answers with lines of the form name, tab, description, then a last line
 * ":" and a directive number; the shells that read the directive fall back to file names when its
 * no-file bit is clear.
 */
#include "cli/completion.h"

#include "common/text.h"
#include "fmt/format.h"

namespace cli {
namespace {

// A shell function name made of the program name's letters, digits and underscores.
std::string FunctionName(const std::string& program_name) {
  std::string out;
  // Any other character becomes '_', e.g. "my-tool" gives "my_tool".
  for (char c : program_name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// Without a newline find gives npos and substr returns the whole text.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

std::unique_ptr<Command> ShellCommand(const std::string& shell, const std::string& how,
                                      std::string (*script)(const std::string&),
                                      const std::string& program_name) {
  auto c = std::make_unique<Command>();
  c->use = shell;
  c->short_desc = "Generate the autocompletion script for " + shell;
  c->long_desc = fmt::format(
      "Generate the autocompletion script for the {} shell.\n\nTo load completions in your "
      "current shell session:\n\n\t{}\n",
      shell, how);
  c->args = NoArgs();
  // The script function and program name are captured by value, so the handler needs nothing from
  // the tree.
  c->run = [script, program_name](Command& self, const Args&) {
    self.Out() << script(program_name);
    return common::Ok();
  };
  return c;
}

}  // namespace

std::unique_ptr<Command> NewCompletionCommand(const std::string& program_name) {
  auto c = std::make_unique<Command>();
  c->use = "completion";
  c->short_desc = "Generate the autocompletion script for the specified shell";
  c->long_desc = "Generate the autocompletion script for " + program_name +
                 " for the specified shell.\nSee each sub-command's help for details on how to "
                 "use the generated script.\n";
  // The children are added in this order; help and documents list them sorted by name.
  c->AddCommand(ShellCommand("bash", "source <(" + program_name + " completion bash)",
                             BashCompletionScript, program_name));
  c->AddCommand(ShellCommand("zsh", "source <(" + program_name + " completion zsh)",
                             ZshCompletionScript, program_name));
  c->AddCommand(ShellCommand("fish", program_name + " completion fish | source",
                             FishCompletionScript, program_name));
  c->AddCommand(ShellCommand("powershell",
                             program_name + " completion powershell | Out-String | Invoke-Expression",
                             PowerShellCompletionScript, program_name));
  return c;
}

std::string Complete(Command& root, const Args& words) {
  // The last word is the one being completed, possibly empty; the earlier words are resolved by
  // Find. No words gives an empty partial at the root.
  std::string partial = words.empty() ? "" : words.back();
  Args before(words.begin(), words.end() - (words.empty() ? 0 : 1));
  auto [cmd, rest] = root.Find(before);
  std::string out;
  // A word starting with '-' is completed from flag names: long forms that extend it, and short
  // forms only when just "-" is typed. Hidden flags are skipped and file names are turned off.
  if (common::StartsWith(partial, "-")) {
    for (Flag* f : cmd->AllFlags()) {
      if (f->hidden) continue;
      std::string long_form = "--" + f->name;
      if (common::StartsWith(long_form, partial)) out += long_form + "\t" + FirstLine(f->usage) + "\n";
      if (!f->shorthand.empty() && partial == "-") {
        out += "-" + f->shorthand + "\t" + FirstLine(f->usage) + "\n";
      }
    }
    return out + ":" + std::to_string(kDirectiveNoFileComp) + "\n";
  }
  // After a flag that takes a value, the value is free text (often a file name).
  if (!rest.empty()) {
    // Flag words stay in rest after Find, so a final "--out" or "-o" that takes a value is seen
    // here and the shell gets the default directive with no candidates.
    const std::string& last = rest.back();
    if (common::StartsWith(last, "-") && !common::Contains(last, "=")) {
      for (Flag* f : cmd->AllFlags()) {
        // A short form must be exactly "-x" with x not a dash, and it is compared with the flag's
        // whole shorthand.
        bool named = last == "--" + f->name || (last.size() == 2 && last[1] != '-' &&
                                                f->shorthand == last.substr(1));
        if (named && !f->IsBool()) return ":" + std::to_string(kDirectiveDefault) + "\n";
      }
    }
  }
  bool any = false;
  for (Command* child : cmd->SortedChildren()) {
    // The help command is offered by name even though it is not available.
    if (!child->IsAvailableCommand() && child->Name() != "help") continue;
    if (!common::StartsWith(child->Name(), partial)) continue;
    out += child->Name() + "\t" + child->short_desc + "\n";
    any = true;
  }
  // Files are turned off when a subcommand matched or the command has children. E.g. a leaf with
  // no children gets the default directive, so the shell may offer file names.
  int directive = any || !cmd->children().empty() ? kDirectiveNoFileComp : kDirectiveDefault;
  return out + ":" + std::to_string(directive) + "\n";
}

std::string BashCompletionScript(const std::string& program_name) {
  // The words from index 1 through the current one are passed, the current word included. The
  // directive is the text after the last ':', and each line is cut at its tab and filtered by the
  // typed prefix. compgen -f runs only when nothing matched and the no-file bit is clear.
  std::string fn = "__" + FunctionName(program_name) + "_complete";
  return fmt::format(R"(# bash completion for {prog}
{fn}() {{
    local cur="${{COMP_WORDS[COMP_CWORD]}}"
    local out directive line
    out=$("${{COMP_WORDS[0]}}" {complete} "${{COMP_WORDS[@]:1:$COMP_CWORD}}" 2>/dev/null) || return
    directive=${{out##*:}}
    out=${{out%:*}}
    COMPREPLY=()
    while IFS= read -r line; do
        line=${{line%%$'\t'*}}
        [ -n "$line" ] && [[ "$line" == "$cur"* ]] && COMPREPLY+=("$line")
    done <<< "$out"
    if [ ${{#COMPREPLY[@]}} -eq 0 ] && [ $((directive & {nofile})) -eq 0 ]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}}
complete -o default -F {fn} {prog}
)",
                     fmt::arg("prog", program_name), fmt::arg("fn", fn),
                     fmt::arg("complete", kCompleteCommandName),
                     fmt::arg("nofile", kDirectiveNoFileComp));
}

std::string ZshCompletionScript(const std::string& program_name) {
  // words[2,$CURRENT] includes the word under the cursor; each line becomes a name:description
  // pair for _describe, and _files is the fallback when the no-file bit is clear.
  std::string fn = "_" + FunctionName(program_name);
  return fmt::format(R"(#compdef {prog}
# zsh completion for {prog}
{fn}() {{
    local -a lines candidates
    local out directive line
    out=$("${{words[1]}}" {complete} "${{(@)words[2,$CURRENT]}}" 2>/dev/null) || return 1
    directive=${{out##*:}}
    lines=("${{(@f)${{out%:*}}}}")
    for line in $lines; do
        [ -z "$line" ] && continue
        candidates+=("${{line%%$'\t'*}}:${{line#*$'\t'}}")
    done
    if (( ${{#candidates}} )); then
        _describe 'command' candidates
    elif (( (directive & {nofile}) == 0 )); then
        _files
    fi
}}
compdef {fn} {prog}
)",
                     fmt::arg("prog", program_name), fmt::arg("fn", fn),
                     fmt::arg("complete", kCompleteCommandName),
                     fmt::arg("nofile", kDirectiveNoFileComp));
}

std::string FishCompletionScript(const std::string& program_name) {
  // The directive line is dropped with out[1..-2] and not read; the current token is appended to
  // the words before the cursor, and -f keeps fish from adding file names.
  std::string fn = "__" + FunctionName(program_name) + "_complete";
  return fmt::format(R"(# fish completion for {prog}
function {fn}
    set -l args (commandline -opc)
    set -e args[1]
    set -l out ({prog} {complete} $args (commandline -ct) 2>/dev/null)
    for line in $out[1..-2]
        echo $line
    end
end
complete -c {prog} -f -a '({fn})'
)",
                     fmt::arg("prog", program_name), fmt::arg("fn", fn),
                     fmt::arg("complete", kCompleteCommandName));
}

std::string PowerShellCompletionScript(const std::string& program_name) {
  // An empty word is appended when completing at a blank, so Complete sees an empty partial. The
  // last output line, the directive, is skipped, and each line is split at its first tab, with the
  // name used as the description when there is none.
  return fmt::format(R"(# powershell completion for {prog}
Register-ArgumentCompleter -CommandName '{prog}' -Native -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $words = @($CommandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object {{ $_.ToString() }})
    if ($WordToComplete -eq '') {{ $words += '' }}
    $out = & '{prog}' {complete} @words 2>$null
    $out | Select-Object -SkipLast 1 | ForEach-Object {{
        $name, $desc = $_ -split "`t", 2
        if (-not $desc) {{ $desc = $name }}
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $desc)
    }}
}}
)",
                     fmt::arg("prog", program_name), fmt::arg("complete", kCompleteCommandName));
}

}  // namespace cli
