// Every wait to each of its outcomes, on the fake clock: a wait of hours runs in milliseconds.
#include <gtest/gtest.h>

#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "fake_kube.h"
#include "model/labels.h"
#include "model/operation_info.h"

namespace clusterclient {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::ConditionDoc;
using testing::Harness;
using testing::Json;

using Conditions = std::vector<Json>;
// The Cluster's conditions on poll n (1-based).
using Script = std::function<Conditions(int n)>;

// Drive's hook keys on this resource name to notice a poll, because each poll lists the control
// plane exactly once.
constexpr char kKcpList[] = "kubeadmcontrolplanes.controlplane.cluster.x-k8s.io";

// A single-node cluster whose conditions follow the script; returns a counter of polls.
std::shared_ptr<int> Drive(Harness& h, Script script) {
  // Seeds the objects every wait here reads. Tests that need worker machines add them after Drive
  // returns.
  h.api.Put(testing::ClusterDoc("c1"));
  h.api.Put(testing::KcpDoc("c1-cp", "c1", 1, 1));
  h.api.Put(testing::MachineDoc("c1-cp-0", "c1", true));
  // set rewrites the Cluster's conditions in the fake store for poll n: it reads the stored doc,
  // applies the script and writes it back. It holds h by reference, so the Harness must outlive
  // the hook.
  auto set = [&h, script](int n) {
    Json doc = *h.api.Find("Cluster", "team-a", "c1");
    testing::SetConditions(doc, script(n));
    h.api.Put(doc);
  };
  set(1);
  // The counter is shared between the hook and the caller, hence the shared_ptr. It ends equal to
  // the number of control-plane lists, that is, completed polls.
  auto polls = std::make_shared<int>(0);
  // This replaces any earlier hook. A test that installs its own hook later must call this one
  // (the `keep` pattern), or the script stops advancing.
  h.api.on_call = [set, polls](const testing::Call& c) -> std::optional<common::Error> {
    // The control plane is listed once per poll, after the Cluster was read.
    if (c.verb == "list" && c.resource == kKcpList) set(++*polls + 1);
    // nullopt lets the fake answer the call normally; returning an Error fails that call instead.
    return std::nullopt;
  };
  return polls;
}

// The timestamp carries `minute` (wrapping at 60) and is what tells polls apart. Pending(n) stamps
// Available with minute n, so poll 2 (minute 2) differs from poll 1 (minute 1) and counts as
// progress. Pending() always repeats minute 0, so its polls count as unchanged.
Json At(int minute, const std::string& type, const std::string& status,
        const std::string& reason = "", const std::string& message = "") {
  return ConditionDoc(type, status, reason, message,
                      fmt::format("2024-05-01T10:{:02}:00Z", minute % 60));
}

// Only Available gets the moving minute, so it alone signals progress. Its reason,
// WaitingForControlPlane, is what the expected timeout messages quote.
Conditions Pending(int minute = 0) {
  return {At(minute, "Available", "False", "WaitingForControlPlane"),
          At(0, "ControlPlaneAvailable", "False"), At(0, "InfrastructureReady", "True")};
}

Conditions Ready() {
  return {At(0, "Available", "True"), At(0, "ControlPlaneAvailable", "True"),
          At(0, "InfrastructureReady", "True")};
}

// A single failing condition. The message decides the outcome: "VM creation failed" ends the wait
// after 21 failing polls, while "context deadline exceeded..." is treated as transient and runs to
// the overall budget.
Conditions NotInitialized(const std::string& message) {
  return {At(0, "ControlPlaneInitialized", "False", "Provisioning", message)};
}

// Expected times assume 15 s between polls on the fake clock, so poll n starts at (n-1)*15 s. For
// example, the 21st failing poll is at 20*15 = 300 s. In the reset case, poll 15 is not False,
// failures restart at poll 16, and poll 36 is at 35*15 s. A stall ends at 121 unchanged polls
// (1800 s), and the overall budget ends at 360*15 s.
TEST(CreationWaitTest, OutcomesOfEachPath) {
  struct Case {
    std::string label;
    Script script;
    std::string error;  // "" = success
    common::Duration elapsed;
  } cases[] = {
      {"success after progress", [](int n) { return n < 3 ? Pending(n) : Ready(); }, "",
       seconds(30)},
      {"lasting failure ends on the 21st poll",
       [](int) { return NotInitialized("VM creation failed"); },
       "cluster creation failed, reason:'Provisioning', message:'VM creation failed'",
       seconds(20 * 15)},
      {"a poll that is not False resets the failures",
       [](int n) { return n == 15 ? Pending() : NotInitialized("VM creation failed"); },
       "cluster creation failed, reason:'Provisioning', message:'VM creation failed'",
       seconds(35 * 15)},
      {"transient messages end only by the overall budget",
       [](int) { return NotInitialized("context deadline exceeded while waiting"); },
       "timed out waiting for cluster creation, reason:'Provisioning', message:'context deadline "
       "exceeded while waiting'",
       seconds(360 * 15)},
      {"stall: 121 polls without a change", [](int) { return Pending(); },
       "timed out waiting for cluster creation to complete: cluster control plane is still being "
       "initialized: WaitingForControlPlane",
       seconds(120 * 15)},
      {"overall budget while progressing", [](int n) { return Pending(n); },
       "timed out waiting for cluster creation to complete: cluster control plane is still being "
       "initialized: WaitingForControlPlane",
       seconds(360 * 15)},
  };
  // Each case gets a fresh Harness, so the store, clock, call log and sink start empty.
  for (const Case& c : cases) {
    Harness h;
    Drive(h, c.script);
    auto client = h.Client();
    common::Status st = client->WaitForClusterInitialized("c1", "team-a");
    // The whole error text is compared, so any change to message wording fails here.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.label;
    EXPECT_EQ(h.clock.Elapsed(), c.elapsed) << c.label;
  }
}

TEST(CreationWaitTest, ProgressIsRecordedOnTheClusterAndEachMessageShownOnce) {
  Harness h;
  // Polls 1 and 2 are Pending(0), poll 3 is Pending(5) and poll 4 is Ready at 45 s. So only poll 3
  // differs from the poll before it.
  Drive(h, [](int n) { return n < 4 ? Pending(n < 3 ? 0 : 5) : Ready(); });
  auto client = h.Client();
  ASSERT_TRUE(client->WaitForClusterInitialized("c1", "team-a").ok());

  std::vector<testing::Call> patches;
  for (const auto& c : h.api.calls) {
    if (c.verb == "patch") patches.push_back(c);
  }
  // Only poll 3 saw the Available condition move.
  ASSERT_EQ(patches.size(), 1u);
  // The expected text comes from model::FormatLastObservedTimestamp rather than being written out,
  // so the test does not fix the time format.
  const std::string stamp =
      model::FormatLastObservedTimestamp(h.clock.Now() - seconds(15));  // poll 3 at 30 s
  // The body must match byte for byte, tabs and newlines included, and is sent as a merge patch.
  EXPECT_EQ(patches[0].body,
            "\n{\n\t\"metadata\": {\n\t\t\"annotations\": {\n\t\t\t"
            "\"PELMOOperationLastObservedTimestamp\" : \"" +
                stamp + "\"\n\t\t}\n\t}\n}");
  EXPECT_EQ(patches[0].patch_type, kube::PatchType::kMerge);
  // The annotation also ends up on the stored Cluster, so the patch reached the fake store and not
  // just the call log.
  EXPECT_EQ((*h.api.Find("Cluster", "team-a",
                         "c1"))["metadata"]["annotations"][model::kOperationLastObservedAnnotation],
            stamp);
  // Polls 1 to 3 were all pending with the same message, yet it is logged at level 0 only once.
  EXPECT_EQ(
      h.sink.Count("cluster control plane is still being initialized: WaitingForControlPlane", 0),
      1);
  // A level-7 debug line carries the running count of unchanged polls.
  EXPECT_TRUE(h.sink.Has("cluster state is unchanged 2", 7));
}

TEST(CreationWaitTest, AFailedProgressPatchOnlyLogs) {
  Harness h;
  // Poll 2 (minute 2 after minute 1) is the first change, so it is the poll that tries to patch.
  Drive(h, [](int n) { return n < 3 ? Pending(n) : Ready(); });
  auto client = h.Client();
  // Chains Drive's hook, so the conditions keep advancing while patches fail.
  auto keep = h.api.on_call;
  h.api.on_call = [keep](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "patch") return testing::ApiError(403, "Forbidden", "no patching");
    return keep(c);
  };
  ASSERT_TRUE(client->WaitForClusterInitialized("c1", "team-a").ok());
  // Poll 2 saw a change; its patch retried every 30 s for 5 minutes, then poll 3 (already due)
  // found the cluster ready.
  EXPECT_EQ(h.clock.Elapsed(), seconds(15) + minutes(5));
  // Looks for a level-6 entry that starts with the fixed prefix; rfind(prefix, 0) == 0 is a
  // starts-with test. The rest of the line is the API error text.
  bool logged = false;
  for (const auto& e : h.sink.entries) {
    logged = logged || (e.level == 6 && e.text.rfind("unable to patch cluster object with "
                                                     "operation status, unable to patch the "
                                                     "cluster object: ",
                                                     0) == 0);
  }
  EXPECT_TRUE(logged);
}

