/*
 * Converts between Condition records and their JSON entries and finds or writes them in the
 * condition lists of an object's document. Lookups go through FindCondition, which returns a copy,
 * so changing the result does not touch the object; writes go through SetCondition, which replaces
 * or appends a whole entry. Get, Set and the helpers work on status.conditions, the V1Beta1 pair
 * on status.deprecated.v1beta1.conditions.
 */
#include "model/conditions.h"

#include "model/fields.h"

namespace model {

// Type and status are always written, even when empty; an ObservedGeneration of 0 is still
// written, because only an empty optional is left out.
kube::Json Condition::ToJson() const {
  kube::Json j = kube::Json::object();
  j["type"] = Type;
  j["status"] = Status;
  if (!Severity.empty()) j["severity"] = Severity;
  if (ObservedGeneration) j["observedGeneration"] = *ObservedGeneration;
  if (!LastTransitionTime.empty()) j["lastTransitionTime"] = LastTransitionTime;
  if (!Reason.empty()) j["reason"] = Reason;
  if (!Message.empty()) j["message"] = Message;
  return j;
}

// Missing fields come back as empty text and a missing observedGeneration as an empty optional, so
// a later ToJson leaves them out again.
Condition Condition::FromJson(const kube::Json& entry) {
  Condition c;
  c.Type = StringField(&entry, {"type"});
  c.Status = StringField(&entry, {"status"});
  c.Severity = StringField(&entry, {"severity"});
  c.Reason = StringField(&entry, {"reason"});
  c.Message = StringField(&entry, {"message"});
  c.LastTransitionTime = StringField(&entry, {"lastTransitionTime"});
  c.ObservedGeneration = Int64Field(&entry, {"observedGeneration"});
  return c;
}

// A type field that is not a string never matches. Only the first match counts, so a duplicate
// later in the list is never seen here.
std::optional<Condition> FindCondition(const kube::Json* list, std::string_view type) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const kube::Json& entry : *list) {
    if (!entry.is_object()) continue;
    auto it = entry.find("type");
    if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == type) {
      return Condition::FromJson(entry);
    }
  }
  return std::nullopt;
}

// Replaces the entry outright rather than merging: a severity or reason stored before is dropped
// when the new condition leaves it empty. Only the first entry of the type is replaced.
void SetCondition(kube::Object& obj, kube::Path path, const Condition& condition) {
  kube::Json& list = ArrayField(&obj.json(), path);
  for (kube::Json& entry : list) {
    if (entry.is_object() && StringField(&entry, {"type"}) == condition.Type) {
      entry = condition.ToJson();
      return;
    }
  }
  list.push_back(condition.ToJson());
}

std::optional<Condition> Get(const kube::Object& obj, std::string_view type) {
  return FindCondition(obj.Find({"status", "conditions"}), type);
}

bool IsTrue(const kube::Object& obj, std::string_view type) {
  std::optional<Condition> c = Get(obj, type);
  return c && c->IsTrue();
}

bool IsFalse(const kube::Object& obj, std::string_view type) {
  std::optional<Condition> c = Get(obj, type);
  return c && c->IsFalse();
}

std::string GetReason(const kube::Object& obj, std::string_view type) {
  std::optional<Condition> c = Get(obj, type);
  return c ? c->Reason : std::string();
}

std::string GetMessage(const kube::Object& obj, std::string_view type) {
  std::optional<Condition> c = Get(obj, type);
  return c ? c->Message : std::string();
}

// Example: a condition stored without severity gives an engaged optional holding empty text, while
// a missing condition gives nullopt.
std::optional<std::string> GetSeverity(const kube::Object& obj, std::string_view type) {
  std::optional<Condition> c = Get(obj, type);
  if (!c) return std::nullopt;
  return c->Severity;
}

void Set(kube::Object& obj, const Condition& condition) {
  SetCondition(obj, {"status", "conditions"}, condition);
}

std::optional<Condition> GetV1Beta1(const kube::Object& obj, std::string_view type) {
  return FindCondition(obj.Find({"status", "deprecated", "v1beta1", "conditions"}), type);
}

void SetV1Beta1(kube::Object& obj, const Condition& condition) {
  SetCondition(obj, {"status", "deprecated", "v1beta1", "conditions"}, condition);
}

}  // namespace model
