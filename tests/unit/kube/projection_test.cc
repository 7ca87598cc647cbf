/*
 * Tests ParseListPage, which decodes one page of a list response and keeps, for each item, only
 * the fields a Projection names. It also tests Projection::Apply, which does the same to an object
 * already parsed. The sample page mixes wanted and unwanted fields, nulls, escapes and values of
 * each JSON type, so both paths can be compared against one expected result. Malformed bodies must
 * give a decode error or items that are still objects, never a crash.
 */
#include "kube/projection.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

// The second item has a null labels map, a version with an escaped plus sign, a number that needs
// an unsigned 64-bit integer, and a null value. The first item carries managedFields and other
// fields that the projection must drop.
const char* kPage = R"({
  "kind": "MachineList", "apiVersion": "cluster.x-k8s.io/v1beta2",
  "metadata": {"continue": "next-token", "resourceVersion": "42", "remainingItemCount": 3},
  "items": [
    {"apiVersion": "cluster.x-k8s.io/v1beta2", "kind": "Machine",
     "metadata": {"name": "m-1", "namespace": "ns", "uid": "u1",
                  "labels": {"cluster.x-k8s.io/cluster-name": "wc-1", "other": "x"},
                  "managedFields": [{"manager": "m", "fieldsV1": {"f:spec": {}}}]},
     "spec": {"version": "v1.31.1+corvane.1", "bootstrap": {"configRef": {"name": "b"}}},
     "status": {"addresses": [{"address": "10.0.0.1"}], "nodeRef": {"name": "n-1"},
                "conditions": [{"type": "Ready", "status": "True"}], "replicas": 3}},
    {"metadata": {"name": "m-2", "namespace": "ns", "labels": null},
     "spec": {"version": "v1.30.0\u002bcorvane.1", "unicode": "caf\u00e9"},
     "status": {"nodeRef": {"name": "n-2", "uid": 7}, "big": 18446744073709551615,
                "ratio": 1.5, "flag": true, "nothing": null}}
  ]
})";

TEST(ProjectionTest, KeepsOnlyTheNamedFieldsOfEachItem) {
  // Each entry is a path from the item root. The whole subtree at the end of a path is kept, as
  // status.nodeRef shows with its uid in the second item.
  Projection fields{{"metadata", "name"},
                    {"metadata", "labels", "cluster.x-k8s.io/cluster-name"},
                    {"spec", "version"},
                    {"status", "nodeRef"},
                    {"status", "big"},
                    {"status", "ratio"},
                    {"status", "flag"},
                    {"status", "nothing"}};
  auto page = ParseListPage(kPage, fields);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->continue_token, "next-token");
  EXPECT_EQ(page->resource_version, "42");
  ASSERT_EQ(page->items.size(), 2u);
  // For the first item, namespace, uid, the other label, managedFields, bootstrap and the unnamed
  // status fields are gone. Named status fields that the item lacks are not invented.
  EXPECT_EQ(page->items[0].json(), Json::parse(R"({
      "metadata": {"name": "m-1", "labels": {"cluster.x-k8s.io/cluster-name": "wc-1"}},
      "spec": {"version": "v1.31.1+corvane.1"},
      "status": {"nodeRef": {"name": "n-1"}}})"));
  // Escapes are decoded, whole subtrees kept with their types, and a null where an object was
  // expected is dropped.
  EXPECT_EQ(page->items[1].json(), Json::parse(R"({
      "metadata": {"name": "m-2"},
      "spec": {"version": "v1.30.0+corvane.1"},
      "status": {"nodeRef": {"name": "n-2", "uid": 7}, "big": 18446744073709551615,
                 "ratio": 1.5, "flag": true, "nothing": null}})"));
  // The same projection over whole objects gives the same result.
  Json whole = Json::parse(kPage);
  // The projection applied to a parsed item must equal the streamed result, so both paths follow
  // the same rules.
  EXPECT_EQ(fields.Apply(whole["items"][0]), page->items[0].json());
}

// Bodies that are empty, truncated, not JSON, or have items of the wrong type must either fail
// with the decode message or give items that are all objects.
TEST(ProjectionTest, BadBodiesAreErrorsNotCrashes) {
  Projection fields{{"metadata", "name"}};
  for (const char* body : {"", "{", "[]", "{\"items\": [1, 2]}", "{\"items\": {\"a\": 1}}",
                           "{\"items\": [{\"metadata\": {\"name\": \"x\"}}", "not json",
                           "{\"metadata\": {\"continue\": 5}}"}) {
    auto page = ParseListPage(body, fields);
    if (page.ok()) {
      for (const Object& o : page->items) EXPECT_TRUE(o.json().is_object()) << body;
    } else {
      EXPECT_NE(page.error().message().find("unable to decode the list"), std::string::npos) << body;
    }
  }
  // items: null is an empty list, not an error.
  auto empty = ParseListPage(R"({"metadata": {}, "items": null})", fields);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->items.empty());
}

}  // namespace
}  // namespace kube