TEST(CreationWaitTest, ADeniedRequestEndsTheWaitAtOnce) {
  Harness h;
  Drive(h, [](int) { return Pending(); });
  auto client = h.Client();
  // This replaces Drive's hook entirely, which is harmless because the first Cluster read already
  // fails.
  h.api.on_call = [](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "get") return testing::Denied("cluster is under maintenance");
    return std::nullopt;
  };
  common::Status st = client->WaitForClusterInitialized("c1", "team-a");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("denied the request: cluster is under maintenance"),
            std::string::npos);
  // Zero elapsed time: the first read happens without a sleep, and a denied request is not
  // retried.
  EXPECT_EQ(h.clock.Elapsed(), seconds(0));
}

TEST(CreationWaitTest, ReadErrorsCountAsUnchangedPolls) {
  Harness h;
  Drive(h, [](int) { return Pending(); });
  Options o;
  // A one-minute cap gives polls at 0, 15, 30, 45 and 60 s, well before the 121-poll stall limit.
  // The timeout message ends with the last read error.
  o.OperationTimeout = minutes(1);
  auto client = h.Client(o);
  // With the control plane gone, each list finds zero objects. Each poll then fails to read and
  // counts as unchanged rather than ending the wait.
  h.api.Remove("KubeadmControlPlane", "team-a", "c1-cp");
  common::Status st = client->WaitForClusterInitialized("c1", "team-a");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "timed out waiting for cluster creation to complete: zero or multiple KCP objects "
            "found for the given cluster, 0 c1 team-a");
  EXPECT_EQ(h.clock.Elapsed(), seconds(4 * 15));
}

