// Scaling against the fake management cluster: counts written into a class-based topology
// (spread, named pool, control plane), the legacy kind's control-plane patch and pool update,
// and every refusal leaving the stored object as it was.
#include "ops/scale.h"

#include <limits>

#include "gtest/gtest.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops::scale_test {

using kube::Json;

// Each pool starts at one replica, so a freshly seeded class-based cluster reads md=1,1,1 in
// Counts; the class-based cases also expect cp=3 before any scale.
Json Pools(const std::vector<std::string>& names) {
  Json pools = Json::array();
  for (const std::string& n : names)
    pools.push_back({{"class", "node-pool"}, {"name", n}, {"replicas", 1}});
  return pools;
}

// A MostriKubernetesCluster with pools "a" (2 replicas) and "b" (1), and the Cluster it owns.
void AddLegacy(testing::FakeManagementCluster& state) {
  Json mkc =
      testing::Object("run.quenor.corvane.com/v1alpha2", "MostriKubernetesCluster", "leg", "ns1");
  mkc["metadata"]["resourceVersion"] = "1";
  mkc["spec"]["topology"] = {{"controlPlane", {{"replicas", 1}}},
                             {"nodePools", Json::array({{{"name", "a"}, {"replicas", 2}},
                                                        {{"name", "b"}, {"replicas", 1}}})}};
  state.Add(mkc);
  // The owner reference to the MostriKubernetesCluster "leg" ties this Cluster to the legacy
  // object; the counts LegacyKind reads come from that object's topology, not from these two
  // one-replica pools.
  Json owned = testing::ClassCluster("leg", "ns1", Pools({"a", "b"}));
  owned["metadata"]["ownerReferences"] =
      Json::array({{{"kind", "MostriKubernetesCluster"}, {"name", "leg"}}});
  state.Add(owned);
}

class ScaleTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  // Seeds wc1 in ns1 and mgmt-cluster in pelmo-system with three pools each, the poolless "single"
  // with one control-plane replica, and the legacy pair. ClassBasedTopology clears the objects and
  // calls this again before each case, so every case starts from the same counts.
  void SetUp() override {
    for (const char* ns : {"ns1", "pelmo-system"}) {
      // Comparing through std::string checks the text, not the pointer.
      Json wc = testing::ClassCluster(ns == std::string("ns1") ? "wc1" : "mgmt-cluster", ns,
                                      Pools({"np-1", "np-2", "np-3"}));
      wc["metadata"]["resourceVersion"] = "1";
      state->Add(wc);
    }
    Json single = testing::ClassCluster("single", "ns1", Json::array());
    single["spec"]["topology"]["controlPlane"]["replicas"] = 1;
    state->Add(single);
    AddLegacy(*state);
  }

  // Builds a fresh client for each call. As the cases below show, an empty pool name spreads the
  // worker count over every machine deployment, and a count of zero leaves that part as it is.
  common::Status Scale(const std::string& name, int32_t workers, int32_t control_plane,
                       const std::string& pool = "", const std::string& ns = "ns1") {
    ScaleClusterOptions o;
    o.ClusterName = name;
    o.Namespace = ns;
    o.WorkerCount = workers;
    o.ControlPlaneCount = control_plane;
    o.NodePoolName = pool;
    return PelmoClient::New(Params(temp.path()))->ScaleCluster(o);
  }
  // Returns the stored JSON of the object matching kind, name and namespace, so assertions see
  // what the scale wrote rather than what was seeded.
  const Json& Stored(const std::string& kind, const std::string& name,
                     const std::string& ns = "ns1") {
    kube::Object like;
    like.SetKind(kind);
    like.SetName(name);
    like.SetNamespace(ns);
    return state->Find(like)->json();
  }
  // "cp=<replicas> md=<r1>,<r2>,..." of a stored Cluster.
  std::string Counts(const std::string& name, const std::string& ns = "ns1") {
    // value_or(-1) shows a missing replica count as -1 instead of hiding it; each deployment's
    // count is followed by a comma, the last one included.
    model::Cluster c{kube::Object(Stored("Cluster", name, ns))};
    std::string out = "cp=" + std::to_string(c.ControlPlaneReplicas().value_or(-1)) + " md=";
    for (const auto& md : c.MachineDeployments()) {
      out += std::to_string(md.Replicas().value_or(-1)) + ",";
    }
    return out;
  }
  // Only calls beginning with "update " or "patch " count as writes, so reads and lists made while
  // checking a request do not break the zero-write assertions.
  int Writes() const {
    int n = 0;
    for (const std::string& call : state->calls) {
      if (call.starts_with("update ") || call.starts_with("patch ")) ++n;
    }
    return n;
  }
};

