/*
 * Exercises Store through StoreFixture, which provides namespace ns and the Widget kind (v1
 * stored, v2 served), whose schema types spec.size and spec.color. The tests follow objects from
 * create through update, patch, apply and delete, then cover listing, watches, write hooks,
 * concurrent writers, CRD-defined kinds and snapshots. Failures are checked by HTTP code through
 * HttpCode and by exact or prefix messages. Each TEST_F gets a fresh fixture and fake clock, so
 * names and resourceVersions never carry over between tests.
 */
#include "sim/api/store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sim/api/errors.h"
#include "sim_test_support.h"

namespace sim::api {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::Obj;
using testing::StoreFixture;

// Inheriting StoreFixture gives each test its own clock, store, namespace and type handles as
// plain members.
class StoreTest : public ::testing::Test, public StoreFixture {};

TEST_F(StoreTest, CreateSetsServerFieldsAndRefusesDuplicates) {
  // The store fills in apiVersion, the namespace, generation 1, a creation time taken from the
  // fake clock, a 36-character uid and a resourceVersion.
  auto r = store.Create(*widgets, "ns", Widget("w1"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  const json& meta = r->object["metadata"];
  EXPECT_EQ(r->object["apiVersion"], "test.io/v1");
  EXPECT_EQ(meta["generation"], 1);
  EXPECT_EQ(meta["namespace"], "ns");
  EXPECT_EQ(meta["creationTimestamp"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(meta["uid"].get<std::string>().size(), 36u);
  EXPECT_FALSE(meta["resourceVersion"].get<std::string>().empty());

  // A second create with the same name is a conflict (409), and the message names the kind as
  // plural.group.
  auto again = store.Create(*widgets, "ns", Widget("w1"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), R"(widgets.test.io "w1" already exists)");
  EXPECT_EQ(HttpCode(again.error()), 409);

  // A client may not set a resourceVersion on create, and doing so is a bad request.
  json with_rv = Widget("w2");
  with_rv["metadata"]["resourceVersion"] = "5";
  EXPECT_EQ(HttpCode(store.Create(*widgets, "ns", with_rv).error()), 400);

  // With no name and generateName "w-", the store appends five characters, giving 2+5=7.
  json gen = Obj("test.io/v1", "Widget", "", "ns");
  gen["metadata"]["generateName"] = "w-";
  auto generated = store.Create(*widgets, "ns", gen);
  ASSERT_TRUE(generated.ok());
  EXPECT_EQ(generated->object["metadata"]["name"].get<std::string>().size(), 7u);
}

// Only the start of each message is compared, so any detail after it may vary.
TEST_F(StoreTest, CreateRefusals) {
  struct Case {
    std::string ns;
    json obj;
    int code;
    std::string message;
  };
  json bad_name = Widget("Bad_Name");
  json no_name = Obj("test.io/v1", "Widget", "", "ns");
  json wrong_ns = Widget("w");
  json wrong_kind = Obj("test.io/v1", "Gadget", "w", "ns");
  json wrong_type = Widget("w");
  wrong_type["spec"]["size"] = "big";
  json bad_enum = Widget("w");
  bad_enum["spec"]["color"] = "green";
  json bad_label = Widget("w");
  bad_label["metadata"]["labels"] = {{"ok", "no spaces please"}};
  // Validation failures are 422 and name the kind as Kind.group. A namespace or kind mismatch is
  // 400. A namespace that does not exist is 404.
  const Case cases[] = {
      {"ns", bad_name, 422,
       "Widget.test.io \"Bad_Name\" is invalid: metadata.name: Invalid value: \"Bad_Name\": a "
       "lowercase RFC 1123 subdomain"},
      {"ns", no_name, 422,
       "Widget.test.io \"\" is invalid: metadata.name: Required value: name or generateName is "
       "required"},
      {"other", wrong_ns, 400,
       "the namespace of the provided object does not match the namespace sent on the request"},
      {"ns", wrong_kind, 400,
       "the kind of the object (Gadget) does not match the expected kind (Widget)"},
      {"ns", wrong_type, 422,
       "Widget.test.io \"w\" is invalid: spec.size: Invalid value: \"string\": spec.size in body "
       "must be of type integer: \"string\""},
      {"ns", bad_enum, 422,
       "Widget.test.io \"w\" is invalid: spec.color: Unsupported value: \"green\": supported "
       "values: \"red\", \"blue\""},
      {"ns", bad_label, 422,
       "Widget.test.io \"w\" is invalid: metadata.labels: Invalid value: \"no spaces please\""},
      {"missing", Obj("test.io/v1", "Widget", "w", "missing"), 404,
       "namespaces \"missing\" not found"},
  };
  for (const Case& c : cases) {
    auto r = store.Create(*widgets, c.ns, c.obj);
    ASSERT_FALSE(r.ok()) << c.obj.dump();
    EXPECT_EQ(HttpCode(r.error()), c.code) << r.error().message();
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
  }
}

// The object has one unknown field inside spec and one at the top level.
TEST_F(StoreTest, UnknownFieldsArePrunedAndRefusedUnderStrictValidation) {
  json w = Widget("w");
  w["spec"]["extra"] = 1;
  w["surprise"] = true;
  WriteOptions strict;
  strict.field_validation = "Strict";
  // Strict refuses the whole write and names every unknown field by its path.
  auto refused = store.Create(*widgets, "ns", w, strict);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            R"(strict decoding error: unknown field "spec.extra", unknown field "surprise")");
  WriteOptions warn;
  warn.field_validation = "Warn";
  // Warn accepts the write, prunes both fields and returns one warning for each.
  auto pruned = store.Create(*widgets, "ns", w, warn);
  ASSERT_TRUE(pruned.ok());
  EXPECT_EQ(pruned->warnings.size(), 2u);
  EXPECT_FALSE(pruned->object.contains("surprise"));
  EXPECT_FALSE(pruned->object["spec"].contains("extra"));
}

TEST_F(StoreTest, UpdateIsOptimisticAndBumpsGenerationOnSpecChangesOnly) {
  auto created = store.Create(*widgets, "ns", Widget("w", 1));
  ASSERT_TRUE(created.ok());
  // Copied before any update, so its resourceVersion becomes stale once r1 is written.
  json stale = created->object;

  json labelled = created->object;
  labelled["metadata"]["labels"] = {{"a", "b"}};
  // A metadata-only change keeps generation at 1. Only the spec change below bumps it, to 2.
  auto r1 = store.Update(*widgets, "ns", "w", labelled);
  ASSERT_TRUE(r1.ok()) << r1.error().message();
  EXPECT_EQ(r1->object["metadata"]["generation"], 1);

  json resized = r1->object;
  resized["spec"]["size"] = 5;
  auto r2 = store.Update(*widgets, "ns", "w", resized);
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->object["metadata"]["generation"], 2);

  stale["spec"]["size"] = 9;
  // The stale copy carries the first resourceVersion, so the update is refused as a conflict.
  auto conflict = store.Update(*widgets, "ns", "w", stale);
  ASSERT_FALSE(conflict.ok());
  EXPECT_EQ(conflict.error().message(),
            "Operation cannot be fulfilled on widgets.test.io \"w\": the object has been "
            "modified; please apply your changes to the latest version and try again");

  json no_rv = r2->object;
  no_rv["metadata"].erase("resourceVersion");
  // Update needs a resourceVersion: without one the write is refused as invalid rather than
  // applied unconditionally.
  auto unconditional = store.Update(*widgets, "ns", "w", no_rv);
  ASSERT_FALSE(unconditional.ok());
  EXPECT_EQ(HttpCode(unconditional.error()), 422);

  // Writing the same object again changes nothing, not even the resourceVersion.
  auto same = store.Update(*widgets, "ns", "w", r2->object);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->object["metadata"]["resourceVersion"], r2->object["metadata"]["resourceVersion"]);

  // Update never creates, so a name that does not exist is not found.
  auto missing = store.Update(*widgets, "ns", "nope", Widget("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), R"(widgets.test.io "nope" not found)");
}

TEST_F(StoreTest, StatusSubresourceSeparatesSpecAndStatusWrites) {
  json w = Widget("w", 1);
  w["status"] = {{"phase", "ignored-on-create"}};
  auto created = store.Create(*widgets, "ns", w);
  ASSERT_TRUE(created.ok());
  // The kind has a status subresource, so status sent on create is dropped.
  EXPECT_FALSE(created->object.contains("status"));

  WriteOptions status;
  status.subresource = "status";
  // Through the status subresource only status changes: spec.size stays 1 and generation stays 1.
  auto s = store.Patch(*widgets, "ns", "w", PatchType::kMerge,
                       R"({"spec":{"size":7},"status":{"phase":"Ready"}})", status);
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->object["status"]["phase"], "Ready");
  EXPECT_EQ(s->object["spec"]["size"], 1);
  EXPECT_EQ(s->object["metadata"]["generation"], 1);

  // Through the main resource the reverse holds: status stays Ready, spec.size becomes 8 and
  // generation goes to 2.
  auto m = store.Patch(*widgets, "ns", "w", PatchType::kMerge,
                       R"({"spec":{"size":8},"status":{"phase":"Hacked"}})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->object["status"]["phase"], "Ready");
  EXPECT_EQ(m->object["spec"]["size"], 8);
  EXPECT_EQ(m->object["metadata"]["generation"], 2);
}

TEST_F(StoreTest, PatchTypesAndPreconditions) {
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("w", 1)).ok());
  // A JSON patch runs its operations in order. The test op checks that size is 1 before replace
  // sets it to 2.
  auto json_patch = store.Patch(*widgets, "ns", "w", PatchType::kJson,
                                R"([{"op":"test","path":"/spec/size","value":1},
                                    {"op":"replace","path":"/spec/size","value":2}])");
  ASSERT_TRUE(json_patch.ok());
  EXPECT_EQ(json_patch->object["spec"]["size"], 2);

  // Size is now 2, so the test op fails and the whole patch is refused with 422 and a generic
  // message.
  auto failed = store.Patch(*widgets, "ns", "w", PatchType::kJson,
                            R"([{"op":"test","path":"/spec/size","value":1}])");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(HttpCode(failed.error()), 422);
  EXPECT_EQ(failed.error().message(),
            "the server rejected our request due to an error in our request");

  // A resourceVersion inside a merge patch acts as a precondition. "1" is not current, so the
  // patch is a conflict.
  auto stale = store.Patch(*widgets, "ns", "w", PatchType::kMerge,
                           R"({"metadata":{"resourceVersion":"1"},"spec":{"size":3}})");
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(HttpCode(stale.error()), 409);

  // A body that does not parse is a bad request, while a patch to an object that does not exist is
  // not found.
  auto bad = store.Patch(*widgets, "ns", "w", PatchType::kMerge, "{not json");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(HttpCode(bad.error()), 400);

  auto missing = store.Patch(*widgets, "ns", "gone", PatchType::kMerge, "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(HttpCode(missing.error()), 404);
}

TEST_F(StoreTest, ServerSideApplyCreatesThenMergesForOneManager) {
  WriteOptions apply;
  apply.field_manager = "tool";
  const char* first =
      "apiVersion: test.io/v1\nkind: Widget\nmetadata:\n  name: a\n  namespace: ns\n"
      "spec:\n  size: 2\n  color: red\n";
  // Apply with a field manager creates the object when it is absent and records the manager in
  // managedFields.
  auto created = store.Patch(*widgets, "ns", "a", PatchType::kApply, first, apply);
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_TRUE(created->created);
  EXPECT_EQ(created->object["metadata"]["managedFields"][0]["manager"], "tool");

  const char* second =
      "apiVersion: test.io/v1\nkind: Widget\nmetadata:\n  name: a\n  namespace: ns\n"
      "spec:\n  size: 3\n";
  // The second apply from the same manager omits color, so color is removed. spec becomes just
  // size 3, and generation goes to 2.
  auto merged = store.Patch(*widgets, "ns", "a", PatchType::kApply, second, apply);
  ASSERT_TRUE(merged.ok()) << merged.error().message();
  EXPECT_FALSE(merged->created);
  EXPECT_EQ(merged->object["spec"], json::parse(R"({"size":3})"));
  EXPECT_EQ(merged->object["metadata"]["generation"], 2);
  // Applying the same content again writes nothing, so the resourceVersion stays the same.
  auto again = store.Patch(*widgets, "ns", "a", PatchType::kApply, second, apply);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->object["metadata"]["resourceVersion"],
            merged->object["metadata"]["resourceVersion"]);

  WriteOptions anonymous;
  // Apply without a field manager is a bad request.
  auto refused = store.Patch(*widgets, "ns", "a", PatchType::kApply, second, anonymous);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(HttpCode(refused.error()), 400);
}

TEST_F(StoreTest, FinalizersHoldDeletionUntilRemoved) {
  json w = Widget("w");
  w["metadata"]["finalizers"] = {"test.io/hold"};
  ASSERT_TRUE(store.Create(*widgets, "ns", w).ok());
  // With a finalizer present, delete only sets deletionTimestamp and bumps generation to 2, and
  // the object stays readable.
  auto d = store.Delete(*widgets, "ns", "w");
  ASSERT_TRUE(d.ok());
  EXPECT_FALSE(d->object["metadata"].value("deletionTimestamp", "").empty());
  EXPECT_EQ(d->object["metadata"]["generation"], 2);
  ASSERT_TRUE(store.Get(*widgets, "ns", "w").ok());

  // While the object is being deleted, adding a finalizer is refused as invalid.
  auto add = store.Patch(*widgets, "ns", "w", PatchType::kMerge,
                         R"({"metadata":{"finalizers":["test.io/hold","test.io/more"]}})");
  ASSERT_FALSE(add.ok());
  EXPECT_EQ(HttpCode(add.error()), 422);

  // Removing the last finalizer completes the delete, so the object is gone as soon as the patch
  // returns.
  auto release = store.Patch(*widgets, "ns", "w", PatchType::kJson,
                             R"([{"op":"remove","path":"/metadata/finalizers"}])");
  ASSERT_TRUE(release.ok()) << release.error().message();
  EXPECT_TRUE(store.Get(*widgets, "ns", "w").error().Is(common::ErrorKind::kNotFound));

  DeleteOptions pre;
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("p")).ok());
  pre.uid = "not-the-uid";
  // A uid precondition that does not match the object turns the delete into a conflict.
  auto refused = store.Delete(*widgets, "ns", "p", pre);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(HttpCode(refused.error()), 409);
}

