/*
 * Checks the default scheme's lookups against the entries the commands rely on. Each lookup, by
 * kind, by API version and kind, or by group and kind, must return an entry with the expected API
 * version, plural resource name and namespaced flag. Unknown kinds and unregistered versions must
 * give nullptr. A second test walks every entry and requires the required fields to be non-empty,
 * each API version and kind pair to appear once, and the reverse lookup by resource to lead back
 * to the same kind.
 */
#include "kube/scheme.h"

#include <gtest/gtest.h>

#include <set>

namespace kube {
namespace {

// When a kind is registered under several versions, ByKind picks one of them, e.g. Cluster
// resolves to v1beta2, while ByAPIVersionKind can still reach v1beta1.
TEST(SchemeTest, LookupsPickTheEntryTheCommandsUse) {
  const Scheme& s = Scheme::Default();
  // Each lookup is run once when the array is built, and the expected values sit beside its
  // result.
  struct Case {
    const KindInfo* got;
    std::string api_version, resource;
    bool namespaced;
  } cases[] = {
      {s.ByKind("Cluster"), "cluster.x-k8s.io/v1beta2", "clusters", true},
      {s.ByAPIVersionKind("cluster.x-k8s.io/v1beta1", "Cluster"), "cluster.x-k8s.io/v1beta1",
       "clusters", true},
      {s.ByKind("Secret"), "v1", "secrets", true},
      {s.ByKind("Namespace"), "v1", "namespaces", false},
      {s.ByKind("KubeadmControlPlane"), "controlplane.cluster.x-k8s.io/v1beta2",
       "kubeadmcontrolplanes", true},
      {s.ByKind("MostriKubernetesCluster"), "run.quenor.corvane.com/v1alpha2",
       "mostrikubernetesclusters", true},
      {s.ByKind("MostriKubernetesRelease"), "run.quenor.corvane.com/v1alpha3",
       "mostrikubernetesreleases", false},
      {s.ByAPIVersionKind("run.quenor.corvane.com/v1alpha1", "MostriKubernetesRelease"),
       "run.quenor.corvane.com/v1alpha1", "mostrikubernetesreleases", false},
      {s.ByKind("KubernetesRelease"), "kubernetes.corvane.com/v1alpha1", "kubernetesreleases",
       false},
      {s.ByKind("OSImage"), "run.quenor.corvane.com/v1alpha3", "osimages", false},
      {s.ByKind("VirtualMachineClass"), "vmoperator.corvane.com/v1alpha2", "virtualmachineclasses",
       true},
      {s.ByKind("VirtualMachine"), "vmoperator.corvane.com/v1alpha1", "virtualmachines", true},
      {s.ByGroupKind("corvane.infrastructure.cluster.x-k8s.io", "FenrowMachine"),
       "corvane.infrastructure.cluster.x-k8s.io/v1beta1", "fenrowmachines", true},
      {s.ByKind("Package"), "data.packaging.quenor.corvane.com/v1alpha1", "packages", true},
      {s.ByKind("Provider"), "clusterctl.cluster.x-k8s.io/v1alpha3", "providers", true},
      {s.ByKind("JWTAuthenticator"), "authentication.quenor.corvane.com/v1alpha1",
       "jwtauthenticators", false},
      {s.ByKind("CustomResourceDefinition"), "apiextensions.k8s.io/v1", "customresourcedefinitions",
       false},
  };
  for (const Case& c : cases) {
    // ASSERT ends the test on nullptr, so the field reads below never go through a null entry; the
    // message prints the expected values because there is no entry to print.
    ASSERT_NE(c.got, nullptr) << c.api_version << " " << c.resource;
    EXPECT_EQ(c.got->APIVersion(), c.api_version);
    EXPECT_EQ(c.got->resource, c.resource);
    EXPECT_EQ(c.got->namespaced, c.namespaced) << c.resource;
  }
  // An unknown kind, or a known kind at a version that is not registered, yields nullptr instead
  // of some other version.
  EXPECT_EQ(s.ByKind("Widget"), nullptr);
  EXPECT_EQ(s.ByAPIVersionKind("cluster.x-k8s.io/v1alpha1", "Cluster"), nullptr);
}

TEST(SchemeTest, EveryEntryIsCompleteAndUnique) {
  std::set<std::string> seen;
  for (const KindInfo& k : Scheme::Default().kinds()) {
    // Group is left out of this check because core kinds have none; Secret's API version is plain
    // "v1".
    EXPECT_FALSE(k.version.empty() || k.kind.empty() || k.resource.empty()) << k.kind;
    // insert reports false for a key already present, so two entries with the same API version and
    // kind fail here.
    EXPECT_TRUE(seen.insert(k.APIVersion() + "/" + k.kind).second)
        << k.APIVersion() << " " << k.kind;
    // Round trip: group, version and resource must map back to the entry's kind.
    EXPECT_EQ(Scheme::Default().ByResource(k.group, k.version, k.resource)->kind, k.kind);
  }
}

}  // namespace
}  // namespace kube
