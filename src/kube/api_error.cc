/*
 * Turns a failed API server answer into a common::Error. DecodeStatus reads a Kubernetes Status
 * body, and KindOfReason maps its reason to an ErrorKind. KindOfCode falls back to the HTTP status
 * when the reason gives nothing better. ErrorFromResponse uses the Status message as the text, or
 * else a GenericMessage text with the request's verb, resource and name appended. FailureIn2xx
 * sends success-coded Failure Status bodies down the same path.
 */
#include "kube/api_error.h"

#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

namespace kube {
namespace {

using common::ErrorKind;

ErrorKind KindOfReason(const std::string& reason) {
  if (reason == "NotFound") return ErrorKind::kNotFound;
  if (reason == "AlreadyExists") return ErrorKind::kAlreadyExists;
  if (reason == "Conflict") return ErrorKind::kConflict;
  if (reason == "Forbidden") return ErrorKind::kForbidden;
  if (reason == "Unauthorized") return ErrorKind::kUnauthorized;
  if (reason == "Invalid") return ErrorKind::kInvalid;
  if (reason == "BadRequest" || reason == "MethodNotAllowed" || reason == "NotAcceptable" ||
      reason == "UnsupportedMediaType" || reason == "RequestEntityTooLarge") {
    return ErrorKind::kBadRequest;
  }
  if (reason == "Timeout" || reason == "ServerTimeout") return ErrorKind::kTimeout;
  if (reason == "ServiceUnavailable" || reason == "InternalError" || reason == "TooManyRequests") {
    return ErrorKind::kUnavailable;
  }
  return ErrorKind::kGeneric;
}

// The verb matters only for 409: a conflicting create means the name is taken (kAlreadyExists),
// and any other verb gets kConflict. Codes not listed fall into ranges, so 500 or 502 give
// kUnavailable and 418 gives kGeneric.
ErrorKind KindOfCode(long code, const std::string& verb) {
  switch (code) {
    case 400:
      return ErrorKind::kBadRequest;
    case 401:
      return ErrorKind::kUnauthorized;
    case 403:
      return ErrorKind::kForbidden;
    case 404:
      return ErrorKind::kNotFound;
    case 409:
      return verb == "create" ? ErrorKind::kAlreadyExists : ErrorKind::kConflict;
    case 422:
      return ErrorKind::kInvalid;
    case 429:
      return ErrorKind::kUnavailable;
    case 504:
      return ErrorKind::kTimeout;
    default:
      return code >= 500 ? ErrorKind::kUnavailable : ErrorKind::kGeneric;
  }
}

// Known codes get fixed texts. Any other code echoes the body, trimmed and cut to 256 bytes with
// "..." added. ErrorFromResponse passes an empty body when a Status was decoded, so only raw
// bodies are echoed.
std::string GenericMessage(long code, const std::string& body) {
  switch (code) {
    case 400:
      return "the server rejected our request for an unknown reason";
    case 401:
      return "the server has asked for the client to provide credentials";
    case 403:
      return "the server does not allow access to the requested method";
    case 404:
      return "the server could not find the requested resource";
    case 405:
      return "the server does not allow this method on the requested resource";
    case 409:
      return "the server reported a conflict";
    case 410:
      return "the server has no longer the requested resource";
    case 415:
      return "the server does not support the media type of the request";
    case 422:
      return "the server rejected our request due to an error in our request";
    case 429:
      return "the server has received too many requests and has asked us to try again later";
    case 503:
      return "the server is currently unable to handle the request";
    case 504:
      return "the server was unable to return a response in the time allotted, but may still "
             "be processing the request";
    default:
      break;
  }
  std::string shown = common::TrimSpace(body);
  if (shown.size() > 256) shown = shown.substr(0, 256) + "...";
  if (code >= 500) {
    return fmt::format("an error on the server ({}) has prevented the request from succeeding",
                       common::Quote(shown));
  }
  return fmt::format("unknown (HTTP status {}): {}", code, shown);
}

}  // namespace

bool DecodeStatus(const std::string& body, ApiStatus* out) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.value("kind", "") != "Status") return false;
  auto str = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  out->status = str("status");
  out->reason = str("reason");
  out->message = str("message");
  auto code = doc.find("code");
  out->code = code != doc.end() && code->is_number_integer() ? code->get<int>() : 0;
  return true;
}

bool IsNotFoundAnswer(const common::Error& err) {
  const common::Error* found = err.Find(ErrorKind::kNotFound);
  // A kNotFound error anywhere in the wrapped chain counts only if its code is 404; a kNotFound
  // error carrying any other code does not.
  return found != nullptr && found->code() == 404;
}

common::Error ErrorFromResponse(long http_status, const std::string& body,
                                const RequestInfo& info) {
  ApiStatus status;
  bool decoded = DecodeStatus(body, &status);
  // The Status reason wins, and the HTTP code is consulted only when the reason is missing or
  // unrecognised. For example, a 409 to an update with reason AlreadyExists gives kAlreadyExists,
  // while the same 409 without a Status body gives kConflict.
  ErrorKind kind = decoded ? KindOfReason(status.reason) : ErrorKind::kGeneric;
  if (kind == ErrorKind::kGeneric) kind = KindOfCode(http_status, info.verb);
  std::string text = decoded ? status.message : std::string();
  if (text.empty()) {
    // A Status with an empty message passes an empty body, so its JSON is never echoed. The suffix
    // reads e.g. " (get secrets foo)", or " (list secrets)" when the name is empty.
    text = GenericMessage(http_status, decoded ? std::string() : body);
    if (!info.resource.empty()) {
      text += fmt::format(" ({} {}{}{})", info.verb, info.resource, info.name.empty() ? "" : " ",
                          info.name);
    }
  }
  int code = static_cast<int>(http_status);
  std::string lower = common::ToLower(text);
  if (common::Contains(lower, "admission webhook") &&
      common::Contains(lower, "denied the request")) {
    return common::Error::WithCause(text, common::Error(text, kind, code),
                                    ErrorKind::kDeniedRequest);
  }
  return common::Error(text, kind, code);
}

}  // namespace kube

namespace kube {

std::optional<common::Error> FailureIn2xx(const std::string& body, const RequestInfo& info) {
  constexpr size_t kMaxStatusBody = 64 << 10;
  // A substring test and a 64 KiB cap keep large successful bodies, such as big lists, from being
  // parsed a second time just to rule out a Status.
  if (body.size() > kMaxStatusBody || body.find("\"Status\"") == std::string::npos) {
    return std::nullopt;
  }
  ApiStatus status;
  if (!DecodeStatus(body, &status) || status.status != "Failure") return std::nullopt;
  // A Failure Status whose code is 0, 200 or otherwise outside 400..599 is treated as 500. That
  // gives kUnavailable unless its reason names another kind.
  return ErrorFromResponse(status.code >= 400 && status.code <= 599 ? status.code : 500, body,
                           info);
}

}  // namespace kube
