// The meta.k8s.io/v1 Table form of objects, as `kubectl get` asks for it: the printer columns of
// custom resources (a JSONPath subset) and the fixed columns of the built-in kinds.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "nlohmann/json.hpp"
#include "sim/api/resource.h"

namespace sim::api {

// The first value a simple JSONPath (".a.b", ".a[0]", ".a['k']", ".a[?(@.type=="X")].b")
// selects, or nullopt.
std::optional<nlohmann::json> EvalJsonPath(const nlohmann::json& obj, const std::string& path);

// Ages as kubectl prints them: "45s", "3m20s", "5h", "2d3h", "3y".
std::string HumanDuration(std::chrono::seconds d);

struct TableOptions {
  std::string include_object = "Metadata";  // None, Metadata or Object
  std::string resource_version;
  std::string continue_token;
  int64_t remaining = 0;
};

nlohmann::json MakeTable(const ResourceType& t, const std::vector<nlohmann::json>& objects,
                         common::TimePoint now, const TableOptions& opts);

}  // namespace sim::api
