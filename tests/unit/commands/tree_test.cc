/*
 * Checks the command tree that the cluster plugin builds: the order and texts of its commands, and
 * each listed flag's shorthand, type, default and marks. It also checks every flag's help text,
 * the help pages, parse errors and lint output. Each test builds a fresh plugin through
 * NewClusterPlugin, which points the root's output and error streams at string streams so the
 * tests can compare exact text. Lookup walks a space-separated path of child names from the root,
 * and the tables write paths with mhc and avup, so child lookup must accept aliases as well as
 * names. The help-text test then walks the whole tree and requires each flag it meets to have a
 * table row, so a flag added without a row fails it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "commands/commands.h"
#include "common/text.h"
#include "runtime/plugin.h"
#include "runtime/term.h"

namespace commands {
namespace {

// Sets the palettes for testing before the plugin is made. It then adds a persistent log-file flag
// on the root, silences usage and captures both streams. The cluster commands are added last,
// after the streams are in place.
std::unique_ptr<runtime::Plugin> NewClusterPlugin(std::ostringstream* out, std::ostringstream* err) {
  runtime::SetPalettesForTesting(false, false);
  runtime::PluginDescriptor d;
  d.Name = "cluster";
  d.Description = "Kubernetes cluster operations";
  d.Version = "v3.6.3";
  d.Group = "Run";
  d.Aliases = {"cl", "clusters"};
  auto p = runtime::NewPlugin(d);
  // ASSERT macros cannot be used in a function that returns a value, so this check is non-fatal.
  EXPECT_TRUE(p.ok());
  (*p)->Root().PersistentFlags().String(&LogFileFlag(), "log-file", "", "", "Log file path");
  (*p)->Root().silence_usage = true;
  (*p)->Root().SetOut(out);
  (*p)->Root().SetErr(err);
  (*p)->AddCommands(NewClusterCommands());
  // Moves the plugin out of the result; the caller owns it, and the streams it writes to belong to
  // the calling test.
  return std::move(*p);
}

// Splits the path on whitespace and descends one child per word, e.g. "mhc node get" goes
// machinehealthcheck, then node, then get. An empty path returns the root itself, and any unknown
// word yields nullptr.
cli::Command* Lookup(cli::Command& root, const std::string& path) {
  cli::Command* c = &root;
  for (const std::string& word : common::Fields(path)) {
    c = c->FindChild(word);
    if (c == nullptr) return nullptr;
  }
  return c;
}

TEST(CommandTreeTest, CommandsInRegistrationOrderWithUsageArgsAndDescriptions) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  std::vector<std::string> names;
  // Hidden commands are skipped, so the list holds only what help would offer.
  for (const auto& c : plugin->Root().children()) {
    if (!c->hidden) names.push_back(c->Name());
  }
  // Commands are expected in the order they were registered; the root help page further down lists
  // the same commands alphabetically instead.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "create", "list", "delete", "upgrade", "scale", "machinehealthcheck",
                       "kubeconfig", "support-bundler", "get", "available-upgrades", "node-pool",
                       "register-quenora-jwt-authenticator"}));
  // Each case gives a command path, its exact use line, and its short and long descriptions; an
  // empty long_desc expects no long text at all.
  struct Case {
    std::string path, use, short_desc, long_desc;
  };
  // Paths may use aliases (mhc, avup) while the use line always shows the command's own name, e.g.
  // machinehealthcheck.
  const Case cases[] = {
      {"delete", "delete CLUSTER_NAME", "Delete a cluster", ""},
      {"mhc", "machinehealthcheck", "MachineHealthCheck operations for a cluster",
       "Get, set, or delete a MachineHealthCheck object for a Kubernetes cluster"},
      {"mhc control-plane set", "set CLUSTER_NAME",
       "Create or update a MachineHealthCheck for a cluster",
       "Create or update a MachineHealthCheck for the control plane of a cluster"},
      {"mhc node get", "get CLUSTER_NAME", "Get a MachineHealthCheck object of the nodes of a cluster",
       "Get a MachineHealthCheck object of the nodes for the given cluster"},
      {"kubeconfig get", "get CLUSTER_NAME",
       "Get kubeconfig of a cluster configured with an identity provider",
       "Get kubeconfig of a cluster and merge the context into the default kubeconfig file"},
      {"avup get", "get CLUSTER_NAME", "Get all available upgrades for a cluster",
       "Get all available upgrades for a cluster"},
      {"node-pool list", "list [CLUSTER_NAME]", "List node pools of a kubernetes cluster", ""},
      {"support-bundler create", "create", "Create a Kubernetes cluster support bundle", ""},
  };
  for (const Case& c : cases) {
    cli::Command* cmd = Lookup(plugin->Root(), c.path);
    ASSERT_NE(cmd, nullptr) << c.path;
    EXPECT_EQ(cmd->use, c.use) << c.path;
    EXPECT_EQ(cmd->short_desc, c.short_desc) << c.path;
    EXPECT_EQ(cmd->long_desc, c.long_desc) << c.path;
    // Every listed command must silence usage on its own, not only the root that NewClusterPlugin
    // sets.
    EXPECT_TRUE(cmd->silence_usage) << c.path;
  }
}

TEST(CommandTreeTest, FlagsHaveTheirShorthandTypeDefaultAndMarks) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  // type is the parser's type name as help shows it, def is the default as text, and required and
  // hidden are the flag's marks.
  struct Case {
    std::string path, flag, shorthand, type, def;
    bool required, hidden;
  };
  // The same flag name can differ by command: create's timeout is hidden while upgrade's timeout,
  // with the same 30m0s default, is shown.
  const Case cases[] = {
      {"create", "file", "f", "string", "", true, false},
      {"create", "namespace", "n", "string", "", false, true},
      {"create", "timeout", "t", "duration", "30m0s", false, true},
      {"create", "yes", "y", "bool", "false", false, false},
      {"list", "all-namespaces", "A", "bool", "false", false, false},
      {"list", "output", "o", "string", "", false, false},
      {"upgrade", "kr", "", "string", "", false, false},
      {"upgrade", "timeout", "t", "duration", "30m0s", false, false},
      {"upgrade", "force", "", "bool", "false", false, false},
      {"scale", "worker-machine-count", "w", "int32", "0", false, false},
      {"scale", "controlplane-machine-count", "c", "int32", "0", false, false},
      {"scale", "node-pool-name", "p", "string", "", false, false},
      {"mhc control-plane get", "mhc-name", "m", "string", "", false, false},
      {"mhc control-plane set", "max-unhealthy", "", "string", "", false, false},
      {"mhc node set", "machine-deployment", "", "string", "", false, false},
      {"mhc node delete", "yes", "y", "bool", "false", false, false},
      {"kubeconfig get", "export-file", "", "string", "", false, false},
      {"get", "show-v1beta1", "", "bool", "false", false, false},
      {"node-pool set", "file", "f", "string", "", true, false},
      {"node-pool set", "namespace", "", "string", "", false, false},
      {"node-pool delete", "name", "n", "string", "", true, false},
      {"node-pool delete", "namespace", "", "string", "", false, false},
      {"support-bundler create", "batch-size", "b", "int", "5", false, false},
      {"support-bundler create", "channel", "", "string", "guestops", false, false},
      {"support-bundler create", "windows-event-hours-ago", "e", "string", "12", false, false},
      {"support-bundler create", "verbose", "V", "bool", "false", false, false},
  };
  for (const Case& c : cases) {
    cli::Command* cmd = Lookup(plugin->Root(), c.path);
    ASSERT_NE(cmd, nullptr) << c.path;
    // Only the command's own flag set is searched, so inherited root flags such as log-file cannot
    // be checked in this table.
    cli::Flag* f = cmd->Flags().Lookup(c.flag);
    ASSERT_NE(f, nullptr) << c.path << " --" << c.flag;
    EXPECT_EQ(f->shorthand, c.shorthand) << c.path << " --" << c.flag;
    EXPECT_EQ(f->TypeName(), c.type) << c.path << " --" << c.flag;
    // default_text is the default as the parser prints it, so a duration shows as 30m0s and a bool
    // as false.
    EXPECT_EQ(f->default_text, c.def) << c.path << " --" << c.flag;
    EXPECT_EQ(f->required(), c.required) << c.path << " --" << c.flag;
    EXPECT_EQ(f->hidden, c.hidden) << c.path << " --" << c.flag;
  }
  // The authenticator command is expected to declare no flags of its own.
  EXPECT_EQ(Lookup(plugin->Root(), "register-quenora-jwt-authenticator")->Flags().All().size(), 0u);
}

// Every flag of the tree, with the help text the command line shows for it.
TEST(CommandTreeTest, EveryFlagHasItsFixedHelpText) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  // Adds the default commands, which the table expects to find, such as generate-docs, before any
  // row is looked up.
  plugin->Root().InitDefaultCommands("quenor-cluster");
  // Shared help texts. Some rows append a period to kNamespaceUnlessGiven, e.g. delete and scale,
  // while upgrade and available-upgrades use it without one, so both forms are pinned.
  const std::string kNamespaceUnlessGiven =
      "The namespace where the workload cluster was created. Assumes current context namespace "
      "if not specified";
  const std::string kTimeout =
      "Time duration to wait for an operation before timeout. Timeout duration in "
      "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. 2h, 30m, "
      "2h30m10s)";
  const std::string kMhcName = "Name of the MachineHealthCheck object";
  // get uses the plain name text; set and delete use this longer one with the note appended.
  const std::string kMhcNameClassy = kMhcName + " (ignored for Classy Clusters)";
  const std::string kMhcNamespace =
      "The namespace where the MachineHealthCheck object was created.";
  const std::string kMhcNamespaceUnlessGiven =
      kMhcNamespace + " Assumes current context namespace if not specified.";
  const std::string kMhcDeleteYes =
      "Delete the MachineHealthCheck object without asking for confirmation";
  const std::string kMachineDeployment =
      "Name of the Machine Deployment (only for Classy Clusters)";
  const std::string kStartupTimeout =
      "Any machine being created that takes longer than this duration to join the cluster is "
      "considered to have failed and will be remediated";
  // kConditions begins with a space and ends a sentence whose subject differs: the control-plane
  // and node rows each put their own subject in front of it.
  const std::string kConditions =
      " is considered unhealthy. Available condition types: [Ready, MemoryPressure,DiskPressure,"
      "PIDPressure, NetworkUnavailable], Available condition status: [True, False, Unknown]";
  const std::string kOutput = "Output format (yaml|json|table)";
  const std::string kPoolNamespace = "The namespace the kubernetes cluster is found in";
  struct Case {
    std::string path, flag, help;
  };
  // Root rows have an empty path. Each row must match the flag's usage text exactly, including
  // punctuation and line-wrapped concatenations.
  const std::vector<Case> cases = {
      {"", "log-file", "Log file path"},
      {"", "verbose", "Sets the log level between 0 to 9 for this command invocation."},
      {"generate-docs", "docs-dir", "destination for docs output"},
      {"create", "file", "Configuration file or Cluster objects from which to create a cluster"},
      {"create", "namespace",
       "The namespace where the cluster should be deployed. Assumes current context namespace if "
       "not specified"},
      {"create", "timeout", kTimeout},
      {"create", "yes", "Create workload cluster without asking for confirmation"},
      {"list", "namespace",
       "The namespace from which to list workload clusters. Assumes current context namespace if "
       "not specified."},
      {"list", "all-namespaces",
       "If present, list the cluster(s) across all namespaces. Namespace in current context is "
       "ignored even if specified with --namespace."},
      {"list", "output", kOutput},
      {"delete", "namespace", kNamespaceUnlessGiven + "."},
      {"delete", "yes", "Delete workload cluster without asking for confirmation"},
      {"upgrade", "kr",
       "KubernetesRelease to upgrade to. If KubernetesRelease name prefix is provided, the latest "
       "compatible KubernetesRelease matching the KubernetesRelease name prefix would be used"},
      {"upgrade", "namespace", kNamespaceUnlessGiven},
      {"upgrade", "timeout", kTimeout},
      {"upgrade", "yes", "Upgrade workload cluster without asking for confirmation"},
      {"upgrade", "force", "Upgrade workload cluster even it is not in running status"},
      {"scale", "worker-machine-count",
       "The number of worker nodes to scale to. Assumes unchanged if not specified"},
      {"scale", "controlplane-machine-count",
       "The number of control plane nodes to scale to. Assumes unchanged if not specified"},
      {"scale", "node-pool-name", "The name of the node-pool to scale"},
      {"scale", "namespace", kNamespaceUnlessGiven + "."},
      {"mhc control-plane get", "mhc-name", kMhcName},
      {"mhc control-plane get", "namespace", kMhcNamespace},
      {"mhc control-plane set", "mhc-name", kMhcNameClassy},
      {"mhc control-plane set", "namespace", "Namespace of the cluster"},
      {"mhc control-plane set", "max-unhealthy",
       "Remediation will not be performed when the number of unhealthy Machines exceeds the value. "
       "It should be either an absolute number or a percentage."},
      {"mhc control-plane set", "node-startup-timeout", kStartupTimeout},
      {"mhc control-plane set", "match-labels",
       "Label selector to match machines whose health will be exercised"},
      {"mhc control-plane set", "unhealthy-conditions",
       "A list of the conditions that determine whether a contol-plane node" + kConditions},
      {"mhc control-plane delete", "yes", kMhcDeleteYes},
      {"mhc control-plane delete", "mhc-name", kMhcNameClassy},
      {"mhc control-plane delete", "namespace", kMhcNamespaceUnlessGiven},
      {"mhc node get", "mhc-name", kMhcName},
      {"mhc node get", "namespace", kMhcNamespace},
      {"mhc node set", "mhc-name", kMhcNameClassy},
      {"mhc node set", "machine-deployment", kMachineDeployment},
      {"mhc node set", "namespace", "Namespace of the cluster"},
      {"mhc node set", "max-unhealthy",
       "Remediation will not be performed when the number of unhealthy Machines exceeds the value. "
       "Either an absolute number or a percentage of the total Machines."},
      {"mhc node set", "node-startup-timeout", kStartupTimeout},
      {"mhc node set", "match-labels",
       "Label selector to match machines whose health will be exercised. It should be in "
       "key:value format"},
      {"mhc node set", "unhealthy-conditions",
       "A list of the conditions that determine whether a node" + kConditions},
      {"mhc node delete", "yes", kMhcDeleteYes},
      {"mhc node delete", "mhc-name", kMhcNameClassy},
      {"mhc node delete", "machine-deployment", kMachineDeployment},
      {"mhc node delete", "namespace", kMhcNamespaceUnlessGiven},
      {"kubeconfig get", "namespace", kNamespaceUnlessGiven + "."},
      {"kubeconfig get", "export-file",
       "File path to export a standalone kubeconfig for workload cluster"},
      {"get", "namespace",
       "The namespace from which to get workload clusters. Assumes current context namespace if "
       "not specified."},
      {"get", "show-all-conditions",
       "List of comma separated kind or kind/name for which we should show all the object's "
       "conditions (all to show conditions for all the objects)"},
      {"get", "show-details",
       "Show details of MachineInfrastructure and BootstrapConfig when ready condition is true or "
       "it has the Status, Severity and Reason of the machine's object"},
      {"get", "show-group-members",
       "Expand machine groups whose ready condition has the same Status, Severity and Reason"},
      {"get", "show-v1beta1",
       "Instruct tree to use V1Beta1 conditions. Only works with --show-all-conditions."},
      {"available-upgrades get", "namespace", kNamespaceUnlessGiven},
      {"node-pool list", "namespace", kPoolNamespace + "."},
      {"node-pool list", "output", kOutput},
      {"node-pool set", "file", "The file describing the node pool (required)"},
      {"node-pool set", "namespace", kPoolNamespace + "."},
      {"node-pool set", "base-machine-deployment",
       "The machine deployment is used as a base for creating a new node pool"},
      {"node-pool delete", "name", "Name of the NodePool object"},
      {"node-pool delete", "namespace", kPoolNamespace},
      {"support-bundler create", "kubeconfig", "Absolute path to the kubeconfig"},
      {"support-bundler create", "output",
       "Absolute path to the directory where the support-bundle will be stored, e.g. "
       "/home/myuser/mybundle"},
      {"support-bundler create", "cluster", "Kubernetes cluster to collect support-bundle for"},
      {"support-bundler create", "namespace",
       "Supervisor Cluster namespace where the Kubernetes cluster resides"},
      {"support-bundler create", "dk",
       "DK IP or FQDN with optional port (default: 443 for HTTPS)."},
      {"support-bundler create", "user", "DK User name"},
      {"support-bundler create", "resource-types",
       "Comma separated list of Kubernetes resource types (e.g. pvc,pv)"},
      {"support-bundler create", "log-ns",
       "Comma separated namespaces list whose logs should be included"},
      {"support-bundler create", "node-stats", "To include the node stats in the support bundle"},
      {"support-bundler create", "controlplane-node-only",
       "To collect support bundle only from control plane nodes"},
      {"support-bundler create", "batch-size",
       "Number of nodes on which parallel collection is triggered"},
      {"support-bundler create", "insecure", "Creates an insecure connection to the DK"},
      {"support-bundler create", "ca-certificate", "Path to the endpoint public certificate file"},
      {"support-bundler create", "progress-bar",
       "To progress-bar for support-bundle collection per node"},
      {"support-bundler create", "verbose",
       "Collect additional logs to help debug support-bundle collection failures and print to "
       "stderr"},
      {"support-bundler create", "skip-create-user",
       "Use the provided user to run GuestOps without creating a temporary user"},
      {"support-bundler create", "windows-admin-username", "Windows vm admin username"},
      {"support-bundler create", "windows-event-hours-ago",
       "Specify the collection of windows events within a few hours"},
      {"support-bundler create", "channel",
       "Communication protocol to use for support bundle collection (guestops, ssh)"},
      {"support-bundler create", "config", "Path to the YAML config file"},
  };
  // Each row is recorded as "<path> --<flag>", with the root written as cluster, so the walk below
  // can check coverage in the same form.
  std::set<std::string> listed;
  for (const Case& c : cases) {
    const std::string where = (c.path.empty() ? "cluster" : c.path) + " --" + c.flag;
    listed.insert(where);
    cli::Command* cmd = Lookup(plugin->Root(), c.path);
    ASSERT_NE(cmd, nullptr) << c.path;
    cli::Flag* f = cmd->Flags().Lookup(c.flag);
    // Falls back to the persistent set so flags such as log-file, which the root declares as
    // persistent, are found; a local flag is preferred when both sets hold the name.
    if (f == nullptr) f = cmd->PersistentFlags().Lookup(c.flag);
    ASSERT_NE(f, nullptr) << where;
    EXPECT_EQ(f->usage, c.help) << where;
  }
  // No flag of the tree is left out of the table (the parser's own --help flags aside).
  std::function<void(cli::Command&, const std::string&)> walk = [&](cli::Command& c,
                                                                    const std::string& path) {
    // Both the local and persistent sets of each command are checked; help flags are skipped
    // because the table leaves them out.
    for (const cli::FlagSet* set : {&c.Flags(), &c.PersistentFlags()}) {
      for (cli::Flag* f : set->All()) {
        if (f->name == "help") continue;
        // listed is a set, so the count is 1 or 0; duplicate table rows collapse and cannot make
        // this fail.
        EXPECT_EQ(listed.count((path.empty() ? "cluster" : path) + " --" + f->name), 1u)
            << (path.empty() ? "cluster" : path) << " --" << f->name;
      }
    }
    for (const auto& child : c.children()) {
      // Child names become paths as the table writes them: machinehealthcheck is shortened to mhc,
      // while every other command keeps its full name, e.g. available-upgrades get.
      std::string name = child->Name() == "machinehealthcheck" ? "mhc" : child->Name();
      walk(*child, path.empty() ? name : path + " " + name);
    }
  };
  // Starting at the root with an empty path makes its flags match rows recorded as cluster.
  walk(plugin->Root(), "");
}

TEST(CommandTreeTest, RootHelpLayout) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  // Help succeeds and goes to the out stream. The expected page has the commands sorted with help
  // added, the root's aliases, only the help flag under Flags, and the persistent flags under
  // Global Flags.
  ASSERT_TRUE(plugin->Execute({"--help"}).ok());
  EXPECT_EQ(out.str(), R"(Kubernetes cluster operations

Usage:
  quenor cluster [command]

Aliases:
  cluster, cl, clusters

Available Commands:
  available-upgrades                 Get upgrade information for a cluster
  create                             Create a cluster
  delete                             Delete a cluster
  get                                Get details from a cluster
  help                               Help about any command
  kubeconfig                         Cluster kubeconfig operations
  list                               List clusters
  machinehealthcheck                 MachineHealthCheck operations for a cluster
  node-pool                          Cluster node-pool operations
  register-quenora-jwt-authenticator Register a QUENORA JWTAuthenticator
  scale                              Scale a cluster
  support-bundler                    Create and manage support bundles to collect diagnostics and logs for Kubernetes clusters
  upgrade                            Upgrade a cluster

Flags:
  -h, --help   help for cluster

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.

Use "quenor cluster [command] --help" for more information about a command.
)");
}

TEST(CommandTreeTest, LeafHelpHasNoCommandsSectionAndNoFooter) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  // A leaf's use line keeps CLUSTER_NAME and gains [flags]. Its flags are sorted by long name with
  // -h among them, and the columns are padded to the longest flag entry.
  ASSERT_TRUE(plugin->Execute({"scale", "--help"}).ok());
  EXPECT_EQ(out.str(), R"(Scale a cluster

Usage:
  quenor cluster scale CLUSTER_NAME [flags]

Flags:
  -c, --controlplane-machine-count int32   The number of control plane nodes to scale to. Assumes unchanged if not specified
  -h, --help                               help for scale
  -n, --namespace string                   The namespace where the workload cluster was created. Assumes current context namespace if not specified.
  -p, --node-pool-name string              The name of the node-pool to scale
  -w, --worker-machine-count int32         The number of worker nodes to scale to. Assumes unchanged if not specified

Global Flags:
      --log-file string   Log file path
      --verbose int32     Sets the log level between 0 to 9 for this command invocation.
)");
}

TEST(CommandTreeTest, ParserRejectsBadInvocationsBeforeAnyHandler) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Type errors quote the flag as its shorthand and long name. An extra word after support-bundler
  // create is reported as an unknown command, and mhc node get shows that the alias path reaches
  // the same argument rule.
  const Case cases[] = {
      {{"node-pool", "list"}, "accepts 1 arg(s), received 0"},
      {{"node-pool", "delete", "wc-1"}, "required flag(s) \"name\" not set"},
      {{"create"}, "required flag(s) \"file\" not set"},
      {{"scale", "wc-1", "-w", "many"},
       "invalid argument \"many\" for \"-w, --worker-machine-count\" flag: strconv.ParseInt: "
       "parsing \"many\": invalid syntax"},
      {{"upgrade", "wc-1", "--timeout", "1 hour"},
       "invalid argument \"1 hour\" for \"-t, --timeout\" flag: time: unknown unit \" hour\" in "
       "duration \"1 hour\""},
      {{"support-bundler", "create", "extra"}, "unknown command \"extra\" for \"cluster support-bundler create\""},
      {{"mhc", "node", "get"}, "accepts 1 arg(s), received 0"},
  };
  for (const Case& c : cases) {
    // A fresh plugin and fresh streams per case keep one invocation's flag values and output out
    // of the next.
    std::ostringstream out, err;
    auto plugin = NewClusterPlugin(&out, &err);
    common::Status st = plugin->Execute(c.args);
    ASSERT_FALSE(st.ok()) << c.want;
    // The error goes to err with an "Error: " prefix, and out stays empty, so no usage text is
    // printed on a bad invocation.
    EXPECT_EQ(err.str(), "Error: " + c.want + "\n");
    EXPECT_EQ(out.str(), "");
  }
}

TEST(CommandTreeTest, NodePoolDeleteShorthandNIsThePoolName) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  cli::Command* del = Lookup(plugin->Root(), "node-pool delete");
  (void)plugin->Execute({"node-pool", "delete", "wc-1", "-n", "pool-1"});
  // The result of Execute is ignored; only parsing matters here. Flag values stay on the command
  // after Execute. -n sets name, since namespace has no shorthand under node-pool delete.
  EXPECT_EQ(del->Flags().Lookup("name")->ValueText(), "pool-1");
  EXPECT_EQ(del->Flags().Lookup("namespace")->ValueText(), "");
}

TEST(CommandTreeTest, LintReportsTheTwoUnknownTerms) {
  std::ostringstream out, err;
  auto plugin = NewClusterPlugin(&out, &err);
  common::Status st = plugin->Execute({"lint"});
  ASSERT_FALSE(st.ok());
  // The status carries only the summary message; the findings themselves are read from out.
  EXPECT_EQ(st.error().message(), "command linting failed");
  EXPECT_NE(out.str().find("unknown subcommand term support-bundler, expected standard term"),
            std::string::npos);
  EXPECT_NE(out.str().find("unknown subcommand term register-quenora-jwt-authenticator,"),
            std::string::npos);
  EXPECT_EQ(common::Split(out.str(), "\n").size(), 6u) << out.str();  // header, 3 lines, ---, ""
  EXPECT_TRUE(common::EndsWith(out.str(), "---\n"));
}

}  // namespace
}  // namespace commands
