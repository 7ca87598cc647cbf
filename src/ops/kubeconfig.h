// Kubeconfig files the operations write: a cluster's kubeconfig merged into a target file.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace ops {

// Merges `kubeconfig` (the text of a kubeconfig) into the file at `path` ("" = the default
// kubeconfig file): a missing file gets the text unchanged; otherwise entries of the new
// kubeconfig replace same-named ones and the result is written back (owner-only).
// The switching form makes the new current context the file's and returns its name.
common::Result<std::string> MergeKubeConfigAndSwitchContext(std::string_view kubeconfig,
                                                            const std::string& path);
// The non-switching form keeps the file's current context.
common::Status MergeKubeConfigWithoutSwitchContext(std::string_view kubeconfig,
                                                   const std::string& path);
// The Kubernetes tools' default kubeconfig file.
std::string getDefaultKubeConfigFile();

}  // namespace ops
