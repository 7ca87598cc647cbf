// Typed reads and writes: get (optionally retried and checked), per-cluster lists, create,
// update, patch, delete and list.

#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/names.h"
#include "model/labels.h"

namespace clusterclient {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Builds the error for an object whose type the scheme cannot resolve. With no kind it says only
// that. Otherwise it puts the API version and a space before the kind when there is a version:
// "apps/v1" and "Foo" print "apps/v1 Foo", while "" and "Foo" print just "Foo".
Error InvalidObjectType(std::string_view api_version, std::string_view kind) {
  if (kind.empty()) return Error("invalid object type: the object names no kind");
  return Error(fmt::format("invalid object type: {}{}{} is not a registered kind", api_version,
                           api_version.empty() ? "" : " ", kind));
}

}  // namespace

// Resolves an object's type through the scheme. With an API version it looks up that exact version
// and kind; without one it looks up the kind alone. An object with no kind is never looked up, so
// it always fails with the no-kind error.
Result<const kube::KindInfo*> ClusterClient::KindOf(const kube::Object& obj) const {
  std::string api_version = obj.APIVersion(), kind = obj.Kind();
  const kube::KindInfo* info = nullptr;
  if (!kind.empty()) {
    info =
        api_version.empty() ? scheme_->ByKind(kind) : scheme_->ByAPIVersionKind(api_version, kind);
  }
  if (info == nullptr) return InvalidObjectType(api_version, kind);
  return info;
}

Result<const kube::KindInfo*> ClusterClient::KindOfList(const kube::ObjectList& list) const {
  // A list kind must end in "List" and name something before it. "List" alone (size 4) is
  // rejected. "MachineList" becomes the item kind "Machine" by dropping its last four characters,
  // and that item kind is resolved the same way KindOf does it.
  if (!common::EndsWith(list.kind, "List") || list.kind.size() == 4) {
    return Error(fmt::format("invalid object type: {} is not a list kind",
                             list.kind.empty() ? "(no kind)" : common::Quote(list.kind)));
  }
  std::string item = list.kind.substr(0, list.kind.size() - 4);
  const kube::KindInfo* info = list.api_version.empty()
                                   ? scheme_->ByKind(item)
                                   : scheme_->ByAPIVersionKind(list.api_version, item);
  // The error names the list kind as given, not the stripped item kind.
  if (info == nullptr) return InvalidObjectType(list.api_version, list.kind);
  return info;
}

// Reads one object into obj, whose kind must already be set because KindOf resolves the type from
// it. Without poll options it makes a single attempt. With them, the poller repeats the attempt
// every Interval until one succeeds or Timeout passes, and a verify error counts as a failed
// attempt.
Status ClusterClient::GetResource(kube::Object* obj, const std::string& name,
                                  const std::string& namespace_, const PostVerifyrFunc& verify,
                                  std::optional<PollOptions> options) {
  std::string ns = namespace_;
  // The namespace goes through DefaultNamespace before any lookup; if that fails, nothing is
  // resolved or fetched.
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  auto kind = KindOf(*obj);
  if (!kind.ok()) return kind.error();
  auto attempt = [&]() -> Status {
    auto got = typed_->Get(**kind, ns, name);
    if (!got.ok()) return got.error();
    *obj = std::move(*got);
    // Each successful read of a Cluster reaches the observer before verify runs, so the observer
    // also sees objects that verify then rejects.
    if (options_.clusterObserver && (*kind)->kind == model::kClusterKind) {
      options_.clusterObserver(*obj);
    }
    return verify ? verify(*obj) : common::Ok();
  };
  // The attempt captures obj by reference, so every successful read during a poll overwrites it;
  // after a timeout obj holds the last object read, if any.
  if (!options) return attempt();
  options_.log.V(kLevelWait)
      .Infof("waiting for resource {} of type {} to be up and running", name, (*kind)->kind);
  return options_.poller->PollImmediateWithGetter(options->Interval, options->Timeout, attempt);
}

// Lists only the objects that carry the cluster-name label equal to cluster; "c1" gives the
// selector "<label>=c1". The name is validated as a label value first, so an unusable name fails
// before any request. Polling works as in GetResource.
Status ClusterClient::GetResourceList(kube::ObjectList* list, const std::string& cluster,
                                      const std::string& namespace_,
                                      const PostVerifyListrFunc& verify,
                                      std::optional<PollOptions> options) {
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  auto kind = KindOfList(*list);
  if (!kind.ok()) return kind.error();
  if (Status valid = kube::ValidateLabelValue(cluster, "cluster name"); !valid.ok()) return valid;
  kube::ListOptions selector;
  selector.label_selector = std::string(model::kClusterNameLabel) + "=" + cluster;
  auto attempt = [&]() -> Status {
    auto got = typed_->List(**kind, ns, selector);
    if (!got.ok()) return got.error();
    *list = std::move(*got);
    return verify ? verify(*list) : common::Ok();
  };
  if (!options) return attempt();
  options_.log.V(kLevelWait)
      .Infof("waiting for resources type {} to be up and running", list->kind);
  return options_.poller->PollImmediateWithGetter(options->Interval, options->Timeout, attempt);
}

