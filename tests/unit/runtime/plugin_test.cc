/*
 * Exercises the plug-in runtime: descriptor validation and how NewPlugin wraps its errors, the
 * one-line info JSON, help text with and without an invocation context read from environment
 * variables, linting against a vocabulary, Markdown doc generation, command-map rebuilding and
 * inheritance of the target annotation. Most tests build a fresh Fixture, whose tree is the root,
 * a node-pool group holding delete, and scale. EnvGuard sets or clears a QUENOR_CLI_* variable for
 * one scope and restores the earlier state on exit, so one test's invocation context cannot leak
 * into the next.
 */
#include "runtime/plugin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "common/files.h"
#include "runtime/builtins.h"
#include "runtime/docs.h"
#include "runtime/help_layout.h"
#include "runtime/lint.h"
#include "runtime/term.h"

namespace runtime {
namespace {

// Returns a descriptor that passes ValidatePlugin; tests copy it and change one field so each
// failure has a single cause.
PluginDescriptor Valid() {
  PluginDescriptor d;
  d.Name = "cluster";
  d.Description = "Kubernetes cluster operations";
  d.Version = "v3.6.3";
  d.Group = "Run";
  d.Aliases = {"cl", "clusters"};
  return d;
}

// Each want is the full error text, or empty when the descriptor passes. "dev", "v1" and "v1.2"
// are accepted, while a missing "v" or a leading zero is rejected. An all-empty descriptor reports
// every problem joined by "; " in name, version, description, group order. The "builder" name
// passes with empty version, description and group.
TEST(ValidatePluginTest, Table) {
  struct Case {
    std::string name, version, description, group, want;
  };
  const Case cases[] = {
      {"cluster", "v3.6.3", "d", "Run", ""},
      {"cluster", "dev", "d", "Run", ""},
      {"cluster", "v1", "d", "Run", ""},
      {"cluster", "v1.2", "d", "Run", ""},
      {"cluster", "v1.2.3-rc.1+build.5", "d", "Run", ""},
      {"builder", "", "", "", ""},
      {"cluster", "1.2.3", "d", "Run",
       "plugin \"cluster\": version \"1.2.3\" is not a valid semantic version"},
      {"cluster", "v01.2.3", "d", "Run",
       "plugin \"cluster\": version \"v01.2.3\" is not a valid semantic version"},
      {"", "", "", "",
       "plugin name cannot be empty; plugin \"\": version cannot be empty; plugin \"\": "
       "description cannot be empty; plugin \"\": group cannot be empty"},
      {"cluster", "v1.0.0", "", "Run", "plugin \"cluster\": description cannot be empty"},
  };
  for (const Case& c : cases) {
    PluginDescriptor d;
    d.Name = c.name, d.Version = c.version, d.Description = c.description, d.Group = c.group;
    common::Status st = ValidatePlugin(d);
    // An ok status maps to "" so it compares equal to the passing cases' empty want.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want) << c.name << " " << c.version;
  }
}

// "3" lacks the "v" prefix, so validation fails and NewPlugin puts its own prefix before the
// validator's message.
TEST(NewPluginTest, InvalidDescriptorIsWrapped) {
  PluginDescriptor d = Valid();
  d.Version = "3";
  auto p = NewPlugin(d);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().message(),
            "invalid PluginDescriptor specified: plugin \"cluster\": version \"3\" is not a valid "
            "semantic version");
}

// The info must be a single line, and it must leave out hidden, completionArgs, completionCmd and
// commandMap while they are false or empty. defaultFeatureFlags come out key-sorted even though b
// is given before a.
TEST(InfoTest, OmitsEmptyOptionalKeys) {
  PluginDescriptor d = Valid();
  d.BuildSHA = "abc";
  d.DefaultFeatureFlags = {{"features.b", true}, {"features.a", false}};
  std::string info = PluginInfoJSON(d);
  EXPECT_EQ(info.find('\n'), std::string::npos);
  for (const char* absent : {"\"hidden\"", "\"completionArgs\"", "\"completionCmd\"", "\"commandMap\""}) {
    EXPECT_EQ(info.find(absent), std::string::npos) << absent;
  }
  EXPECT_NE(info.find("\"aliases\":[\"cl\",\"clusters\"]"), std::string::npos);
  EXPECT_NE(info.find("\"defaultFeatureFlags\":{\"features.a\":false,\"features.b\":true}"),
            std::string::npos);
  // rfind starting at position 0 can only match at the start, so this checks that the JSON begins
  // with these fields in this order, empty strings and the zero completionType included.
  EXPECT_EQ(info.rfind("{\"name\":\"cluster\",\"description\":\"Kubernetes cluster operations\","
                       "\"version\":\"v3.6.3\",\"buildSHA\":\"abc\",\"digest\":\"\",\"group\":\"Run\","
                       "\"docURL\":\"\",\"completionType\":0,",
                       0),
            0u);
  // Setting Hidden and one CommandMap entry makes both keys appear.
  d.Hidden = true;
  d.CommandMap = {{"", "operations cluster", "", "", {}}};
  info = PluginInfoJSON(d);
  EXPECT_NE(info.find("\"hidden\":true"), std::string::npos);
  EXPECT_NE(info.find("\"commandMap\":[{\"srcPath\":\"\",\"dstPath\":\"operations cluster\""),
            std::string::npos);
}

// A plug-in with a small tree: root, a group with a leaf, and a leaf.
struct Fixture {
  // Owns the plug-in and, through it, the whole command tree built below.
  std::unique_ptr<Plugin> plugin;
  // Receive everything the root and its children print, so help text can be compared exactly.
  std::ostringstream out, err;
  // Bound to delete's --name flag.
  std::string name;
  // Bound to scale's --yes flag.
  bool yes = false;

