// A management cluster with its controllers for tests: a fake clock, the seed's platform data
// in namespace "ns", and helpers to read, patch and wait (moving the clock pace by pace).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kube/object.h"
#include "model/labels.h"
#include "nlohmann/json.hpp"
#include "sim/api/certs.h"
#include "sim/api/clusters.h"
#include "sim/controllers/controllers.h"
#include "sim/seed/seed.h"
#include "sim_test_support.h"

namespace sim::controllers::testing {

namespace kinds = controllers::kinds;
using nlohmann::json;

// The i-th Kubernetes version the seed publishes releases for (oldest first).
inline const std::string& V(int i) { return seed::ReleaseVersions()[i]; }

// Created on the first call and then shared by every Sim in the process, so each manager trusts
// the same CA.
inline const api::CertKey& TestCA() {
  static const api::CertKey ca = *api::MakeCA("test-ca");
  return ca;
}

class Sim {
 public:
  // clock_ refers to the caller's clock when one is given, otherwise to own_clock_. The steps run
  // in order: management seed, manager boot, platform data in "ns", then Settle so the controllers
  // handle the seeded objects before the test starts.
  explicit Sim(common::Duration pace, api::testing::FakeClock* shared_clock = nullptr)
      : clock_(shared_clock != nullptr ? *shared_clock : own_clock_),
        clusters_(std::make_unique<api::ClusterSet>(clock_)) {
    EXPECT_TRUE(clusters_->SeedManagement().ok());
    Boot(pace);
    EXPECT_TRUE(seed::SeedPlatform(m().mgmt(), "ns").ok());
    Settle();
  }
  // A simulator restarted on the state another one saved.
  Sim(common::Duration pace, api::testing::FakeClock& clock, const std::string& snapshot)
      : clock_(clock), clusters_(std::make_unique<api::ClusterSet>(clock_)) {
    // The restored state replaces seeding, and there is no Settle here, so the caller decides when
    // queued work runs.
    EXPECT_TRUE(clusters_->Restore(json::parse(snapshot)).ok());
    Boot(pace);
  }

  Manager& m() { return *manager_; }
  api::ClusterSet& clusters() { return *clusters_; }
  api::testing::FakeClock& clock() { return clock_; }
  // Read from the manager, so it is only valid after Boot has run.
  common::Duration pace() const { return manager_->pace(); }

  // Runs what is due; with a pace, moves the clock to the next due key until nothing is queued
  // (or `max_paces` moves). Returns how many times the clock moved.
  int Settle(int max_paces = 1000) {
    // Only clock moves are counted. For example, with keys due at +5 s and +10 s and nothing new
    // queued, it runs, moves to +5 s, runs, moves to +10 s, runs, and returns 2.
    int moves = 0;
    for (;;) {
      manager_->RunDue();
      auto next = manager_->NextDue();
      // Stops once nothing is queued or the limit is reached; in either case the work due at the
      // current time has already run.
      if (!next || moves >= max_paces) return moves;
      // A key due now or in the past is run on the next pass without moving the clock or counting
      // a move.
      if (*next > clock_.now) {
        clock_.now = *next;
        ++moves;
      }
    }
  }
  // One pace forward, running what becomes due.
  void Step() {
    // Moves exactly one pace whether or not anything falls due, then runs once; work queued during
    // that run waits for the next Step or Settle.
    clock_.now += std::chrono::duration_cast<common::TimePoint::duration>(pace());
    manager_->RunDue();
  }

  // A lookup error records a test failure, but an object that is simply absent does not; both
  // return an object holding JSON null.
  kube::Object Get(const Kind& kind, const std::string& name, const std::string& ns = "ns") {
    auto found = manager_->mgmt().Find(kind, ns, name);
    EXPECT_TRUE(found.ok());
    if (!found.ok() || !found->has_value()) return kube::Object(json(nullptr));
    return std::move(**found);
  }
  // Unlike Get, errors are never reported and simply read as absent.
  bool Exists(const Kind& kind, const std::string& name, const std::string& ns = "ns") {
    auto found = manager_->mgmt().Find(kind, ns, name);
    return found.ok() && found->has_value();
  }
  // Lists in "ns" by the cluster-name label; on a failed list it records a failure and returns an
  // empty vector.
  std::vector<kube::Object> OfCluster(const Kind& kind, const std::string& cluster) {
    auto list = manager_->mgmt().List(kind, "ns", {{model::kClusterNameLabel, cluster}});
    EXPECT_TRUE(list.ok());
    return list.ok() ? *list : std::vector<kube::Object>{};
  }
  void Create(const Kind& kind, const json& doc) {
    auto r = manager_->mgmt().Create(kind, kube::Object(doc));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // Patches go straight to the store after the kind's type is looked up. A failed ASSERT ends only
  // this helper, not the calling test.
  void MergePatch(const Kind& kind, const std::string& name, const json& patch,
                  const std::string& ns = "ns") {
    auto t = manager_->mgmt().store().FindType(kind.group, kind.version, kind.plural);
    ASSERT_TRUE(t);
    auto r = manager_->mgmt().store().Patch(*t, ns, name, api::PatchType::kMerge, patch.dump());
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  void JsonPatch(const Kind& kind, const std::string& name, const json& patch) {
    auto t = manager_->mgmt().store().FindType(kind.group, kind.version, kind.plural);
    ASSERT_TRUE(t);
    auto r = manager_->mgmt().store().Patch(*t, "ns", name, api::PatchType::kJson, patch.dump());
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // An empty policy string is passed through as the delete propagation policy.
  void Delete(const Kind& kind, const std::string& name, const std::string& policy = "",
              const std::string& ns = "ns") {
    auto t = manager_->mgmt().store().FindType(kind.group, kind.version, kind.plural);
    ASSERT_TRUE(t);
    api::DeleteOptions opts;
    opts.propagation_policy = policy;
    auto r = manager_->mgmt().store().Delete(*t, ns, name, opts);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

 private:
  // Controllers are registered before Start. The options fix the server URL, use the shared test
  // CA and switch error logging off.
  void Boot(common::Duration pace) {
    ManagerOptions opts;
    opts.pace = pace;
    opts.server_url = "https://127.0.0.1:6443";
    opts.ca = TestCA();
    opts.log_errors = false;
    manager_ = std::make_unique<Manager>(*clusters_, clock_, opts);
    RegisterAll(*manager_);
    manager_->Start();
  }

  // Declared before clock_ and clusters_, so members are initialised in that order and the
  // ClusterSet receives an already-bound clock.
  api::testing::FakeClock own_clock_;
  api::testing::FakeClock& clock_;
  std::unique_ptr<api::ClusterSet> clusters_;
  std::unique_ptr<Manager> manager_;
};

// Returns the named field of the first condition whose type matches, or "" when conditions are
// absent, not an array or have no match.
inline std::string ConditionOf(const kube::Object& obj, const std::string& type,
                               const std::string& field = "status") {
  const json* list = obj.Find({"status", "conditions"});
  if (list == nullptr || !list->is_array()) return "";
  for (const json& c : *list) {
    if (c.value("type", "") == type) return c.value(field, "");
  }
  return "";
}

}  // namespace sim::controllers::testing
