// The CLI configuration store: where the configuration file lives and how it is read. The host
// CLI writes the file; this program only reads it. Records and queries: config_types.h; the
// file lock: config_lock.h.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "runtime/config_types.h"

namespace runtime::config {

inline constexpr char kConfigEnvVar[] = "QUENOR_CONFIG";

// The user's home directory joined with ".config/quenor"; "could not locate local quenor dir"
// wrapping the cause when the home directory is unknown.
common::Result<std::string> LocalDir();
// $QUENOR_CONFIG when set (even to an empty text), else LocalDir joined with "config.yaml".
common::Result<std::string> ClientConfigPath();

// Decodes the bytes of a configuration file. Empty bytes, white space or comments only give an
// empty configuration; malformed YAML is "failed to construct struct from config data: ..." and
// a document of the wrong shape "failed to convert node to ClientConfig: ...".
common::Result<ClientConfig> ParseClientConfig(std::string_view data);

// Reads the file without taking the lock. A file that cannot be read (a missing one included) or
// is empty gives an empty configuration; a path failure is "failed getting client config path".
common::Result<ClientConfig> ReadClientConfig();

// Reads the file under the lock, then returns the named context. After any reading error:
// "context name cannot be empty" for an empty name, "context <name> not found" for an unknown one.
common::Result<Context> GetContext(const std::string& name);

// Reads the file without taking the lock and maps each context type that has an existing current
// context to that context.
common::Result<std::map<ContextType, Context>> GetAllActiveContextsMap();

}  // namespace runtime::config
