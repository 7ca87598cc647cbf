// Small pieces every controller uses: owner references, finalizers, conditions in both shapes
// (keeping lastTransitionTime while the status stays), deterministic name suffixes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kube/object.h"
#include "sim/controllers/index.h"

namespace sim::controllers {

// An owner reference to `owner` (controller and blockOwnerDeletion set when `controller`).
kube::Json OwnerRefTo(const kube::Object& owner, bool controller = true);
// The controller owner reference of an object, if it has one.
std::optional<OwnerRef> ControllerOf(const kube::Object& obj);
bool IsControlledBy(const kube::Object& obj, const std::string& owner_uid);

bool IsDeleting(const kube::Object& obj);
bool HasFinalizer(const kube::Object& obj, const std::string& finalizer);
// True when the finalizer list changed.
bool AddFinalizer(kube::Object& obj, const std::string& finalizer);
bool RemoveFinalizer(kube::Object& obj, const std::string& finalizer);

// Sets a condition in the list at `path`, creating the list when missing. The transition time
// moves only when the status changes. With `observed_generation` >= 0 the entry has the current
// shape (a reason always, the status itself when none is given, and a message, possibly empty);
// otherwise the v1beta1 shape, where `severity` applies and empty texts are left out.
void SetConditionAt(kube::Object& obj, kube::Path path, const std::string& type,
                    const std::string& status, const std::string& reason,
                    const std::string& message, const std::string& now,
                    const std::string& severity = "", int64_t observed_generation = -1);
// A current condition of a Cluster API object (status.conditions, with the object's generation)
// and, when the kind has a condition of that type in v1beta1, its v1beta1 twin in
// status.deprecated.v1beta1.conditions with `severity` while it is false.
void SetCapiCondition(kube::Object& obj, const std::string& type, bool status,
                      const std::string& reason, const std::string& message, const std::string& now,
                      const std::string& severity = "Info");
// A v1beta1 twin of its own (a v1beta1 type another current condition stands for).
void SetV1Beta1Twin(kube::Object& obj, const std::string& type, bool status,
                    const std::string& reason, const std::string& message, const std::string& now,
                    const std::string& severity = "Info");
// Whether the kind's v1beta1 version has conditions of this type.
bool HasV1Beta1Condition(const std::string& kind, const std::string& type);
// A v1beta1-style condition in status.conditions (the platform's and providers' own kinds).
void SetV1Beta1Condition(kube::Object& obj, const std::string& type, bool status,
                         const std::string& reason, const std::string& message,
                         const std::string& now, const std::string& severity = "Info");
// A provider object of an older API version: its v1beta1-style status.conditions and the
// current shape in status.v1beta2.conditions, which newer readers prefer.
void SetProviderCondition(kube::Object& obj, const std::string& type, bool status,
                          const std::string& reason, const std::string& message,
                          const std::string& now);
// The status of a condition in a list at `path` ("" when missing).
std::string ConditionStatus(const kube::Object& obj, kube::Path path, const std::string& type);
// The message of a condition in a list at `path` ("" when missing).
std::string ConditionMessage(const kube::Object& obj, kube::Path path, const std::string& type);

// Five characters from a hash of the text, in the alphabet Kubernetes uses for generated names.
std::string HashSuffix(const std::string& text);

// What the virtualization platform reports for a virtual machine, derived from its UID.
struct VmIdentity {
  std::string unique_id;      // "vm-..."
  std::string bios_uuid;      // a UUID; the provider ID is "fenrow://" + it
  std::string instance_uuid;  // a UUID
  std::string ip;             // an address in 10.0.0.0/8
};
VmIdentity VmIdentityFor(const std::string& uid);
// The control-plane endpoint address of an infrastructure cluster, derived from its UID.
std::string EndpointHostFor(const std::string& uid);

// Integer text of a JSON number or of a numeric string, else the fallback.
int64_t IntOf(const kube::Json* v, int64_t fallback);

}  // namespace sim::controllers
