/*
 * Implements the helpers declared in util.h, all pure functions over kube::Object JSON apart from
 * the objects they mutate. Conditions are written through SetConditionAt, and the Capi, V1Beta1,
 * Twin and Provider variants only choose the list path, the shape and which texts to pass. Names,
 * VM identities and endpoint addresses are derived with FNV-1a hashes, so the same UID always
 * gives the same values.
 */
#include "sim/controllers/util.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace sim::controllers {

using kube::Json;

Json OwnerRefTo(const kube::Object& owner, bool controller) {
  Json ref = {{"apiVersion", owner.APIVersion()},
              {"kind", owner.Kind()},
              {"name", owner.Name()},
              {"uid", owner.UID()}};
  if (controller) {
    // Only controller references get blockOwnerDeletion; non-controller references carry neither
    // field.
    ref["controller"] = true;
    ref["blockOwnerDeletion"] = true;
  }
  return ref;
}

std::optional<OwnerRef> ControllerOf(const kube::Object& obj) {
  for (const OwnerRef& o : OwnerRefsOf(obj.json())) {
    // The first reference with controller set wins.
    if (o.controller) return o;
  }
  return std::nullopt;
}

bool IsControlledBy(const kube::Object& obj, const std::string& owner_uid) {
  auto c = ControllerOf(obj);
  return c && c->uid == owner_uid;
}

bool IsDeleting(const kube::Object& obj) { return !obj.DeletionTimestamp().empty(); }

bool HasFinalizer(const kube::Object& obj, const std::string& finalizer) {
  const Json* list = obj.Find({"metadata", "finalizers"});
  if (list == nullptr || !list->is_array()) return false;
  // Entries are compared as JSON strings, so a non-string entry never matches.
  return std::find(list->begin(), list->end(), Json(finalizer)) != list->end();
}

bool AddFinalizer(kube::Object& obj, const std::string& finalizer) {
  if (HasFinalizer(obj, finalizer)) return false;
  Json& meta = obj.json()["metadata"];
  // A missing or non-array finalizers field is replaced by an empty array before appending.
  if (!meta.contains("finalizers") || !meta["finalizers"].is_array())
    meta["finalizers"] = Json::array();
  meta["finalizers"].push_back(finalizer);
  return true;
}

bool RemoveFinalizer(kube::Object& obj, const std::string& finalizer) {
  if (!HasFinalizer(obj, finalizer)) return false;
  Json& list = obj.json()["metadata"]["finalizers"];
  Json kept = Json::array();
  // Every entry equal to the finalizer is dropped, so duplicates are removed together; the list is
  // left in place even when it ends up empty.
  for (const Json& f : list) {
    if (f != Json(finalizer)) kept.push_back(f);
  }
  list = kept;
  return true;
}

namespace {

// Any non-object along the path is overwritten with an empty object, discarding what was there; an
// empty path returns the document itself.
Json* MutableAt(Json& doc, kube::Path path) {
  Json* cur = &doc;
  for (std::string_view step : path) {
    if (!cur->is_object()) *cur = Json::object();
    cur = &(*cur)[std::string(step)];
  }
  return cur;
}

}  // namespace

void SetConditionAt(kube::Object& obj, kube::Path path, const std::string& type,
                    const std::string& status, const std::string& reason,
                    const std::string& message, const std::string& now, const std::string& severity,
                    int64_t observed_generation) {
  Json* list = MutableAt(obj.json(), path);
  // A value at the path that is not an array is replaced by an empty list.
  if (!list->is_array()) *list = Json::array();
  // A negative generation (the default -1) selects the v1beta1 shape. Example: status "False" with
  // empty reason and message gives reason "False" and message "" in the current shape, but neither
  // key in the v1beta1 shape.
  const bool current = observed_generation >= 0;
  Json entry = {{"type", type}, {"status", status}};
  if (!current && !severity.empty()) entry["severity"] = severity;
  if (current || !reason.empty()) entry["reason"] = reason.empty() ? status : reason;
  if (current || !message.empty()) entry["message"] = message;
  entry["lastTransitionTime"] = now;
  if (current) entry["observedGeneration"] = observed_generation;
  for (Json& c : *list) {
    if (c.is_object() && c.value("type", "") == type) {
      // Keeping the old lastTransitionTime while the status is unchanged means a rewrite with a
      // new reason or message does not move the time.
      if (c.value("status", "") == status && c.contains("lastTransitionTime")) {
        entry["lastTransitionTime"] = c["lastTransitionTime"];
      }
      // The whole entry is replaced, so fields not set here (such as an old severity) disappear;
      // only the first entry of the type is updated.
      c = entry;
      return;
    }
  }
  list->push_back(entry);
}

bool HasV1Beta1Condition(const std::string& kind, const std::string& type) {
  // Kinds absent from this table never get a v1beta1 twin.
  static const std::map<std::string, std::set<std::string>> kTypes = {
      {"Cluster",
       {"Ready", "InfrastructureReady", "ControlPlaneInitialized", "ControlPlaneReady",
        "TopologyReconciled", "UpdatesAvailable"}},
      {"KubeadmControlPlane",
       {"Ready", "Available", "CertificatesAvailable", "MachinesCreated", "MachinesReady",
        "MachinesSpecUpToDate", "Resized"}},
      {"MachineDeployment", {"Ready", "Available", "MachineSetReady"}},
      {"MachineSet", {"Ready", "MachinesCreated", "MachinesReady", "Resized"}},
      {"Machine",
       {"Ready", "BootstrapReady", "InfrastructureReady", "NodeHealthy", "DrainingSucceeded",
        "PreDrainDeleteHookSucceeded", "HealthCheckSucceeded"}},
      {"MachineHealthCheck", {"RemediationAllowed"}},
      {"KubeadmConfig", {"Ready", "DataSecretAvailable", "CertificatesAvailable"}}};
  auto it = kTypes.find(kind);
  return it != kTypes.end() && it->second.count(type) > 0;
}

