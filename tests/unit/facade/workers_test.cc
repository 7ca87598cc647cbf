// The facade around scale, node-pool set and node-pool delete: the count check before anything
// is asked, the capacity warning on standard output before the change (which goes on), and the
// line that tells a scale is under way.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "facade/pelmoctl.h"
#include "fake_ops_client.h"

namespace facade::workers_test {

using ops::testing::FakeOpsClient;

// Standard output and standard error of the test, captured for its life.
class Captured {
 public:
  // out and err are declared before out_ and err_, so both string streams exist before std::cout
  // and std::cerr are redirected into them.
  Captured() : out_(std::cout.rdbuf(out.rdbuf())), err_(std::cerr.rdbuf(err.rdbuf())) {}
  // Restores the saved buffers, so the global streams never point at string streams that no longer
  // exist.
  ~Captured() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  std::ostringstream out, err;

 private:
  std::streambuf* out_;
  std::streambuf* err_;
};

// By default every capacity check in Fixture returns this text. Expected output is this text plus
// a newline.
const std::string kWarning = "Warning: For clusters attached to Quenor Automation, ...";

// Captures both streams from construction, so all output of the facade calls a test makes is kept.
// The fake answers each check with kWarning and each change with success.
struct Fixture {
  Fixture() {
    Parts parts;
    parts.KubeConfig = "/home/u/.kube/config";
    parts.Client = fake;
    // parts.Client holds its own copy of the shared pointer, so fake stays usable for setting
    // hooks after parts is moved.
    facade = NewFromParts(std::move(parts));
    fake->capacity = [](const std::string&) { return ops::CapacityWarning{true, kWarning}; };
    // Reading captured.out inside the change shows whether the warning was printed before the
    // change ran.
    fake->change = [this](const std::string&) {
      // What standard output held when the change was made.
      out_at_change = captured.out.str();
      return common::Status();
    };
  }
  Captured captured;
  std::shared_ptr<FakeOpsClient> fake = std::make_shared<FakeOpsClient>();
  std::unique_ptr<PELMOClient> facade;
  std::string out_at_change;
};

TEST(ScaleClusterTest, CountsAreCheckedBeforeAnythingIsAsked) {
  struct Case {
    int32_t workers, control_plane;
  };
  // Fails when both counts are zero or either is negative. A zero paired with a positive count, as
  // in the later {7, 0} and {0, 3} calls, passes.
  for (const Case& c : std::vector<Case>{{0, 0}, {-1, 0}, {0, -3}, {-2, 3}, {3, -1}}) {
    Fixture f;
    common::Status st = f.facade->ScaleCluster({"wc1", c.workers, c.control_plane, "ns1", ""});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(),
              "incorrect machine counts provided. Machine count value for control-plane and "
              "workers must be greater than 0")
        << c.workers << " " << c.control_plane;
    // An empty worker_calls means neither the capacity check nor the change was reached.
    EXPECT_TRUE(f.fake->worker_calls.empty());
  }
}

TEST(ScaleClusterTest, WarningThenScaleThenTheLine) {
  Fixture f;
  ASSERT_TRUE(f.facade->ScaleCluster({"wc1", 7, 0, "ns1", "np-1"}).ok());
  // The check comes first, then the scale, each recorded as method name and cluster/namespace.
  EXPECT_EQ(f.fake->worker_calls,
            std::vector<std::string>(
                {"ValidateClusterResourcesForScale wc1/ns1", "ScaleCluster wc1/ns1"}));
  // The warning was already on standard output when the scale ran, and nothing was added to it
  // afterwards.
  EXPECT_EQ(f.out_at_change, kWarning + "\n");
  EXPECT_EQ(f.captured.out.str(), kWarning + "\n");
  // The progress line goes to standard error, after the change succeeds.
  EXPECT_EQ(f.captured.err.str(), "Workload cluster 'wc1' is being scaled\n");
  ASSERT_TRUE(f.fake->scaled);
  EXPECT_EQ(f.fake->scaled->Kubeconfig, "/home/u/.kube/config");
  EXPECT_EQ(f.fake->scaled->WorkerCount, 7);
  EXPECT_EQ(f.fake->scaled->ControlPlaneCount, 0);
  EXPECT_EQ(f.fake->scaled->NodePoolName, "np-1");
}

TEST(ScaleClusterTest, FailuresComeBackAsTheyAre) {
  Fixture f;
  f.fake->capacity = [](const std::string&) { return common::Error("vmClass big not found"); };
  common::Status st = f.facade->ScaleCluster({"wc1", 3, 0, "ns1", ""});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "vmClass big not found");
  // A failed check leaves worker_calls holding only the check.
  EXPECT_EQ(f.fake->worker_calls.size(), 1u);  // no scale after a failed check

  Fixture g;
  g.fake->capacity = [](const std::string&) { return ops::CapacityWarning{}; };
  g.fake->change = [](const std::string&) { return common::Error("conflict"); };
  // Zero workers with three control-plane machines passes the count check and reaches the change.
  st = g.facade->ScaleCluster({"wc1", 0, 3, "ns1", ""});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "conflict");
  // With no warning and a failed change, neither stream gets anything, not even the progress line.
  EXPECT_EQ(g.captured.out.str(), "");
  EXPECT_EQ(g.captured.err.str(), "");
}

TEST(NodePoolChangeTest, WarningThenChange) {
  Fixture f;
  ops::SetMachineDeploymentOptions set;
  set.ClusterName = "wc1";
  ASSERT_TRUE(f.facade->SetMachineDeployment(set).ok());
  EXPECT_EQ(f.out_at_change, kWarning + "\n");
  // The empty namespace field is recorded as wc1/ with nothing after the slash.
  ASSERT_TRUE(f.facade->DeleteMachineDeployment({"wc1", "np-1", ""}).ok());
  EXPECT_EQ(
      f.fake->worker_calls,
      std::vector<std::string>(
          {"ValidateClusterResourcesForNodePool wc1/", "SetMachineDeployment wc1/",
           "ValidateClusterResourcesForNodePoolDelete wc1/", "DeleteMachineDeployment wc1/"}));
  // Each change printed its own warning before it ran.
  EXPECT_EQ(f.captured.out.str(), kWarning + "\n" + kWarning + "\n");

  Fixture g;
  g.fake->capacity = [](const std::string&) {
    return common::Error("could not find node pool np-9 to delete");
  };
  common::Status st = g.facade->DeleteMachineDeployment({"wc1", "np-9", "ns1"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "could not find node pool np-9 to delete");
  // Only the failed check was recorded; the delete was never attempted.
  EXPECT_EQ(g.fake->worker_calls.size(), 1u);
}

}  // namespace facade::workers_test
