/*
 * Builds empty objects and lists carrying a kind, plus the text that names a kind in messages. The
 * apiVersion comes from the default scheme's entry for the kind.
 */
#include "clusterclient/objects.h"

#include "fmt/format.h"

namespace clusterclient {

kube::Object TypedObject(std::string_view kind) {
  kube::Object obj;
  // An unregistered kind still gets its kind, but its apiVersion stays empty.
  if (const kube::KindInfo* info = kube::Scheme::Default().ByKind(kind)) {
    obj.SetAPIVersion(info->APIVersion());
  }
  obj.SetKind(std::string(kind));
  return obj;
}

kube::Object TypedObject(std::string_view api_version, std::string_view kind) {
  kube::Object obj;
  obj.SetAPIVersion(std::string(api_version));
  obj.SetKind(std::string(kind));
  return obj;
}

kube::ObjectList TypedList(std::string_view kind) {
  kube::ObjectList list;
  if (const kube::KindInfo* info = kube::Scheme::Default().ByKind(kind)) {
    list.api_version = info->APIVersion();
  }
  // The suffix is added even for an unregistered kind; for example, Machine gives MachineList.
  list.kind = std::string(kind) + "List";
  return list;
}

std::string GroupVersionKindText(const kube::KindInfo& kind) {
  return fmt::format("{}, Kind={}", kind.APIVersion(), kind.kind);
}

}  // namespace clusterclient
