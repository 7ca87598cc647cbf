/*
 * Golden and rule tests of the tree renderer. The golden tests put fixture worlds through
 * Discovery and RenderObjectTree at the fixed Now() and compare the whole table. The rule tests
 * build ObjectTrees by hand to check message cutting, escaping of control characters, colours,
 * prefix glyphs, column widths and group rows. Palette(false) keeps escape codes out of every
 * golden string.
 */
#include "tree/render.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"
#include "fixtures.h"
#include "tree/discovery.h"

namespace tree {
namespace {

using testing::Cond;
using testing::Json;
using testing::World;

// The table `cluster get` prints for the fixture cluster, without colours, two hours after the
// fixtures' conditions changed.
std::string Rendered(World& w, const std::string& name, DiscoverOptions options,
                     bool color = false) {
  auto objs = Discovery(w.api, testing::kNs, name, options);
  // A failed discovery is returned as text, so EXPECT_EQ shows the error instead of dereferencing
  // an empty result.
  if (!objs.ok()) return "discovery failed: " + objs.error().message();
  return RenderObjectTree(**objs, runtime::Palette(color), testing::Now());
}

// What `cluster get` asks for without flags: identical machines grouped, echoes hidden.
DiscoverOptions GetDefaults() {
  DiscoverOptions options;
  options.Grouping = true;
  return options;
}

TEST(RenderGoldenTest, ClassBasedClusterWithDeletedMachineAndOrphan) {
  World w;
  testing::ClassBasedCluster(w);
  DiscoverOptions options = GetDefaults();
  // The "kind/name" filter selects one object. Without V1Beta1, its current conditions are listed
  // in stored order and Ready is included.
  options.ShowOtherConditions = "machine/wc-orphan";
  EXPECT_EQ(
      Rendered(w, "wc", options),
      R"(NAME                                                     READY  SEVERITY  REASON                    SINCE  MESSAGE
Cluster/wc                                               True             Ready                     120m
├─ClusterInfrastructure - FenrowCluster/wc-infra         True             Ready                     120m
├─ControlPlane - KubeadmControlPlane/wc-cp               True             Ready                     120m
│ └─3 Machines...                                                                                          See wc-cp-a, wc-cp-b, ...
└─Workers
  ├─MachineDeployment/wc-md-0                            True             Ready                     120m
  │ ├─3 Machines...                                                                                        See wc-md-0-x-a, wc-md-0-x-b, ...
  │ └─!! DELETED !! Machine/wc-md-0-x-d                  False  Info      Deleting                  120m   Drain not completed yet (started at 2024-05-01T10:00:00Z)
  └─Other
    └─Machine/wc-orphan                                  False  Warning   WaitingForInfrastructure  120m
      │           ├─Available                            False            WaitingForInfrastructure  120m
      │           ├─Ready                                False            WaitingForInfrastructure  120m
      │           ├─UpToDate                             False            WaitingForInfrastructure  120m
      │           ├─InfrastructureReady                  False            NotReady                  120m   * FenrowMachine wc-orphan:
      │           │                                                                                          * VMProvisioning: cloning the template
      │           └─Paused                               False            NotPaused                 120m
      └─MachineInfrastructure - FenrowMachine/wc-orphan  False  Info      VMProvisioning            120m   cloning the template
)");
}

TEST(RenderGoldenTest, MachinePool) {
  World w;
  testing::MachinePoolCluster(w);
  EXPECT_EQ(
      Rendered(w, "mp", GetDefaults()),
      R"(NAME                                                               READY  SEVERITY  REASON              SINCE  MESSAGE
Cluster/mp                                                         True             Ready               120m
├─ClusterInfrastructure - FenrowCluster/mp-infra                   True             Ready               120m
├─ControlPlane - KubeadmControlPlane/mp-cp                         True             Ready               120m
│ └─Machine/mp-cp-a                                                True             Ready               120m
└─Workers
  └─MachinePool/mp-pool                                            False  Warning   ScalingUp           120m   1 of 2 replicas are ready
    ├─2 Machines...                                                                                            See mp-pool-a, mp-pool-b
    └─MachinePoolInfrastructure - FenrowMachinePool/mp-pool-infra  False  Warning   WaitingForReplicas  120m   1 of 2 VMs are running
)");
}

// DiscoverOptions{} turns off grouping, so each machine gets its own row. The MachineSet gets no
// row; its machines appear under the MachineDeployment.
TEST(RenderGoldenTest, LegacyClusterWithGroupMembers) {
  World w;
  testing::LegacyCluster(w);
  EXPECT_EQ(
      Rendered(w, "old", DiscoverOptions{}),
      R"(NAME                                               READY  SEVERITY  REASON  SINCE  MESSAGE
Cluster/old                                        True             Ready   120m
├─ClusterInfrastructure - FenrowCluster/old-infra  True             Ready   120m
├─ControlPlane - KubeadmControlPlane/old-cp        True             Ready   120m
│ └─Machine/old-cp-a                               True             Ready   120m
└─Workers
  └─MachineDeployment/old-workers                  True             Ready   120m
    ├─Machine/old-workers-x-a                      True             Ready   120m
    └─Machine/old-workers-x-b                      True             Ready   120m
)");
}

TEST(RenderGoldenTest, V1Beta1ConditionsOfNamedKindsAndObjects) {
  World w;
  testing::ClassBasedCluster(w);
  DiscoverOptions options = GetDefaults();
  // With V1Beta1, the filter takes a comma list of a whole kind and an object. The sub-rows show
  // the other v1beta1 conditions sorted by type, leaving out Ready, which is already on the
  // object's row. Group rows also gain status columns.
  options.V1Beta1 = true;
  options.ShowOtherConditions = "machinedeployment, Machine/wc-orphan";
  EXPECT_EQ(
      Rendered(w, "wc", options),
      R"(NAME                                                     READY  SEVERITY  REASON                    SINCE  MESSAGE
Cluster/wc                                               True             Ready                     120m
├─ClusterInfrastructure - FenrowCluster/wc-infra         True             Ready                     120m
├─ControlPlane - KubeadmControlPlane/wc-cp               True             Ready                     120m
│ └─3 Machines...                                        True             Ready                     120m   See wc-cp-a, wc-cp-b, ...
└─Workers
  ├─MachineDeployment/wc-md-0                            True             Ready                     120m
  │ │           ├─Available                              True                                       120m
  │ │           └─MachineSetReady                        True                                       9m30s
  │ ├─3 Machines...                                      True             Ready                     120m   See wc-md-0-x-a, wc-md-0-x-b, ...
  │ └─!! DELETED !! Machine/wc-md-0-x-d                  False  Info      Deleting                  120m   Drain not completed yet (started at 2024-05-01T10:00:00Z)
  └─Other
    └─Machine/wc-orphan                                  False  Warning   WaitingForInfrastructure  120m
      │           ├─BootstrapReady                       True                                       120m
      │           └─InfrastructureReady                  False  Info      VMProvisioning            120m   cloning the template
      └─MachineInfrastructure - FenrowMachine/wc-orphan  False  Info      VMProvisioning            120m   cloning the template
)");
}

TEST(PrefixTest, OnlyTheFinalGlyphStaysABranch) {
  struct Case {
    std::string raw, shown, multiline;
  };
  // Every glyph before the last becomes a continuation: "├─" turns into "│ " and "└─" into two
  // spaces. The multi-line prefix then turns a final "├─" into "│ " and drops a final "└─". A
  // prefix with no final glyph gives "?".
  const Case cases[] = {
      {"", "", "?"},
      {"├─", "├─", "│ "},
      {"└─", "└─", ""},
      {"├─├─└─", "│ │ └─", "│ │ "},
      {"└─├─", "  ├─", "  │ "},
      {"├─└─├─", "│   ├─", "│   │ "},
      {"└─└─│           ├─", "    │           ├─", "    │           │ "},
      {"├─  ", "│   ", "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printPrefix(c.raw), c.shown) << c.raw;
    EXPECT_EQ(getMultilinePrefix(printPrefix(c.raw)), c.multiline) << c.raw;
  }
}

TEST(ColumnsTest, WidthsIgnoreColoursAndLineBreaksMakeMoreLines) {
  runtime::Palette p(true);
  // Widths count visible characters only, so the red "xx" counts as two. Column A has width 2 and
  // B has width 6 ("longer"), so with two-space gaps B starts at column 4 and C at column 12. A
  // line break in a cell adds a line with the earlier columns blank.
  EXPECT_EQ(RenderColumns({{"A", "B", "C"}, {p.Red("xx"), "y\nlonger", ""}, {"", "", "z"}}),
            "A   B       C\n" + p.Red("xx") + "  y\n    longer\n            z");
}

// A tree of a Cluster whose only child carries the given v1beta1 Ready and current conditions.
std::string OneChild(const std::string& message, bool color, Json current = Json::array()) {
  Json cluster = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "wc");
  Json m = testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", "m");
  // Only the child machine has conditions. Its v1beta1 Ready changed 90 seconds before Now(),
  // which yields the "90s" the message test searches for.
  m["status"]["deprecated"]["v1beta1"]["conditions"] =
      Json::array({Cond("Ready", "False", "Broken", message, "Error", "2024-05-01T11:58:30Z")});
  m["status"]["conditions"] = std::move(current);
  ObjectTreeOptions options;
  // This filter makes the current conditions in `current` render as sub-rows of the machine.
  options.ShowOtherConditions = "machine";
  ObjectTree tree(TypedNode(kube::Object(cluster)), options);
  tree.Add("Cluster-wc", TypedNode(kube::Object(m)));
  return RenderObjectTree(tree, runtime::Palette(color), testing::Now());
}

TEST(RenderRulesTest, LongMessagesAreCutAtAHundredBytes) {
  const std::string rendered = OneChild(std::string(150, 'x'), false);
  // The 150-byte message keeps its first 100 bytes, followed by " ...".
  EXPECT_NE(rendered.find("  90s    " + std::string(100, 'x') + " ...\n"), std::string::npos)
      << rendered;
  // A cut never splits a character: 99 bytes and a two-byte letter give 99 bytes and " ...".
  const std::string wide =
      OneChild(std::string(99, 'y') + "\xC3\xA9" + std::string(20, 'y'), false);
  EXPECT_NE(wide.find(std::string(99, 'y') + " ...\n"), std::string::npos) << wide;
}

// The lines of the text that contain `part`, joined.
std::string LinesWith(const std::string& text, const std::string& part) {
  std::string out;
  for (const std::string& line : common::Split(text, "\n")) {
    if (line.find(part) != std::string::npos) out += line + "\n";
  }
  return out;
}

TEST(RenderRulesTest, ControlCharactersOfConditionTextsAreNotPassedToTheTerminal) {
  // In the expected output, ESC is shown as \x1b, BEL as \a and CR as \r, and the tab becomes a
  // space. A newline inside a message stays a real line break.
  const std::string rendered =
      OneChild("\x1b]0;owned\x07\tnext\nline", false,
               Json::array({Cond("Ready\x1b[2J", "False", "Bad\rReason", "a\x1b[31mb\nc")}));
  EXPECT_EQ(rendered.find('\x1b'), std::string::npos) << rendered;
  EXPECT_EQ(rendered.find('\r'), std::string::npos);
  EXPECT_NE(rendered.find("\\x1b]0;owned\\a next"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("Ready\\x1b[2J"), std::string::npos);
  EXPECT_NE(rendered.find("Bad\\rReason"), std::string::npos);
  EXPECT_NE(rendered.find("a\\x1b[31mb\n"), std::string::npos);  // message lines stay lines
  // The C1 control introducer (U+009B) is escaped as well, and so are names and kinds.
  const std::string c1 = OneChild(
      "a\xC2\x9B"
      "31mb",
      false);
  EXPECT_NE(c1.find("a\\u009b31mb"), std::string::npos) << c1;
}

TEST(RenderRulesTest, ColoursFollowTheConditionRules) {
  const Json current = Json::array({Cond("Paused", "False"), Cond("Deleting", "True"),
                                    Cond("Available", "Unknown"), Cond("UpToDate", "Odd")});
  // Without colour, the output contains no ESC at all.
  EXPECT_EQ(OneChild("boom", false, current).find('\x1b'), std::string::npos);
  const std::string colored = OneChild("boom", true, current);
  runtime::Palette p(true);
  // The row's v1beta1 Ready (False, severity Error) is red; the name is grey glyphs, the kind and
  // the bold name.
  const std::string row = LinesWith(colored, "Machine/");
  EXPECT_NE(row.find(p.Grey("└─") + "Machine/" + p.Bold("m")), std::string::npos) << row;
  EXPECT_NE(row.find(p.Red("False")), std::string::npos) << row;
  EXPECT_NE(row.find(p.Red("Error")), std::string::npos) << row;
  EXPECT_NE(row.find(p.Red("Broken")), std::string::npos) << row;
  // Current condition rows: Paused False green, Deleting True red, Unknown yellow, others grey.
  EXPECT_NE(LinesWith(colored, p.Cyan("Paused")).find(p.Green("False")), std::string::npos);
  EXPECT_NE(LinesWith(colored, p.Cyan("Deleting")).find(p.Red("True")), std::string::npos);
  EXPECT_NE(LinesWith(colored, p.Cyan("Available")).find(p.Yellow("Unknown")), std::string::npos);
  EXPECT_NE(LinesWith(colored, p.Cyan("UpToDate")).find(p.Grey("Odd")), std::string::npos);
  const std::string normal = OneChild("boom", true, Json::array({Cond("Ready", "False")}));
  EXPECT_NE(LinesWith(normal, p.Cyan("Ready")).find(p.Red("False")), std::string::npos);
}

TEST(RenderRulesTest, GroupRowsNameTheirFirstTwoMembers) {
  Json cluster = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "wc");
  ObjectTreeOptions options;
  options.Grouping = true;
  ObjectTree tree(TypedNode(kube::Object(cluster)), options);
  Json md = testing::Obj("cluster.x-k8s.io/v1beta2", "MachineDeployment", "md");
  // GroupingObject(true) lets each MachineDeployment collapse its machines into one group row. The
  // rows have no status columns because these objects carry no conditions.
  tree.Add("Cluster-wc", TypedNode(kube::Object(md)), {GroupingObject(true)});
  Json md2 = testing::Obj("cluster.x-k8s.io/v1beta2", "MachineDeployment", "md2");
  tree.Add("Cluster-wc", TypedNode(kube::Object(md2)), {GroupingObject(true)});
  for (const char* name : {"m-c", "m-a", "m-b"}) {
    tree.Add("MachineDeployment-md",
             TypedNode(kube::Object(testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", name))));
  }
  for (const char* name : {"n-b", "n-a"}) {
    tree.Add("MachineDeployment-md2",
             TypedNode(kube::Object(testing::Obj("cluster.x-k8s.io/v1beta2", "Machine", name))));
  }
  // Three members give the first two sorted names and "...", while two members are both named with
  // no ellipsis.
  EXPECT_EQ(RenderObjectTree(tree, runtime::Palette(false), testing::Now()),
            "NAME                     READY  SEVERITY  REASON  SINCE  MESSAGE\n"
            "Cluster/wc\n"
            "├─MachineDeployment/md\n"
            "│ └─3 Machines...                                        See m-a, m-b, ...\n"
            "└─MachineDeployment/md2\n"
            "  └─2 Machines...                                        See n-a, n-b\n");
}

}  // namespace
}  // namespace tree