void SetV1Beta1Twin(kube::Object& obj, const std::string& type, bool status,
                    const std::string& reason, const std::string& message, const std::string& now,
                    const std::string& severity) {
  // A true twin carries no reason, message or severity, matching v1beta1 conditions that only
  // explain failures.
  SetConditionAt(obj, {"status", "deprecated", "v1beta1", "conditions"}, type,
                 status ? "True" : "False", status ? "" : reason, status ? "" : message, now,
                 status ? "" : severity);
}

void SetCapiCondition(kube::Object& obj, const std::string& type, bool status,
                      const std::string& reason, const std::string& message, const std::string& now,
                      const std::string& severity) {
  // The current shape never takes a severity and always records the object's generation as
  // observedGeneration.
  SetConditionAt(obj, {"status", "conditions"}, type, status ? "True" : "False", reason, message,
                 now, "", obj.Generation());
  if (HasV1Beta1Condition(obj.Kind(), type)) {
    SetV1Beta1Twin(obj, type, status, reason, message, now, severity);
  }
}

void SetV1Beta1Condition(kube::Object& obj, const std::string& type, bool status,
                         const std::string& reason, const std::string& message,
                         const std::string& now, const std::string& severity) {
  SetConditionAt(obj, {"status", "conditions"}, type, status ? "True" : "False",
                 status ? "" : reason, status ? "" : message, now, status ? "" : severity);
}

void SetProviderCondition(kube::Object& obj, const std::string& type, bool status,
                          const std::string& reason, const std::string& message,
                          const std::string& now) {
  SetV1Beta1Condition(obj, type, status, reason, message, now);
  // The v1beta2 copy always has a reason, "Ready" or "NotReady" by status when none is given, and
  // keeps a message only while false.
  SetConditionAt(obj, {"status", "v1beta2", "conditions"}, type, status ? "True" : "False",
                 reason.empty() ? (status ? "Ready" : "NotReady") : reason, status ? "" : message,
                 now, "", obj.Generation());
}

namespace {

const Json* FindCondition(const kube::Object& obj, kube::Path path, const std::string& type) {
  const Json* list = obj.Find(path);
  if (list == nullptr || !list->is_array()) return nullptr;
  for (const Json& c : *list) {
    if (c.is_object() && c.value("type", "") == type) return &c;
  }
  return nullptr;
}

std::string StringIn(const Json* c, const char* key) {
  // A missing condition, a missing key and a non-string value all give "".
  if (c == nullptr || !c->contains(key) || !(*c)[key].is_string()) return "";
  return (*c)[key].get<std::string>();
}

}  // namespace

std::string ConditionStatus(const kube::Object& obj, kube::Path path, const std::string& type) {
  return StringIn(FindCondition(obj, path, type), "status");
}

std::string ConditionMessage(const kube::Object& obj, kube::Path path, const std::string& type) {
  return StringIn(FindCondition(obj, path, type), "message");
}

std::string HashSuffix(const std::string& text) {
  // The alphabet has 27 characters, matching the modulus below.
  static const char kAlphabet[] = "bcdfghjklmnpqrstvwxz2456789";
  uint64_t h = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::string out;
  // The hash is written in base 27, least significant digit first, keeping five digits; higher
  // bits are dropped.
  for (int i = 0; i < 5; ++i) {
    out.push_back(kAlphabet[h % 27]);
    h /= 27;
  }
  return out;
}

namespace {

uint64_t Fnv(const std::string& text) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string AddressFor(const std::string& text) {
  uint64_t h = Fnv(text);
  return std::to_string(h % 254 + 1) + "." + std::to_string((h >> 8) % 256) + "." +
         std::to_string((h >> 16) % 254 + 1);
}

std::string UuidFor(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string h;
  // Each hash gives 16 hex digits, lowest nibble first, so two hashes (text#0 and text#1) fill the
  // 32 digits, which are then grouped 8-4-4-4-12.
  for (int i = 0; h.size() < 32; ++i) {
    uint64_t v = Fnv(text + "#" + std::to_string(i));
    for (int j = 0; j < 16 && h.size() < 32; ++j, v >>= 4) h.push_back(kHex[v & 0xf]);
  }
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20, 12);
}

}  // namespace

VmIdentity VmIdentityFor(const std::string& uid) {
  // The unique ID is "vm-" plus two five-character suffixes, and the instance UUID hashes a
  // different text from the BIOS UUID so the two differ.
  return {"vm-" + HashSuffix(uid) + HashSuffix(uid + "#"), UuidFor(uid), UuidFor(uid + "/instance"),
          "10." + AddressFor(uid)};
}

std::string EndpointHostFor(const std::string& uid) {
  // The "/endpoint" suffix keeps this address apart from the VM address derived from the same UID.
  return "10." + AddressFor(uid + "/endpoint");
}

int64_t IntOf(const Json* v, int64_t fallback) {
  if (v == nullptr) return fallback;
  // Only JSON integers are read; floats, strings and other values give the fallback.
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_number_unsigned()) return static_cast<int64_t>(v->get<uint64_t>());
  return fallback;
}

}  // namespace sim::controllers
