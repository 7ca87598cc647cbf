/*
 * Checks worker-capacity validation for class-based clusters. Each machine-deployment pool's VM
 * class is looked up among the VirtualMachineClass objects in the cluster's namespace and
 * multiplied by the pool's replicas. The totals are compared against thresholds, producing a
 * warning that names the missing vCPU and memory. A pool override beats the cluster-level vmClass
 * variable, and Windows and zero-replica pools add nothing. Optional per-class deltas adjust the
 * counts, class problems come back as errors rather than warnings, and totals saturate at the
 * int64 maximum.
 */
#include "ops/capacity.h"

#include <limits>

#include "gtest/gtest.h"
#include "model/labels.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::ClassCluster;
using testing::FakeClusterClient;
using testing::FakeManagementCluster;
using testing::Json;
using testing::VMClass;

using testing::kCapacityWarningPrefix;

// A machine-deployment topology entry; an empty class leaves the override out.
Json Pool(const std::string& name, std::optional<int> replicas, const std::string& vm_class = "",
          const std::string& os = "") {
  // An absent replicas count is left out of the JSON, which the code counts as one machine.
  Json md = {{"name", name}, {"class", "worker"}};
  if (replicas) md["replicas"] = *replicas;
  if (!vm_class.empty()) {
    md["variables"]["overrides"] = Json::array({{{"name", "vmClass"}, {"value", vm_class}}});
  }
  // The OS annotation is what marks a pool as Windows, and a Windows pool adds no capacity.
  if (!os.empty()) md["metadata"]["annotations"][model::kResolveOSImageAnnotation] = os;
  return md;
}

// A decoy variable comes first, so the lookup must match vmClass by name rather than by position.
Json ClusterVMClass(const Json& value) {
  return Json::array({{{"name", "other"}, {"value", 1}}, {{"name", "vmClass"}, {"value", value}}});
}

class CapacityTest : public ::testing::Test {
 protected:
  // The classes, as vCPU/memory: small 2/4Gi, big 8/4Gi, huge 64/256Gi, tiny 0/2Gi. The ns2
  // "small" is large enough that every "small" case would change if other namespaces were counted.
  void SetUp() override {
    state->Add(VMClass("small", "ns1", 2, "4Gi"));
    state->Add(VMClass("big", "ns1", 8, "4Gi"));
    state->Add(VMClass("huge", "ns1", 64, "256Gi"));
    state->Add(VMClass("tiny", "ns1", 0, "2Gi"));
    state->Add(VMClass("small", "ns2", 64, "256Gi"));  // another namespace: never counted
  }
  // Wraps the shared fake state in a cluster client. The optional deltas adjust the per-class
  // replica counts before the totals are taken.
  common::Result<CapacityWarning> Validate(const Json& cluster,
                                           const std::optional<VMClassCounts>& deltas = {}) {
    FakeClusterClient client(state, "kubeconfig");
    return ValidateClusterResourcesWithClient(&client, model::Cluster(cluster), deltas);
  }

  std::shared_ptr<FakeManagementCluster> state = std::make_shared<FakeManagementCluster>();
};

