// The layered configuration of a bundle run: for every key, a flag given on the command line,
// then the SUPPORT_BUNDLER_<KEY> variable, then the YAML config file, then the flag's value as
// it stands (its default, or what a pre-run check filled in).
// Keys without a flag (password, domain-name, windows-admin-password, bundle-file-name,
// in-cluster) exist only once the file names them; their variable then takes precedence.
//
//   bundle::ConfigStore store(runtime::ProcessEnv());
//   for (cli::Flag* f : cmd.Flags().All()) store.BindFlag(f);
//   if (auto st = store.ReadConfigFile(path); !st.ok()) ...
//   auto cfg = store.Decode();
#pragma once

#include <map>
#include <optional>
#include <string>

#include "bundle/config.h"
#include "cli/flags.h"
#include "common/error.h"
#include "runtime/term.h"

namespace bundle {

inline constexpr char kEnvPrefix[] = "SUPPORT_BUNDLER";

class ConfigStore {
 public:
  explicit ConfigStore(runtime::EnvLookup env) : env_(std::move(env)) {}

  // The flag's value fills the key of the same name; the store reads it when the key is looked
  // up, so values parsed after binding count.
  void BindFlag(const cli::Flag* flag);
  // Reads the YAML file (a mapping of keys to scalars): "read config file error <path>: <cause>".
  common::Status ReadConfigFile(const std::string& path);

  // The key's value in its text form, nullopt when no layer has it.
  std::optional<std::string> Get(const std::string& key) const;
  // A fresh BundlerCfg from the known keys; a value that does not fit its field's type fails.
  common::Result<BundlerCfg> Decode() const;

  // "SUPPORT_BUNDLER_" and the key in upper case (dashes kept).
  static std::string EnvName(const std::string& key);

 private:
  bool Known(const std::string& key) const;

  runtime::EnvLookup env_;
  std::map<std::string, const cli::Flag*> flags_;
  std::map<std::string, std::string> file_;
};

}  // namespace bundle
