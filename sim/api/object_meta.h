// Small accessors of object documents shared by the store's parts: which built-in kind a type
// is, labels, metadata fields and finalizers.
#pragma once

#include <string>

#include "nlohmann/json.hpp"
#include "sim/api/resource.h"
#include "sim/api/selector.h"

namespace sim::api {

bool IsCrdType(const ResourceType& t);
bool IsNamespaceType(const ResourceType& t);
Labels LabelsOf(const nlohmann::json& obj);
// metadata, made an object when it is missing or of another type.
nlohmann::json& Meta(nlohmann::json& obj);
// A string field of metadata, or "".
std::string MetaString(const nlohmann::json& obj, const char* key);
bool HasFinalizers(const nlohmann::json& obj);

}  // namespace sim::api
