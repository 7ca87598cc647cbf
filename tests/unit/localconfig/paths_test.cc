/*
 * Tests the fixed file layout that PathsClient derives from one configuration directory. A table
 * pairs each string getter, held as a member-function pointer, with its path relative to that
 * directory. Both tests walk the whole table, once with a real directory, where every getter must
 * succeed, and once with an empty one, where every getter must fail.
 */
#include "localconfig/paths.h"

#include <gtest/gtest.h>

namespace localconfig {
namespace {

using Getter = common::Result<std::string> (PathsClient::*)() const;

// One row: a name for failure messages, the getter, and the expected relative path, where an empty
// want means the directory itself.
struct PathCase {
  const char* name;
  Getter get;
  std::string want;  // relative to the configuration directory
};

const PathCase kPaths[] = {
    {"PELMODirectory", &PathsClient::GetPELMODirectory, ""},
    {"LogDirectory", &PathsClient::GetLogDirectory, "logs"},
    {"ProvidersDirectory", &PathsClient::GetPELMOProvidersDirectory, "providers"},
    {"ProvidersCheckSum", &PathsClient::GetPELMOProvidersCheckSumPath,
     "providers/providers.sha256sum"},
    {"ProvidersConfig", &PathsClient::GetProvidersConfigFilePath, "providers/config.yaml"},
    {"ConfigDefaults", &PathsClient::GetConfigDefaultsFilePath, "providers/config_default.yaml"},
    {"BoM", &PathsClient::GetPELMOBoMDirectory, "bom"},
    {"CompatibilityDirectory", &PathsClient::GetPELMOCompatibilityDirectory, "compatibility"},
    {"CompatibilityConfig", &PathsClient::GetPELMOCompatibilityConfigPath,
     "compatibility/pelmo-compatibility.yaml"},
    {"MultiAz", &PathsClient::GetMultiAzDirectory, "multi_az"},
    {"ConfigPath", &PathsClient::GetPELMOConfigPath, "config.yaml"},
    {"DefaultClusterConfig", &PathsClient::GetDefaultClusterConfigPath, "cluster-config.yaml"},
    {"ClusterConfigs", &PathsClient::GetClusterConfigurationDirectory, "clusterconfigs"},
    {"ClusterClassConfigs", &PathsClient::GetClusterClassConfigurationDirectory,
     "clusterclassconfigs"},
    {"RuntimeExtensionConfigs", &PathsClient::GetRuntimeExtensionConfigurationDirectory,
     "runtimeextensionconfigs"},
};

TEST(PathsClientTest, Layout) {
  // PELMOConfigDirectory appends "pelmo" to the base directory it is given.
  const std::string dir = PELMOConfigDirectory("/home/u/.config/quenor");
  EXPECT_EQ(dir, "/home/u/.config/quenor/pelmo");
  PathsClient paths(dir);
  for (const PathCase& c : kPaths) {
    // Calls the row's getter through its member pointer on this client.
    common::Result<std::string> got = (paths.*c.get)();
    ASSERT_TRUE(got.ok()) << c.name;
    // An empty want is compared against dir alone, so no trailing slash is expected.
    EXPECT_EQ(*got, c.want.empty() ? dir : dir + "/" + c.want) << c.name;
  }
  common::Result<std::vector<std::string>> dirs = paths.GetPELMOConfigDirectories();
  ASSERT_TRUE(dirs.ok());
  // The list is ordered: the root first, then bom, then providers.
  EXPECT_EQ(*dirs, (std::vector<std::string>{dir, dir + "/bom", dir + "/providers"}));
}

TEST(PathsClientTest, EmptyDirectoryFailsEveryOperation) {
  // Construction with an empty directory succeeds; the error only appears when a getter is called,
  // and every getter gives the same message.
  PathsClient paths("");
  for (const PathCase& c : kPaths) {
    common::Result<std::string> got = (paths.*c.get)();
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), "pelmo config directory is empty") << c.name;
  }
  common::Result<std::vector<std::string>> dirs = paths.GetPELMOConfigDirectories();
  ASSERT_FALSE(dirs.ok());
  EXPECT_EQ(dirs.error().message(), "pelmo config directory is empty");
}

}  // namespace
}  // namespace localconfig
