/*
 * Turns the layered configuration into a BundlerCfg. A fixed table ties each key to a string, bool
 * or int member pointer; Decode walks it in order, asks Get for each key's text, and lets SetField
 * convert that text by the member's type. ReadConfigFile flattens the YAML mapping into lower-case
 * keys with text values. Bound flags are kept as pointers and read only at lookup, so flags should
 * be parsed and the file read before Decode runs.
 */
#include "bundle/settings.h"

#include <variant>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"

namespace bundle {
namespace {

using Field = std::variant<std::string BundlerCfg::*, bool BundlerCfg::*, int BundlerCfg::*>;

struct KeyField {
  const char* key;
  Field field;
};

// Every key of the run record, with the field it fills.
const std::vector<KeyField>& Keys() {
  // The table order is the decoding order. Decode stops at the first key whose text does not fit,
  // so later keys are then not checked; file keys missing from this table are ignored.
  static const std::vector<KeyField> keys = {
      {"cluster", &BundlerCfg::ClusterName},
      {"namespace", &BundlerCfg::ClusterNamespace},
      {"kubeconfig", &BundlerCfg::KubeConfig},
      {"dk", &BundlerCfg::DkIP},
      {"user", &BundlerCfg::User},
      {"password", &BundlerCfg::Password},
      {"domain-name", &BundlerCfg::DomainName},
      {"resource-types", &BundlerCfg::KubectlCommands},
      {"log-ns", &BundlerCfg::AdditionalNsList},
      {"node-stats", &BundlerCfg::CollectNodeStats},
      {"controlplane-node-only", &BundlerCfg::ControlPlaneNodeOnly},
      {"batch-size", &BundlerCfg::BatchSize},
      {"insecure", &BundlerCfg::InsecureFlag},
      {"output", &BundlerCfg::OutputDir},
      {"windows-admin-username", &BundlerCfg::WindowsUserName},
      {"windows-admin-password", &BundlerCfg::WindowsPassword},
      {"windows-event-hours-ago", &BundlerCfg::WindowsEventHoursAgo},
      {"verbose", &BundlerCfg::Verbose},
      {"skip-create-user", &BundlerCfg::SkipCreateUser},
      {"ca-certificate", &BundlerCfg::CAFilePath},
      {"bundle-file-name", &BundlerCfg::BundleFileName},
      {"in-cluster", &BundlerCfg::InCluster},
      {"channel", &BundlerCfg::Channel},
  };
  return keys;
}

// A scalar of the file in text form: strings as they are, numbers and booleans as written.
common::Result<std::string> ScalarText(const std::string& key, const nlohmann::json& v) {
  // Integers go through int64, so 8 becomes "8". Other numbers keep their JSON text, so 1.5 stays
  // "1.5". Null becomes an empty string, and lists and mappings are rejected.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return std::string(v.get<bool>() ? "true" : "false");
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) return v.dump();
  if (v.is_null()) return std::string();
  return common::YamlMismatch(common::Quote(key), "a scalar", v);
}

common::Status SetField(BundlerCfg& cfg, const std::string& key, const Field& field,
                        const std::string& text) {
  // The variant alternative held picks the conversion. String members take the text unchanged.
  if (auto s = std::get_if<std::string BundlerCfg::*>(&field)) {
    cfg.*(*s) = text;
    return common::Ok();
  }
  if (auto b = std::get_if<bool BundlerCfg::*>(&field)) {
    auto v = common::ParseBool(text);
    if (!v.ok())
      return common::Error::Wrap(fmt::format("cannot parse {} as bool", common::Quote(key)),
                                 v.error());
    cfg.*(*b) = *v;
    return common::Ok();
  }
  // The int member is the only remaining alternative; the parsed value is cast to int.
  auto v = common::ParseInt(text, 32);
  if (!v.ok())
    return common::Error::Wrap(fmt::format("cannot parse {} as int", common::Quote(key)),
                               v.error());
  cfg.*std::get<int BundlerCfg::*>(field) = static_cast<int>(*v);
  return common::Ok();
}

}  // namespace

std::string ConfigStore::EnvName(const std::string& key) {
  // For example, "log-ns" gives "SUPPORT_BUNDLER_LOG-NS".
  return std::string(kEnvPrefix) + "_" + common::ToUpper(key);
}

// Flags are keyed by name, so a second flag of the same name replaces the first.
void ConfigStore::BindFlag(const cli::Flag* flag) { flags_[flag->name] = flag; }

common::Status ConfigStore::ReadConfigFile(const std::string& path) {
  auto wrap = [&](const common::Error& e) {
    return common::Error::Wrap(fmt::format("read config file error {}", path), e);
  };
  auto text = common::ReadFile(path);
  if (!text.ok()) return wrap(text.error());
  auto doc = common::YamlToJson(*text);
  if (!doc.ok()) return wrap(doc.error());
  // An empty document is accepted and keeps the values of an earlier read.
  if (doc->is_null()) return common::Ok();
  if (!doc->is_object()) return wrap(common::YamlMismatch("the config file", "a mapping", *doc));
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : doc->items()) {
    auto s = ScalarText(key, value);
    if (!s.ok()) return wrap(s.error());
    // Keys are lower-cased, so "Batch-Size" in the file fills batch-size. If two keys differ only
    // in case, the one seen later in iteration wins.
    values[common::ToLower(key)] = *s;
  }
  // The map is swapped in only after every entry converted, so a failing file leaves the earlier
  // values in place.
  file_ = std::move(values);
  return common::Ok();
}

bool ConfigStore::Known(const std::string& key) const {
  // The variable layer alone never makes a key known; the key also needs a bound flag or a file
  // entry.
  return flags_.count(key) > 0 || file_.count(key) > 0;
}

std::optional<std::string> ConfigStore::Get(const std::string& key) const {
  if (!Known(key)) return std::nullopt;
  auto flag = flags_.find(key);
  // changed marks a flag given on the command line, which wins over every other layer.
  if (flag != flags_.end() && flag->second->changed) return flag->second->ValueText();
  if (env_) {
    // An empty variable counts as unset.
    if (auto v = env_(EnvName(key)); v && !v->empty()) return *v;
  }
  if (auto f = file_.find(key); f != file_.end()) return f->second;
  // The flag's value when not given: its default, or what a pre-run check filled in.
  if (flag != flags_.end()) return flag->second->ValueText();
  return std::nullopt;
}

common::Result<BundlerCfg> ConfigStore::Decode() const {
  BundlerCfg cfg;
  for (const KeyField& k : Keys()) {
    auto text = Get(k.key);
    // A key that no layer has keeps the BundlerCfg default.
    if (!text) continue;
    if (auto st = SetField(cfg, k.key, k.field, *text); !st.ok()) return st.error();
  }
  return cfg;
}

}  // namespace bundle
