#include "facade/audit.h"

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "runtime/log.h"

namespace facade {
namespace {

common::Result<std::string> FindAuditLogPath(const localconfig::PathsClient& paths,
                                             const std::string& cluster_name) {
  if (cluster_name.empty()) {
    return common::Error("cluster name is required to determine audit log path");
  }
  // The name comes from the command line or an input file: it must name a file in the log
  // directory, not a path leading elsewhere.
  if (cluster_name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return common::Error(fmt::format("invalid cluster name {}", common::Quote(cluster_name)));
  }
  auto dir = paths.GetLogDirectory();
  if (!dir.ok()) return dir.error();
  if (!common::IsDirectory(*dir)) {
    runtime::log::V(3).Infof("cluster log directory does not exist. Creating new one at {}",
                             common::Quote(*dir));
    // Audit lines can carry cluster details: the directory is the owner's only.
    common::Status made = common::MakeDirs(*dir, 0700);
    if (!made.ok()) return common::Error::Wrap("cannot initialize cluster log directory", made.error());
  }
  return common::JoinPath(*dir, fmt::format("{}.log", cluster_name));
}

}  // namespace

common::Result<std::string> AuditLogPath(const localconfig::PathsClient& paths,
                                         const std::string& cluster_name) {
  auto path = FindAuditLogPath(paths, cluster_name);
  if (!path.ok()) {
    return common::Error::WithCause(
        fmt::format("unable to determine audit log path: {}", path.error().message()),
        path.error());
  }
  return path;
}

void StartAuditLog(const localconfig::PathsClient& paths, const std::string& cluster_name) {
  auto path = AuditLogPath(paths, cluster_name);
  if (path.ok()) runtime::log::SetAuditLog(*path);
}

}  // namespace facade
