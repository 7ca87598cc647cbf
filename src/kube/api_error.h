// API errors: a failed response's Status body (or, without one, its HTTP code) becomes a
// common::Error whose text is what kubectl shows (the Status message, e.g.
// `clusters.cluster.x-k8s.io "x" not found`) and whose kind tells callers what happened.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace kube {

// What a request was about, for the texts of answers that carry no Status body.
struct RequestInfo {
  std::string verb;      // "get", "list", "create", "update", "patch", "delete"
  std::string resource;  // "clusters.cluster.x-k8s.io", "secrets"
  std::string name;
};

// The decoded Status of an error response.
struct ApiStatus {
  int code = 0;
  std::string status;  // "Success" or "Failure"
  std::string reason;
  std::string message;
};

// Parses a Status body; false when the body is not one.
bool DecodeStatus(const std::string& body, ApiStatus* out);

// The Error for a response with a status outside 2xx. The kind follows the Status reason (or
// the HTTP code): kNotFound, kAlreadyExists, kConflict, kForbidden, kUnauthorized, kInvalid,
// kBadRequest, kTimeout, kUnavailable (5xx, 429). An admission webhook's refusal ("admission
// webhook ... denied the request") is kDeniedRequest and still answers Is() for the reason's
// own kind. code() is the HTTP status (of the cause, for a refusal).
common::Error ErrorFromResponse(long http_status, const std::string& body, const RequestInfo& info);

// Whether the error (or one it wraps) is the API server's "not found" answer (404), as
// opposed to a local file that is missing.
bool IsNotFoundAnswer(const common::Error& err);

// A 2xx answer that is nevertheless a failure: a Status body with "status": "Failure" (its
// code, or 500 without one, decides the kind). Only small bodies can be a Status; larger ones
// are not decoded.
std::optional<common::Error> FailureIn2xx(const std::string& body, const RequestInfo& info);

}  // namespace kube
