// Locating the management cluster: the cluster entry a kubeconfig context points to, and the
// client settings the operations open it with.
#pragma once

#include <chrono>
#include <string>

#include "common/duration.h"
#include "common/error.h"

namespace ops {

// Client-get settings of most operations: retry every second for at most three seconds.
inline constexpr common::Duration kClientGetInterval = std::chrono::seconds(1);
inline constexpr common::Duration kClientGetTimeout = std::chrono::seconds(3);

// The cluster name of the context `context` ("" = the file's current context) in the
// kubeconfig file at `path`.
common::Result<std::string> GetClusterNameFromKubeconfigAndContext(const std::string& path,
                                                                   const std::string& context);

}  // namespace ops
