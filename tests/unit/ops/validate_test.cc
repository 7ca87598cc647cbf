/*
 * Checks capacity validation before a scale, a node-pool set or delete, a create and an upgrade,
 * against a fake management cluster seeded with two VM classes and three clusters. Each validation
 * goes through a fresh PelmoClient. Outcome turns each result into one string: empty for no
 * warning, the warning text, or "error: " followed by the error message. The expected warnings are
 * built on a shared prefix. Factory errors queued at the end of each test check how a client
 * failure is wrapped.
 */
#include "ops/validate.h"

#include "gtest/gtest.h"
#include "model/labels.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::ClassCluster;
using testing::FakeClusterClientFactory;
using testing::FakeManagementCluster;
using testing::Json;
using testing::RecordingSink;
using testing::VMClass;

TEST(ClusterNameTest, Rule) {
  // The pattern needs two to 63 characters with both ends alphanumeric; "a" fails on length, and
  // "wc1\n" shows that a trailing newline is not accepted.
  const std::string mismatch =
      "cluster name doesn't match regex ^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$, can contain only "
      "lowercase alphanumeric characters, '.' and '-'";
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a.b-c", true},
      {std::string(63, 'a'), true},
      {"0x", true},
      {"a", false},
      {std::string(64, 'a'), false},
      {"Wc1", false},
      {"wc1-", false},
      {"-wc1", false},
      {"wc_1", false},
      {"wc1\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    common::Status st = CheckClusterNameFormat(c.name);
    EXPECT_EQ(st.ok(), c.ok) << c.name;
    if (!st.ok()) {
      EXPECT_EQ(st.error().message(), mismatch);
    }
  }
}

TEST(ValidationErrorTest, TextIsTheMessageAndTheCodeSurvivesWrapping) {
  // The code survives Wrap; a different code, or a plain error with the same text, does not match.
  common::Error err = NewValidationError(kInvalidClusterNameCode, "bad name");
  EXPECT_EQ(err.message(), "bad name");
  common::Error wrapped = common::Error::Wrap("create", err);
  EXPECT_TRUE(IsValidationError(wrapped, kInvalidClusterNameCode));
  EXPECT_FALSE(IsValidationError(wrapped, 2));
  EXPECT_FALSE(IsValidationError(common::Error("bad name"), kInvalidClusterNameCode));
}

using testing::kCapacityWarningPrefix;
// wc1 as seeded, one small machine (2 CPUs, 4Gi) short of the minimum; most cases that add nothing
// countable expect this.
const std::string kShortOneSmall = kCapacityWarningPrefix + "add 2 more vCPU AND add 4Gi memory";

// An empty vm_class or os leaves out the override or the annotation, so the pool takes the
// cluster-level class, as md-0 of wc1 does.
Json Pool(const std::string& name, int replicas, const std::string& vm_class = "",
          const std::string& os = "") {
  Json md = {{"name", name}, {"class", "worker"}, {"replicas", replicas}};
  if (!vm_class.empty()) {
    md["variables"]["overrides"] = Json::array({{{"name", "vmClass"}, {"value", vm_class}}});
  }
  if (!os.empty()) md["metadata"]["annotations"][model::kResolveOSImageAnnotation] = os;
  return md;
}

// wc1 (ns1): cluster-level class "small" (2 CPUs, 4Gi); md-0 has 1 small machine, win is a
// Windows pool. As it stands it is one small machine short of the minimum.
// wc2 (ns1): no cluster-level class; md-0 has 1 "big" machine (8 CPUs, 4Gi).
// legacy (ns1): owned by a MostriKubernetesCluster.
class ValidateOperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One context, mgmt, which is also the current one.
    kubeconfig = dir.Write("config", testing::KubeconfigText({"mgmt"}, "mgmt"));
    state->Add(VMClass("small", "ns1", 2, "4Gi"));
    state->Add(VMClass("big", "ns1", 8, "4Gi"));
    state->Add(ClassCluster("wc1", "ns1",
                            Json::array({Pool("md-0", 1), Pool("win", 3, "", "os-type=windows")}),
                            Json::array({{{"name", "vmClass"}, {"value", "small"}}})));
    state->Add(ClassCluster("wc2", "ns1", Json::array({Pool("md-0", 1, "big")})));
    Json legacy = ClassCluster("legacy", "ns1", Json::array({Pool("md-0", 1)}));
    legacy["metadata"]["ownerReferences"] =
        Json::array({{{"kind", "MostriKubernetesCluster"}, {"name", "legacy"}}});
    state->Add(legacy);
  }

  // A fresh client for each validation; each validation asks the factory for a cluster client, so
  // one queued factory error fails one validation.
  std::unique_ptr<PelmoClient> Client() {
    PelmoClientParams p;
    p.clusterKubeConfig = ClusterKubeConfig{kubeconfig, "mgmt"};
    p.clusterClientFactory = factory;
    p.log = clusterclient::Log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
    return PelmoClient::New(std::move(p));
  }

  // "" for no warning, the message for a warning, "error: <text>" for an error.
  static std::string Outcome(const common::Result<CapacityWarning>& got) {
    // Warn must be set exactly when there is a message.
    if (!got.ok()) return "error: " + got.error().message();
    EXPECT_EQ(got->Warn, !got->Message.empty());
    return got->Message;
  }

  testing::TempDir dir;
  std::string kubeconfig;
  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
  std::shared_ptr<FakeClusterClientFactory> factory =
      std::make_shared<FakeClusterClientFactory>(state);
  RecordingSink sink;
};

