/*
 * Tests three things against a fake management cluster that a management client and a workload
 * client share: how core addon packages are collected from a ClusterBootstrap, how the package
 * install timeout is read from configuration, and how package installs are waited for. Each test
 * seeds Package and ClusterBootstrap objects into the shared FakeManagementCluster state and calls
 * the function under test. It then checks both the result and the ordered call log that the fakes
 * record. The monitoring tests replace the state's package_wait hook to decide each wait's
 * outcome, and use PackageWaits to show that the workload waits run at the same time.
 */
#include "ops/core_packages.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gtest/gtest.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::FakeClusterClient;
using testing::FakeManagementCluster;
using testing::Json;
using testing::RecordingSink;

// A Package named `name` whose spec.refName is `ref`.
Json Package(const std::string& name, const std::string& ns, const std::string& ref) {
  Json doc = testing::Object("data.packaging.quenor.corvane.com/v1alpha1", "Package", name, ns);
  doc["spec"]["refName"] = ref;
  return doc;
}

// One ClusterBootstrap package entry. With provider_ref it gains valuesFrom.providerRef, and that
// key is what gets a core entry counted for waiting in these tests.
Json Entry(const std::string& ref, bool provider_ref) {
  Json e = {{"refName", ref}};
  if (provider_ref) e["valuesFrom"] = {{"providerRef", {{"kind", "X"}, {"name", "y"}}}};
  return e;
}

// Wraps spec in a ClusterBootstrap named wc in ns1, matching the cluster name that the tests pass
// to CollectCorePackages.
model::ClusterBootstrap Bootstrap(Json spec) {
  Json doc = testing::Object("run.quenor.corvane.com/v1alpha3", "ClusterBootstrap", "wc", "ns1");
  doc["spec"] = std::move(spec);
  return model::ClusterBootstrap(kube::Object(std::move(doc)));
}

// Both fake clients point at one state, so an object added once is visible to both and every call
// lands in one ordered log. The second constructor argument is the label that appears as "on mgmt"
// or "on workload" in that log.
struct Clients {
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  FakeClusterClient mgmt{state, "mgmt"};
  FakeClusterClient workload{state, "workload"};
};

// Entries are expected in the fixed order sella, cni, csi, cpi, then additionalPackages. The sella
// package is read from the management cluster in the bootstrap's namespace, and the rest from the
// workload cluster in kCorePackageNamespace. The cpi entry has no valuesFrom, so it is neither
// read nor returned, while the additional metrics entry is counted without one.
TEST(CollectCorePackagesTest, CountedEntriesInOrderFromTheRightCluster) {
  Clients c;
  c.state->Add(
      Package("sella-controller.corvane.com.0.30.2", "ns1", "sella-controller.corvane.com"));
  c.state->Add(
      Package("fenrow-cni.corvane.com.1.1", kCorePackageNamespace, "fenrow-cni.corvane.com"));
  c.state->Add(
      Package("fenrow-csi.corvane.com.2.0", kCorePackageNamespace, "fenrow-csi.corvane.com"));
  c.state->Add(Package("metrics.corvane.com.0.1", kCorePackageNamespace, "metrics.corvane.com"));
  model::ClusterBootstrap bootstrap = Bootstrap({
      // Deliberately out of order: the order is sella, cni, csi, cpi, then additional.
      {"csi", Entry("fenrow-csi.corvane.com.2.0", true)},
      {"cni", Entry("fenrow-cni.corvane.com.1.1", true)},
      {"cpi", Entry("fenrow-cpi.corvane.com.1.0", false)},  // no valuesFrom: not waited for
      {"sella", Entry("sella-controller.corvane.com.0.30.2", true)},
      {"additionalPackages", Json::array({Entry("metrics.corvane.com.0.1", false)})},
  });
  auto got = CollectCorePackages(&c.mgmt, &c.workload, "wc", bootstrap);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // Each install name is the cluster name, a dash and the refName up to its first dot, so wc with
  // a refName starting with "sella-controller." gives wc-sella-controller.
  std::vector<PackageInstallRef> want = {{"wc-sella-controller", "ns1"},
                                         {"wc-fenrow-cni", kCorePackageNamespace},
                                         {"wc-fenrow-csi", kCorePackageNamespace},
                                         {"wc-metrics", kCorePackageNamespace}};
  EXPECT_EQ(*got, want);
  // The call log shows which client read each package: only the sella lookup goes through mgmt.
  EXPECT_EQ(c.state->calls,
            (std::vector<std::string>{
                "package ns1/sella-controller.corvane.com.0.30.2 on mgmt",
                "package corvane-system-pelmo/fenrow-cni.corvane.com.1.1 on workload",
                "package corvane-system-pelmo/fenrow-csi.corvane.com.2.0 on workload",
                "package corvane-system-pelmo/metrics.corvane.com.0.1 on workload"}));

  // A CNI entry with valuesFrom but no providerRef does not count either.
  model::ClusterBootstrap no_provider = Bootstrap(
      {{"cni", {{"refName", "fenrow-cni.corvane.com.1.1"}, {"valuesFrom", Json::object()}}}});
  got = CollectCorePackages(&c.mgmt, &c.workload, "wc", no_provider);
  ASSERT_TRUE(got.ok());
  // A bootstrap with nothing to wait for is an ok, empty result rather than an error.
  EXPECT_TRUE(got->empty());

  // The first package that cannot be read ends the collection with its error.
  model::ClusterBootstrap missing = Bootstrap(
      {{"cni", Entry("absent.1.0", true)}, {"csi", Entry("fenrow-csi.corvane.com.2.0", true)}});
  // Cleared so that the count below covers only this collection: the failing cni read is the
  // single call, and csi is never looked up.
  c.state->calls.clear();
  got = CollectCorePackages(&c.mgmt, &c.workload, "wc", missing);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "unable to get the package: 'absent.1.0' in namespace: 'corvane-system-pelmo'");
  EXPECT_EQ(c.state->calls.size(), 1u);
}