  // Each Fixture makes its own plug-in and streams, so tests that run Execute more than once use
  // separate Fixtures.
  explicit Fixture(PluginDescriptor d = Valid()) {
    SetPalettesForTesting(false, false);
    auto p = NewPlugin(std::move(d));
    EXPECT_TRUE(p.ok());
    plugin = std::move(*p);
    cli::Command& root = plugin->Root();
    root.SetOut(&out);
    root.SetErr(&err);
    root.silence_usage = true;
    auto group = std::make_unique<cli::Command>();
    group->use = "node-pool";
    group->short_desc = "Cluster node-pool operations";
    auto leaf = std::make_unique<cli::Command>();
    leaf->use = "delete CLUSTER_NAME";
    leaf->short_desc = "Delete a node pool";
    leaf->args = cli::ExactArgs(1);
    // Gives the leaf a flag in the help output and the "name" flag that the lint vocabulary knows.
    leaf->Flags().String(&name, "name", "n", "", "Name of the NodePool object");
    leaf->run = [](cli::Command&, const cli::Args&) { return common::Ok(); };
    group->AddCommand(std::move(leaf));
    auto scale = std::make_unique<cli::Command>();
    scale->use = "scale CLUSTER_NAME";
    scale->aliases = {"sc"};
    scale->short_desc = "Scale a cluster";
    // "yes" is absent from the lint vocabulary in LintTest, so it produces a flag finding there.
    scale->Flags().Bool(&yes, "yes", "y", false, "No questions");
    scale->run = [](cli::Command&, const cli::Args&) { return common::Ok(); };
    std::vector<std::unique_ptr<cli::Command>> commands;
    commands.push_back(std::move(group));
    commands.push_back(std::move(scale));
    plugin->AddCommands(std::move(commands));
  }
};

class EnvGuard {
 public:
  // A null value unsets the variable; the old value is kept in an optional so a variable that was
  // unset is unset again rather than set to empty.
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// With no invocation variables the help uses the plug-in's own path "quenor cluster", lists the
// name before the descriptor aliases, adds a help command and shows the --verbose global flag.
TEST(HelpLayoutTest, RootAndLeafWithoutInvocationContext) {
  EnvGuard g("QUENOR_CLI_INVOKED_GROUP", nullptr), c("QUENOR_CLI_INVOKED_COMMAND", nullptr);
  Fixture f;
  ASSERT_TRUE(f.plugin->Execute({"--help"}).ok());
  EXPECT_EQ(f.out.str(), R"(Kubernetes cluster operations

Usage:
  quenor cluster [command]

Aliases:
  cluster, cl, clusters

Available Commands:
  help        Help about any command
  node-pool   Cluster node-pool operations
  scale       Scale a cluster

Flags:
  -h, --help   help for cluster

Global Flags:
      --verbose int32   Sets the log level between 0 to 9 for this command invocation.

Use "quenor cluster [command] --help" for more information about a command.
)");
  // On a leaf, the usage line is the use string with " [flags]" appended, and no Available
  // Commands section appears.
  Fixture leaf;
  ASSERT_TRUE(leaf.plugin->Execute({"node-pool", "delete", "-h"}).ok());
  EXPECT_EQ(leaf.out.str(), R"(Delete a node pool

Usage:
  quenor cluster node-pool delete CLUSTER_NAME [flags]

Flags:
  -h, --help          help for delete
  -n, --name string   Name of the NodePool object

Global Flags:
      --verbose int32   Sets the log level between 0 to 9 for this command invocation.
)");
}

// With the group, command and mapped-from variables set, GetInvocationContext returns a value and
// every path is shown as "operations pools" in place of "cluster node-pool"; the group's aliases
// show only the mapped name.
TEST(HelpLayoutTest, MappedCommandUsesInvocationNames) {
  EnvGuard g("QUENOR_CLI_INVOKED_GROUP", "operations"), c("QUENOR_CLI_INVOKED_COMMAND", "pools"),
      m("QUENOR_CLI_COMMAND_MAPPED_FROM", "node-pool");
  Fixture f;
  cli::Command* group = f.plugin->Root().FindChild("node-pool");
  cli::Command* leaf = group->FindChild("delete");
  auto ctx = GetInvocationContext();
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(useLineEx(*leaf, ctx), "operations pools delete CLUSTER_NAME");
  EXPECT_EQ(commandPathEx(*group, ctx), "operations pools");
  EXPECT_EQ(aliasesWithMappedName(*group, ctx), "pools");
  EXPECT_NE(printHelp(*group, ctx).find("Use \"quenor operations pools [command] --help\""),
            std::string::npos);
  // Resolving the mapped path "scale" from the delete leaf fails with this message.
  auto bad = hierarchyFromMappedCommandPath("scale", leaf);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "fail to locate mapped command path 'scale'");
}

// Empty and whitespace-only parts are dropped, kept parts keep their leading spaces, and no parts
// gives "".
TEST(HelpLayoutTest, InvocationStringDropsBlankParts) {
  EXPECT_EQ(buildInvocationString({"  quenor", "", "  ", "cluster list"}), "  quenor cluster list");
  EXPECT_EQ(buildInvocationString({}), "");
}

// The vocabulary lacks the term "scale" and the flag "yes", giving exactly two findings, keyed by
// the root's name and by scale's full use line.
TEST(LintTest, TermsAndFlags) {
  Fixture f;
  LintVocabulary v;
  v.nouns = {"cluster", "node-pool"};
  v.verbs = {"delete", "describe", "version", "info", "generate-docs", "post-install"};
  v.global_flags = {"verbose"};
  v.command_flags = {"name", "docs-dir"};
  cli::Command& root = f.plugin->Root();
  LintResults r = RunLint(root, v);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r["cluster"], (std::vector<std::string>{"unknown subcommand term scale, expected standard term"}));
  EXPECT_EQ(r["scale CLUSTER_NAME"], (std::vector<std::string>{"unexpected flag yes, expected standard flag"}));
  // Annotated flags are skipped, and an annotated root has no term findings.
  root.FindChild("scale")->Flags().Lookup("yes")->annotations["no-lint"] = {};
  root.annotations["no-lint"] = "true";
  EXPECT_TRUE(RunLint(root, v).empty());
}