TEST_F(CapacityTest, WarningNamesWhatIsMissing) {
  struct Case {
    std::string name;
    Json pools;
    Json variables;
    std::string want;  // "" = no warning
  };
  // The thresholds are 4 vCPU and 8Gi: two small machines (2×2 vCPU, 2×4Gi) raise no warning, and
  // an empty cluster is short by exactly that much. In another case, one small plus one tiny gives
  // 2 vCPU and 6Gi, so the warning asks for 2 more vCPU and 2Gi. A zero-replica pool of the absent
  // class gpu causes no error.
  const std::vector<Case> cases = {
      {"exactly at both thresholds", Json::array({Pool("md-0", 2)}), ClusterVMClass("small"), ""},
      {"one machine short", Json::array({Pool("md-0", 1)}), ClusterVMClass("small"),
       "add 2 more vCPU AND add 4Gi memory"},
      {"absent replicas count one machine", Json::array({Pool("md-0", std::nullopt)}),
       ClusterVMClass("small"), "add 2 more vCPU AND add 4Gi memory"},
      {"enough CPUs, too little memory", Json::array({Pool("md-0", 1, "big")}), Json::array(),
       "add 4Gi memory"},
      {"2 CPUs and 6 GiB", Json::array({Pool("md-0", 1), Pool("md-1", 1, "tiny")}),
       ClusterVMClass("small"), "add 2 more vCPU AND add 2Gi memory"},
      {"a pool of 0 replicas of a missing class",
       Json::array({Pool("md-0", 2), Pool("md-1", 0, "gpu")}), ClusterVMClass("small"), ""},
      {"Windows pools add nothing",
       Json::array({Pool("md-0", 1), Pool("win", 10, "huge", "os-name=windows,os-version=2022")}),
       ClusterVMClass("small"), "add 2 more vCPU AND add 4Gi memory"},
      {"override wins over the cluster's class", Json::array({Pool("md-0", 1, "huge")}),
       ClusterVMClass("small"), ""},
      {"no workers at all", Json::array(), Json::array(), "add 4 more vCPU AND add 8Gi memory"},
  };
  for (const Case& c : cases) {
    common::Result<CapacityWarning> got =
        Validate(ClassCluster("wc1", "ns1", c.pools, c.variables));
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    // A warning is raised exactly when there is a message, and the message always starts with the
    // shared prefix.
    EXPECT_EQ(got->Warn, !c.want.empty()) << c.name;
    EXPECT_EQ(got->Message, c.want.empty() ? "" : kCapacityWarningPrefix + c.want) << c.name;
  }
}

TEST_F(CapacityTest, ClassProblemsAreErrors) {
  struct Case {
    std::string name;
    Json pools;
    Json variables;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no class anywhere", Json::array({Pool("md-0", 1)}), Json::array(),
       R"(machineDeployment "md-0" has no vmClass override and no cluster-level vmClass)"},
      {"class missing from the namespace", Json::array({Pool("md-0", 1, "gpu")}), Json::array(),
       "vmClass gpu not found"},
      {"cluster-level class that is not a string", Json::array({Pool("md-0", 1)}),
       ClusterVMClass(42), "invalid vmClass value: json: cannot unmarshal number into a string"},
      {"empty cluster-level class", Json::array({Pool("md-0", 1)}), ClusterVMClass(""),
       "vmClass must not be empty"},
      {"empty override", Json::array({Pool("md-0", 1, "x")}), ClusterVMClass("small"),
       R"(machineDeployment "md-0": vmClass must not be empty)"},
  };
  // Each case is taken by value so it can be edited. Pool() leaves an empty class out, so the
  // empty override has to be written in afterwards.
  for (Case c : cases) {
    if (c.name == "empty override") {
      c.pools[0]["variables"]["overrides"][0]["value"] = "";
    }
    common::Result<CapacityWarning> got =
        Validate(ClassCluster("wc1", "ns1", c.pools, c.variables));
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }

  // A class whose memory is not a quantity, and a failed read of the classes (unwrapped).
  state->Add(VMClass("odd", "ns1", 2, "lots"));
  common::Result<CapacityWarning> got =
      Validate(ClassCluster("wc1", "ns1", Json::array({Pool("md-0", 1, "odd")})));
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().message().find("odd"), std::string::npos) << got.error().message();

  // Set last because the read error persists. It is returned as it is, without added context.
  state->vm_class_error = common::Error("virtualmachineclasses is forbidden");
  got =
      Validate(ClassCluster("wc1", "ns1", Json::array({Pool("md-0", 1)}), ClusterVMClass("small")));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "virtualmachineclasses is forbidden");
}

