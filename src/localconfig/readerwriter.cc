/*
 * Keeps variables in three layers and resolves each key through them on every call: explicitly set
 * values, then the environment through the injected lookup, then the file document. Set values and
 * file keys are stored lower-cased, while the environment name is derived by upper-casing the key.
 * One mutex guards the set map and the file document. Init replaces both layers, and MergeInConfig
 * folds more file content into the file layer only.
 */
#include "localconfig/readerwriter.h"

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"

namespace localconfig {
namespace {

using nlohmann::json;

std::optional<std::string> ProcessEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

common::Error NotSet(const std::string& key) {
  return common::Error(fmt::format(
      "Failed to get value for variable {}. Please set the variable value using os env variables "
      "or using the config file",
      common::Quote(key)));
}

// Maps merge key by key; anything else is replaced by the newer value.
void DeepMerge(json& into, const json& from) {
  // Only objects on both sides recurse; for example, merging {b:3, a:{y:2}} into {a:{x:1}} gives
  // {a:{x:1,y:2}, b:3}, while an array is replaced whole.
  for (auto it = from.begin(); it != from.end(); ++it) {
    auto found = into.find(it.key());
    if (found != into.end() && found->is_object() && it.value().is_object()) {
      DeepMerge(*found, it.value());
    } else {
      into[it.key()] = it.value();
    }
  }
}

}  // namespace

PELMOConfigReaderWriter::PELMOConfigReaderWriter() : env_(ProcessEnv) {}

PELMOConfigReaderWriter::PELMOConfigReaderWriter(EnvLookup env) : env_(std::move(env)) {}

std::string PELMOConfigReaderWriter::EnvName(const std::string& key) {
  return common::ReplaceAll(common::ToUpper(key), "-", "_");
}

common::Result<json> PELMOConfigReaderWriter::Lookup(const std::string& key) const {
  std::string lower = common::ToLower(key);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The lock is released before the environment lookup, so the injected function runs without
    // mu_ held.
    if (auto it = set_.find(lower); it != set_.end()) return json(it->second);
  }
  if (std::optional<std::string> v = env_(EnvName(key))) return json(*v);
  std::lock_guard<std::mutex> lock(mu_);
  // A null file value counts as unset and falls through to the not-set error.
  if (auto it = file_.find(lower); it != file_.end() && !it->is_null()) return *it;
  return NotSet(key);
}

common::Result<std::string> PELMOConfigReaderWriter::Get(const std::string& key) const {
  common::Result<json> v = Lookup(key);
  if (!v.ok()) return v.error();
  if (v->is_string()) return v->get<std::string>();
  // Non-text values are dumped compactly, so a number 3 reads as "3"; invalid UTF-8 is replaced
  // rather than throwing.
  return v->dump(-1, ' ', false, json::error_handler_t::replace);
}

common::Result<json> PELMOConfigReaderWriter::ReadConfigFile(const std::string& config_file) {
  auto fail = [&](const common::Error& cause) {
    return common::Error::Wrap(
        fmt::format("Error reading configuration file {}", common::Quote(config_file)), cause);
  };
  common::Result<std::string> text = common::ReadFile(config_file);
  if (!text.ok()) return fail(text.error());
  common::Result<json> doc = common::YamlToJson(*text);
  if (!doc.ok()) return fail(doc.error());
  // YAML with no document converts to null, which is taken here as an empty map.
  if (doc->is_null()) return json::object();  // an empty file
  if (!doc->is_object()) {
    return fail(common::Error(
        fmt::format("the file holds a {}, not a map of variables", doc->type_name())));
  }
  json lowered = json::object();
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    // Keys that differ only in case collapse into one, and the one met later in iteration order
    // wins.
    lowered[common::ToLower(it.key())] = it.value();
  }
  return lowered;
}

common::Status PELMOConfigReaderWriter::Init(const std::string& config_file) {
  json file = json::object();
  if (!config_file.empty()) {
    common::Result<json> read = ReadConfigFile(config_file);
    if (!read.ok()) return read.error();
    file = std::move(read).value();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Set values are cleared as well, and the file is read before the lock is taken, so a failing
  // read leaves both layers untouched.
  set_.clear();
  file_ = std::move(file);
  return common::Ok();
}

common::Status PELMOConfigReaderWriter::MergeInConfig(const std::string& config_file) {
  common::Result<json> read = ReadConfigFile(config_file);
  if (!read.ok()) return read.error();
  std::lock_guard<std::mutex> lock(mu_);
  // Top-level keys from ReadConfigFile are already lower-cased, so they line up with the existing
  // file keys.
  DeepMerge(file_, *read);
  return common::Ok();
}

void PELMOConfigReaderWriter::Set(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  set_[common::ToLower(key)] = value;
}

void PELMOConfigReaderWriter::SetMap(const std::map<std::string, std::string>& values) {
  // Each key takes the lock on its own, so a concurrent reader can see only part of the map
  // applied.
  for (const auto& [key, value] : values) Set(key, value);
}

common::Status PELMOConfigReaderWriter::UnmarshalKey(const std::string& key, json* target) const {
  common::Result<json> v = Lookup(key);
  if (!v.ok()) return v.error();
  *target = std::move(v).value();
  return common::Ok();
}

}  // namespace localconfig