// The upgrade waits, with a regional client whose server reports `version`.
struct UpgradeFixture : ::testing::Test {
  // Sets the version the regional fake server reports, then builds a client over that harness.
  std::unique_ptr<ClusterClient> Regional(const std::string& version) {
    regional_world.api.git_version = version;
    return regional_world.Client();
  }
  // h is the management cluster, and elapsed times are read from its clock. regional_world is a
  // separate fake that only answers version queries.
  Harness h;
  Harness regional_world;
};

TEST_F(UpgradeFixture, ControlPlaneWaitPausesThenChecksTheVersion) {
  // Polls 1 and 2 report RollingOut with a moving minute; poll 3 is Ready. The regional server
  // already reports the target version.
  auto polls = Drive(h, [](int n) {
    return n < 3 ? Conditions{At(n, "ControlPlaneAvailable", "False", "RollingOut", "1/3")}
                 : Ready();
  });
  auto regional = Regional("v1.31.1");
  auto client = h.Client();
  // -1 s means no get has been seen yet, so only the first get's time is kept.
  common::Duration first_read{-1};
  auto keep = h.api.on_call;
  h.api.on_call = [&, keep](const testing::Call& c) -> std::optional<common::Error> {
    if (first_read.count() < 0 && c.verb == "get") first_read = h.clock.Elapsed();
    return keep(c);
  };
  ASSERT_TRUE(
      client->WaitK8sVersionUpdateForCPNodes("c1", "team-a", "v1.31.1", regional.get()).ok());
  // The wait pauses 60 s before it first reads the Cluster.
  EXPECT_EQ(first_read, seconds(60));
  // Polls run at 60, 75 and 90 s, and the third passes both the condition and the version check.
  EXPECT_EQ(h.clock.Elapsed(), seconds(60 + 2 * 15));
  EXPECT_EQ(*polls, 3);
  EXPECT_TRUE(h.sink.Has("waiting for kubernetes version v1.31.1 update", 0));
  // Note the space before the comma in the expected retry text.
  EXPECT_TRUE(
      h.sink.Has("control-plane is still being updated, reason:'RollingOut', "
                 "message:'1/3' , retrying",
                 6));
}

