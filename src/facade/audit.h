// The per-cluster audit log of create, delete and upgrade: "<cluster>.log" in the configuration
// directory's log directory.
#pragma once

#include <string>

#include "common/error.h"
#include "localconfig/paths.h"

namespace facade {

// The audit log path, creating the log directory when missing. Failures read "unable to
// determine audit log path: <cause>".
common::Result<std::string> AuditLogPath(const localconfig::PathsClient& paths,
                                         const std::string& cluster_name);

// Points the operations logger's audit log at the cluster's file when the path can be found;
// otherwise the operation goes on without one.
void StartAuditLog(const localconfig::PathsClient& paths, const std::string& cluster_name);

}  // namespace facade