TEST_F(StoreTest, DeletingANamespaceRemovesItsContentAndRefusesNewContent) {
  json held = Widget("held");
  held["metadata"]["finalizers"] = {"test.io/hold"};
  ASSERT_TRUE(store.Create(*widgets, "ns", held).ok());
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("plain")).ok());
  ASSERT_TRUE(store.Create(*cm_type, "ns", Obj("v1", "ConfigMap", "cm", "ns")).ok());

  // Deleting the namespace removes at once everything that can go, and the held widget keeps the
  // namespace in Terminating.
  ASSERT_TRUE(store.Delete(*ns_type, "", "ns").ok());
  auto ns = store.Get(*ns_type, "", "ns");
  ASSERT_TRUE(ns.ok());  // held by the widget's finalizer
  EXPECT_EQ((*ns)["status"]["phase"], "Terminating");
  EXPECT_FALSE(store.Get(*widgets, "ns", "plain").ok());
  EXPECT_FALSE(store.Get(*cm_type, "ns", "cm").ok());
  // A terminating namespace refuses new objects with 403.
  auto refused = store.Create(*cm_type, "ns", Obj("v1", "ConfigMap", "new", "ns"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(HttpCode(refused.error()), 403);

  // Nulling the finalizers in a merge patch releases the last widget, and the namespace goes with
  // it.
  ASSERT_TRUE(
      store.Patch(*widgets, "ns", "held", PatchType::kMerge, R"({"metadata":{"finalizers":null}})")
          .ok());
  EXPECT_TRUE(store.Get(*ns_type, "", "ns").error().Is(common::ErrorKind::kNotFound));
}

TEST_F(StoreTest, ListSelectsAndPages) {
  // Creates five widgets, w0 to w4, with size i, labelled even for 0, 2 and 4.
  for (int i = 0; i < 5; ++i) {
    json w = Widget("w" + std::to_string(i), i);
    w["metadata"]["labels"] = {{"parity", i % 2 == 0 ? "even" : "odd"}};
    ASSERT_TRUE(store.Create(*widgets, "ns", w).ok());
  }
  // No namespace is set, so the list spans all namespaces. It returns w0, w2 and w4, and the last
  // is w4.
  ListOptions even;
  even.labels = *LabelSelector::Parse("parity=even");
  auto evens = store.List(*widgets, even);
  ASSERT_TRUE(evens.ok());
  ASSERT_EQ(evens->size(), 3u);
  EXPECT_EQ((*evens)[2]["metadata"]["name"], "w4");

  ListOptions by_name;
  by_name.ns = "ns";
  by_name.fields = *FieldSelector::Parse("metadata.name=w3", {});
  ASSERT_EQ(store.List(*widgets, by_name)->size(), 1u);

  // With limit 2 the pages hold 2, 2 and 1 items. After each non-final page, remaining counts the
  // items left (3, then 1), and an empty continue token ends the loop.
  ListOptions paged;
  paged.limit = 2;
  std::vector<std::string> names;
  for (int page = 0; page < 5; ++page) {
    auto raw = store.ListRaw(*widgets, paged);
    ASSERT_TRUE(raw.ok());
    for (const auto& body : raw->items) names.push_back(json::parse(*body)["metadata"]["name"]);
    if (raw->continue_token.empty()) break;
    EXPECT_EQ(raw->remaining, 5 - static_cast<int64_t>(names.size()));
    paged.continue_token = raw->continue_token;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4"}));

  // A continue token the store did not issue is a bad request.
  paged.continue_token = "garbage!";
  EXPECT_EQ(HttpCode(store.ListRaw(*widgets, paged).error()), 400);
}

// The watch filters on color=blue and turns selector transitions into events: becoming blue is
// ADDED, a change while blue is MODIFIED and leaving blue is DELETED. The later delete of the now
// red widget sends nothing.
TEST_F(StoreTest, WatchSendsEventsWithSelectorTransitionsAndResumes) {
  ListOptions blue;
  blue.labels = *LabelSelector::Parse("color=blue");
  auto w = store.Watch(*widgets, blue, "");
  ASSERT_TRUE(w.ok());
  // Read before any write, so a watch resumed from this version replays every event that follows.
  int64_t start_rv = store.ResourceVersion();

  json plain = Widget("x");
  ASSERT_TRUE(store.Create(*widgets, "ns", plain).ok());  // not blue: no event
  ASSERT_TRUE(store
                  .Patch(*widgets, "ns", "x", PatchType::kMerge,
                         R"({"metadata":{"labels":{"color":"blue"}}})")
                  .ok());
  ASSERT_TRUE(store.Patch(*widgets, "ns", "x", PatchType::kMerge, R"({"spec":{"size":4}})").ok());
  ASSERT_TRUE(store
                  .Patch(*widgets, "ns", "x", PatchType::kMerge,
                         R"({"metadata":{"labels":{"color":"red"}}})")
                  .ok());
  ASSERT_TRUE(store.Delete(*widgets, "ns", "x").ok());  // no longer blue: no event

  std::vector<Watcher::Event> events;
  (*w)->Next(&events, std::chrono::milliseconds(100));
  std::vector<std::string> types;
  for (const auto& e : events) types.push_back(EventName(e.type));
  EXPECT_EQ(types, (std::vector<std::string>{"ADDED", "MODIFIED", "DELETED"}));

  // Resuming from a resourceVersion replays what came after it.
  auto resumed = store.Watch(*widgets, ListOptions{}, std::to_string(start_rv));
  ASSERT_TRUE(resumed.ok());
  events.clear();
  (*resumed)->Next(&events, std::chrono::milliseconds(100));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.front().type, EventType::kAdded);
  EXPECT_EQ(events.back().type, EventType::kDeleted);

  // A resourceVersion that is not a number is a bad request.
  EXPECT_EQ(HttpCode(store.Watch(*widgets, ListOptions{}, "abc").error()), 400);
}

TEST_F(StoreTest, HooksSeeOldAndNewAndMayWriteAgain) {
  // A hook that reacts to a widget by creating a config map, inline, as a pace-0 controller does.
  std::vector<std::string> seen;
  // The hook runs inside each write and receives both the old and the new object. old_object is
  // null on ADDED, which is shown as "-".
  store.AddHook([&](Store& s, const WriteEvent& ev) {
    if (ev.resource->kind != "Widget") return;
    seen.push_back(std::string(EventName(ev.type)) + ":" + ev.name + ":" +
                   (ev.old_object.is_null() ? "-" : ev.old_object["spec"]["size"].dump()) + ">" +
                   ev.object["spec"]["size"].dump());
    if (ev.type == EventType::kAdded) {
      auto cm = s.FindType("", "v1", "configmaps");
      (void)s.Create(*cm, ev.ns, Obj("v1", "ConfigMap", ev.name + "-made", ev.ns));
    }
  });
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("h", 1)).ok());
  EXPECT_TRUE(store.Get(*cm_type, "ns", "h-made").ok());  // done before Create returned
  ASSERT_TRUE(store.Patch(*widgets, "ns", "h", PatchType::kMerge, R"({"spec":{"size":2}})").ok());
  // The kind check keeps config map writes, including the hook's own, out of seen, so only the two
  // widget events appear.
  EXPECT_EQ(seen, (std::vector<std::string>{"ADDED:h:->1", "MODIFIED:h:1>2"}));
}

