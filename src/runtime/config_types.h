// The CLI configuration record: the contexts the user has logged into and which one is current
// for each context type, feature flags, and the queries the commands make on them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace runtime::config {

using ContextType = std::string;
inline constexpr char kContextTypeKubernetes[] = "kubernetes";
inline constexpr char kContextTypeTessaly[] = "tessaly";
// Context types known to the store, in order.
const std::vector<ContextType>& KnownContextTypes();

// "clusterOpts" of a context: where the management cluster is and how to reach it.
struct ClusterServer {
  std::string Endpoint;  // "endpoint": server address of the context
  std::string Path;      // "path": kubeconfig file of the management cluster
  std::string Context;   // "context": kube context name inside that file
};

struct Context {
  std::string Name;                          // "name", unique
  std::string ContextType;                   // "contextType": "kubernetes" or "tessaly"
  nlohmann::json GlobalOpts;                 // "globalOpts", kept as read; not used here
  std::optional<ClusterServer> ClusterOpts;  // "clusterOpts"
  // "additionalMetadata": an object (or null when absent). Keys read here: "namespaceName",
  // "parentContextName", "tenantName".
  nlohmann::json AdditionalMetadata;
};

using FeatureMap = std::map<std::string, std::map<std::string, std::string>>;

struct ClientOptions {
  std::optional<FeatureMap> Features;      // "features": plug-in name -> feature -> value
  std::map<std::string, std::string> Env;  // "env"
};

struct Cert {
  std::string Host, CACertData, Insecure, SkipCertVerify;
};

struct ClientConfig {
  std::vector<Context> KnownContexts;                  // "contexts"
  std::map<ContextType, std::string> CurrentContext;   // "currentContext"
  std::optional<config::ClientOptions> ClientOptions;  // "clientOptions"
  nlohmann::json CoreCliOptions;                       // "cli", the host CLI's own; not used
  std::vector<Cert> Certs;                             // "certs"

  // The first context with that exact name; else `could not find context "<name>"`.
  common::Result<Context> GetContext(const std::string& name) const;
  bool HasContext(const std::string& name) const;
  // The current context of a type: `no current context set for type "<type>"` when there is
  // none, "unable to get current context: <lookup error>" when no context has its name.
  common::Result<Context> GetActiveContext(const std::string& type) const;
  // Each known type that has a usable current context, mapped to it. Never fails.
  std::map<ContextType, Context> GetAllActiveContextsMap() const;
  std::vector<std::string> GetAllActiveContextsList() const;
  // Records the name as current for the type, then fails with the lookup error when no context
  // has that name (the record keeps the new name).
  common::Status SetActiveContext(const std::string& type, const std::string& name);

  // The features map; the error "not found" when there are no client options or no features.
  common::Result<FeatureMap> GetAllFeatureFlags() const;
  bool IsFeatureFlagSet(const std::string& plugin, const std::string& feature) const;
  // Whether "features.<plugin>.<feature>" holds a true boolean. A missing plug-in or feature is
  // false without error; a value that is not a boolean is false with a converting error.
  common::Result<bool> IsConfigFeatureActivated(const std::string& path) const;
};

// "features.<plugin>.<feature>" into plug-in and feature name.
common::Result<std::pair<std::string, std::string>> SplitFeaturePath(const std::string& path);

}  // namespace runtime::config
