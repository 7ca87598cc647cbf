// Conditions in both shapes the plug-in meets:
//  - current conditions (Cluster API v1beta2 objects, status.conditions): type, status, reason,
//    message, lastTransitionTime, observedGeneration;
//  - v1beta1-style conditions (the platform's own kinds in status.conditions, and Cluster API
//    objects in status.deprecated.v1beta1.conditions): type, status, severity, reason, message,
//    lastTransitionTime.
// One record holds either shape; lookups return a copy of the first entry of the type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kube/object.h"

namespace model {

// Condition types that decide behaviour.
inline constexpr char kAvailableCondition[] = "Available";
inline constexpr char kControlPlaneAvailableCondition[] = "ControlPlaneAvailable";
inline constexpr char kControlPlaneInitializedCondition[] = "ControlPlaneInitialized";
inline constexpr char kInfrastructureReadyCondition[] = "InfrastructureReady";
inline constexpr char kUpdatesAvailableCondition[] = "UpdatesAvailable";
inline constexpr char kReadyCondition[] = "Ready";
inline constexpr char kUpToDateCondition[] = "UpToDate";
inline constexpr char kReconcileSucceededCondition[] = "ReconcileSucceeded";
inline constexpr char kReconcileFailedCondition[] = "ReconcileFailed";

inline constexpr char kConditionTrue[] = "True";
inline constexpr char kConditionFalse[] = "False";
inline constexpr char kConditionUnknown[] = "Unknown";

inline constexpr char kSeverityError[] = "Error";
inline constexpr char kSeverityWarning[] = "Warning";
inline constexpr char kSeverityInfo[] = "Info";

struct Condition {
  std::string Type;
  std::string Status;
  std::string Severity;  // v1beta1-style only; "" when absent
  std::string Reason;
  std::string Message;
  std::string LastTransitionTime;             // RFC 3339 text as stored; "" when absent
  std::optional<int64_t> ObservedGeneration;  // current conditions only

  bool IsTrue() const { return Status == "True"; }
  bool IsFalse() const { return Status == "False"; }

  // The condition as its JSON record; empty optional fields are left out.
  kube::Json ToJson() const;
  static Condition FromJson(const kube::Json& entry);
};

// The first condition of the type in a condition list (a JSON array; anything else has none).
// Entries that are not objects are skipped.
std::optional<Condition> FindCondition(const kube::Json* list, std::string_view type);
// Replaces the first condition of the same type in the list at `path` or appends it (the list
// is created when missing).
void SetCondition(kube::Object& obj, kube::Path path, const Condition& condition);

// Lookups on status.conditions: the current conditions of Cluster API objects and the
// v1beta1-style conditions of the platform's own kinds.
std::optional<Condition> Get(const kube::Object& obj, std::string_view type);
// Exists with status "True" / "False"; a missing condition is neither.
bool IsTrue(const kube::Object& obj, std::string_view type);
bool IsFalse(const kube::Object& obj, std::string_view type);
// Reason and message, or "" when the condition is missing.
std::string GetReason(const kube::Object& obj, std::string_view type);
std::string GetMessage(const kube::Object& obj, std::string_view type);
// Severity ("" when the condition has none), or nullopt when the condition is missing.
std::optional<std::string> GetSeverity(const kube::Object& obj, std::string_view type);
void Set(kube::Object& obj, const Condition& condition);

// The v1beta1-style conditions kept for display on Cluster API v1beta2 objects
// (status.deprecated.v1beta1.conditions).
std::optional<Condition> GetV1Beta1(const kube::Object& obj, std::string_view type);
void SetV1Beta1(kube::Object& obj, const Condition& condition);

}  // namespace model
