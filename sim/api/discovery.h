// Discovery documents (/version, /api, /api/v1, /apis, /apis/G, /apis/G/V) and the OpenAPI v3
// documents clients read to learn which kinds exist and that the server validates fields.
#pragma once

#include <optional>
#include <string>

#include "nlohmann/json.hpp"
#include "sim/api/resource.h"

namespace sim::api {

nlohmann::json VersionInfo(const std::string& git_version);
nlohmann::json ApiVersions(const std::string& server_address);
nlohmann::json ResourceList(const TypeRegistry& types, const std::string& group,
                            const std::string& version);
nlohmann::json GroupList(const TypeRegistry& types);
std::optional<nlohmann::json> Group(const TypeRegistry& types, const std::string& group);
bool ServesGroupVersion(const TypeRegistry& types, const std::string& group,
                        const std::string& version);

// /openapi/v3: the index of group-version documents with their content hashes.
nlohmann::json OpenApiIndex(const TypeRegistry& types);
// /openapi/v3/api/v1 and /openapi/v3/apis/G/V.
std::optional<nlohmann::json> OpenApiDocument(const TypeRegistry& types, const std::string& group,
                                              const std::string& version);

}  // namespace sim::api
