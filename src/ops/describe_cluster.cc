// Cluster details: the object tree of one cluster (tree/discovery.h) with its Cluster object.
#include "ops/describe_cluster.h"

#include "ops/client.h"
#include "tree/annotations.h"
#include "tree/discovery.h"

namespace ops {

tree::DiscoverOptions DiscoverOptionsFor(const DescribePELMOClustersOptions& options) {
  tree::DiscoverOptions discover;
  discover.ShowOtherConditions = options.ShowOtherConditions;
  discover.Echo = options.ShowDetails;
  // Machines in identical state are folded into one row unless their members are asked for.
  discover.Grouping = !options.ShowGroupMembers;
  discover.V1Beta1 = options.ShowV1Beta1;
  return discover;
}

common::Result<ClusterDescription> PelmoClient::DescribeCluster(
    const DescribePELMOClustersOptions& options) {
  auto client =
      openManagementCluster("unable to get cluster client while listing kubernetes clusters");
  if (!client.ok()) return client.error();
  // Discovery reads the Cluster first and returns that read's error unchanged.
  auto objs = tree::Discovery((*client)->GetClientSet(), options.Namespace, options.ClusterName,
                              DiscoverOptionsFor(options), params_.log);
  if (!objs.ok()) return objs.error();
  ClusterDescription description;
  description.Cluster = model::Cluster((*objs)->GetRoot().object);
  description.Cluster.RemoveAnnotation(tree::kShowConditionsAnnotation);
  description.Objs = std::move(*objs);
  return description;
}

}  // namespace ops
