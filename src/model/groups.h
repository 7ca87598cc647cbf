// API groups of the data model. The strings live in kube/groups.h (the kinds registry needs them
// too); this header gives them to the model under its own namespace so both spell them alike.
#pragma once

#include "kube/groups.h"

namespace model {

using kube::groups::AddonGroup;
using kube::groups::AddonsGroup;
using kube::groups::AppControllerGroup;
using kube::groups::AuthenticatorGroup;
using kube::groups::CapfGroup;
using kube::groups::CapwGroup;
using kube::groups::CliGroup;
using kube::groups::CniGroup;
using kube::groups::ConfigGroup;
using kube::groups::CpiGroup;
using kube::groups::CsiGroup;
using kube::groups::DataPackagingGroup;
using kube::groups::KubernetesGroup;
using kube::groups::PackagingGroup;
using kube::groups::RunGroup;
using kube::groups::VmOperatorGroup;
using kube::groups::WevelCrdGroup;

using kube::groups::BootstrapGroup;
using kube::groups::ClusterAddonsGroup;
using kube::groups::ClusterctlGroup;
using kube::groups::ClusterGroup;
using kube::groups::ControlPlaneGroup;
using kube::groups::CorvaneInfrastructureGroup;
using kube::groups::InfrastructureGroup;

}  // namespace model
