/*
 * Wraps a Store with calls keyed by Kind. Each method resolves the Kind to the store's
 * ResourceType, then turns the store's raw documents into kube::Object values. A kind the store
 * does not serve reads as empty: Find gives nullopt, List an empty vector, and Delete succeeds.
 * Create, Update and UpdateStatus instead return a NotFound error with code 404.
 */
#include "sim/controllers/api.h"

#include "fmt/format.h"

namespace sim::controllers {

using common::Error;
using common::Result;

Result<std::shared_ptr<const api::ResourceType>> Api::Type(const Kind& kind) {
  auto t = store_.FindType(kind.group, kind.version, kind.plural);
  if (!t) {
    return Error(fmt::format("the server does not serve {}", kind.StorageKey()),
                 common::ErrorKind::kNotFound, 404);
  }
  return t;
}

Result<std::optional<kube::Object>> Api::Find(const Kind& kind, const std::string& ns,
                                              const std::string& name) {
  auto t = Type(kind);
  // An unserved kind is treated like a missing object, not as an error.
  if (!t.ok()) return std::optional<kube::Object>();
  auto obj = store_.Get(**t, ns, name);
  if (!obj.ok()) {
    if (obj.error().Is(common::ErrorKind::kNotFound)) return std::optional<kube::Object>();
    return obj.error();
  }
  return std::optional<kube::Object>(kube::Object(std::move(*obj)));
}

Result<std::vector<kube::Object>> Api::List(const Kind& kind, const std::string& ns,
                                            const kube::StringMap& labels) {
  auto t = Type(kind);
  if (!t.ok()) return std::vector<kube::Object>();
  api::ListOptions opts;
  opts.ns = ns;
  if (!labels.empty()) {
    std::string text;
    // The pairs are joined into "k1=v1,k2=v2" and parsed as a selector, so only objects carrying
    // every pair are listed.
    for (const auto& [k, v] : labels) text += (text.empty() ? "" : ",") + k + "=" + v;
    auto sel = api::LabelSelector::Parse(text);
    if (!sel.ok()) return sel.error();
    opts.labels = *sel;
  }
  auto items = store_.List(**t, opts);
  if (!items.ok()) return items.error();
  std::vector<kube::Object> out;
  out.reserve(items->size());
  for (auto& item : *items) out.emplace_back(std::move(item));
  return out;
}

Result<kube::Object> Api::Create(const Kind& kind, kube::Object obj) {
  auto t = Type(kind);
  if (!t.ok()) return t.error();
  // apiVersion and kind are set from the Kind, so callers need not fill them in.
  obj.SetAPIVersion(kind.ApiVersion());
  obj.SetKind(kind.kind);
  auto r = store_.Create(**t, obj.Namespace(), obj.json());
  if (!r.ok()) return r.error();
  return kube::Object(std::move(r->object));
}

Result<kube::Object> Api::Update(const Kind& kind, const kube::Object& obj) {
  auto t = Type(kind);
  if (!t.ok()) return t.error();
  auto r = store_.Update(**t, obj.Namespace(), obj.Name(), obj.json());
  if (!r.ok()) return r.error();
  return kube::Object(std::move(r->object));
}

Result<kube::Object> Api::UpdateStatus(const Kind& kind, const kube::Object& obj) {
  auto t = Type(kind);
  if (!t.ok()) return t.error();
  api::WriteOptions opts;
  // Types without a status subresource take a plain full-object update here.
  if ((*t)->status_subresource) opts.subresource = "status";
  auto r = store_.Update(**t, obj.Namespace(), obj.Name(), obj.json(), opts);
  if (!r.ok()) return r.error();
  return kube::Object(std::move(r->object));
}

common::Status Api::Delete(const Kind& kind, const std::string& ns, const std::string& name,
                           const std::string& policy) {
  auto t = Type(kind);
  if (!t.ok()) return common::Ok();
  api::DeleteOptions opts;
  opts.propagation_policy = policy;
  auto r = store_.Delete(**t, ns, name, opts);
  // Deleting an object that is already gone counts as success.
  if (!r.ok() && !r.error().Is(common::ErrorKind::kNotFound)) return r.error();
  return common::Ok();
}

}  // namespace sim::controllers
