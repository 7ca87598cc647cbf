// The run configuration of a support bundle (`BundlerCfg`), decoded from the layered store of
// flags, SUPPORT_BUNDLER_ variables and the YAML file. Passed by value: no stage changes the
// caller's copy.
#pragma once

#include <string>

namespace bundle {

struct BundlerCfg {
  std::string ClusterName;            // "cluster"
  std::string ClusterNamespace;       // "namespace"
  std::string KubeConfig;             // "kubeconfig"
  std::string DkIP;                   // "dk": host of the management server, optionally ":port"
  std::string User;                   // "user": name@domain
  std::string Password;               // "password"
  std::string DomainName;             // "domain-name"
  std::string KubectlCommands;        // "resource-types"
  std::string AdditionalNsList;       // "log-ns"
  bool CollectNodeStats = false;      // "node-stats"
  bool ControlPlaneNodeOnly = false;  // "controlplane-node-only"
  int BatchSize = 5;                  // "batch-size"
  bool InsecureFlag = false;          // "insecure"
  std::string OutputDir;              // "output"
  std::string WindowsUserName;        // "windows-admin-username"
  std::string WindowsPassword;        // "windows-admin-password"
  std::string WindowsEventHoursAgo = "12";  // "windows-event-hours-ago"
  bool Verbose = false;                     // "verbose"
  bool SkipCreateUser = false;              // "skip-create-user"
  std::string CAFilePath;                   // "ca-certificate"
  std::string BundleFileName;               // "bundle-file-name"
  bool InCluster = false;                   // "in-cluster"
  std::string Channel;                      // "channel": "guestops" or "ssh"
};

}  // namespace bundle
