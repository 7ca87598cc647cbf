// Every label and annotation key that a command reads or writes. Keys under one of the
// platform's groups are spelled out in full; the static_asserts keep them tied to groups.h.
#pragma once

#include <string_view>

#include "model/groups.h"

namespace model {

// Owning cluster's name, on machines, machine deployments, machine sets, machine pools,
// control planes and add-on installs.
inline constexpr char kClusterNameLabel[] = "cluster.x-k8s.io/cluster-name";
// Present (any value) on control-plane machines.
inline constexpr char kControlPlaneLabel[] = "cluster.x-k8s.io/control-plane";
// Name of the topology machine deployment, on generated machine deployments and health checks.
inline constexpr char kDeploymentNameLabel[] = "topology.cluster.x-k8s.io/deployment-name";
// Worker selector of standalone machine health checks.
inline constexpr char kNodePoolLabel[] = "node-pool";

// Release (name form) a Cluster runs; the older key is read only when the first is absent.
inline constexpr char kReleaseLabel[] = "run.quenor.corvane.com/mkr";
inline constexpr char kLegacyReleaseLabel[] = "mostriKubernetesRelease";
// A release carrying this label (empty value) is deactivated.
inline constexpr char kInactiveLabel[] = "inactive";

// OS selector of a machine-deployment topology entry ("os-type=windows", ...).
inline constexpr char kResolveOSImageAnnotation[] = "run.quenor.corvane.com/resolve-os-image";
// Fields another version of a release kind lacks, kept across conversions.
inline constexpr char kConversionDataAnnotation[] = "run.quenor.corvane.com/conversion-data";
// On a Cluster: volumes with reclaim policy Delete go with the cluster.
inline constexpr char kDeleteVolumesAnnotation[] =
    "kubernetes.corvane.com/dangerous-delete-volumes-on-cluster-delete";
// On a Cluster: the operation in progress (see operation_info.h) and the last time a waiting
// command saw the cluster's state change.
inline constexpr char kOperationInfoAnnotation[] = "PELMOOperationInfo";
inline constexpr char kOperationLastObservedAnnotation[] = "PELMOOperationLastObservedTimestamp";

// Owning cluster and node role on virtual machines, under either provider group.
inline constexpr char kCapfClusterNameLabel[] = "capf.corvane.com/cluster.name";
inline constexpr char kCapwClusterNameLabel[] = "capw.corvane.com/cluster.name";
inline constexpr char kCapfClusterRoleLabel[] = "capf.corvane.com/cluster.role";
inline constexpr char kCapwClusterRoleLabel[] = "capw.corvane.com/cluster.role";

// Display hints written on in-memory tree nodes only (the doubled ".io.io" is intended).
inline constexpr char kTreeAnnotationPrefix[] = "tree.cluster.x-k8s.io.io/";

namespace internal {
constexpr bool KeyUnder(std::string_view key, std::string_view group, std::string_view suffix) {
  return key.size() == group.size() + suffix.size() && key.starts_with(group) &&
         key.ends_with(suffix);
}
}  // namespace internal

static_assert(internal::KeyUnder(kReleaseLabel, RunGroup, "/mkr"));
static_assert(internal::KeyUnder(kResolveOSImageAnnotation, RunGroup, "/resolve-os-image"));
static_assert(internal::KeyUnder(kConversionDataAnnotation, RunGroup, "/conversion-data"));
static_assert(internal::KeyUnder(kDeleteVolumesAnnotation, KubernetesGroup,
                                 "/dangerous-delete-volumes-on-cluster-delete"));
static_assert(internal::KeyUnder(kCapfClusterNameLabel, CapfGroup, "/cluster.name"));
static_assert(internal::KeyUnder(kCapwClusterNameLabel, CapwGroup, "/cluster.name"));
static_assert(internal::KeyUnder(kCapfClusterRoleLabel, CapfGroup, "/cluster.role"));
static_assert(internal::KeyUnder(kCapwClusterRoleLabel, CapwGroup, "/cluster.role"));

}  // namespace model