// The Get comes first so that a missing or unreadable object fails with a read error naming kind
// and namespace/name before any patch is sent. The object it returns is discarded; obj receives
// the server's answer to the patch.
Status ClusterClient::PatchOnce(kube::Object* obj, const kube::KindInfo& kind,
                                const std::string& name, const std::string& ns,
                                const std::string& patch, kube::PatchType type) {
  std::string gvk = common::Quote(GroupVersionKindText(kind));
  auto current = typed_->Get(kind, ns, name);
  if (!current.ok()) {
    return Error::Wrap(fmt::format("error reading {} {}/{}", gvk, ns, name), current.error());
  }
  auto patched = typed_->Patch(kind, ns, name, type, patch);
  if (!patched.ok()) {
    return Error::Wrap(fmt::format("error while applying patch for {} {}/{}", gvk, ns, name),
                       patched.error());
  }
  *obj = std::move(*patched);
  return common::Ok();
}

// The namespace is passed through as given, without DefaultNamespace. Each retry runs both the
// read and the patch again.
Status ClusterClient::PatchResource(kube::Object* obj, const std::string& name,
                                    const std::string& ns, const std::string& patch,
                                    kube::PatchType type, std::optional<PollOptions> options) {
  auto kind = KindOf(*obj);
  if (!kind.ok()) return kind.error();
  if (!options) return PatchOnce(obj, **kind, name, ns, patch, type);
  options_.log.V(kLevelRetry)
      .Infof("Applying patch to resource {} of type {} ...", name, (*kind)->kind);
  return options_.poller->PollImmediateWithGetter(
      options->Interval, options->Timeout,
      [&]() -> Status { return PatchOnce(obj, **kind, name, ns, patch, type); });
}

// Sends obj as it is; name and ns are not part of the request and only label the error message.
Status ClusterClient::CreateResource(const kube::Object& obj, const std::string& name,
                                     const std::string& ns, const kube::WriteOptions& options) {
  auto kind = KindOf(obj);
  if (!kind.ok()) return kind.error();
  auto created = typed_->Create(**kind, obj, options);
  if (!created.ok()) {
    return Error::Wrap(fmt::format("error while creating object for {} {}/{}",
                                   common::Quote(GroupVersionKindText(**kind)), ns, name),
                       created.error());
  }
  return common::Ok();
}

// As with create, name and ns only label the error; the request takes everything from obj.
Status ClusterClient::UpdateResource(const kube::Object& obj, const std::string& name,
                                     const std::string& ns, const kube::WriteOptions& options) {
  auto kind = KindOf(obj);
  if (!kind.ok()) return kind.error();
  auto updated = typed_->Update(**kind, obj, options);
  if (!updated.ok()) {
    return Error::Wrap(fmt::format("error while creating object for {} {}/{}",
                                   common::Quote(GroupVersionKindText(**kind)), ns, name),
                       updated.error());
  }
  return common::Ok();
}

// Namespace and name come from obj itself. The wrapped error names only the kind.
Status ClusterClient::DeleteResource(const kube::Object& obj) {
  auto kind = KindOf(obj);
  if (!kind.ok()) return kind.error();
  Status st = typed_->Delete(**kind, obj.Namespace(), obj.Name());
  if (!st.ok()) return Error::Wrap(fmt::format("failed to delete {}", (*kind)->kind), st.error());
  return st;
}

// list serves twice: its kind picks the type to list, then the whole list is replaced by the
// server's list. On failure list is left unchanged.
Status ClusterClient::ListResources(kube::ObjectList* list, const std::string& ns,
                                    const kube::ListOptions& options) {
  auto kind = KindOfList(*list);
  if (!kind.ok()) return kind.error();
  auto got = typed_->List(**kind, ns, options);
  if (!got.ok()) return Error::Wrap(fmt::format("failed to list {}", list->kind), got.error());
  *list = std::move(*got);
  return common::Ok();
}

// Builds an empty list of the kind with TypedList only so that KindOfList can check and resolve
// it. ListEach then hands each object, reduced by the projection, to each, with default list
// options.
Status ClusterClient::ListResourcesEach(const std::string& kind, const std::string& ns,
                                        const kube::Projection& fields,
                                        const std::function<void(kube::Object)>& each) {
  kube::ObjectList list = TypedList(kind);
  auto info = KindOfList(list);
  if (!info.ok()) return info.error();
  Status st = typed_->ListEach(**info, ns, fields, each, {});
  if (!st.ok()) return Error::Wrap(fmt::format("failed to list {}", list.kind), st.error());
  return st;
}

// Reads the whole list with ListResources first and only then calls each, in list order. The
// projection is applied to each item's JSON, and the result is wrapped as a new object. A failed
// list returns before each is ever called.
Status Client::ListResourcesEach(const std::string& kind, const std::string& ns,
                                 const kube::Projection& fields,
                                 const std::function<void(kube::Object)>& each) {
  kube::ObjectList list = TypedList(kind);
  Status st = ListResources(&list, ns);
  if (!st.ok()) return st;
  for (const kube::Object& o : list.items) each(kube::Object(fields.Apply(o.json())));
  return common::Ok();
}

}  // namespace clusterclient
