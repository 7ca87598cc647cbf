/*
 * Tests the quoting helpers that build shell text. They escape a path for Linux and for
 * PowerShell, join a program and its arguments into a single-quoted command line for each
 * platform, and append comma-separated items to a declare -a array inside a bash script.
 * appendCommands returns the script unchanged and prints an error to stdout when the array is
 * missing.
 */
#include "bundle/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace bundle {
namespace {

TEST(QuotingTest, EscapesForEachShell) {
  struct Case {
    std::string in, linux, windows;
  };
  // On Linux each single quote becomes '"'"', which closes the quote, adds a double-quoted quote
  // and reopens it. For PowerShell quotes and backslashes are doubled. $(), backticks and double
  // quotes are left alone, since they end up inside single quotes.
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"it's", "it'\"'\"'s", "it''s"},
      {R"(C:\Temp\a'b)", R"(C:\Temp\a'"'"'b)", R"(C:\\Temp\\a''b)"},
      {"''", "'\"'\"''\"'\"'", "''''"},
      {"$(rm -rf /) `x` \"q\"", "$(rm -rf /) `x` \"q\"", "$(rm -rf /) `x` \"q\""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapePathForLinux(c.in), c.linux) << c.in;
    EXPECT_EQ(escapeWindowsPathForPowerShell(c.in), c.windows) << c.in;
  }
}

TEST(QuotingTest, CommandLines) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string dir, linux, windows;
  };
  // The program stays bare and each argument is escaped and wrapped in single quotes. With no
  // arguments, only the program remains.
  const Case cases[] = {
      {"rm", {}, "", "rm", "rm"},
      {"test", {"-f", "it's"}, "", "test '-f' 'it'\"'\"'s'", "test '-f' 'it''s'"},
      {"powershell.exe",
       {"-File", "C:\\Temp\\a'b"},
       "",
       "powershell.exe '-File' 'C:\\Temp\\a'\"'\"'b'",
       "powershell.exe '-File' 'C:\\\\Temp\\\\a''b'"},
      // The working directory is one word on Linux and not used on Windows.
      {"ls", {"x"}, "/tmp/a b; rm -rf ~", "cd '/tmp/a b; rm -rf ~' && ls 'x'", "ls 'x'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxCommandLine(c.program, c.args, c.dir), c.linux);
    EXPECT_EQ(WindowsCommandLine(c.program, c.args), c.windows);
  }
}

TEST(AppendCommandsTest, ExtendsTheNamedArray) {
  const std::string script =
      "declare -a commands=(\"a\" \"b\")\n"
      "declare -a namespaces=(\"kube-system\")\n";
  struct Case {
    std::string list, array, want;
  };
  // The list is split on commas and each piece is added as a double-quoted item. $, backtick,
  // double quote and backslash each get a backslash before them, so bash reads every item as plain
  // text.
  const Case cases[] = {
      {"pvc,pv", "commands",
       "declare -a commands=(\"a\" \"b\" \"pvc\" \"pv\")\ndeclare -a "
       "namespaces=(\"kube-system\")\n"},
      // An empty list adds one empty item, which the script skips.
      {"", "namespaces",
       "declare -a commands=(\"a\" \"b\")\ndeclare -a namespaces=(\"kube-system\" \"\")\n"},
      // Every item stays one literal word.
      {"a b,$(id),`x`,\"q\",back\\slash", "commands",
       "declare -a commands=(\"a\" \"b\" \"a b\" \"\\$(id)\" \"\\`x\\`\" \"\\\"q\\\"\" "
       "\"back\\\\slash\")\ndeclare -a namespaces=(\"kube-system\")\n"},
  };
  for (const auto& c : cases) {
    // Capturing stdout shows that a successful append prints nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(appendCommands(c.list, script, c.array), c.want) << c.list;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(AppendCommandsTest, ScriptWithoutTheArrayStaysAsItIs) {
  const std::string script = "echo no arrays here\ndeclare -a other=(\"x\")\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(appendCommands("pvc", script, "commands"), script);
  // When no declaration of the named array matches, the script comes back unchanged and this exact
  // line is printed.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error: Unable to find regex in the input string.\n");
}

TEST(AppendCommandsTest, TrimsTheCurrentItemsAndReplacesEveryDeclaration) {
  // The blanks around "a" are trimmed. The second declaration is rewritten with the first one's
  // items plus "c", so its own "b" is lost.
  const std::string script = "declare -a commands=(  \"a\"  )\nx\ndeclare -a commands=(\"b\")\n";
  EXPECT_EQ(appendCommands("c", script, "commands"),
            "declare -a commands=(\"a\" \"c\")\nx\ndeclare -a commands=(\"a\" \"c\")\n");
}

}  // namespace
}  // namespace bundle