// Every row includes the 60 s pause before polling. The regional server's reported version is
// compared against the requested v1.31.1.
TEST_F(UpgradeFixture, Outcomes) {
  struct Case {
    std::string label;
    Script script;
    std::string regional_version;
    std::string error;
    common::Duration elapsed;
  } cases[] = {
      {"version behind until the stall limit", [](int) { return Ready(); }, "v1.30.5",
       "timed out waiting for update to complete", seconds(60 + 120 * 15)},
      {"lasting failure", [](int) { return NotInitialized("machine create failed"); }, "v1.31.1",
       "cluster update failed, reason:'Provisioning', message:'machine create failed'",
       seconds(60 + 20 * 15)},
      {"token refresh is transient",
       [](int) { return NotInitialized("Failed to refresh the Token for request to vc"); },
       "v1.31.1",
       "timed out waiting for cluster update, reason:'Provisioning', message:'Failed to refresh "
       "the Token for request to vc'",
       seconds(60 + 360 * 15)},
  };
  for (const Case& c : cases) {
    // Fresh harnesses per case; the fixture's own harnesses are not used here.
    Harness world;
    Drive(world, c.script);
    Harness regional_h;
    regional_h.api.git_version = c.regional_version;
    auto regional = regional_h.Client();
    auto client = world.Client();
    common::Status st =
        client->WaitK8sVersionUpdateForCPNodes("c1", "team-a", "v1.31.1", regional.get());
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.label;
    EXPECT_EQ(world.clock.Elapsed(), c.elapsed) << c.label;
  }
}

// With no worker machines, no version and no regional client, the wait passes right after the 60 s
// pause.
TEST_F(UpgradeFixture, WorkerWaitOnASingleNodeClusterPassesAtOnce) {
  Drive(h, [](int) { return Ready(); });
  auto client = h.Client();
  ASSERT_TRUE(client->WaitK8sVersionUpdateForWorkerNodes("c1", "team-a", "", nullptr).ok());
  EXPECT_EQ(h.clock.Elapsed(), seconds(60));
  // An empty version would make the announcement read with two spaces; it is expected to be
  // absent.
  EXPECT_FALSE(h.sink.Has("waiting for kubernetes version  update", 0));
}

TEST_F(UpgradeFixture, WorkerWaitFollowsMachinesAndRecordsTheirProgress) {
  Drive(h, [](int) { return Ready(); });
  // The deployment asks for two replicas, and both workers start at v1.30.5.
  h.api.Put(testing::MachineDeploymentDoc("md-0", "c1", 2, 2, 2, 2));
  h.api.Put(testing::MachineDoc("w-0", "c1", false, "Running", "n0", "v1.30.5"));
  h.api.Put(testing::MachineDoc("w-1", "c1", false, "Running", "n1", "v1.30.5"));
  // Counts machine lists, one per poll.
  int lists = 0;
  auto keep = h.api.on_call;
  h.api.on_call = [&, keep](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "list" && c.resource == "machines.cluster.x-k8s.io") {
      ++lists;
      // One machine is replaced per two polls.
      if (lists == 2) {
        // The swap happens before list 2 is answered, so poll 2 already sees w-2 in place of w-0.
        h.api.Remove("Machine", "team-a", "w-0");
        h.api.Put(testing::MachineDoc("w-2", "c1", false, "Running", "n2", "v1.31.1"));
      }
      if (lists == 4) {
        h.api.Remove("Machine", "team-a", "w-1");
        h.api.Put(testing::MachineDoc("w-3", "c1", false, "Running", "n3", "v1.31.1"));
      }
    }
    return keep(c);
  };
  auto client = h.Client();
  // The requested version carries a build suffix. Because the wait passes once both machines
  // report v1.31.1, the comparison must accept that plain version.
  ASSERT_TRUE(
      client
          ->WaitK8sVersionUpdateForWorkerNodes("c1", "team-a", "v1.31.1+corvane.1-pelmo.1", nullptr)
          .ok());
  // Four polls: the second replacement happens on the fourth list, and that poll passes.
  EXPECT_EQ(lists, 4);
  // Poll 2 saw a new worker key; poll 3 saw nothing new; poll 4 passed the check.
  EXPECT_EQ(h.api.CallCount("patch"), 1);
  EXPECT_TRUE(h.sink.Has("cluster state is unchanged 1", 7));
  // Poll 1 names both original workers in its level-6 retry line.
  EXPECT_TRUE(h.sink.Has("worker machines [w-0 w-1] are still not upgraded, retrying", 6));
}