TEST_F(StoreTest, ConcurrentWritersGetDistinctResourceVersions) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Four threads each create 50 widgets with distinct names. All 200 must be stored, each with
    // its own resourceVersion.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 50; ++i) {
        (void)store.Create(*widgets, "ns",
                           Widget("c" + std::to_string(t) + "-" + std::to_string(i)));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto all = store.List(*widgets, ListOptions{});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 200u);
  std::set<std::string> rvs;
  for (const json& o : *all) rvs.insert(o["metadata"]["resourceVersion"].get<std::string>());
  EXPECT_EQ(rvs.size(), 200u);
}

TEST_F(StoreTest, KindsFollowTheirDefinitions) {
  auto v2 = store.FindType("test.io", "v2", "widgets");
  ASSERT_TRUE(v2);
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("w")).ok());
  // An object stored as v1 reads back through the served v2 type carrying apiVersion test.io/v2.
  auto as_v2 = store.Get(*v2, "ns", "w");
  ASSERT_TRUE(as_v2.ok());
  EXPECT_EQ((*as_v2)["apiVersion"], "test.io/v2");

  auto crd = store.FindType("apiextensions.k8s.io", "v1", "customresourcedefinitions");
  // Deleting the CRD removes the kind and its objects, so recreating it starts with an empty list.
  ASSERT_TRUE(store.Delete(*crd, "", "widgets.test.io").ok());
  EXPECT_FALSE(store.FindType("test.io", "v1", "widgets"));
  ASSERT_TRUE(store.Create(*crd, "", testing::WidgetCRD()).ok());
  auto again = store.FindType("test.io", "v1", "widgets");
  ASSERT_TRUE(again);
  EXPECT_TRUE(store.List(*again, ListOptions{})->empty());  // the old objects went with the kind

  json bad = testing::WidgetCRD();
  // A CRD's name must match plural.group, so the renamed copy is invalid.
  bad["metadata"]["name"] = "wrong.name";
  auto refused = store.Create(*crd, "", bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(HttpCode(refused.error()), 422);
}