TEST_F(ScaleTest, ClassBasedTopology) {
  const int32_t max = std::numeric_limits<int32_t>::max();
  struct Case {
    std::string name;
    int32_t workers, control_plane;
    std::string pool;
    std::string want;  // counts after, or "error: <text>" (nothing written)
  };
  // For 7 over three deployments, 7/3 is 2 remainder 1, so the first gets 3 and the rest get 2.
  // For INT32_MAX each gets 715827882 and the first gets one more, which sums back to 2147483647.
  // A named pool takes the whole count while the others stay at 1, and a zero control-plane count
  // keeps cp=3.
  const std::vector<Case> cases = {
      {"seven workers over three deployments", 7, 0, "", "cp=3 md=3,2,2,"},
      {"control plane only", 0, 5, "", "cp=5 md=1,1,1,"},
      {"both", 6, 1, "", "cp=1 md=2,2,2,"},
      {"one named pool", 4, 0, "np-2", "cp=3 md=1,4,1,"},
      {"the largest count", max, 0, "", "cp=3 md=715827883,715827882,715827882,"},
      {"unknown pool", 4, 3, "nope", "error: Could not find node pool with name nope"},
      {"fewer workers than deployments", 2, 3, "",
       "error: new worker count must be greater than or equal to the number of machine "
       "deployments. worker count: 2, machine deployment count: 3"},
  };
  for (const Case& c : cases) {
    // Rebuilding the objects and then clearing the calls makes each case start at cp=3 md=1,1,1
    // and count only its own writes.
    state->objects.clear();
    SetUp();
    state->calls.clear();
    common::Status st = Scale("wc1", c.workers, c.control_plane, c.pool);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(st.ok()) << c.name;
      EXPECT_EQ("error: " + st.error().message(), c.want) << c.name;
      EXPECT_EQ(Writes(), 0) << c.name;
      // A refusal must leave the stored counts exactly as seeded.
      EXPECT_EQ(Counts("wc1"), "cp=3 md=1,1,1,") << c.name;
    } else {
      ASSERT_TRUE(st.ok()) << c.name << ": " << st.error().message();
      EXPECT_EQ(Counts("wc1"), c.want) << c.name;
      // Even when both the control plane and the workers change, the Cluster is written once.
      EXPECT_EQ(Writes(), 1) << c.name;
    }
  }
}

TEST_F(ScaleTest, RefusalsAndFailures) {
  // The single-node cluster is refused even when only the control plane is asked to change.
  common::Status single = Scale("single", 0, 3);
  ASSERT_FALSE(single.ok());
  EXPECT_EQ(single.error().message(), "Operation not supported for single node clusters");

  common::Status missing = Scale("zz", 3, 0);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "unable to determine if cluster is clusterclass based: cluster \"zz\" not found");
  EXPECT_EQ(Writes(), 0);

  // A stale read: the API server's conflict comes back as it is.
  state->write_error = common::Error("the object has been modified", common::ErrorKind::kConflict);
  // Every write now fails with a conflict; the status keeps the conflict kind and its text, with
  // no wrapping prefix.
  common::Status conflict = Scale("wc1", 3, 0);
  ASSERT_FALSE(conflict.ok());
  EXPECT_TRUE(conflict.error().Is(common::ErrorKind::kConflict));
  EXPECT_EQ(conflict.error().message(), "the object has been modified");
  state->write_error.reset();

  // The factory refuses the next client request; the request it recorded still shows the polling
  // used for scaling, a 1s interval within a 3s timeout.
  factory->errors = {common::Error("refused")};
  common::Status no_client = Scale("wc1", 3, 0);
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().message(),
            "unable to get cluster client while scaling cluster: refused");
  EXPECT_EQ(factory->requests.back().options.GetClientInterval, std::chrono::seconds(1));
  EXPECT_EQ(factory->requests.back().options.GetClientTimeout, std::chrono::seconds(3));

  PelmoClientParams p = Params(temp.path());
  // Without a kubeconfig for the management cluster, the scale fails before the empty options are
  // looked at.
  p.clusterKubeConfig.reset();
  common::Status no_region = PelmoClient::New(std::move(p))->ScaleCluster({});
  ASSERT_FALSE(no_region.ok());
  EXPECT_EQ(no_region.error().message(),
            "not a valid management cluster: error while getting current management cluster "
            "context");
}

