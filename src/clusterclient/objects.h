// Empty typed objects and lists to hand to the client's reads, and the texts that name a type
// in messages.
#pragma once

#include <string>
#include <string_view>

#include "kube/dynamic.h"
#include "kube/object.h"
#include "kube/scheme.h"

namespace clusterclient {

// An empty object of the kind: apiVersion of the registry's preferred entry (when the kind is
// registered) and kind. With an apiVersion, exactly that version.
kube::Object TypedObject(std::string_view kind);
kube::Object TypedObject(std::string_view api_version, std::string_view kind);
// An empty list of the kind's objects: kind "<kind>List".
kube::ObjectList TypedList(std::string_view kind);

// "cluster.x-k8s.io/v1beta2, Kind=Cluster".
std::string GroupVersionKindText(const kube::KindInfo& kind);

}  // namespace clusterclient
