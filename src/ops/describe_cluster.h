// Cluster details behind `cluster get`: DescribeCluster discovers the object tree of one cluster
// (tree/discovery.h) with these options.
#pragma once

#include "ops/options.h"
#include "tree/tree.h"

namespace ops {

// Conditions filter as given; Echo from ShowDetails; machines in identical state grouped unless
// ShowGroupMembers; V1Beta1 from ShowV1Beta1; no machine sets, resource sets or templates.
tree::DiscoverOptions DiscoverOptionsFor(const DescribePELMOClustersOptions& options);

}  // namespace ops
