/*
 * Reads, writes and queries kubeconfig documents held as insertion-ordered JSON. ParseConfig
 * converts YAML to ordered JSON, moves the clusters, users and contexts lists into NamedEntry
 * vectors through ParseList, keeps current-context apart and stores every other top-level key in
 * rest. ConfigToJson reverses this, writing the fixed fields in set order and then the leftover
 * rest keys. Lookup and replacement match entries by name with linear scans. Writes resolve
 * symbolic links before the atomic write.
 */
#include "kube/kubeconfig.h"

#include <filesystem>
#include <system_error>
#include <tuple>

#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "kube/limits.h"

namespace kube {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Returns the first entry with the name. ParseList keeps duplicate names, so a later entry with
// the same name is never returned. The pointer stays valid only until the vector changes.
const NamedEntry* FindIn(const std::vector<NamedEntry>& list, std::string_view name) {
  for (const NamedEntry& e : list) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Replaces the first entry with the same name, keeping its position, or appends when there is
// none.
void SetIn(std::vector<NamedEntry>& list, NamedEntry entry) {
  for (NamedEntry& e : list) {
    if (e.name == entry.name) {
      e = std::move(entry);
      return;
    }
  }
  list.push_back(std::move(entry));
}

// Reads one of the three named lists; `inner` is the key of the record inside each item.
Status ParseList(const OrderedJson& doc, const char* key, const char* inner,
                 const std::string& origin, std::vector<NamedEntry>* out) {
  // An absent or null list yields no entries. An item without a name gets "", and an item without
  // a body keeps the default empty object. index serves only the error text.
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return common::Ok();
  if (!it->is_array()) return Error(fmt::format("invalid kubeconfig: {} is not a list", key));
  size_t index = 0;
  for (const OrderedJson& item : *it) {
    if (!item.is_object()) {
      return Error(fmt::format("invalid kubeconfig: {}[{}] is not a mapping", key, index));
    }
    NamedEntry entry;
    entry.origin = origin;
    auto name = item.find("name");
    if (name != item.end() && !name->is_null()) {
      if (!name->is_string()) {
        return Error(fmt::format("invalid kubeconfig: {}[{}].name is not a string", key, index));
      }
      entry.name = name->get<std::string>();
    }
    auto body = item.find(inner);
    if (body != item.end() && !body->is_null()) {
      if (!body->is_object()) {
        return Error(
            fmt::format("invalid kubeconfig: {}[{}].{} is not a mapping", key, index, inner));
      }
      entry.body = *body;
    }
    out->push_back(std::move(entry));
    ++index;
  }
  return common::Ok();
}

// ordered_json keeps insertion order, so each item is written with the inner record first and
// "name" after it.
OrderedJson ListToJson(const std::vector<NamedEntry>& list, const char* inner) {
  OrderedJson out = OrderedJson::array();
  for (const NamedEntry& e : list) {
    OrderedJson item = OrderedJson::object();
    item[inner] = e.body;
    item["name"] = e.name;
    out.push_back(std::move(item));
  }
  return out;
}

std::string StringField(const OrderedJson& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Follows symbolic links (dangling ones too) so that a write replaces the file a link points
// to instead of the link.
std::string FollowLinks(const std::string& path) {
  // Stops after 40 hops so a link loop ends. A relative target is resolved against the link's
  // directory: /u/.kube/config pointing to ../cfg/k becomes /u/.kube/../cfg/k. A dangling target
  // ends the walk because it is not itself a link.
  std::filesystem::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) break;
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.string();
}

}  // namespace

const NamedEntry* Config::FindCluster(std::string_view name) const {
  return FindIn(clusters, name);
}
const NamedEntry* Config::FindUser(std::string_view name) const { return FindIn(users, name); }
const NamedEntry* Config::FindContext(std::string_view name) const {
  return FindIn(contexts, name);
}
void Config::SetCluster(NamedEntry entry) { SetIn(clusters, std::move(entry)); }
void Config::SetUser(NamedEntry entry) { SetIn(users, std::move(entry)); }
void Config::SetContext(NamedEntry entry) { SetIn(contexts, std::move(entry)); }

// Text that parses to null, such as empty text, gives an empty Config. The lists are read first,
// and then a single pass in file order fills rest, so rest keeps the file's key order. A null
// current-context is ignored.
Result<Config> ParseConfig(std::string_view text, const std::string& origin) {
  auto doc = common::YamlToOrderedJson(text);
  if (!doc.ok()) return doc.error();
  Config config;
  if (doc->is_null()) return config;
  if (!doc->is_object()) return Error("invalid kubeconfig: the document is not a mapping");
  for (auto [key, inner, list] : {std::tuple{"clusters", "cluster", &config.clusters},
                                  std::tuple{"users", "user", &config.users},
                                  std::tuple{"contexts", "context", &config.contexts}}) {
    Status st = ParseList(*doc, key, inner, origin, list);
    if (!st.ok()) return st.error();
  }
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& key = it.key();
    if (key == "clusters" || key == "users" || key == "contexts") continue;
    if (key == "current-context") {
      if (it->is_null()) continue;
      if (!it->is_string()) return Error("invalid kubeconfig: current-context is not a string");
      config.current_context = it->get<std::string>();
      continue;
    }
    config.rest[key] = *it;
  }
  return config;
}

