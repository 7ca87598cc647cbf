// The layout of the plug-in's configuration directory (the CLI's local configuration directory
// joined with "pelmo"). Every operation only builds a path; none touches the file system.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace localconfig {

// The plug-in's configuration directory for the CLI's local configuration directory.
std::string PELMOConfigDirectory(const std::string& cli_local_dir);

class PathsClient {
 public:
  // A client for the configuration directory. With an empty directory every operation fails
  // with "pelmo config directory is empty".
  explicit PathsClient(std::string config_dir);

  common::Result<std::string> GetClusterClassConfigurationDirectory() const;  // clusterclassconfigs
  common::Result<std::string> GetClusterConfigurationDirectory() const;       // clusterconfigs
  common::Result<std::string> GetConfigDefaultsFilePath() const;    // providers/config_default.yaml
  common::Result<std::string> GetDefaultClusterConfigPath() const;  // cluster-config.yaml
  common::Result<std::string> GetLogDirectory() const;              // logs
  common::Result<std::string> GetMultiAzDirectory() const;          // multi_az
  common::Result<std::string> GetProvidersConfigFilePath() const;   // providers/config.yaml
  common::Result<std::string> GetRuntimeExtensionConfigurationDirectory() const;
  common::Result<std::string> GetPELMOBoMDirectory() const;  // bom
  common::Result<std::string> GetPELMOCompatibilityConfigPath()
      const;  // compatibility/pelmo-compatibility.yaml
  common::Result<std::string> GetPELMOCompatibilityDirectory() const;  // compatibility
  // The directory, its "bom" and its "providers" paths.
  common::Result<std::vector<std::string>> GetPELMOConfigDirectories() const;
  common::Result<std::string> GetPELMOConfigPath() const;  // config.yaml
  common::Result<std::string> GetPELMODirectory() const;   // the directory itself
  common::Result<std::string> GetPELMOProvidersCheckSumPath()
      const;                                                       // providers/providers.sha256sum
  common::Result<std::string> GetPELMOProvidersDirectory() const;  // providers

 private:
  common::Result<std::string> Join(std::initializer_list<const char*> parts) const;

  std::string dir_;
};

}  // namespace localconfig
