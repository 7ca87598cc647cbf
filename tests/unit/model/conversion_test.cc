/*
 * Tests conversion of the release object between API versions, with v1alpha3 as the hub form and
 * v1alpha1 and v1alpha2 as older forms. Fields the target form cannot hold are kept as JSON in the
 * kConversionDataAnnotation annotation by MarshalData and put back by UnmarshalData, so a round
 * trip gives back the original apart from that annotation. Tests cover round trips in both
 * directions, conversion between the two older versions, the annotation helpers on their own, and
 * input that must be refused.
 */
#include "model/conversion.h"

#include <gtest/gtest.h>

#include "model/labels.h"

namespace model {
namespace {

// The hub form with fields the older form lacks (osImages, bootstrapPackages, the etcd and coredns
// tags), a status, and a label whose value is empty.
kube::Object HubRelease() {
  return kube::Object(kube::Json::parse(R"({
    "apiVersion": "run.quenor.corvane.com/v1alpha3",
    "kind": "MostriKubernetesRelease",
    "metadata": {"name": "v1.30.1---corvane.1-pelmo.1", "labels": {"inactive": ""}},
    "spec": {
      "version": "v1.30.1+corvane.1-pelmo.1",
      "kubernetes": {"version": "v1.30.1", "imageRepository": "reg.example/k8s",
                     "etcd": {"imageTag": "v3.5.12"}, "coredns": {"imageTag": "v1.11.1"}},
      "osImages": [{"name": "debian-12"}, {"name": "ubuntu-22.04"}],
      "bootstrapPackages": [{"name": "fenrow-cni.corvane.com.1.13.1"}]
    },
    "status": {"conditions": [{"type": "Ready", "status": "True"}]}
  })"));
}

// The older form with fields the hub lacks, images and nodeImageRef.
kube::Object SpokeRelease() {
  return kube::Object(kube::Json::parse(R"({
    "apiVersion": "run.quenor.corvane.com/v1alpha1",
    "kind": "MostriKubernetesRelease",
    "metadata": {"name": "v1.20.1---corvane.1-pelmo.2"},
    "spec": {
      "version": "v1.20.1+corvane.1-pelmo.2",
      "kubernetesVersion": "v1.20.1",
      "repository": "reg.example/k8s",
      "images": [{"repository": "reg.example", "name": "etcd", "tag": "v3.4.13"}],
      "nodeImageRef": {"kind": "VirtualMachineImage", "name": "debian-11"}
    }
  })"));
}

TEST(ConversionTest, HubToOlderAndBackKeepsEverything) {
  kube::Object hub = HubRelease();
  common::Result<kube::Object> spoke = ConvertMostriKubernetesRelease(hub, "v1alpha1");
  ASSERT_TRUE(spoke.ok()) << spoke.error().message();
  EXPECT_EQ(spoke->APIVersion(), "run.quenor.corvane.com/v1alpha1");
  // kubernetes.version becomes kubernetesVersion and kubernetes.imageRepository becomes
  // repository.
  EXPECT_EQ(spoke->GetString({"spec", "kubernetesVersion"}), "v1.30.1");
  EXPECT_EQ(spoke->GetString({"spec", "repository"}), "reg.example/k8s");
  EXPECT_FALSE(spoke->Has({"spec", "osImages"}));
  // The label survives with its empty value.
  EXPECT_EQ(spoke->Label("inactive"), "");
  EXPECT_TRUE(spoke->Annotation(kConversionDataAnnotation).has_value());

  common::Result<kube::Object> back = ConvertMostriKubernetesRelease(*spoke, "v1alpha3");
  ASSERT_TRUE(back.ok()) << back.error().message();
  kube::Json want = hub.json();
  kube::Json got = back->json();
  // The way back records the older form in its annotation; everything else is the original.
  ASSERT_TRUE(back->Annotation(kConversionDataAnnotation).has_value());
  // Only the annotations are removed before comparing, so status, labels and every spec field must
  // match the original exactly.
  got["metadata"].erase("annotations");
  EXPECT_EQ(got, want);
}

TEST(ConversionTest, OlderToHubAndBackKeepsEverything) {
  kube::Object spoke = SpokeRelease();
  common::Result<kube::Object> hub = ConvertMostriKubernetesRelease(spoke, "v1alpha3");
  ASSERT_TRUE(hub.ok()) << hub.error().message();
  EXPECT_EQ(hub->GetString({"spec", "kubernetes", "version"}), "v1.20.1");
  // images has no hub field and is carried only in the annotation.
  EXPECT_FALSE(hub->Has({"spec", "images"}));

  common::Result<kube::Object> back = ConvertMostriKubernetesRelease(*hub, "v1alpha1");
  ASSERT_TRUE(back.ok()) << back.error().message();
  kube::Json got = back->json();
  got["metadata"].erase("annotations");
  EXPECT_EQ(got, spoke.json());

  // Between the two older versions the fields travel through the hub.
  common::Result<kube::Object> v2 = ConvertMostriKubernetesRelease(spoke, "v1alpha2");
  ASSERT_TRUE(v2.ok()) << v2.error().message();
  EXPECT_EQ(v2->APIVersion(), "run.quenor.corvane.com/v1alpha2");
  // The v1alpha2 spec must equal the v1alpha1 spec field for field.
  EXPECT_EQ(v2->json()["spec"], spoke.json()["spec"]);
}

TEST(ConversionDataTest, MarshalAndUnmarshal) {
  kube::Object src = SpokeRelease();
  // MarshalData has to create the annotation map, as the target has none.
  kube::Object dst;  // no annotation map yet
  ASSERT_TRUE(MarshalData(src, dst).ok());
  std::optional<std::string> data = dst.Annotation(kConversionDataAnnotation);
  ASSERT_TRUE(data.has_value());
  kube::Json without_metadata = src.json();
  without_metadata.erase("metadata");
  // The annotation holds the whole source object except its metadata.
  EXPECT_EQ(kube::Json::parse(*data), without_metadata);

  kube::Object restored;
  common::Result<bool> found = UnmarshalData(dst, &restored);
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(*found);
  EXPECT_EQ(restored.json(), without_metadata);
  // UnmarshalData removes the annotation once it has read it.
  EXPECT_FALSE(dst.Annotation(kConversionDataAnnotation).has_value());

  found = UnmarshalData(dst, &restored);  // annotation consumed: nothing left to restore
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(*found);
}

TEST(ConversionDataTest, DecodeErrorsLeaveTheSourceAlone) {
  // Malformed JSON, a top level that is not an object, and osImages of the wrong type must each
  // make conversion fail.
  const char* bad[] = {"{not json", "[1, 2]", R"({"spec": {"osImages": "debian"}})"};
  for (const char* data : bad) {
    SCOPED_TRACE(data);
    kube::Object src = SpokeRelease();
    src.SetAnnotation(kConversionDataAnnotation, data);
    common::Result<kube::Object> hub = ConvertMostriKubernetesRelease(src, "v1alpha3");
    EXPECT_FALSE(hub.ok());
    // A failed conversion leaves the source's annotation exactly as it was.
    EXPECT_EQ(src.Annotation(kConversionDataAnnotation), data);
  }
  kube::Object src = SpokeRelease();
  // "[]" is valid JSON but not an object, so UnmarshalData fails and the annotation stays in
  // place.
  src.SetAnnotation(kConversionDataAnnotation, "[]");
  kube::Object restored;
  common::Result<bool> r = UnmarshalData(src, &restored);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(src.Annotation(kConversionDataAnnotation), "[]");
}

TEST(ConversionTest, RefusesUnknownVersions) {
  // A target version it does not know and an object from another API group are both refused.
  EXPECT_FALSE(ConvertMostriKubernetesRelease(HubRelease(), "v1beta1").ok());
  kube::Object other = HubRelease();
  other.SetAPIVersion("cluster.x-k8s.io/v1beta2");
  EXPECT_FALSE(ConvertMostriKubernetesRelease(other, "v1alpha1").ok());
}

}  // namespace
}  // namespace model
