/*
 * Locates and reads the CLI configuration file and decodes it into a ClientConfig. ReadDocument
 * resolves the path, reads the bytes and turns the YAML into JSON; Decode hands that document to
 * DecodeClientConfig and wraps any failure. ReadClientConfig and GetAllActiveContextsMap read
 * without the file lock, while GetContext holds it only around the read and decodes after
 * releasing it.
 */
#include "runtime/config.h"

#include <cstdlib>

#include "common/files.h"
#include "common/yaml.h"
#include "runtime/config_decode.h"
#include "runtime/config_lock.h"

namespace runtime::config {
namespace {

// Reading steps up to the YAML document: the path, the bytes, the parse.
common::Result<nlohmann::json> ReadDocument() {
  common::Result<std::string> path = ClientConfigPath();
  if (!path.ok()) return common::Error::Wrap("failed getting client config path", path.error());
  common::Result<std::string> data = common::ReadFile(*path);
  // A read failure is not reported. An unreadable or empty file yields a null document, which
  // decodes to an empty configuration.
  if (!data.ok() || data->empty()) return nlohmann::json(nullptr);
  common::Result<nlohmann::json> doc = common::YamlToJson(*data);
  if (!doc.ok())
    return common::Error::Wrap("failed to construct struct from config data", doc.error());
  return doc;
}

common::Result<ClientConfig> Decode(const nlohmann::json& doc) {
  common::Result<ClientConfig> cfg = DecodeClientConfig(doc);
  if (!cfg.ok()) return common::Error::Wrap("failed to convert node to ClientConfig", cfg.error());
  return cfg;
}

}  // namespace

common::Result<std::string> LocalDir() {
  common::Result<std::string> home = common::HomeDir();
  if (!home.ok()) return common::Error::Wrap("could not locate local quenor dir", home.error());
  return common::JoinPath(*home, ".config/quenor");
}

common::Result<std::string> ClientConfigPath() {
  // The variable wins whenever it is set, even to an empty text, which is then returned as the
  // path.
  if (const char* path = std::getenv(kConfigEnvVar); path != nullptr) return std::string(path);
  common::Result<std::string> dir = LocalDir();
  if (!dir.ok()) return dir.error();
  return common::JoinPath(*dir, "config.yaml");
}

common::Result<ClientConfig> ParseClientConfig(std::string_view data) {
  // Empty input returns a default configuration without calling the YAML parser.
  if (data.empty()) return ClientConfig{};
  common::Result<nlohmann::json> doc = common::YamlToJson(data);
  if (!doc.ok())
    return common::Error::Wrap("failed to construct struct from config data", doc.error());
  return Decode(*doc);
}

common::Result<ClientConfig> ReadClientConfig() {
  common::Result<nlohmann::json> doc = ReadDocument();
  if (!doc.ok()) return doc.error();
  return Decode(*doc);
}

common::Result<Context> GetContext(const std::string& name) {
  // The lock is released before any early return, so a read error never leaves it held.
  AcquireQuenorConfigLock();
  common::Result<nlohmann::json> doc = ReadDocument();
  ReleaseQuenorConfigLock();
  if (!doc.ok()) return doc.error();
  common::Result<ClientConfig> cfg = Decode(*doc);
  if (!cfg.ok()) return cfg.error();
  // The name is checked only after reading, so reading and decoding errors are reported before an
  // empty name.
  if (name.empty()) return common::Error("context name cannot be empty");
  common::Result<Context> c = cfg->GetContext(name);
  // Any lookup failure becomes a kNotFound error, and the lookup's own error is dropped.
  if (!c.ok()) return common::Error("context " + name + " not found", common::ErrorKind::kNotFound);
  return c;
}

common::Result<std::map<ContextType, Context>> GetAllActiveContextsMap() {
  common::Result<ClientConfig> cfg = ReadClientConfig();
  if (!cfg.ok()) return cfg.error();
  return cfg->GetAllActiveContextsMap();
}

}  // namespace runtime::config
