/*
 * Turns a Cluster's status into one progress sentence, and wraps that as an observer that sets the
 * line to the sentence for each Cluster it is given.
 */
#include "ops/progress.h"

#include "fmt/format.h"

namespace ops {
namespace {

std::string Counts(const kube::Object& cluster, std::string_view part) {
  // Missing counts read as 0, so a status with only a phase shows "0/0".
  return fmt::format("{}/{}", cluster.GetInt({"status", part, "readyReplicas"}, 0),
                     cluster.GetInt({"status", part, "desiredReplicas"}, 0));
}

}  // namespace

std::string ClusterProgressText(const kube::Object& cluster) {
  std::string phase = cluster.GetString({"status", "phase"});
  if (phase.empty()) return fmt::format("{}: no status yet", cluster.Name());
  return fmt::format("{}: {}, control plane {} ready, workers {} ready", cluster.Name(), phase,
                     Counts(cluster, "controlPlane"), Counts(cluster, "workers"));
}

std::function<void(const kube::Object&)> ShowClusterProgress(runtime::ProgressLine* line) {
  if (line == nullptr || !line->enabled()) return {};
  return [line](const kube::Object& cluster) { line->Set(ClusterProgressText(cluster)); };
}

}  // namespace ops