// The embedded vocabulary's term counts are pinned, and a YAML flow sequence left unclosed makes
// parsing fail.
TEST(LintTest, EmbeddedVocabularyParses) {
  auto v = ParseLintVocabulary(kLintVocabularyYAML);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(v->verbs.size(), 46u);
  EXPECT_EQ(v->global_flags.size(), 17u);
  for (const char* noun : {"cluster", "machinehealthcheck", "kubeconfig", "available-upgrades", "node-pool"}) {
    EXPECT_EQ(v->nouns.count(noun), 1u) << noun;
  }
  EXPECT_FALSE(ParseLintVocabulary("nouns: [a\n").ok());
}

// generate-docs writes one page per command, named by its path joined with "_", and writes none
// for lint or help.
TEST(DocsTest, WritesPagesAndRefusesARegularFile) {
  auto dir = common::MakeTempDir("docs-test-");
  ASSERT_TRUE(dir.ok());
  Fixture f;
  ASSERT_TRUE(f.plugin->Execute({"generate-docs", "-d", *dir}).ok()) << f.err.str();
  for (const char* page : {"quenor.md", "quenor_cluster.md", "quenor_cluster_scale.md",
                           "quenor_cluster_node-pool.md", "quenor_cluster_node-pool_delete.md"}) {
    EXPECT_TRUE(common::PathExists(common::JoinPath(*dir, page))) << page;
  }
  EXPECT_FALSE(common::PathExists(common::JoinPath(*dir, "quenor_cluster_lint.md")));
  // The copied help child is the copy's help command: no page, no SEE ALSO entry.
  EXPECT_FALSE(common::PathExists(common::JoinPath(*dir, "quenor_cluster_help.md")));
  auto cluster_page = common::ReadFile(common::JoinPath(*dir, "quenor_cluster.md"));
  ASSERT_TRUE(cluster_page.ok());
  EXPECT_EQ(cluster_page->find("quenor cluster help"), std::string::npos) << *cluster_page;
  EXPECT_NE(cluster_page->find("* [quenor cluster scale]"), std::string::npos) << *cluster_page;
  // quenor.md was just written, so it is a regular file and must be refused as a docs directory.
  std::string file = common::JoinPath(*dir, "quenor.md");
  Fixture g;
  common::Status st = g.plugin->Execute({"generate-docs", "--docs-dir", file});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "error reading docs output directory '" + file +
                "', make sure directory exists or provide docs output directory as input value "
                "to '--docs-dir' flag");
  Fixture h;
  // For a path that does not exist, the error carries the stat detail after the flag wording.
  st = h.plugin->Execute({"generate-docs", "--docs-dir", *dir + "/missing"});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("to '--docs-dir' flag: stat "), std::string::npos);
  (void)common::RemoveAll(*dir);
}