TEST_F(UpgradeFixture, AVerificationHookReplacesTheBuiltInChecks) {
  // ControlPlaneAvailable stays False throughout. Success can therefore come only from the hook,
  // showing that the built-in checks are skipped.
  Drive(h, [](int) { return Conditions{At(0, "ControlPlaneAvailable", "False")}; });
  Options o;
  std::vector<std::string> seen;
  o.verificationClientFactory.VerifyKubernetesUpgradeFunc = [&](const ClusterStatusInfo& info,
                                                                const std::string& version) {
    seen.push_back(info.ClusterObject.Name() + "@" + version);
    // The first call returns an error, so the wait retries; the second returns Ok and ends it.
    return seen.size() < 2 ? common::Status(common::Error("hook says wait")) : common::Ok();
  };
  auto client = h.Client(o);
  ASSERT_TRUE(client->WaitK8sVersionUpdateForCPNodes("c1", "team-a", "v1.31.1", nullptr).ok());
  // The hook runs twice, each time with the fetched cluster's name and the requested version.
  EXPECT_EQ(seen, (std::vector<std::string>{"c1@v1.31.1", "c1@v1.31.1"}));
}

// Builds a MostriKubernetesCluster with a single Ready condition. severity is set only when given,
// and "Error" is the value the tests treat as failed.
Json Legacy(const std::string& status, const std::string& severity = "",
            const std::string& version = "v1.31.1") {
  Json mkc = {{"apiVersion", "run.quenor.corvane.com/v1alpha2"},
              {"kind", "MostriKubernetesCluster"},
              {"metadata", {{"name", "old"}, {"namespace", "team-a"}}},
              {"spec", {{"distribution", {{"version", version}}}}}};
  Json ready = {{"type", "Ready"},
                {"status", status},
                {"reason", "Provisioning"},
                {"message", "creating VMs"}};
  if (!severity.empty()) ready["severity"] = severity;
  mkc["status"]["conditions"] = Json::array({ready});
  return mkc;
}

// Legacy readiness polls every 10 s, so the third poll is at 20 s and the second at 10 s. "Never
// ready" ends at 70 s under the one-minute timeout. Failing reads run past two minutes, to 130 s,
// before the not-found error is returned.
TEST(LegacyWaitTest, ClusterReadiness) {
  struct Case {
    std::string label;
    std::function<std::optional<Json>(int n)> object;  // nullopt: the read fails
    std::string error;
    common::Duration elapsed;
  } cases[] = {
      {"ready on the third poll", [](int n) { return n < 3 ? Legacy("False") : Legacy("True"); },
       "", seconds(20)},
      {"failed state", [](int n) { return n < 2 ? Legacy("False") : Legacy("False", "Error"); },
       "cluster is in failed state, reason:'Provisioning', message:'creating VMs'", seconds(10)},
      {"never ready within the operation timeout", [](int) { return Legacy("Unknown"); },
       "time out waiting for the cluster to be ready", seconds(70)},
      {"reads keep failing for more than two minutes", [](int) { return std::nullopt; },
       "failed to get MKC object in namespace: 'team-a': "
       "mostrikubernetesclusters.run.quenor.corvane.com \"old\" not found",
       seconds(130)},
  };
  for (const Case& c : cases) {
    Harness h;
    int reads = 0;
    // On each get, the hook writes the case's object before the read is answered. For nullopt it
    // removes the object, so the read returns not found.
    h.api.on_call = [&](const testing::Call& call) -> std::optional<common::Error> {
      if (call.verb != "get") return std::nullopt;
      std::optional<Json> obj = c.object(++reads);
      if (obj) {
        h.api.Put(*obj);
      } else {
        h.api.Remove("MostriKubernetesCluster", "team-a", "old");
      }
      return std::nullopt;
    };
    Options o;
    o.OperationTimeout = minutes(1);
    auto client = h.Client(o);
    common::Status st = client->WaitForZelmarCluster("old", "team-a");
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.label;
    EXPECT_EQ(h.clock.Elapsed(), c.elapsed) << c.label;
  }
}

