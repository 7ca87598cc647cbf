// The configuration client of the cluster operations: it owns the variable store and gives the
// Cluster API management tool's configuration client, which reads its variables (CLUSTER_NAME,
// NAMESPACE, ...) through that store and nothing else.
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "localconfig/readerwriter.h"

namespace localconfig {

// Configuration variables of the Cluster API management tool, read and set through the store.
class ClusterctlConfigClient {
 public:
  explicit ClusterctlConfigClient(std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader)
      : reader_(std::move(reader)) {}

  common::Result<std::string> GetVariable(const std::string& key) const;
  void SetVariable(const std::string& key, const std::string& value);

 private:
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader_;
};

class ConfigClient {
 public:
  // A new store initialised from the file (none when empty): "unable to initialize reader
  // writer: ..." on failure. Then as NewWithReaderWriter.
  static common::Result<ConfigClient> New(const std::string& config_file);
  // A client over an existing store: "unable to create clusterctl config Client: ..." when there
  // is none.
  static common::Result<ConfigClient> NewWithReaderWriter(
      std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader);

  ClusterctlConfigClient& ClusterConfigClient() { return clusterctl_; }
  std::shared_ptr<localconfig::PELMOConfigReaderWriter> PELMOConfigReaderWriter() const {
    return reader_;
  }

 private:
  explicit ConfigClient(std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader)
      : reader_(reader), clusterctl_(reader) {}

  std::shared_ptr<localconfig::PELMOConfigReaderWriter> reader_;
  ClusterctlConfigClient clusterctl_;
};

}  // namespace localconfig
