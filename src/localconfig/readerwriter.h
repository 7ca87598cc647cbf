// The configuration variable store of the cluster operations: text values under flat keys,
// looked up in this order:
//   1. values set explicitly (Set, SetMap);
//   2. the environment: the key upper-cased with every "-" replaced by "_" (cluster-name ->
//      CLUSTER_NAME); a variable set to the empty text counts as set;
//   3. the configuration file(s) read by Init and MergeInConfig (YAML).
// Keys are case-insensitive. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace localconfig {

class PELMOConfigReaderWriter {
 public:
  // Reads one environment variable; nullopt when it is not set.
  using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // An empty store over the process environment.
  PELMOConfigReaderWriter();
  // An empty store over another environment (tests).
  explicit PELMOConfigReaderWriter(EnvLookup env);

  // The value as text: a structured file value reads as its compact JSON. A key set nowhere
  // gives: Failed to get value for variable "<key>". Please set the variable value using os env
  // variables or using the config file
  common::Result<std::string> Get(const std::string& key) const;
  // Starts over with an empty store; with a file path, reads it as YAML. On failure ("Error
  // reading configuration file "<file>": ...") the store is left as it was.
  common::Status Init(const std::string& config_file);
  // Merges a YAML file into the file values (maps merge key by key, later values win).
  common::Status MergeInConfig(const std::string& config_file);
  void Set(const std::string& key, const std::string& value);
  void SetMap(const std::map<std::string, std::string>& values);
  // The structured value under the key (set and environment values are texts). A key set
  // nowhere is the same error as Get's.
  common::Status UnmarshalKey(const std::string& key, nlohmann::json* target) const;
  template <typename T>
  common::Status UnmarshalKey(const std::string& key, T* target) const;

  // The environment variable that overrides a key.
  static std::string EnvName(const std::string& key);

 private:
  common::Result<nlohmann::json> Lookup(const std::string& key) const;
  static common::Result<nlohmann::json> ReadConfigFile(const std::string& config_file);

  EnvLookup env_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> set_;          // lower-cased keys
  nlohmann::json file_ = nlohmann::json::object();  // lower-cased top-level keys
};

template <typename T>
common::Status PELMOConfigReaderWriter::UnmarshalKey(const std::string& key, T* target) const {
  nlohmann::json value;
  common::Status st = UnmarshalKey(key, &value);
  if (!st.ok()) return st;
  try {
    *target = value.get<T>();
  } catch (const nlohmann::json::exception& e) {
    return common::Error("unable to decode variable \"" + key + "\": " + e.what());
  }
  return common::Ok();
}

}  // namespace localconfig
