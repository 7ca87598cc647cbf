/*
 * Tests the command tree's parsing, error reporting, help, shell completion and Markdown pages
 * against a small tree built fresh for each case. Tree wires a root with persistent flags, a scale
 * leaf with typed and required flags and one argument, and a node-pool group holding a delete
 * leaf. Both leaves record what ran and its arguments in the tree, so an empty ran shows nothing
 * was run. Output and errors go to string streams, and checks read those or the Status that
 * Execute returns.
 */
#include "cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/completion.h"
#include "cli/markdown.h"
#include "common/files.h"

namespace cli {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A small tree shaped like the plug-in's: a root with persistent flags, a leaf with typed flags
// and one argument, and a group with leaves.
struct Tree {
  Command root;
  std::string log_file, file, name;
  int32_t verbose = 0, workers = 0;
  bool yes = false, all = false;
  common::Duration timeout{};
  Args ran_args;
  // Set only by a leaf's run; it stays empty when parsing fails or only help is printed.
  std::string ran;
  std::ostringstream out, err;

  // The leaves' run lambdas capture this, so a Tree must stay where it was built; every test
  // declares it as a local and never copies it.
  Tree() {
    root.use = "cluster";
    root.aliases = {"cl", "clusters"};
    root.short_desc = "Kubernetes cluster operations";
    // With usage silenced, a failure prints only the single Error line that the error cases
    // compare.
    root.silence_usage = true;
    root.SetOut(&out);
    root.SetErr(&err);
    // Persistent flags are accepted before or after the subcommand and appear under Global Flags
    // in a leaf's help.
    root.PersistentFlags().String(&log_file, "log-file", "", "", "Log file path");
    root.PersistentFlags().Int32(&verbose, "verbose", "", 0, "Sets the log level");

    auto scale = std::make_unique<Command>();
    scale->use = "scale CLUSTER_NAME";
    scale->short_desc = "Scale a cluster";
    scale->args = ExactArgs(1);
    scale->Flags().Int32(&workers, "worker-machine-count", "w", 0, "Worker count");
    scale->Flags().Bool(&yes, "yes", "y", false, "No questions");
    scale->Flags().Bool(&all, "all-namespaces", "A", false, "All");
    scale->Flags().Duration(&timeout, "timeout", "t", minutes(30), "Time to wait");
    // The annotation makes file required, so scale without it fails with required flag(s) "file"
    // not set.
    scale->Flags().String(&file, "file", "f", "", "A file").annotations[kRequiredAnnotation] = {"true"};
    scale->run = [this](Command& c, const Args& a) {
      ran = c.Name();
      ran_args = a;
      return common::Ok();
    };
    root.AddCommand(std::move(scale));

    auto group = std::make_unique<Command>();
    group->use = "node-pool";
    group->short_desc = "Cluster node-pool operations";
    auto del = std::make_unique<Command>();
    del->use = "delete CLUSTER_NAME";
    del->short_desc = "Delete a pool";
    del->args = ExactArgs(1);
    del->Flags().String(&name, "name", "n", "", "Pool name");
    del->run = [this](Command& c, const Args& a) {
      ran = c.CommandPath();
      ran_args = a;
      return common::Ok();
    };
    group->AddCommand(std::move(del));
    root.AddCommand(std::move(group));
    // Adds the help and completion subcommands, and the name given here is what the generated
    // scripts call; completion is then hidden, leaving help, node-pool and scale in the root's
    // list.
    root.InitDefaultCommands("quenor-cluster");
    root.FindChild("completion")->hidden = true;
  }

