/*
 * Checks how an upgrade target is chosen for a cluster. The offered versions come from the message
 * of its UpdatesAvailable condition, a bracketed list. The requested --kr text is matched against
 * them as a full version, as a release name with --- in place of +, or as a prefix ending on a
 * component boundary. ClusterWith builds the cluster document these tests read. Other tests cover
 * the label lookup for the current release, newestVersion ordering, and the table printed from
 * releases.
 */
#include "commands/upgrade_target.h"

#include <gtest/gtest.h>

#include <sstream>

#include "model/version.h"

namespace commands {
namespace {

using kube::Json;

// Three offered versions over two minors; NoMatch shows them in release-name form.
constexpr char kThree[] =
    "[v1.20.1+corvane.1-pelmo.2 v1.20.5+corvane.1-pelmo.1 v1.21.2+corvane.1-pelmo.1]";
// The refusal of a value that matches none of kThree.
std::string NoMatch(const std::string& requested) {
  // The available list in the error uses --- in place of +, the form a release name takes.
  return "cluster cannot be upgraded, no compatible upgrades found matching the KR name/prefix '" +
         requested +
         "', available compatible upgrades [v1.20.1---corvane.1-pelmo.2 "
         "v1.20.5---corvane.1-pelmo.1 v1.21.2---corvane.1-pelmo.1]";
}
// Expected whenever the condition is missing or not True, unless --kr names the current release.
constexpr char kNoUpgrades[] = "no available upgrades for cluster 'wc-1', namespace 'team-a'";

// A Cluster running release v1.19.0---corvane.1-pelmo.1 (label `label`, unless empty) whose
// "UpdatesAvailable" condition has that status and message (no condition when status is "").
model::Cluster ClusterWith(const std::string& status, const std::string& message,
                           const std::string& label = "run.quenor.corvane.com/mkr") {
  // The Ready condition also carries a bracketed version, so the cases show that only
  // UpdatesAvailable is read: v9.9.9 is never chosen.
  Json doc = {{"apiVersion", "cluster.x-k8s.io/v1beta2"},
              {"kind", "Cluster"},
              {"metadata", {{"name", "wc-1"}, {"namespace", "team-a"}}}};
  if (!label.empty()) doc["metadata"]["labels"][label] = "v1.19.0---corvane.1-pelmo.1";
  // Ready is always the first condition and UpdatesAvailable, when present, the second.
  doc["status"]["conditions"] = Json::array(
      {{{"type", "Ready"}, {"status", "True"}, {"message", "[v9.9.9+corvane.1-pelmo.1]"}}});
  if (!status.empty()) {
    doc["status"]["conditions"].push_back(
        {{"type", "UpdatesAvailable"}, {"status", status}, {"message", message}});
  }
  return model::Cluster(doc);
}

TEST(UpgradeTargetTest, ResolutionTable) {
  struct Case {
    const char* name;
    model::Cluster cluster;
    std::string requested;
    std::string want;        // the version, when it resolves
    std::string want_error;  // the error text otherwise
  };
  // Examples: v1.20 matches v1.20.1 and v1.20.5 and takes the newest patch, v1.20.5. v1.2 does not
  // match v1.20.1 because a prefix must end on a component, yet it matches v1.2.0. The current
  // release typed with --- resolves even when status is False, while typed with + it gets
  // kNoUpgrades.
  const Case cases[] = {
      {"no --kr takes the newest", ClusterWith("True", kThree), "", "v1.21.2+corvane.1-pelmo.1"},
      {"minor prefix takes the newest patch", ClusterWith("True", kThree), "v1.20",
       "v1.20.5+corvane.1-pelmo.1"},
      {"major prefix", ClusterWith("True", kThree), "v1", "v1.21.2+corvane.1-pelmo.1"},
      {"full name", ClusterWith("True", kThree), "v1.20.1---corvane.1-pelmo.2",
       "v1.20.1+corvane.1-pelmo.2"},
      {"full version", ClusterWith("True", kThree), "v1.20.1+corvane.1-pelmo.2",
       "v1.20.1+corvane.1-pelmo.2"},
      {"name prefix inside the build metadata", ClusterWith("True", kThree), "v1.20.1---corvane.1",
       "v1.20.1+corvane.1-pelmo.2"},
      {"no release of that minor", ClusterWith("True", kThree), "v1.22", "", NoMatch("v1.22")},
      {"v1.2 is no component prefix of v1.20.1", ClusterWith("True", kThree), "v1.2", "",
       NoMatch("v1.2")},
      {"v1.2 matches v1.2.0",
       ClusterWith("True", "[v1.20.1+corvane.1-pelmo.2 v1.2.0+corvane.1-pelmo.1]"), "v1.2",
       "v1.2.0+corvane.1-pelmo.1"},
      {"a prefix ending in a separator matches nothing", ClusterWith("True", kThree), "v1.20.", "",
       NoMatch("v1.20.")},
      {"pelmo.10 is newer than pelmo.9",
       ClusterWith("True", "[v1.20.1+corvane.1-pelmo.9 v1.20.1+corvane.1-pelmo.10]"), "",
       "v1.20.1+corvane.1-pelmo.10"},
      {"base-16 chunks: b is newer than 9",
       ClusterWith("True", "[v1.20.1+corvane.1-pelmo.b v1.20.1+corvane.1-pelmo.9]"), "v1.20.1",
       "v1.20.1+corvane.1-pelmo.b"},
      {"a text that is no version is the oldest",
       ClusterWith("True",
                   "[v1.20.1+corvane.1-pelmo.1 zz-not-a-version  v1.19.9+corvane.1-pelmo.1]"),
       "", "v1.20.1+corvane.1-pelmo.1"},
      {"a pre-release is older than its release",
       ClusterWith("True", "[v1.21.0-rc.1+corvane.1-pelmo.1 v1.21.0+corvane.1-pelmo.1]"), "v1.21",
       "v1.21.0+corvane.1-pelmo.1"},
      {"the current release, although not offered", ClusterWith("True", kThree),
       "v1.19.0---corvane.1-pelmo.1", "v1.19.0+corvane.1-pelmo.1"},
      {"the current release with nothing offered", ClusterWith("False", ""),
       "v1.19.0---corvane.1-pelmo.1", "v1.19.0+corvane.1-pelmo.1"},
      {"the current release by the older label",
       ClusterWith("False", "", "mostriKubernetesRelease"), "v1.19.0---corvane.1-pelmo.1",
       "v1.19.0+corvane.1-pelmo.1"},
      {"the current release must be typed as its name", ClusterWith("False", ""),
       "v1.19.0+corvane.1-pelmo.1", "", kNoUpgrades},
      {"no label: the comparison is skipped", ClusterWith("True", kThree, ""), "v1.20",
       "v1.20.5+corvane.1-pelmo.1"},
      {"status False", ClusterWith("False", "[v1.21.2+corvane.1-pelmo.1]"), "", "", kNoUpgrades},
      {"status False with --kr", ClusterWith("False", "[v1.21.2+corvane.1-pelmo.1]"), "v1.21", "",
       kNoUpgrades},
      {"status Unknown", ClusterWith("Unknown", "[v1.21.2+corvane.1-pelmo.1]"), "", "",
       kNoUpgrades},
      {"no condition", ClusterWith("", ""), "", "", kNoUpgrades},
  };
  for (const Case& c : cases) {
    common::Result<std::string> got =
        getValidKRVersionFromClusterForUpgrade(c.cluster, c.requested);
    // An empty want_error marks a case that must resolve; the returned version uses + even when
    // the request was a name.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name << ": " << *got;
      EXPECT_EQ(got.error().message(), c.want_error) << c.name;
    }
  }
}

// When both labels are set, the one ClusterWith sets wins over mostriKubernetesRelease; with
// neither label, the lookup fails with a fixed message.
TEST(UpgradeTargetTest, LabelsAndNewest) {
  model::Cluster both = ClusterWith("", "");
  both.SetLabel("mostriKubernetesRelease", "v1.0.0---old");
  EXPECT_EQ(*getClusterKRNameFromClusterLabels(both), "v1.19.0---corvane.1-pelmo.1");
  EXPECT_EQ(getClusterKRNameFromClusterLabels(ClusterWith("", "", "")).error().message(),
            "failed to get cluster Kr name from cluster labels");

  EXPECT_EQ(newestVersion({"v1.2.3+a.1"}), "v1.2.3+a.1");
  EXPECT_EQ(newestVersion({"v1.2.3", "v1.2.3+a"}), "v1.2.3+a");  // any metadata beats none
  // Version components compare as numbers, so 1.10 beats 1.9 whatever the metadata says.
  EXPECT_EQ(newestVersion({"v1.10.0+a", "v1.9.0+z"}), "v1.10.0+a");
}

// The release name comes from its version through ReleaseNameFromVersion, so the NAME column shows
// the --- form.
model::KubernetesRelease Release(const std::string& version) {
  return model::KubernetesRelease(
      kube::Object(Json{{"apiVersion", "kubernetes.corvane.com/v1alpha1"},
                        {"kind", "KubernetesRelease"},
                        {"metadata", {{"name", model::ReleaseNameFromVersion(version)}}},
                        {"spec", {{"version", version}}}}));
}

TEST(AvailableUpgradesTableTest, OfferedReleasesInReleaseOrder) {
  const std::vector<model::KubernetesRelease> releases = {Release("v1.21.2+corvane.1-pelmo.1"),
                                                          Release("v1.19.0+corvane.1-pelmo.1"),
                                                          Release("v1.20.1+corvane.1-pelmo.2")};
  struct Case {
    const char* name;
    model::Cluster cluster;
    std::string want;
  };
  // Rows follow the order of the releases passed in and include only offered ones. The current
  // v1.19.0 release is left out because it is not offered. With no offered release only the header
  // prints, and when nothing is offered the error text goes to out.
  const Case cases[] = {
      {"rows follow the releases, not the message", ClusterWith("True", kThree),
       "  NAME                         VERSION                    COMPATIBLE  \n"
       "  v1.21.2---corvane.1-pelmo.1  v1.21.2+corvane.1-pelmo.1  True        \n"
       "  v1.20.1---corvane.1-pelmo.2  v1.20.1+corvane.1-pelmo.2  True        \n"},
      {"offered versions without a release: the header alone",
       ClusterWith("True", "[v2.0.0+corvane.1-pelmo.1]"), "  NAME  VERSION  COMPATIBLE  \n"},
      {"nothing offered", ClusterWith("False", "[v1.21.2+corvane.1-pelmo.1]"), kNoUpgrades},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    // Only what is written to out is compared.
    availableUpgradesFromCluster(c.cluster, releases, out);
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace commands