// This wait polls every 15 s: the second poll, at 15 s, sees Ready True and upgraded workers. A
// failed condition ends it at once, at 0 s.
TEST(LegacyWaitTest, VersionUpdate) {
  struct Case {
    std::string label;
    std::function<Json(int n)> object;
    std::string worker_version;
    std::string error;
    common::Duration elapsed;
  } cases[] = {
      {"workers upgraded", [](int n) { return Legacy(n < 2 ? "False" : "True"); }, "1.31.1", "",
       seconds(15)},
      {"failed", [](int) { return Legacy("False", "Error"); }, "1.31.1",
       "cluster kubernetes version update failed, reason:'Provisioning', message:'creating VMs'",
       seconds(0)},
      {"workers behind until the operation timeout", [](int) { return Legacy("True"); }, "v1.30.5",
       "timed out waiting for upgrade to complete. Upgrade is still in progress, you can check "
       "the status using `mostri cluster get` command",
       seconds(60)},
  };
  for (const Case& c : cases) {
    Harness h;
    // The control-plane machine stays at v1.29.0 yet the wait can succeed, so only the worker's
    // version is compared. A worker at "1.31.1", with no leading v, matches "v1.31.1+corvane.1".
    h.api.Put(testing::MachineDoc("cp-0", "old", true, "Running", "n", "v1.29.0"));
    h.api.Put(testing::MachineDoc("w-0", "old", false, "Running", "n", c.worker_version));
    int reads = 0;
    h.api.on_call = [&](const testing::Call& call) -> std::optional<common::Error> {
      if (call.verb == "get") h.api.Put(c.object(++reads));
      return std::nullopt;
    };
    Options o;
    o.OperationTimeout = minutes(1);
    auto client = h.Client(o);
    common::Status st =
        client->WaitForZelmarClusterK8sVersionUpdate("old", "team-a", "v1.31.1+corvane.1");
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.label;
    EXPECT_EQ(h.clock.Elapsed(), c.elapsed) << c.label;
  }
}

TEST(ReadyWaitTest, StepsRunInOrderUntilMachinesHaveNodes) {
  Harness h;
  Json cluster = testing::ClusterDoc("c1");
  testing::SetConditions(cluster, Ready());
  h.api.Put(cluster);
  h.api.Put(testing::KcpDoc("c1-cp", "c1", 1, 1));
  // The deployment starts with zeros in its middle counts. The third deployment list rewrites them
  // all to 1, so the deployment step needs two retries.
  h.api.Put(testing::MachineDeploymentDoc("md-0", "c1", 1, 0, 0, 1));
  h.api.Put(testing::MachineDoc("c1-cp-0", "c1", true));
  // A worker that is still provisioning and has no node keeps the machine step waiting until its
  // timeout.
  h.api.Put(testing::MachineDoc("c1-w-0", "c1", false, "Provisioning", ""));
  int md_lists = 0;
  h.api.on_call = [&](const testing::Call& c) -> std::optional<common::Error> {
    // ++md_lists runs only for deployment lists because && short-circuits.
    if (c.verb == "list" && c.resource == "machinedeployments.cluster.x-k8s.io" &&
        ++md_lists == 3) {
      h.api.Put(testing::MachineDeploymentDoc("md-0", "c1", 1, 1, 1, 1));
    }
    return std::nullopt;
  };
  Options o;
  o.OperationTimeout = minutes(2);
  auto client = h.Client(o);
  common::Status st = client->WaitForClusterReady("c1", "team-a", true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "machine c1-w-0 is still being provisioned");
  // Two retries of the deployment step, then the machine step up to its own timeout.
  EXPECT_EQ(h.clock.Elapsed(), seconds(2 * 10) + minutes(2));

  // Once the worker is Running with a node, a second wait passes against the same client and
  // store.
  h.api.Put(testing::MachineDoc("c1-w-0", "c1", false, "Running", "node-1"));
  EXPECT_TRUE(client->WaitForClusterReady("c1", "team-a", false).ok());
}

