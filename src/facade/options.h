// What a command hands the facade: how to build it, and one option record per operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/duration.h"
#include "ops/options.h"
#include "ops/types.h"
#include "runtime/log_channel.h"

namespace facade {

struct LogOptions {
  std::string File;                              // the --log-file value
  bool Quiet = false;
  int32_t Verbosity = 0;
  std::shared_ptr<runtime::log::LogChannel> Sink;  // a front end's queue; none for the commands
};

// Carried for other front ends; no cluster command uses it.
struct CustomizerOptions {
  std::shared_ptr<void> RegionManagerFactory;
};

struct PelmoctlOptions {
  std::string KubeConfig;   // the management cluster's kubeconfig file; "" when none
  std::string KubeContext;  // "" = the file's current context
  std::string ConfigDir;    // the plug-in's configuration directory; must not be empty
  LogOptions Log;
  CustomizerOptions Customizer;
  std::string SettingsFile;
};

// Creation from a file of objects; name and namespace come from the file's Cluster.
struct CreateClusterOptions {
  bool SkipPrompt = false;
  std::string ClusterConfigFile;
  std::string ClusterName;  // "" (the command passes none)
  std::string Namespace;    // "" = the file's, else the kubeconfig context's
  common::Duration Timeout{0};
};

struct DeleteClustersOptions {
  std::string ClusterName;
  std::string Namespace;
  bool SkipPrompt = false;
};

struct ListPELMOClustersOptions {
  std::string ClusterName;  // not used by the listing
  std::string Namespace;
  bool AllNamespaces = false;
};

using DescribePELMOClustersOptions = ops::DescribePELMOClustersOptions;

// A count of 0 leaves that part of the cluster as it is; at least one must be above 0.
struct ScaleClusterOptions {
  std::string ClusterName;
  int32_t WorkerCount = 0;
  int32_t ControlPlaneCount = 0;
  std::string Namespace;
  std::string NodePoolName;
};

struct UpgradeClusterOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string KrVersion;  // the target release version ("+" form)
  bool SkipPrompt = false;
  common::Duration Timeout{};  // of the waits; below 15 minutes means 30 minutes
};

struct GetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string Namespace;
  std::string MatchLabel;  // the selector key the checks must have ("" = any)
};

// The two lists are comma-separated texts, as the command line gives them.
struct SetMachineHealthCheckOptions {
  std::string ClusterName;
  std::string MachineHealthCheckName;
  std::string MachineDeploymentName;
  std::string Namespace;
  std::string MatchLabels;
  std::string UnhealthyConditions;
  std::string NodeStartupTimeout;
  std::string MaxUnhealthy;
};

struct DeleteMachineHealthCheckOptions {
  std::string ClusterName;
  std::string Namespace;
  std::string MachinehealthCheckName;
  std::string MachineDeploymentName;
  bool SkipPrompt = false;
  std::string MatchLabel;  // "node-pool" for the nodes' check, else the control plane's
};

struct DescribeClusterResult {
  std::shared_ptr<tree::ObjectTree> Objs;
  model::Cluster Cluster;
  ops::ClusterInfo ClusterInfo;
  bool Found = false;  // false: no listed cluster has the name (the result is empty)
  std::string Namespace;  // the namespace looked in, after defaulting
};

}  // namespace facade
