/*
 * Wraps one shared variable store in a client whose Cluster API configuration view reads and sets
 * variables through that same store.
 */
#include "localconfig/config_client.h"

namespace localconfig {

common::Result<std::string> ClusterctlConfigClient::GetVariable(const std::string& key) const {
  return reader_->Get(key);
}

void ClusterctlConfigClient::SetVariable(const std::string& key, const std::string& value) {
  reader_->Set(key, value);
}

common::Result<ConfigClient> ConfigClient::New(const std::string& config_file) {
  auto reader = std::make_shared<localconfig::PELMOConfigReaderWriter>();
  common::Status st = reader->Init(config_file);
  // The store's own error is kept as the cause under this prefix.
  if (!st.ok()) return common::Error::Wrap("unable to initialize reader writer", st.error());
  return NewWithReaderWriter(std::move(reader));
}

common::Result<ConfigClient> ConfigClient::NewWithReaderWriter(
    std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader) {
  // A null store is refused here, before the private constructor shares it with both members.
  if (reader == nullptr) {
    return common::Error::Wrap("unable to create clusterctl config Client",
                               common::Error("no configuration reader"));
  }
  return ConfigClient(std::move(reader));
}

}  // namespace localconfig
