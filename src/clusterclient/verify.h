// The checks that decide "ready": each takes one object or list and returns success or the
// reason it is not ready yet. Several reasons are aggregated ("[a, b]").
#pragma once

#include <string>

#include "clusterclient/types.h"
#include "common/error.h"
#include "kube/dynamic.h"
#include "kube/object.h"

namespace clusterclient {

// Cluster: control plane available and infrastructure ready.
common::Status VerifyClusterInitialized(const kube::Object& cluster);
common::Status VerifyClusterReady(const kube::Object& cluster);
// MachineList: every machine has a node.
common::Status VerifyMachinesReady(const kube::ObjectList& machines);
// KubeadmControlPlaneList / MachineDeploymentList: ready replicas reached the desired count.
common::Status VerifyKubeadmControlPlaneReplicas(const kube::ObjectList& list);
common::Status VerifyMachineDeploymentsReplicas(const kube::ObjectList& list);
// PackageInstall: the first of "ReconcileFailed" / "ReconcileSucceeded" in the list decides.
common::Status VerifyPackageInstallReconciledSuccessfully(const kube::Object& install);

// The upgrade waits' checks of a snapshot against the target version ("" = any version).
common::Status VerifyControlPlaneUpgrade(const ClusterStatusInfo& info, const std::string& version);
common::Status VerifyWorkerUpgrade(const ClusterStatusInfo& info, const std::string& version);

}  // namespace clusterclient
