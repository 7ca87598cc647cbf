// API groups of the platform's own kinds, fixed for this product. Label and annotation keys
// written as a group followed by a suffix ("/mkr") are built from these strings. src/model
// re-exports them for the data model; the kinds registry (scheme.h) uses them directly.
#pragma once

namespace kube::groups {

inline constexpr char RunGroup[] = "run.quenor.corvane.com";
inline constexpr char KubernetesGroup[] = "kubernetes.corvane.com";
inline constexpr char VmOperatorGroup[] = "vmoperator.corvane.com";
inline constexpr char CapfGroup[] = "capf.corvane.com";
inline constexpr char CapwGroup[] = "capw.corvane.com";
inline constexpr char AuthenticatorGroup[] = "authentication.quenor.corvane.com";
inline constexpr char PackagingGroup[] = "packaging.quenor.corvane.com";
inline constexpr char DataPackagingGroup[] = "data.packaging.quenor.corvane.com";
inline constexpr char AddonsGroup[] = "addons.quenor.corvane.com";
inline constexpr char AddonGroup[] = "addon.quenor.corvane.com";
inline constexpr char CliGroup[] = "cli.quenor.corvane.com";
inline constexpr char ConfigGroup[] = "config.quenor.corvane.com";
inline constexpr char CniGroup[] = "cni.quenor.corvane.com";
inline constexpr char CpiGroup[] = "cpi.quenor.corvane.com";
inline constexpr char CsiGroup[] = "csi.quenor.corvane.com";
inline constexpr char AppControllerGroup[] = "appcontroller.quenor.corvane.com";
inline constexpr char WevelCrdGroup[] = "crd.wevel.io";

// Published groups the plug-in reads and writes.
inline constexpr char ClusterGroup[] = "cluster.x-k8s.io";
inline constexpr char ControlPlaneGroup[] = "controlplane.cluster.x-k8s.io";
inline constexpr char BootstrapGroup[] = "bootstrap.cluster.x-k8s.io";
inline constexpr char InfrastructureGroup[] = "infrastructure.cluster.x-k8s.io";
inline constexpr char CorvaneInfrastructureGroup[] = "corvane.infrastructure.cluster.x-k8s.io";
inline constexpr char ClusterctlGroup[] = "clusterctl.cluster.x-k8s.io";
inline constexpr char ClusterAddonsGroup[] = "addons.cluster.x-k8s.io";

}  // namespace kube::groups
