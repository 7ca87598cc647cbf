/*
 * Resolves a kind name or an apiVersion/kind pair to its registry entry through the scheme, then
 * hands each read or write to the dynamic client with that entry's resource, so no request goes
 * out for a kind the registry lacks. Every object that comes back passes through Typed, which
 * fills in apiVersion and kind only where the server left them empty. Create, Update,
 * UpdateStatus, Apply and the object form of Delete take the entry from the object itself via
 * KindOf. The other calls take a KindInfo directly, and their name-based overloads look it up
 * first.
 */
#include "kube/typed.h"

#include "common/text.h"
#include "fmt/format.h"

namespace kube {
namespace {

using common::Error;
using common::Result;

// Both parts always appear in the message, with placeholders for empty ones; the kind-only Lookup
// passes an empty apiVersion, so its message reads "(no apiVersion) Cluster".
Error InvalidObjectType(std::string_view api_version, std::string_view kind) {
  return Error(fmt::format("invalid object type: {} {} is not a registered kind",
                           api_version.empty() ? "(no apiVersion)" : api_version,
                           kind.empty() ? "(no kind)" : kind));
}

}  // namespace

// Matches on kind alone through ByKind; a nullptr from the scheme becomes the invalid object type
// error.
Result<const KindInfo*> TypedClient::Lookup(std::string_view kind) const {
  const KindInfo* info = scheme_.ByKind(kind);
  if (info == nullptr) return InvalidObjectType("", kind);
  return info;
}

Result<const KindInfo*> TypedClient::Lookup(std::string_view api_version,
                                            std::string_view kind) const {
  const KindInfo* info = scheme_.ByAPIVersionKind(api_version, kind);
  if (info == nullptr) return InvalidObjectType(api_version, kind);
  return info;
}

Result<const KindInfo*> TypedClient::KindOf(const Object& object) const {
  return Lookup(object.APIVersion(), object.Kind());
}

// The object is taken by value and only empty fields are filled, so an apiVersion or kind the
// server sent is kept as it is.
Object TypedClient::Typed(Object object, const KindInfo& kind) {
  if (object.APIVersion().empty()) object.SetAPIVersion(kind.APIVersion());
  if (object.Kind().empty()) object.SetKind(kind.kind);
  return object;
}

Result<Object> TypedClient::Get(std::string_view kind, const std::string& ns,
                                const std::string& name) {
  auto info = Lookup(kind);
  if (!info.ok()) return info.error();
  return Get(**info, ns, name);
}

Result<Object> TypedClient::Get(const KindInfo& kind, const std::string& ns,
                                const std::string& name) {
  // Cluster-scoped kinds get an empty namespace whatever the caller passed.
  auto obj = dynamic_.Get(kind.GVR(), kind.namespaced ? ns : "", name);
  if (!obj.ok()) return obj.error();
  return Typed(std::move(*obj), kind);
}

Result<ObjectList> TypedClient::List(std::string_view kind, const std::string& ns,
                                     const ListOptions& options) {
  auto info = Lookup(kind);
  if (!info.ok()) return info.error();
  return List(**info, ns, options);
}

Result<ObjectList> TypedClient::List(const KindInfo& kind, const std::string& ns,
                                     const ListOptions& options) {
  // A positive options.limit is used as the page size and anything else falls back to 500; for
  // example, limit 0 reads in pages of 500.
  auto list = dynamic_.ListAll(kind.GVR(), kind.namespaced ? ns : "", options,
                               options.limit > 0 ? options.limit : 500);
  if (!list.ok()) return list.error();
  for (Object& o : list->items) o = Typed(std::move(o), kind);
  // A list whose kind the server left empty is named after its items; for example, kind "Cluster"
  // gives "ClusterList".
  if (list->kind.empty()) list->kind = kind.kind + "List";
  if (list->api_version.empty()) list->api_version = kind.APIVersion();
  return list;
}

common::Status TypedClient::ListEach(const KindInfo& kind, const std::string& ns,
                                     const Projection& fields,
                                     const std::function<void(Object)>& each,
                                     const ListOptions& options) {
  // Each object is typed before it reaches the callback; the lambda captures kind and each by
  // reference, and both outlive this call.
  return dynamic_.ListEach(
      kind.GVR(), kind.namespaced ? ns : "", fields,
      [&](Object o) { each(Typed(std::move(o), kind)); }, options,
      options.limit > 0 ? options.limit : 500);
}

Result<Object> TypedClient::Create(const Object& object, const WriteOptions& options) {
  auto info = KindOf(object);
  if (!info.ok()) return info.error();
  // Only the resource comes from the registry; an empty namespace argument is passed and the
  // object itself goes on as given.
  auto out = dynamic_.Create((*info)->GVR(), "", object, options);
  if (!out.ok()) return out.error();
  return Typed(std::move(*out), **info);
}

Result<Object> TypedClient::Update(const Object& object, const WriteOptions& options) {
  auto info = KindOf(object);
  if (!info.ok()) return info.error();
  auto out = dynamic_.Update((*info)->GVR(), "", object, options);
  if (!out.ok()) return out.error();
  return Typed(std::move(*out), **info);
}

Result<Object> TypedClient::UpdateStatus(const Object& object, const WriteOptions& options) {
  auto info = KindOf(object);
  if (!info.ok()) return info.error();
  auto out = dynamic_.UpdateStatus((*info)->GVR(), "", object, options);
  if (!out.ok()) return out.error();
  return Typed(std::move(*out), **info);
}

Result<Object> TypedClient::Patch(const KindInfo& kind, const std::string& ns,
                                  const std::string& name, PatchType type, const std::string& patch,
                                  const PatchOptions& options) {
  // Unlike Get and List, the namespace is passed through unchanged, even for cluster-scoped kinds;
  // the second Delete does the same.
  auto out = dynamic_.Patch(kind.GVR(), ns, name, type, patch, options);
  if (!out.ok()) return out.error();
  return Typed(std::move(*out), kind);
}

Result<Object> TypedClient::Apply(const Object& object, const std::string& field_manager,
                                  bool force) {
  auto info = KindOf(object);
  if (!info.ok()) return info.error();
  // force is true unless the caller says otherwise.
  auto out = dynamic_.Apply((*info)->GVR(), "", object, field_manager, force);
  if (!out.ok()) return out.error();
  return Typed(std::move(*out), **info);
}

common::Status TypedClient::Delete(const Object& object, const DeleteOptions& options) {
  auto info = KindOf(object);
  if (!info.ok()) return info.error();
  // Namespace and name are read from the object; the registry entry supplies only the resource.
  return Delete(**info, object.Namespace(), object.Name(), options);
}

common::Status TypedClient::Delete(const KindInfo& kind, const std::string& ns,
                                   const std::string& name, const DeleteOptions& options) {
  return dynamic_.Delete(kind.GVR(), ns, name, options);
}

}  // namespace kube