TEST_F(StoreTest, SnapshotRestoresObjectsKindsAndResourceVersion) {
  ASSERT_TRUE(store.Create(*widgets, "ns", Widget("keep", 3)).ok());
  // The snapshot carries kinds, objects and the store's resourceVersion counter, which the
  // restored copy matches. A snapshot that is not an object is refused.
  std::string snap = store.Snapshot();
  FakeClock clock2;
  Store copy(clock2);
  ASSERT_TRUE(copy.Restore(json::parse(snap)).ok());
  auto t = copy.FindType("test.io", "v1", "widgets");
  ASSERT_TRUE(t);
  auto w = copy.Get(*t, "ns", "keep");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ((*w)["spec"]["size"], 3);
  EXPECT_EQ(copy.ResourceVersion(), store.ResourceVersion());
  EXPECT_FALSE(copy.Restore(json::parse("[]")).ok());
}

TEST_F(StoreTest, TerminationOfARestoredNamespaceResumes) {
  // With the purge delayed, the config map survives the namespace delete and is still in the
  // snapshot.
  store.SetNamespacePurgeDelay(std::chrono::hours(1));  // the server stops before the purge
  ASSERT_TRUE(store.Create(*cm_type, "ns", Obj("v1", "ConfigMap", "cm", "ns")).ok());
  ASSERT_TRUE(store.Delete(*ns_type, "", "ns").ok());
  ASSERT_TRUE(store.Get(*cm_type, "ns", "cm").ok());
  FakeClock clock2;
  Store copy(clock2);
  ASSERT_TRUE(copy.Restore(json::parse(store.Snapshot())).ok());
  // Termination of the restored namespace resumes only on this explicit call, and the copy then
  // removes both the config map and the namespace.
  copy.ResumeNamespaceTermination();
  EXPECT_FALSE(copy.Get(*cm_type, "ns", "cm").ok());
  EXPECT_FALSE(copy.Get(*ns_type, "", "ns").ok());
}

}  // namespace
}  // namespace sim::api
