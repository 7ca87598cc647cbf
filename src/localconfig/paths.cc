/*
 * Builds paths under the plug-in configuration directory by appending fixed segments; each getter
 * is a single call to Join with its own segments.
 */
#include "localconfig/paths.h"

#include "common/files.h"

namespace localconfig {

std::string PELMOConfigDirectory(const std::string& cli_local_dir) {
  return common::JoinPath(cli_local_dir, "pelmo");
}

PathsClient::PathsClient(std::string config_dir) : dir_(std::move(config_dir)) {}

common::Result<std::string> PathsClient::Join(std::initializer_list<const char*> parts) const {
  // The check runs on every call rather than in the constructor, so an empty directory only fails
  // once a path is asked for.
  if (dir_.empty()) return common::Error("pelmo config directory is empty");
  std::string path = dir_;
  // Segments are appended with JoinPath in the order listed; with no segments the directory comes
  // back unchanged.
  for (const char* part : parts) path = common::JoinPath(path, part);
  return path;
}

common::Result<std::string> PathsClient::GetClusterClassConfigurationDirectory() const {
  return Join({"clusterclassconfigs"});
}
common::Result<std::string> PathsClient::GetClusterConfigurationDirectory() const {
  return Join({"clusterconfigs"});
}
common::Result<std::string> PathsClient::GetConfigDefaultsFilePath() const {
  return Join({"providers", "config_default.yaml"});
}
common::Result<std::string> PathsClient::GetDefaultClusterConfigPath() const {
  return Join({"cluster-config.yaml"});
}
common::Result<std::string> PathsClient::GetLogDirectory() const { return Join({"logs"}); }
common::Result<std::string> PathsClient::GetMultiAzDirectory() const { return Join({"multi_az"}); }
common::Result<std::string> PathsClient::GetProvidersConfigFilePath() const {
  return Join({"providers", "config.yaml"});
}
common::Result<std::string> PathsClient::GetRuntimeExtensionConfigurationDirectory() const {
  return Join({"runtimeextensionconfigs"});
}
common::Result<std::string> PathsClient::GetPELMOBoMDirectory() const { return Join({"bom"}); }
common::Result<std::string> PathsClient::GetPELMOCompatibilityConfigPath() const {
  return Join({"compatibility", "pelmo-compatibility.yaml"});
}
common::Result<std::string> PathsClient::GetPELMOCompatibilityDirectory() const {
  return Join({"compatibility"});
}

common::Result<std::vector<std::string>> PathsClient::GetPELMOConfigDirectories() const {
  common::Result<std::string> dir = GetPELMODirectory();
  if (!dir.ok()) return dir.error();
  // The empty-directory check happens once, through GetPELMODirectory; the two subpaths are joined
  // onto that result directly.
  return std::vector<std::string>{*dir, common::JoinPath(*dir, "bom"),
                                  common::JoinPath(*dir, "providers")};
}

common::Result<std::string> PathsClient::GetPELMOConfigPath() const {
  return Join({"config.yaml"});
}
// An empty segment list makes Join return dir_ itself.
common::Result<std::string> PathsClient::GetPELMODirectory() const { return Join({}); }
common::Result<std::string> PathsClient::GetPELMOProvidersCheckSumPath() const {
  return Join({"providers", "providers.sha256sum"});
}
common::Result<std::string> PathsClient::GetPELMOProvidersDirectory() const {
  return Join({"providers"});
}

}  // namespace localconfig
