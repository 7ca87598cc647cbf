// The API errors of the server as common::Error values (the HTTP code travels in code()), and
// their Kubernetes Status form.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace sim::api {

struct ResourceType;

// One field problem of an Invalid error: "field: detail" (detail already reads e.g.
// `Invalid value: "x": must be ...` or `Required value: ...`).
struct FieldProblem {
  std::string field;
  std::string detail;
};

common::Error NotFound(const ResourceType& t, const std::string& name);
common::Error AlreadyExists(const ResourceType& t, const std::string& name);
// "Operation cannot be fulfilled on <resource> "name": <why>".
common::Error Conflict(const ResourceType& t, const std::string& name, const std::string& why);
common::Error ModifiedConflict(const ResourceType& t, const std::string& name);
common::Error Invalid(const ResourceType& t, const std::string& name,
                      const std::vector<FieldProblem>& problems);
common::Error BadRequest(const std::string& message);
common::Error Forbidden(const std::string& message);
// An error with an explicit HTTP code (405, 406, 410, 413, 415, 500, ...).
common::Error WithCode(int code, const std::string& message);
common::Error NamespaceNotFound(const std::string& ns);

// The Status object for an error. `details_kind`/`details_name`/`details_group` fill
// Status.details when given.
nlohmann::json StatusFor(const common::Error& err, const std::string& details_group = "",
                         const std::string& details_kind = "",
                         const std::string& details_name = "");
nlohmann::json StatusObject(int code, const std::string& reason, const std::string& message);
int HttpCode(const common::Error& err);
std::string ReasonFor(const common::Error& err);

// The text Go's %q gives, used in messages such as `namespaces "x" not found`.
std::string Q(const std::string& s);

}  // namespace sim::api
