// The input file of `cluster create`: a multi-document YAML file of Kubernetes objects whose
// first Cluster decides. Only a Cluster built from a cluster class is accepted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/error.h"
#include "kube/object.h"

namespace ops {

// The file is read more than once (checked, then applied), so it must be a regular file; and it
// is sent to the server, which takes a few MiB per object at most.
inline constexpr size_t kMaxClusterFileBytes = size_t{16} << 20;

struct InputFileCheck {
  bool IsClusterClassBased = false;     // a Cluster was found (it then names a class)
  std::optional<kube::Object> Cluster;  // the first Cluster of the file
};

// An empty path gives no Cluster and no error. Failures: "Unable to read input file: <path> "
// or "Input file content is not yaml formatted, file path: <path>" wrapping the cause, and,
// when the first Cluster names no class (neither spec.topology.classRef.name nor
// spec.topology.class), "input file contains Cluster resource which doesn't have ClusterClass
// specified. ...". Objects after the first Cluster are not examined.
common::Result<InputFileCheck> CheckIfInputFileIsClusterClassBased(const std::string& path);

// The content of the input file (the same limits as the check).
common::Result<std::string> ReadInputFile(const std::string& path);

}  // namespace ops