// The reader gets variables through the lambda, so changing env between calls changes what the
// next call sees without rebuilding the reader. A zero Duration is expected both when the variable
// is unset and when its value does not parse.
TEST(PackageInstallTimeoutTest, UnsetAndUnparsableGiveTheDefault) {
  RecordingSink sink;
  clusterclient::Log log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
  std::map<std::string, std::string> env;
  localconfig::PELMOConfigReaderWriter variables(
      [&](const std::string& name) -> std::optional<std::string> {
        // A missing key gives nullopt, which is the unset case checked first.
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
  EXPECT_EQ(PackageInstallTimeout(&variables, log), common::Duration(0));
  env["PACKAGE_INSTALL_TIMEOUT"] = "45m";
  // A value such as 45m is expected to come back as 45 minutes.
  EXPECT_EQ(PackageInstallTimeout(&variables, log), std::chrono::minutes(45));
  env["PACKAGE_INSTALL_TIMEOUT"] = "soon";
  EXPECT_EQ(PackageInstallTimeout(&variables, log), common::Duration(0));
  // The unparsable value is reported at log level 0 while the default is still returned.
  EXPECT_TRUE(sink.Has("Unable to parse 'PACKAGE_INSTALL_TIMEOUT: soon'", 0));
}

// Package waits that record their order and hold each group's waits until all of the group
// have started, which only parallel waits get past.
class PackageWaits {
 public:
  // group_sizes maps a client label to the number of waits that client will get. Each of that
  // client's waits blocks until that many have started.
  explicit PackageWaits(std::map<std::string, size_t> group_sizes)
      : group_sizes_(std::move(group_sizes)) {}

  // Records the start, counts it for client and wakes the other waiters. It then blocks until the
  // client's started count reaches its group size or 10 seconds pass, records the end and returns
  // result unchanged. Waits that ran one at a time would each stall for the full timeout, and
  // their start and end events would alternate.
  common::Status Wait(const std::string& client, const std::string& name,
                      const common::Status& result) {
    std::unique_lock<std::mutex> lk(mu_);
    events.push_back("start " + name + " on " + client);
    ++started_[client];
    cv_.notify_all();
    // Every wait of a client overwrites its entry, so the entry keeps the value from whichever of
    // that client's waits wrote last.
    all_started[client] = cv_.wait_for(lk, std::chrono::seconds(10),
                                       [&] { return started_[client] == group_sizes_[client]; });
    events.push_back("end " + name);
    return result;
  }

  // Filled under mu_ while the waits run, and read by the test only after the monitor has
  // returned.
  std::vector<std::string> events;
  std::map<std::string, bool> all_started;

 private:
  // Looked up with operator[], so a client missing from the map has size 0. Its started count
  // never equals 0, so each of its waits runs the full 10 seconds.
  std::map<std::string, size_t> group_sizes_;
  std::map<std::string, size_t> started_;
  std::mutex mu_;
  std::condition_variable cv_;
};

// The list puts sella second, yet its wait on mgmt must start and end before any workload wait
// starts. The three workload waits must then all start before any of them ends. Group sizes 1 and
// 3 match this split.
TEST(MonitorPackagesTest, SellaGroupFirstThenTheRestInParallel) {
  Clients c;
  RecordingSink sink;
  clusterclient::Log log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
  std::vector<PackageInstallRef> packages = {{"wc-fenrow-cni", kCorePackageNamespace},
                                             {"wc-sella-controller", "ns1"},
                                             {"wc-fenrow-csi", kCorePackageNamespace},
                                             {"wc-fenrow-cpi", kCorePackageNamespace}};
  PackageWaits waits({{"mgmt", 1}, {"workload", 3}});
  std::vector<common::Duration> timeouts;
  std::mutex timeouts_mu;
  // Called from several threads at once, hence the separate mutex that guards timeouts.
  c.state->package_wait = [&](const std::string& client, const std::string&,
                              const std::string& name, common::Duration timeout) {
    {
      std::lock_guard<std::mutex> lk(timeouts_mu);
      timeouts.push_back(timeout);
    }
    return waits.Wait(client, name, common::Ok());
  };
  std::vector<size_t> progress;
  common::Status st =
      MonitorAddonsCorePackageInstallation(&c.mgmt, &c.workload, packages, std::chrono::minutes(7),
                                           log, [&](size_t ended, size_t total) {
                                             EXPECT_EQ(total, 4u);
                                             progress.push_back(ended);
                                           });
  ASSERT_TRUE(st.ok()) << st.error().message();
  // The sella controller on the management cluster, alone and done before the others start.
  ASSERT_EQ(waits.events.size(), 8u);
  EXPECT_EQ(waits.events[0], "start wc-sella-controller on mgmt");
  EXPECT_EQ(waits.events[1], "end wc-sella-controller");
  EXPECT_TRUE(waits.all_started["workload"]) << "the workload group was not waited for in parallel";
  // Indices 2 to 4 must all be starts; a workload wait run on its own would put its end right
  // after its start.
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(waits.events[i].rfind("start ", 0), 0u) << i;
  // Every wait, on either cluster, receives the 7-minute timeout passed in.
  EXPECT_EQ(timeouts, std::vector<common::Duration>(4, std::chrono::minutes(7)));
  EXPECT_EQ(progress, (std::vector<size_t>{1, 2, 3, 4}));
  EXPECT_TRUE(sink.Has("waiting for package: 'wc-fenrow-csi'", 3));
  EXPECT_TRUE(
      sink.Has("successfully reconciled package: 'wc-sella-controller' in namespace: 'ns1'", 3));
}

// A failing sella wait stops the run before the workload group starts, so only one wait is
// recorded. When both workload waits fail, both are still waited for, and the error names cni, the
// first failure in list order. An empty list returns ok without any wait.
TEST(MonitorPackagesTest, AFailedGroupEndsTheWait) {
  RecordingSink sink;
  clusterclient::Log log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
  const std::vector<PackageInstallRef> packages = {{"wc-sella-controller", "ns1"},
                                                   {"wc-fenrow-cni", kCorePackageNamespace},
                                                   {"wc-fenrow-csi", kCorePackageNamespace}};
  struct Case {
    const char* name;
    std::set<std::string> failing;
    std::string error;
    // The expected number of recorded calls, which here are only package waits; 0 also selects the
    // empty package list.
    size_t waited;
  };
  const Case cases[] = {
      {"sella fails: the workload group is not started",
       {"wc-sella-controller"},
       "failure while waiting for packages to be installed: wc-sella-controller failed",
       1},
      {"both workload packages fail: the first in list order is reported, after both ended",
       {"wc-fenrow-csi", "wc-fenrow-cni"},
       "failure while waiting for packages to be installed: wc-fenrow-cni failed",
       3},
      {"nothing to wait for", {}, "", 0},
  };
  for (const Case& c : cases) {
    Clients clients;
    clients.state->package_wait = [&](const std::string&, const std::string&,
                                      const std::string& name, common::Duration) {
      // Fails by package name whatever the client, so one set covers both clusters.
      if (c.failing.count(name)) return common::Status(common::Error(name + " failed"));
      return common::Ok();
    };
    std::vector<PackageInstallRef> list =
        c.waited == 0 ? std::vector<PackageInstallRef>{} : packages;
    common::Status st = MonitorAddonsCorePackageInstallation(&clients.mgmt, &clients.workload, list,
                                                             common::Duration(0), log);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.name;
    EXPECT_EQ(clients.state->calls.size(), c.waited) << c.name;
  }
  // Checked after the loop because the sink is shared: a failing workload wait is also logged at
  // level 3 with its namespace.
  EXPECT_TRUE(sink.Has(
      "failure while waiting for package: 'wc-fenrow-csi' in namespace: 'corvane-system-pelmo'",
      3));
}

}  // namespace
}  // namespace ops