std::string SerializeConfig(const Config& config) {
  return common::JsonToYaml(ConfigToJson(config));
}

OrderedJson ConfigToJson(const Config& config) {
  OrderedJson out = OrderedJson::object();
  // Takes the value from rest when it is present and not null, otherwise the fallback. A file
  // without kind is therefore written with "Config".
  auto rest_or = [&](const char* key, OrderedJson fallback) {
    auto it = config.rest.find(key);
    return it != config.rest.end() && !it->is_null() ? *it : fallback;
  };
  out["apiVersion"] = rest_or("apiVersion", "v1");
  out["clusters"] = ListToJson(config.clusters, "cluster");
  out["contexts"] = ListToJson(config.contexts, "context");
  out["current-context"] = config.current_context;
  out["kind"] = rest_or("kind", "Config");
  out["preferences"] = rest_or("preferences", OrderedJson::object());
  out["users"] = ListToJson(config.users, "user");
  // Rest keys not already written are appended after the fixed ones, in their stored order. Keys
  // such as apiVersion are skipped here, which prevents them from appearing twice.
  for (auto it = config.rest.begin(); it != config.rest.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = *it;
  }
  return out;
}

Result<ContextInfo> SelectContext(const Config& config, std::string_view name) {
  // An empty name falls back to current_context. When both are empty, no context is looked up.
  std::string wanted(name.empty() ? std::string_view(config.current_context) : name);
  if (wanted.empty()) return Error("no context is selected and current-context is not set");
  const NamedEntry* entry = config.FindContext(wanted);
  if (entry == nullptr) {
    return Error(fmt::format("context {} does not exist", common::Quote(wanted)),
                 common::ErrorKind::kNotFound);
  }
  return ContextInfo{entry->name, StringField(entry->body, "cluster"),
                     StringField(entry->body, "user"), StringField(entry->body, "namespace")};
}

Result<std::string> ContextNamespace(const Config& config, std::string_view name) {
  auto ctx = SelectContext(config, name);
  if (!ctx.ok()) return ctx.error();
  return ctx->namespace_.empty() ? std::string("default") : ctx->namespace_;
}

// SetX replaces same-named entries in place. With switch_context the current context is copied
// even when `from` has none, which clears the one in `into`.
void MergeConfig(Config& into, const Config& from, bool switch_context) {
  for (const NamedEntry& e : from.clusters) into.SetCluster(e);
  for (const NamedEntry& e : from.users) into.SetUser(e);
  for (const NamedEntry& e : from.contexts) into.SetContext(e);
  if (switch_context) into.current_context = from.current_context;
}

Result<Config> LoadConfigFile(const std::string& path) {
  // Text is read with the kubeconfig size cap. origin is the absolute, lexically normalised path,
  // or the path as given when it cannot be made absolute.
  auto text = common::ReadFileLimited(path, kMaxKubeconfigBytes, /*allow_streams=*/true);
  if (!text.ok()) return text.error();
  std::error_code ec;
  std::string origin = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) origin = path;
  auto config = ParseConfig(*text, origin);
  if (!config.ok()) {
    return Error::Wrap(fmt::format("error loading config file {}", common::Quote(path)),
                       config.error());
  }
  return config;
}

Status WriteConfigFile(const Config& config, const std::string& path) {
  return WriteConfigBytes(SerializeConfig(config), path);
}

Status WriteConfigBytes(std::string_view text, const std::string& path) {
  if (path.empty()) return Error("cannot write kubeconfig: no file name given");
  // Parent directories are created for the link's target, not for the link itself.
  std::string target = FollowLinks(path);
  Status st = common::MakeDirs(common::DirName(target), 0700);
  if (!st.ok()) return st;
  return common::WriteFileAtomic(target, std::string(text), 0600);
}

// With origin "/u/.kube/config", "certs/ca.crt" becomes "/u/.kube/certs/ca.crt" and "../ca"
// becomes "/u/ca".
std::string ResolveEntryPath(const std::string& origin, const std::string& path) {
  if (path.empty() || path.front() == '/' || origin.empty()) return path;
  return std::filesystem::path(common::JoinPath(common::DirName(origin), path))
      .lexically_normal()
      .string();
}

}  // namespace kube
