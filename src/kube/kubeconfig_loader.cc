/*
 * Picks kubeconfig files by the KUBECONFIG rules and merges them. KubeconfigPrecedence lists the
 * candidate files, either the entries of KUBECONFIG or ~/.kube/config. LoadKubeconfig loads each
 * file, skipping missing ones, and MergeByPrecedence combines them so that the first file to
 * define something wins.
 */
#include "kube/kubeconfig_loader.h"

#include <cstdlib>
#include <set>

#include "common/files.h"
#include "common/text.h"

namespace kube {

std::string HomeKubeconfigPath() {
  auto home = common::HomeDir();
  // Without a home directory the result is "", which KubeconfigPrecedence treats as no file.
  if (!home.ok()) return "";
  return common::JoinPath(common::JoinPath(*home, ".kube"), "config");
}

std::vector<std::string> KubeconfigPrecedence() {
  const char* env = std::getenv("KUBECONFIG");
  if (env == nullptr || *env == '\0') {
    std::string home = HomeKubeconfigPath();
    if (home.empty()) return {};
    return {home};
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Empty parts and repeats are dropped and the first occurrence is kept, so "a::b:a" gives {"a",
  // "b"}.
  for (std::string& part : common::Split(env, ":")) {
    if (part.empty() || !seen.insert(part).second) continue;
    out.push_back(std::move(part));
  }
  return out;
}

std::string DefaultKubeconfigFile() {
  std::vector<std::string> files = KubeconfigPrecedence();
  for (const std::string& f : files) {
    if (common::PathExists(f)) return f;
  }
  // Returns the first file that exists. When none exists, the first candidate is returned so that
  // a write creates it, and "" is returned when there are no candidates.
  return files.empty() ? std::string() : files.front();
}

// Earlier configs win. Entries are kept by first name, current-context comes from the first
// non-empty one, and top-level keys keep their first value. The two exceptions are preferences,
// merged field by field, and extensions, merged by name, with earlier values kept in both.
Config MergeByPrecedence(const std::vector<Config>& configs) {
  Config out;
  for (const Config& c : configs) {
    for (const NamedEntry& e : c.clusters) {
      if (out.FindCluster(e.name) == nullptr) out.clusters.push_back(e);
    }
    for (const NamedEntry& e : c.users) {
      if (out.FindUser(e.name) == nullptr) out.users.push_back(e);
    }
    for (const NamedEntry& e : c.contexts) {
      if (out.FindContext(e.name) == nullptr) out.contexts.push_back(e);
    }
    if (out.current_context.empty()) out.current_context = c.current_context;
    for (auto it = c.rest.begin(); it != c.rest.end(); ++it) {
      const std::string& key = it.key();
      if (!out.rest.contains(key)) {
        out.rest[key] = *it;
        continue;
      }
      OrderedJson& have = out.rest[key];
      if (key == "preferences" && have.is_object() && it->is_object()) {
        for (auto f = it->begin(); f != it->end(); ++f) {
          if (!have.contains(f.key())) have[f.key()] = *f;
        }
      } else if (key == "extensions" && have.is_array() && it->is_array()) {
        for (const OrderedJson& ext : *it) {
          bool present = false;
          for (const OrderedJson& mine : have) {
            present = present || (mine.is_object() && ext.is_object() &&
                                  mine.value("name", "") == ext.value("name", ""));
          }
          if (!present) have.push_back(ext);
        }
      }
    }
  }
  return out;
}

common::Result<Config> LoadKubeconfig(const std::string& explicit_path) {
  // An explicit path is loaded alone, so a missing file there is an error.
  if (!explicit_path.empty()) return LoadConfigFile(explicit_path);
  std::vector<Config> loaded;
  for (const std::string& file : KubeconfigPrecedence()) {
    auto config = LoadConfigFile(file);
    if (!config.ok()) {
      // Only missing files are skipped; an unreadable or invalid file stops the load. When no file
      // is found, the result is an empty Config.
      if (config.error().kind() == common::ErrorKind::kNotFound) continue;
      return config.error();
    }
    loaded.push_back(std::move(*config));
  }
  return MergeByPrecedence(loaded);
}

}  // namespace kube