TEST_F(CapacityTest, ChangesApplyPerClassAndNeverGoBelowZero) {
  // md-0 has 2×small and md-1 has 1×gpu, a class that exists nowhere. The totals can only be
  // computed once gpu's count drops to zero.
  Json cluster = ClassCluster("wc1", "ns1", Json::array({Pool("md-0", 2), Pool("md-1", 1, "gpu")}),
                              ClusterVMClass("small"));
  // Removing every machine of a class leaves a count of 0: that class is no longer needed.
  common::Result<CapacityWarning> got = Validate(cluster, VMClassCounts{{"gpu", -1}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_FALSE(got->Warn);

  // small 2−1=1 leaves 2 vCPU and 4Gi, short by 2 vCPU and 4Gi.
  got = Validate(cluster, VMClassCounts{{"gpu", -1}, {"small", -1}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Message, kCapacityWarningPrefix + "add 2 more vCPU AND add 4Gi memory");

  // small 2−3=−1 is rejected instead of being clamped to zero.
  got = Validate(cluster, VMClassCounts{{"gpu", -1}, {"small", -3}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "replica count for vmClass small would become negative (-1)");
}

TEST_F(CapacityTest, TotalsSaturateInsteadOfOverflowing) {
  // 2^40 vCPU times the int32 maximum replicas exceeds the int64 range, as does 4Ei of memory
  // times the same count.
  std::vector<model::VirtualMachineClass> classes = {
      model::VirtualMachineClass(kube::Object(VMClass("giant", "ns1", int64_t{1} << 40, "4Ei")))};
  common::Result<VMClassTotals> totals = ComputeTotalVMClassResources(
      classes, VMClassCounts{{"giant", std::numeric_limits<int32_t>::max()}});
  ASSERT_TRUE(totals.ok()) << totals.error().message();
  EXPECT_EQ(totals->CPUs, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(totals->MemoryBytes, std::numeric_limits<int64_t>::max());
  // Saturated totals are far above the thresholds, so no warning is raised.
  EXPECT_FALSE(ValidateTotalVMClassResources(totals->CPUs, totals->MemoryBytes).Warn);
}

TEST(NodePoolVMClassTest, WhatIsKnownAboutOnePool) {
  const Json pools = Json::array({Pool("md-0", std::nullopt), Pool("md-1", 3, "big"),
                                  Pool("win", 5, "huge", "os-type=windows")});
  const model::Cluster cluster(ClassCluster("wc1", "ns1", pools, ClusterVMClass("small")));
  struct Case {
    std::string pool;
    NodePoolVMClass want;
  };
  // md-0 inherits the cluster's class and counts one replica. The Windows pool reports no class
  // and zero replicas. An unknown pool still reports the cluster-level class, but with Exists
  // false and zero replicas.
  const std::vector<Case> cases = {
      {"md-0", {"small", 1, false, true}},
      {"md-1", {"big", 3, false, true}},
      {"win", {"", 0, true, true}},
      {"nope", {"small", 0, false, false}},
  };
  for (const Case& c : cases) {
    common::Result<NodePoolVMClass> got = GetVMClassForNodePool(&cluster, c.pool);
    ASSERT_TRUE(got.ok()) << c.pool;
    EXPECT_EQ(got->VMClass, c.want.VMClass) << c.pool;
    EXPECT_EQ(got->Replicas, c.want.Replicas) << c.pool;
    EXPECT_EQ(got->IsWindows, c.want.IsWindows) << c.pool;
    EXPECT_EQ(got->Exists, c.want.Exists) << c.pool;
  }

  EXPECT_EQ(GetVMClassForNodePool(nullptr, "md-0").error().message(), "cluster is nil");
  EXPECT_EQ(ExtractWorkerVMClassReplicas(nullptr).error().message(), "cluster is nil");
  // A cluster-level vmClass given as an array fails to decode, and the error is wrapped with the
  // cluster-level context.
  const model::Cluster bad(ClassCluster("wc1", "ns1", pools, ClusterVMClass(Json::array())));
  EXPECT_EQ(GetVMClassForNodePool(&bad, "md-0").error().message(),
            "failed to decode cluster-level vmClass: invalid vmClass value: json: cannot "
            "unmarshal array into a string");
}

}  // namespace
}  // namespace ops