TEST_F(ScaleTest, TheManagementClusterIsScaledInItsOwnNamespace) {
  // "mgmt-cluster" is the cluster entry of the kubeconfig's context.
  ASSERT_TRUE(Scale("mgmt-cluster", 0, 5, "", "ns1").ok());
  // The scale asked for ns1, yet the management cluster is found and written in pelmo-system, its
  // own namespace.
  EXPECT_EQ(Counts("mgmt-cluster", "pelmo-system"), "cp=5 md=1,1,1,");
}

TEST_F(ScaleTest, LegacyKind) {
  // Reads the control-plane, pool a and pool b replicas from the stored MostriKubernetesCluster
  // topology; as seeded, that is "1 2 1".
  auto legacy = [&] {
    const Json& mkc = Stored("MostriKubernetesCluster", "leg");
    const Json& t = mkc["spec"]["topology"];
    return t["controlPlane"]["replicas"].dump() + " " + t["nodePools"][0]["replicas"].dump() + " " +
           t["nodePools"][1]["replicas"].dump();
  };
  // With zelmar set, "leg" takes the legacy path; turning it off further down yields the
  // not-clusterclass refusal for the same cluster.
  state->zelmar = true;
  struct Refusal {
    std::string name;
    int32_t workers, control_plane;
    std::string pool, want;
  };
  const std::vector<Refusal> refusals = {
      {"workers without a pool name", 3, 3, "",
       "unable to scale workers nodes for cluster \"leg\" in namespace \"ns1\" , please specify "
       "the node pool name"},
      {"a pool the cluster lacks", 3, 3, "nope",
       "unable to scale workers nodes for workload cluster leg: could not find node pool with "
       "name nope"},
  };
  // The calls are not cleared between refusals, so Writes counts across both of them and must stay
  // 0.
  for (const Refusal& r : refusals) {
    common::Status st = Scale("leg", r.workers, r.control_plane, r.pool);
    ASSERT_FALSE(st.ok()) << r.name;
    EXPECT_EQ(st.error().message(), r.want) << r.name;
    EXPECT_EQ(Writes(), 0) << r.name;
    EXPECT_EQ(legacy(), "1 2 1") << r.name;
  }

  // The control plane goes to 3 and pool b to 4, while pool a keeps 2, hence "3 2 4"; each part
  // logs its own success.
  ASSERT_TRUE(Scale("leg", 4, 3, "b").ok());
  EXPECT_EQ(legacy(), "3 2 4");
  EXPECT_TRUE(sink.Has("Successfully scaled control plane for cluster leg", 0));
  EXPECT_TRUE(sink.Has("Successfully scaled workers for cluster leg", 0));

  // Both parts are tried; their failures are reported together.
  state->write_error = common::Error("boom");
  // The control-plane failure comes first and the worker failure second, joined with a comma
  // inside brackets.
  common::Status both = Scale("leg", 5, 1, "a");
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message(),
            "[unable to scale control plane for workload cluster leg: boom, unable to scale "
            "workers nodes for workload cluster leg: unable to scale node pool a: failed to "
            "update the nodepool \"a\" of MKC \"leg\" in namespace \"ns1\": boom]");
  state->write_error.reset();

  state->zelmar = false;
  common::Status other = Scale("leg", 0, 3);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(),
            "cluster is not clusterclass based or this is not a PELMOS environment, skipping");
}

}  // namespace ops::scale_test