  common::Status Run(const Args& args) { return root.Execute(args); }
};

TEST(ParseTest, FlagSpellingsAndPositions) {
  struct Case {
    Args args;
    int32_t workers;
    bool yes, all;
    std::string file, log_file;
    long long timeout_s;
    Args positional;
  };
  // Rows cover each spelling of a value: separate, attached (-w5, -fx), with = on long or short
  // names, grouped bool shorthands (-yA) whose last letter may take the next word (-yAw 3), and a
  // word after -- taken as positional. 2h30m10s is 2*3600 + 30*60 + 10 = 9010 seconds; untouched,
  // the timeout keeps its 30-minute default of 1800.
  const Case cases[] = {
      {{"scale", "wc", "-w", "5", "-f", "x"}, 5, false, false, "x", "", 1800, {"wc"}},
      {{"scale", "-w5", "--file=x", "wc"}, 5, false, false, "x", "", 1800, {"wc"}},
      {{"scale", "--worker-machine-count", "7", "-fx", "wc"}, 7, false, false, "x", "", 1800, {"wc"}},
      {{"scale", "-yA", "-f", "x", "wc"}, 0, true, true, "x", "", 1800, {"wc"}},
      {{"scale", "-yAw", "3", "-f", "x", "wc"}, 3, true, true, "x", "", 1800, {"wc"}},
      {{"scale", "--yes=false", "-f=x", "wc"}, 0, false, false, "x", "", 1800, {"wc"}},
      {{"scale", "-f", "x", "-t", "2h30m10s", "wc"}, 0, false, false, "x", "", 9010, {"wc"}},
      {{"scale", "-f", "x", "wc", "--log-file", "/tmp/l"}, 0, false, false, "x", "/tmp/l", 1800, {"wc"}},
      {{"--log-file", "/tmp/l", "scale", "-f", "x", "wc"}, 0, false, false, "x", "/tmp/l", 1800, {"wc"}},
      {{"scale", "-f", "x", "--", "-w"}, 0, false, false, "x", "", 1800, {"-w"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Tree t;
    ASSERT_TRUE(t.Run(c.args).ok()) << i << ": " << t.err.str();
    EXPECT_EQ(t.ran, "scale") << i;
    EXPECT_EQ(t.workers, c.workers) << i;
    EXPECT_EQ(t.yes, c.yes) << i;
    EXPECT_EQ(t.all, c.all) << i;
    EXPECT_EQ(t.file, c.file) << i;
    EXPECT_EQ(t.log_file, c.log_file) << i;
    EXPECT_EQ(std::chrono::duration_cast<seconds>(t.timeout).count(), c.timeout_s) << i;
    EXPECT_EQ(t.ran_args, c.positional) << i;
  }
}

TEST(ParseTest, ErrorsUseTheFamilyWording) {
  struct Case {
    Args args;
    std::string want;
  };
  // 9999999999 is beyond the int32 range of worker-machine-count, so it is out of range rather
  // than invalid syntax; an unknown word under the group names the group's full path.
  const Case cases[] = {
      {{"nosuch"}, "unknown command \"nosuch\" for \"cluster\""},
      {{"scale", "wc", "-f", "x", "--bogus"}, "unknown flag: --bogus"},
      {{"scale", "wc", "-f", "x", "-q"}, "unknown shorthand flag: 'q' in -q"},
      {{"scale", "wc", "--file"}, "flag needs an argument: --file"},
      {{"scale", "wc", "-f"}, "flag needs an argument: 'f' in -f"},
      {{"scale", "wc"}, "required flag(s) \"file\" not set"},
      {{"scale", "-f", "x"}, "accepts 1 arg(s), received 0"},
      {{"scale", "a", "b", "-f", "x"}, "accepts 1 arg(s), received 2"},
      {{"scale", "wc", "-f", "x", "-w", "abc"},
       "invalid argument \"abc\" for \"-w, --worker-machine-count\" flag: strconv.ParseInt: "
       "parsing \"abc\": invalid syntax"},
      {{"scale", "wc", "-f", "x", "-w", "9999999999"},
       "invalid argument \"9999999999\" for \"-w, --worker-machine-count\" flag: "
       "strconv.ParseInt: parsing \"9999999999\": value out of range"},
      {{"scale", "wc", "-f", "x", "-t", "soon"},
       "invalid argument \"soon\" for \"-t, --timeout\" flag: time: invalid duration \"soon\""},
      {{"scale", "wc", "-f", "x", "--yes=maybe"},
       "invalid argument \"maybe\" for \"-y, --yes\" flag: strconv.ParseBool: parsing \"maybe\": "
       "invalid syntax"},
      {{"scale", "wc", "-f", "x", "---x"}, "bad flag syntax: ---x"},
      {{"node-pool", "nosuch"}, "unknown command \"nosuch\" for \"cluster node-pool\""},
      {{"node-pool", "delete"}, "accepts 1 arg(s), received 0"},
  };
  for (const Case& c : cases) {
    Tree t;
    common::Status st = t.Run(c.args);
    ASSERT_FALSE(st.ok()) << c.want;
    EXPECT_EQ(st.error().message(), c.want);
    // The same text goes to the err stream after Error: and ends in one newline.
    EXPECT_EQ(t.err.str(), "Error: " + c.want + "\n");
    EXPECT_EQ(t.ran, "");
  }
}

TEST(ParseTest, ErrorLineEscapesWhatATerminalWouldActOn) {
  // ESC, BEL and carriage return are written out as escape text on the printed line (BEL as \a),
  // while newline and tab pass through unchanged.
  Tree t;
  Command* scale = t.root.FindChild("scale");
  scale->run = [](Command&, const Args&) {
    return common::Status(common::Error(
        "admission webhook denied: \x1b[31mRED\x1b[0m \x1b]0;pwned\x07\nnext\tline\r"));
  };
  common::Status st = t.Run({"scale", "wc", "-f", "x"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(t.err.str(),
            "Error: admission webhook denied: \\x1b[31mRED\\x1b[0m \\x1b]0;pwned\\a\nnext\tline"
            "\\r\n");
  // The error itself keeps its text for callers.
  EXPECT_EQ(st.error().message().find("\\x1b"), std::string::npos);
}

TEST(ParseTest, SuggestsCloseCommandNames) {
  Tree t;
  common::Status st = t.Run({"scael"});
  ASSERT_FALSE(st.ok());
  // The suggestion for the misspelt scael is part of the message, after a blank line and a tab.
  EXPECT_EQ(st.error().message(),
            "unknown command \"scael\" for \"cluster\"\n\nDid you mean this?\n\tscale\n");
}

TEST(ParseTest, AliasesAndNestedGroups) {
  Tree t;
  ASSERT_TRUE(t.Run({"node-pool", "delete", "wc", "-n", "pool-a"}).ok()) << t.err.str();
  // CommandPath gives the full path from the root, whereas scale's run records only Name.
  EXPECT_EQ(t.ran, "cluster node-pool delete");
  EXPECT_EQ(t.name, "pool-a");
  EXPECT_EQ(t.ran_args, Args{"wc"});
}

TEST(HelpTest, GroupsAndHelpFlagPrintHelpAndSucceed) {
  // Each of these prints help to out and succeeds: the bare root and the node-pool group have no
  // run of their own, and -h, --help and help work at root or leaf.
  for (Args args : {Args{}, Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"node-pool"},
                    Args{"help", "scale"}, Args{"scale", "--help"}}) {
    Tree t;
    ASSERT_TRUE(t.Run(args).ok()) << t.err.str();
    EXPECT_NE(t.out.str().find("Usage:"), std::string::npos);
    EXPECT_EQ(t.ran, "");
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(HelpTest, DefaultLayout) {
  Tree t;
  ASSERT_TRUE(t.Run({"scale", "--help"}).ok());
  // Flags are sorted by long name, with -h added for the command; types follow names except for
  // bools, only defaults other than zero or empty are shown, and descriptions start in one column
  // set by the longest entry. Global flags have no shorthand, so blanks keep them aligned.
  EXPECT_EQ(t.out.str(), R"(Scale a cluster

Usage:
  cluster scale CLUSTER_NAME [flags]

Flags:
  -A, --all-namespaces               All
  -f, --file string                  A file
  -h, --help                         help for scale
  -t, --timeout duration             Time to wait (default 30m0s)
  -w, --worker-machine-count int32   Worker count
  -y, --yes                          No questions

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level
)");
}

TEST(HelpTest, RootListsAvailableCommandsSortedWithoutHiddenOnes) {
  Tree t;
  ASSERT_TRUE(t.Run({}).ok());
  const std::string help = t.out.str();
  EXPECT_NE(help.find("Available Commands:\n  help        Help about any command\n"
                      "  node-pool   Cluster node-pool operations\n"
                      "  scale       Scale a cluster\n"),
            std::string::npos)
      << help;
  // Aliases lists the command's own name ahead of its aliases.
  EXPECT_NE(help.find("Aliases:\n  cluster, cl, clusters\n"), std::string::npos);
  EXPECT_EQ(help.find("__complete"), std::string::npos);
  EXPECT_NE(help.find("Use \"cluster [command] --help\""), std::string::npos);
}

TEST(CompletionTest, CandidatesForCommandsFlagsAndValues) {
  Tree t;
  // Each candidate is a name, a tab and its short description, followed by a closing directive
  // line; a prefix such as no narrows the commands, and an empty word lists a group's children.
  EXPECT_EQ(Complete(t.root, {"no"}), "node-pool\tCluster node-pool operations\n:4\n");
  EXPECT_EQ(Complete(t.root, {"node-pool", ""}), "delete\tDelete a pool\n:4\n");
  std::string flags = Complete(t.root, {"scale", "--wo"});
  EXPECT_EQ(flags, "--worker-machine-count\tWorker count\n:4\n");
  // The word after -f is the string flag's value, so no candidates are offered and the closing
  // line differs.
  EXPECT_EQ(Complete(t.root, {"scale", "-f", ""}), ":0\n");
  // Each shell's script calls __complete and uses the name passed to InitDefaultCommands.
  for (Args shell : {Args{"completion", "bash"}, Args{"completion", "zsh"},
                     Args{"completion", "fish"}, Args{"completion", "powershell"}}) {
    Tree s;
    ASSERT_TRUE(s.Run(shell).ok()) << shell[1];
    EXPECT_NE(s.out.str().find("__complete"), std::string::npos) << shell[1];
    EXPECT_NE(s.out.str().find("quenor-cluster"), std::string::npos) << shell[1];
  }
}

TEST(MarkdownTest, OnePagePerAvailableCommand) {
  Tree t;
  auto dir = common::MakeTempDir("md-test-");
  ASSERT_TRUE(dir.ok());
  auto prefix = [](const std::string&) { return std::string(); };
  auto link = [](const std::string& s) { return s; };
  // The prefix callback adds nothing to a page and the link callback keeps file names as they are,
  // so links read cluster_scale.md.
  ASSERT_TRUE(GenMarkdownTree(t.root, *dir, prefix, link).ok());
  // Pages are named by command path with spaces turned into underscores.
  for (const char* page :
       {"cluster.md", "cluster_scale.md", "cluster_node-pool.md", "cluster_node-pool_delete.md"}) {
    EXPECT_TRUE(common::PathExists(common::JoinPath(*dir, page))) << page;
  }
  // The help command is no page of its own and no link of its parent's page.
  EXPECT_FALSE(common::PathExists(common::JoinPath(*dir, "cluster_help.md")));
  auto root_page = common::ReadFile(common::JoinPath(*dir, "cluster.md"));
  ASSERT_TRUE(root_page.ok());
  EXPECT_EQ(root_page->find("cluster help"), std::string::npos) << *root_page;
  EXPECT_NE(root_page->find("* [cluster scale](cluster_scale.md)"), std::string::npos);
  // A page opens with its path as a heading, the short description and the usage in a fenced
  // block, and links back to its parent with the parent's description.
  auto page = common::ReadFile(common::JoinPath(*dir, "cluster_scale.md"));
  ASSERT_TRUE(page.ok());
  EXPECT_NE(
      page->find(
          "## cluster scale\n\nScale a cluster\n\n```\ncluster scale CLUSTER_NAME [flags]\n```"),
      std::string::npos);
  EXPECT_NE(page->find("* [cluster](cluster.md)\t - Kubernetes cluster operations"),
            std::string::npos);
  (void)common::RemoveAll(*dir);
}

}  // namespace
}  // namespace cli