TEST(PackageWaitTest, FailedReconcileIsRetriedUntilTheDefaultTimeout) {
  Harness h;
  // A PackageInstall whose ReconcileFailed condition is True; usefulErrorMessage supplies the
  // reason in the error.
  h.api.Put(Json{{"apiVersion", "packaging.quenor.corvane.com/v1alpha1"},
                 {"kind", "PackageInstall"},
                 {"metadata", {{"name", "c1-fenrow-cni"}, {"namespace", "ns"}}},
                 {"status",
                  {{"usefulErrorMessage", "bad values"},
                   {"conditions", Json::array({ConditionDoc("ReconcileFailed", "True")})}}}});
  auto client = h.Client();
  // A zero timeout selects the default, which the elapsed check fixes at 25 minutes. The failed
  // reconcile is retried until then.
  common::Status st = client->WaitForPackageInstall("c1-fenrow-cni", "ns", seconds(0));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "package reconciliation failed. package: c1-fenrow-cni, reason: bad values");
  EXPECT_EQ(h.clock.Elapsed(), minutes(25));
}

TEST(DeletionWaitTest, Outcomes) {
  Harness h;
  h.api.Put(testing::ClusterDoc("c1"));
  auto client = h.Client();
  // An empty object of kind Cluster, used only to tell the wait which resource type to get.
  kube::Object cluster = TypedObject("Cluster");
  common::Status no_options =
      client->WaitForResourceDeletion(&cluster, "c1", "team-a", {}, std::nullopt);
  ASSERT_FALSE(no_options.ok());
  EXPECT_EQ(no_options.error().message(), "missing pollOptions");
  // Without poll options the wait fails before reaching the store; at most a version request has
  // been made.
  EXPECT_TRUE(h.api.calls.empty() || h.api.calls.back().verb == "version");

  // With an empty namespace and a 20 s limit, the cluster still counts as present, and a level-4
  // line names it and its type.
  common::Status present =
      client->WaitForResourceDeletion(&cluster, "c1", "", {}, PollOptions{seconds(5), seconds(20)});
  ASSERT_FALSE(present.ok());
  EXPECT_EQ(present.error().message(), "resource is still present");
  EXPECT_TRUE(h.sink.Has("waiting for c1 resource of type Cluster to be deleted", 4));

  // The check's error is returned verbatim. "c1" in it shows the check received the fetched
  // object.
  common::Status checked = client->WaitForResourceDeletion(
      &cluster, "c1", "team-a",
      [](const kube::Object& o) {
        return common::Status(common::Error(o.Name() + " has finalizers"));
      },
      PollOptions{seconds(5), seconds(5)});
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(checked.error().message(), "c1 has finalizers");

  // Counting starts here, so the third get, at 10 s with 5 s polls, removes the cluster before
  // that read is answered.
  int gets = 0;
  h.api.on_call = [&](const testing::Call& c) -> std::optional<common::Error> {
    if (c.verb == "get" && ++gets == 3) h.api.Remove("Cluster", "team-a", "c1");
    return std::nullopt;
  };
  common::Duration before = h.clock.Elapsed();
  ASSERT_TRUE(client
                  ->WaitForResourceDeletion(&cluster, "c1", "team-a", {},
                                            PollOptions{seconds(5), minutes(1)})
                  .ok());
  // Measured from `before`, because the earlier waits already advanced the shared clock.
  EXPECT_EQ(h.clock.Elapsed() - before, seconds(10));
}

}  // namespace
}  // namespace clusterclient
