/*
 * Tests the operations client's annotation lookup and deletion of workload clusters against the
 * fake management cluster. Two class-based clusters sit in team-a, which is also the current
 * namespace, so an empty namespace falls back to it.
 */
#include "gtest/gtest.h"
#include "model/labels.h"
#include "ops/client.h"
#include "unit/ops/fake_cluster_client.h"

namespace ops {
namespace {

using testing::Json;

// wc1 carries the delete-volumes annotation with an empty value and wc2 has none, so presence and
// not value decides the result.
class DeleteClusterTest : public ::testing::Test, protected testing::WorkloadFixture {
 protected:
  void SetUp() override {
    Json annotated = testing::ClassCluster("wc1", "team-a", Json::array());
    annotated["metadata"]["annotations"][model::kDeleteVolumesAnnotation] = "";
    state->Add(annotated);
    state->Add(testing::ClassCluster("wc2", "team-a", Json::array()));
    state->current_namespace = "team-a";
  }
  std::unique_ptr<PelmoClient> Client() { return PelmoClient::New(Params(temp.path())); }
};

TEST_F(DeleteClusterTest, AnnotationPresenceWithTheNamespaceDefaulted) {
  struct Case {
    std::string name, ns;
    bool want;
  };
  for (const Case& c :
       {Case{"wc1", "", true}, Case{"wc1", "team-a", true}, Case{"wc2", "", false}}) {
    auto got =
        Client()->GetWorkloadClusterAnnotations({c.name, c.ns}, model::kDeleteVolumesAnnotation);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name << " " << c.ns;
  }
  // The first recorded get shows the empty namespace was filled in with team-a.
  EXPECT_EQ(state->calls.front(), "get Cluster team-a/wc1");

  // A missing Cluster's error comes back as it is, still recognisable as not found.
  auto missing = Client()->GetWorkloadClusterAnnotations({"wc9", ""}, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "cluster \"wc9\" not found");
  EXPECT_TRUE(missing.error().Is(common::ErrorKind::kNotFound));

  // The first client the factory makes fails, and its error comes back wrapped twice.
  factory->errors = {common::Error("refused")};
  auto unreachable = Client()->GetWorkloadClusterAnnotations({"wc1", ""}, "x");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().message(),
            "unable to get cluster client while deleting cluster: unable to get cluster client: "
            "refused");
}

TEST_F(DeleteClusterTest, DeletesInTheDefaultedNamespace) {
  ASSERT_TRUE(Client()->DeleteWorkloadCluster({"wc2", ""}).ok());
  EXPECT_EQ(state->calls.back(), "delete cluster team-a/wc2");
  // write_error makes the fake's delete fail, and its message passes through unwrapped.
  state->write_error = common::Error("admission webhook \"guard\" denied the request: locked");
  common::Status st = Client()->DeleteWorkloadCluster({"wc1", "team-a"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "admission webhook \"guard\" denied the request: locked");
}

}  // namespace
}  // namespace ops
