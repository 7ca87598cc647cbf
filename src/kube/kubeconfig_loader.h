// Where kubeconfig comes from: an explicit file, else the files of the KUBECONFIG list merged
// by the Kubernetes rules, else ~/.kube/config.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "kube/kubeconfig.h"

namespace kube {

// ~/.kube/config ("" when no home directory is known).
std::string HomeKubeconfigPath();

// The files to load when no explicit file is given: the KUBECONFIG list (":"-separated, empty
// names dropped, repeats removed) when the variable is set and not empty, else the home file.
std::vector<std::string> KubeconfigPrecedence();

// The file a tool writes to when given no path: the first existing file of the precedence
// list, else its first file.
std::string DefaultKubeconfigFile();

// Merges several loaded files: the first file to set a cluster, user or context name (or a
// preferences field, an extension, another top-level field) wins and is never changed later;
// current-context comes from the first file that sets it.
Config MergeByPrecedence(const std::vector<Config>& configs);

// Loads the configuration: an explicit path must exist; otherwise every existing file of the
// precedence list is loaded and merged (missing files are skipped, so no file at all gives an
// empty Config). A file that cannot be parsed is an error naming it.
common::Result<Config> LoadKubeconfig(const std::string& explicit_path = "");

}  // namespace kube
