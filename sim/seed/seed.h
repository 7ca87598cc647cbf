// Seed data of a simulated management cluster: what the platform offers (a cluster class,
// Kubernetes releases with their OS images and core packages, VM classes) and workload
// clusters made by the controllers themselves (the manager must run at pace 0, so each
// cluster is ready when its creation returns).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/error.h"
#include "kube/object.h"
#include "sim/controllers/manager.h"

namespace sim::seed {

inline constexpr char kClassName[] = "quenor-default";
inline constexpr char kDefaultNamespace[] = "demo";

// The releases offered, oldest first ("+" form).
const std::vector<std::string>& ReleaseVersions();

// A namespace, the cluster class with its templates, releases, OS images, VM classes and the
// management cluster's packages. Existing objects are kept.
common::Status SeedPlatform(controllers::Api& api, const std::string& ns);

struct ClusterShape {
  std::string name;
  std::string version;
  int control_plane = 1;
  std::vector<std::pair<std::string, int>> pools;  // topology name, replicas
};

// A class-based Cluster document of the seed's class.
kube::Json ClusterDocument(const std::string& ns, const ClusterShape& shape);
// The shape of the i-th seeded cluster: one or three control-plane machines and two machine
// deployments, five machines in all, over the releases.
ClusterShape ShapeOf(int i);

// Adds the clusters wc-0001 ... that do not exist yet in `m`'s clusters; returns how many were
// added. One cluster of each shape is made by the controllers (at pace 0, in a management
// cluster of its own); the others are copies of it (see clone.h). The objects are imported
// without events: `m` must not be used for them afterwards (a server starting on the saved
// state indexes them).
common::Result<int> SeedClusters(controllers::Manager& m, const std::string& ns, int count);

// Clusters caught in each state the listing tells apart: creating, createStalled, updating,
// updateStalled, running and deleting, and a legacy MostriKubernetesCluster.
common::Status SeedDemo(controllers::Manager& m, const std::string& ns);

}  // namespace sim::seed