// The map entry copies node-pool under a new "operations" parent as "pools", with the entry's
// short description and with aliases starting with the new name followed by the entry's own.
TEST(DocsTest, CommandMapPlacesCopiesUnderTheDestination) {
  PluginDescriptor d = Valid();
  d.CommandMap = {{"node-pool", "operations pools", "", "Manage pools", {"np"}}};
  Fixture f(d);
  cli::Command doc_root;
  doc_root.use = "quenor";
  rebuildQuenorCommandTree(doc_root, f.plugin->Root(), f.plugin->Descriptor());
  cli::Command* ops = doc_root.FindChild("operations");
  ASSERT_NE(ops, nullptr);
  cli::Command* pools = ops->FindChild("pools");
  ASSERT_NE(pools, nullptr);
  EXPECT_EQ(pools->short_desc, "Manage pools");
  EXPECT_EQ(pools->aliases, (std::vector<std::string>{"pools", "np"}));
  EXPECT_NE(pools->FindChild("delete"), nullptr);
  // The source tree keeps its shape.
  EXPECT_NE(f.plugin->Root().FindChild("node-pool")->FindChild("delete"), nullptr);
}

// propagateTargetAnnotation gives each child without a target its parent's value, two levels deep
// here, while scale keeps the target it already has.
TEST(TargetTest, ChildrenInheritTheParentsTarget) {
  Fixture f;
  f.plugin->Root().annotations["target"] = "mission-control";
  f.plugin->Root().FindChild("scale")->annotations["target"] = "kubernetes";
  propagateTargetAnnotation(f.plugin->Root());
  cli::Command* group = f.plugin->Root().FindChild("node-pool");
  EXPECT_EQ(group->annotations["target"], "mission-control");
  EXPECT_EQ(group->FindChild("delete")->annotations["target"], "mission-control");
  EXPECT_EQ(f.plugin->Root().FindChild("scale")->annotations["target"], "kubernetes");
}

}  // namespace
}  // namespace runtime