TEST_F(ValidateOperationTest, Scale) {
  // Every scale asks for 5 control-plane replicas; only the workers vary.
  auto scale = [](const std::string& cluster, int32_t workers, const std::string& pool = "") {
    ScaleClusterOptions o;
    o.ClusterName = cluster;
    o.Namespace = "ns1";
    o.WorkerCount = workers;
    o.ControlPlaneCount = 5;
    o.NodePoolName = pool;
    return o;
  };
  struct Case {
    std::string name;
    ScaleClusterOptions options;
    std::string want;
  };
  // For wc1 the workers are spread over md-0 and win. Spreading 2 gives each one, so md-0 stays at
  // 1; spreading 4 gives md-0 a second small machine and clears the warning. Windows machines add
  // nothing counted. wc2's big machine covers the CPUs but still needs 4Gi more memory, and legacy
  // clusters are skipped with a log line.
  const std::vector<Case> cases = {
      {"control plane only: the workers as they are", scale("wc1", 0), kShortOneSmall},
      {"spread 2 over 2 pools changes nothing counted", scale("wc1", 2), kShortOneSmall},
      {"spread 4 over 2 pools adds a small machine", scale("wc1", 4), ""},
      {"spread 1 over 2 pools", scale("wc1", 1),
       "error: new worker count must be greater than or equal to the number of machine "
       "deployments. worker count: 1, machine deployment count: 2"},
      {"named pool grows", scale("wc1", 2, "md-0"), ""},
      {"named Windows pool adds nothing", scale("wc1", 10, "win"), kShortOneSmall},
      {"named pool missing", scale("wc1", 2, "nope"),
       "error: could not find node pool with name nope"},
      {"control plane only on the second cluster", scale("wc2", 0, "md-0"),
       kCapacityWarningPrefix + "add 4Gi memory"},
      {"cluster of the older kind is not checked", scale("legacy", 1), ""},
      {"missing cluster", scale("zz", 3),
       R"(error: failed to get cluster "zz" in namespace "ns1": cluster "zz" not found)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Client()->ValidateClusterResourcesForScale(c.options)), c.want) << c.name;
  }
  EXPECT_TRUE(sink.Has("Skipping cluster resource validation for MKC clusters.", 3));

  factory->errors = {common::Error("boom")};
  // The client error is wrapped twice: once by the client lookup, and once with the operation and
  // the cluster name.
  EXPECT_EQ(Outcome(Client()->ValidateClusterResourcesForScale(scale("wc1", 3))),
            "error: unable to get cluster client while scaling cluster wc1: unable to get "
            "cluster client: boom");
}

TEST_F(ValidateOperationTest, NodePoolSet) {
  auto set = [](const std::string& cluster, const std::string& pool,
                std::optional<int32_t> replicas) {
    SetMachineDeploymentOptions o;
    o.ClusterName = cluster;
    o.Namespace = "ns1";
    o.Name = pool;
    o.Replicas = replicas;
    return o;
  };
  struct Case {
    std::string name;
    SetMachineDeploymentOptions options;
    std::string want;
  };
  std::vector<Case> cases = {
      {"existing pool grows", set("wc1", "md-0", 2), ""},
      {"existing pool, replicas not given", set("wc1", "md-0", std::nullopt), kShortOneSmall},
      {"existing Windows pool", set("wc1", "win", 9), kShortOneSmall},
      {"new pool of the cluster's class", set("wc1", "np", 1), ""},
      {"new pool without replicas starts with one machine", set("wc1", "np", std::nullopt), ""},
      {"new pool without a class on a cluster without one", set("wc2", "np", 1),
       "error: must specify VMClass when creating a node pool because the cluster has no "
       "default vmClass"},
  };
  // A base pool may be named only when creating a pool, not when updating an existing one.
  Case base_on_existing{"base pool named for an existing pool", set("wc1", "md-0", 2),
                        "error: cannot specify a base machine deployment when updating a node "
                        "pool"};
  base_on_existing.options.BaseMachineDeployment = "md-0";
  cases.push_back(base_on_existing);
  // Its one small machine leaves the small class for the big one (8 CPUs, 4Gi).
  Case moved{"existing pool moves to another class", set("wc1", "md-0", std::nullopt),
             kCapacityWarningPrefix + "add 4Gi memory"};
  moved.options.VMClass = "big";
  cases.push_back(moved);
  Case own_class{"new pool of a requested class", set("wc2", "np", 1), ""};
  // wc2 has no cluster-level class, so the new pool needs its own; small is enough.
  own_class.options.VMClass = "small";
  cases.push_back(own_class);
  // One big machine more (16 CPUs, 8Gi); counted as a machine of no class, it would fail.
  Case copied{"new pool copies its base's class and replicas", set("wc2", "np", std::nullopt), ""};
  copied.options.BaseMachineDeployment = "md-0";
  cases.push_back(copied);
  Case windows_base{"new pool from a Windows base", set("wc1", "np2", 4), kShortOneSmall};
  // A pool based on win inherits its Windows image, so its 4 machines count for nothing.
  windows_base.options.BaseMachineDeployment = "win";
  cases.push_back(windows_base);
  Case windows_resolver{"new Windows pool", set("wc1", "np3", 4), kShortOneSmall};
  // The resolver marks the new pool as Windows too, with os-name where the seeded pool's
  // annotation uses os-type.
  windows_resolver.options.KRResolver = "os-name=windows";
  cases.push_back(windows_resolver);
  Case missing_base{"base pool missing", set("wc1", "np4", 1),
                    "error: can not find the base machine deployment"};
  // A base that does not exist is an error rather than a fall back to defaults.
  missing_base.options.BaseMachineDeployment = "nope";
  cases.push_back(missing_base);

  for (const Case& c : cases) {
    EXPECT_EQ(Outcome(Client()->ValidateClusterResourcesForNodePool(c.options)), c.want) << c.name;
  }
  factory->errors = {common::Error("boom")};
  EXPECT_EQ(Outcome(Client()->ValidateClusterResourcesForNodePool(set("wc1", "np", 1))),
            "error: unable to get cluster client while setting nodepool for cluster wc1: unable "
            "to get cluster client: boom");
}

TEST_F(ValidateOperationTest, NodePoolDelete) {
  struct Case {
    std::string cluster;
    std::string pool;
    std::string want;
  };
  // Removing md-0 leaves wc1 with no countable machine, two small ones short (4 vCPU, 8Gi).
  // Removing win changes nothing counted, and legacy is not checked.
  const std::vector<Case> cases = {
      {"wc1", "md-0", kCapacityWarningPrefix + "add 4 more vCPU AND add 8Gi memory"},
      {"wc1", "win", kShortOneSmall},
      {"wc1", "nope", "error: could not find node pool nope to delete"},
      {"legacy", "md-0", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        Outcome(Client()->ValidateClusterResourcesForNodePoolDelete({c.cluster, c.pool, "ns1"})),
        c.want)
        << c.cluster << "/" << c.pool;
  }
  factory->errors = {common::Error("boom")};
  EXPECT_EQ(Outcome(Client()->ValidateClusterResourcesForNodePoolDelete({"wc1", "md-0", "ns1"})),
            "error: unable to get cluster client while deleting nodepool for cluster wc1: unable "
            "to get cluster client: boom");
}

TEST_F(ValidateOperationTest, CreateAndUpgrade) {
  // Create: the Cluster of an input file, which may leave its namespace to the context.
  model::Cluster input(ClassCluster("new", "", Json::array({Pool("md-0", 2)}),
                                    Json::array({{{"name", "vmClass"}, {"value", "small"}}})));
  state->current_namespace = "ns1";
  EXPECT_EQ(Outcome(Client()->ValidateClusterVmClassResources(&input)), "");
  EXPECT_EQ(state->calls.back(), "list VirtualMachineClass ns=ns1");
  // A null cluster is refused before any lookup.
  EXPECT_EQ(Outcome(Client()->ValidateClusterVmClassResources(nullptr)), "error: cluster is nil");

  // Upgrade: the cluster as it stands.
  EXPECT_EQ(Outcome(Client()->ValidateExistedClusterResources("wc1", "ns1")), kShortOneSmall);
  EXPECT_EQ(Outcome(Client()->ValidateExistedClusterResources("legacy", "ns1")), "");

  // One queued error for each of the two validations below.
  factory->errors = {common::Error("boom"), common::Error("boom")};
  EXPECT_EQ(Outcome(Client()->ValidateClusterVmClassResources(&input)),
            "error: unable to get cluster client for VMClass validation: unable to get cluster "
            "client: boom");
  EXPECT_EQ(Outcome(Client()->ValidateExistedClusterResources("wc1", "ns1")),
            "error: unable to get cluster client while getting cluster wc1 under namespace ns1: "
            "unable to get cluster client: boom");
}

}  // namespace
}  // namespace ops
