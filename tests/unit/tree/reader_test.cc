/*
 * Unit tests of the reader. They cover picking a contract version from definition labels and
 * ordering versions by Kubernetes priority. They also check naming a definition from group and
 * kind, and parsing references in both forms. Finally they check how ReferenceReader treats
 * definitions without a contract and missing objects, counting calls through the fake API's
 * request log.
 */
#include "tree/reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixtures.h"

namespace tree {
namespace {

using testing::Json;

TEST(ContractVersionTest, CurrentContractFirstThenThePreviousOne) {
  struct Case {
    kube::StringMap labels;
    std::optional<std::string> want;
  };
  // The current contract key wins when both keys exist. Within one value, the highest-priority
  // version is chosen: "v1alpha2_v1alpha10_v1alpha3" gives v1alpha10, compared by number, not as
  // text. An unknown contract key or an empty value gives nullopt.
  const Case cases[] = {
      {{{"cluster.x-k8s.io/v1beta2", "v1beta2"}}, "v1beta2"},
      {{{"cluster.x-k8s.io/v1beta1", "v1alpha4_v1beta1"}}, "v1beta1"},
      {{{"cluster.x-k8s.io/v1beta2", "v1beta1_v1beta2"}, {"cluster.x-k8s.io/v1beta1", "v1beta1"}},
       "v1beta2"},
      {{{"cluster.x-k8s.io/v1beta1", "v1alpha2_v1alpha10_v1alpha3"}}, "v1alpha10"},
      {{{"cluster.x-k8s.io/v1alpha4", "v1alpha4"}}, std::nullopt},
      {{{"cluster.x-k8s.io/v1beta2", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ContractVersion(c.labels), c.want);
}

TEST(ContractVersionTest, KubernetesVersionPriority) {
  std::vector<std::string> versions = {"v1alpha2", "foo", "v1", "v2alpha1", "v1beta1",
                                       "v10",      "bar", "v2", "v1beta2",  "v01"};
  // The comparator is reversed, so the order is descending priority. GA comes before beta, and
  // beta before alpha. Within a level, higher majors and then higher minors come first.
  // Non-version strings such as "v01", with its leading zero, follow in alphabetical order.
  std::sort(versions.begin(), versions.end(),
            [](const std::string& a, const std::string& b) { return VersionPriorityLess(b, a); });
  EXPECT_EQ(versions, (std::vector<std::string>{"v10", "v2", "v1", "v1beta2", "v1beta1", "v2alpha1",
                                                "v1alpha2", "bar", "foo", "v01"}));
}

TEST(CRDNameTest, PluralOfTheKindDotGroup) {
  // The pluralisation rules checked are: consonant plus "y" becomes "ies"; "x", "sh" and "s" take
  // "es"; anything else takes "s".
  for (auto [kind, want] : {std::pair{"FenrowMachine", "fenrowmachines.g.example"},
                            {"KubeadmConfig", "kubeadmconfigs.g.example"},
                            {"ClusterPolicy", "clusterpolicies.g.example"},
                            {"Gateway", "gateways.g.example"},
                            {"Box", "boxes.g.example"},
                            {"Mesh", "meshes.g.example"},
                            {"Status", "statuses.g.example"}}) {
    EXPECT_EQ(CRDName("g.example", kind), want);
  }
}

TEST(ReferenceFromTest, CurrentAndOlderForms) {
  Json current = {
      {"apiGroup", "infrastructure.example.org"}, {"kind", "WidgetMachine"}, {"name", "w"}};
  std::optional<Reference> r = ReferenceFrom(&current);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Group, "infrastructure.example.org");
  EXPECT_EQ(r->Kind, "WidgetMachine");
  EXPECT_EQ(r->Name, "w");
  // In the older form, the group is the part of apiVersion before the slash. "v1" has no slash, so
  // it gives the core group "".
  Json older = {{"apiVersion", "bootstrap.cluster.x-k8s.io/v1beta1"},
                {"kind", "KubeadmConfig"},
                {"name", "b"},
                {"namespace", "ns"}};
  EXPECT_EQ(ReferenceFrom(&older)->Group, "bootstrap.cluster.x-k8s.io");
  Json core = {{"apiVersion", "v1"}, {"kind", "Secret"}, {"name", "s"}};
  EXPECT_EQ(ReferenceFrom(&core)->Group, "");
  // Non-objects, a missing kind or name, or a non-string kind all give nullopt, as does a null
  // pointer.
  for (Json bad : {Json(nullptr), Json("x"), Json{{"kind", "K"}}, Json{{"name", "n"}},
                   Json{{"kind", 3}, {"name", "n"}}}) {
    EXPECT_FALSE(ReferenceFrom(&bad)) << bad.dump();
  }
  EXPECT_FALSE(ReferenceFrom(nullptr));
}

TEST(ReferenceReaderTest, ADefinitionWithoutContractOrAMissingObjectReadsAsNothing) {
  testing::World w;
  const kube::KindInfo plain{"example.org", "v1", "Gadget", "gadgets"};
  // The label key is not a contract key, so this definition has no contract and reads of Gadget
  // objects give nothing.
  w.Definition(plain, "app.example.org/tier", "backend");
  w.Definition(testing::FenrowMachine(), "cluster.x-k8s.io/v1beta2", "v1beta1");
  ReferenceReader reader(w.api, testing::kNs, "wc");
  EXPECT_FALSE(reader.Read({"example.org", "Gadget", "g"}));
  EXPECT_FALSE(reader.Read({"example.org", "Gadget", "h"}));
  EXPECT_FALSE(reader.Read({"corvane.infrastructure.cluster.x-k8s.io", "FenrowMachine", "gone"}));
  EXPECT_FALSE(reader.Read({"nowhere.example.org", "Thing", "t"}));
  // One look at each definition, one list of the resolvable kind and one read by name.
  EXPECT_EQ(w.api.requests.size(), 5u);
}

}  // namespace
}  // namespace tree
