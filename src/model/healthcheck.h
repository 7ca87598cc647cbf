// Machine health checks: the standalone MachineHealthCheck kind, the health-check sections of a
// Cluster's topology and of a ClusterClass, which share one shape:
//   enabled (topology sections only), checks.nodeStartupTimeoutSeconds,
//   checks.unhealthyNodeConditions[] {type, status, timeoutSeconds},
//   remediation.triggerIf.unhealthyLessThanOrEqualTo (an integer or a percentage text).
// A MachineHealthCheck's spec holds checks and remediation directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/object.h"

namespace model {

struct UnhealthyNodeCondition {
  std::string Type;
  std::string Status;
  int32_t TimeoutSeconds = 0;

  bool operator==(const UnhealthyNodeCondition&) const = default;
};

// A health-check section (read side). A null section reads as empty.
class HealthCheckSectionView {
 public:
  explicit HealthCheckSectionView(const kube::Json* section) : section_(section) {}

  bool exists() const { return section_ != nullptr && section_->is_object(); }
  std::optional<bool> Enabled() const;
  // A present section counts as enabled unless enabled is false.
  bool IsEnabled() const { return exists() && Enabled().value_or(true); }
  std::optional<int32_t> NodeStartupTimeoutSeconds() const;
  std::vector<UnhealthyNodeCondition> UnhealthyNodeConditions() const;
  // remediation.triggerIf.unhealthyLessThanOrEqualTo, or nullptr.
  const kube::Json* UnhealthyLessThanOrEqualTo() const;

 private:
  const kube::Json* section_;
};

// The same section, writable (the pointer must not be null).
class HealthCheckSection : public HealthCheckSectionView {
 public:
  explicit HealthCheckSection(kube::Json* section)
      : HealthCheckSectionView(section), section_(section) {}

  void SetEnabled(bool enabled);
  void SetNodeStartupTimeoutSeconds(int32_t seconds);
  // Sets the timeout of every existing condition of that type and status; returns how many
  // matched.
  int SetUnhealthyNodeConditionTimeout(const std::string& type, const std::string& status,
                                       int32_t seconds);
  void AppendUnhealthyNodeCondition(const UnhealthyNodeCondition& condition);
  // An integer count or a percentage text such as "40%".
  void SetUnhealthyLessThanOrEqualTo(kube::Json value);

 private:
  kube::Json* section_;
};

inline constexpr char kMachineHealthCheckKind[] = "MachineHealthCheck";

class MachineHealthCheck : public kube::Object {
 public:
  MachineHealthCheck() = default;
  explicit MachineHealthCheck(kube::Object obj) : kube::Object(std::move(obj)) {}

  std::string ClusterName() const;  // spec.clusterName
  void SetClusterName(const std::string& name);
  kube::StringMap MatchLabels() const;  // spec.selector.matchLabels
  void SetMatchLabel(const std::string& key, const std::string& value);
  HealthCheckSectionView Spec() const;
  // The spec as a writable section (created when missing).
  HealthCheckSection MutableSpec();
};

class ClusterClass : public kube::Object {
 public:
  ClusterClass() = default;
  explicit ClusterClass(kube::Object obj) : kube::Object(std::move(obj)) {}

  // spec.controlPlane.healthCheck, or nullptr.
  const kube::Json* ControlPlaneHealthCheck() const;
  // The healthCheck of the worker machine-deployment class of that name (the last entry whose
  // class matches wins), or nullptr when there is no such class or it has no health check.
  const kube::Json* WorkerHealthCheck(const std::string& cls) const;
};

}  // namespace model
