// Kubeconfig files (the v1 Config format): parse, serialise, select a context, merge, write.
// Entries are kept as the JSON records read from the file, so fields this program does not
// know (extensions, newer settings) survive a read-modify-write. Loading several files with
// the KUBECONFIG rules lives in kubeconfig_loader.h; turning a context into client settings in
// rest_config.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace kube {

using OrderedJson = nlohmann::ordered_json;

// One named entry of the clusters, users or contexts list. `body` is the inner record (the
// value of "cluster", "user" or "context") as it stands in the file.
struct NamedEntry {
  std::string name;
  OrderedJson body = OrderedJson::object();
  // The absolute path of the file the entry was read from; "" when parsed from bytes. Relative
  // file paths inside the entry are resolved against this file's directory.
  std::string origin;
};

struct Config {
  std::vector<NamedEntry> clusters;
  std::vector<NamedEntry> users;
  std::vector<NamedEntry> contexts;
  std::string current_context;
  // Every other top-level field (apiVersion, kind, preferences, extensions, unknown ones), in
  // file order.
  OrderedJson rest = OrderedJson::object();

  const NamedEntry* FindCluster(std::string_view name) const;
  const NamedEntry* FindUser(std::string_view name) const;
  const NamedEntry* FindContext(std::string_view name) const;
  // Adds the entry, replacing an entry of the same name in place.
  void SetCluster(NamedEntry entry);
  void SetUser(NamedEntry entry);
  void SetContext(NamedEntry entry);
  bool empty() const { return clusters.empty() && users.empty() && contexts.empty(); }
};

// The fields of a context entry ("" when unset).
struct ContextInfo {
  std::string name;
  std::string cluster;
  std::string user;
  std::string namespace_;
};

// Parses kubeconfig text (YAML or JSON). `origin` is recorded on every entry (see NamedEntry).
// Empty text gives an empty Config.
common::Result<Config> ParseConfig(std::string_view text, const std::string& origin = "");

// YAML text with the fields in the order kubectl writes them.
std::string SerializeConfig(const Config& config);
// The same document as JSON.
OrderedJson ConfigToJson(const Config& config);

// The context named `name`, or the current context when `name` is empty. Errors: no current
// context set, or no context of that name.
common::Result<ContextInfo> SelectContext(const Config& config, std::string_view name = "");

// The namespace of the context (see SelectContext); "default" when the context sets none.
common::Result<std::string> ContextNamespace(const Config& config, std::string_view name = "");

// Copies every cluster, user and context of `from` into `into`; entries of `from` replace
// same-named entries of `into`. With `switch_context` the current context becomes that of
// `from`; otherwise `into` keeps its own.
void MergeConfig(Config& into, const Config& from, bool switch_context);

// Reads one kubeconfig file. A missing file is an error of kind kNotFound.
common::Result<Config> LoadConfigFile(const std::string& path);

// Writes the config to `path` atomically with mode 0600, creating missing parent directories
// with mode 0700. When `path` is a symbolic link, the file it points to is replaced.
common::Status WriteConfigFile(const Config& config, const std::string& path);
// The same for text that is already serialised (kept byte for byte).
common::Status WriteConfigBytes(std::string_view text, const std::string& path);

// Resolves a file path of an entry: absolute paths and "" stay as they are, relative ones are
// joined to the directory of `origin` (the current directory when origin is "").
std::string ResolveEntryPath(const std::string& origin, const std::string& path);

}  // namespace kube
