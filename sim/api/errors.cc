/*
 * Builds the server's API errors as common::Error values that carry a kind and an HTTP code, and
 * turns any such error into a Kubernetes Status JSON object. Constructors such as NotFound,
 * Conflict and Invalid format the message text. HttpCode and ReasonFor recover the code and the
 * reason word: HttpCode uses the stored code when it is a 4xx or 5xx value and otherwise falls
 * back to the kind. StatusFor combines them, and for Invalid errors it rebuilds the per-field
 * causes by splitting each cause message at its first ": ".
 */
#include "sim/api/errors.h"

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/resource.h"

namespace sim::api {

using common::Error;
using common::ErrorKind;

std::string Q(const std::string& s) { return common::Quote(s); }

Error NotFound(const ResourceType& t, const std::string& name) {
  return Error(fmt::format("{} {} not found", t.QualifiedResource(), Q(name)), ErrorKind::kNotFound,
               404);
}

Error NamespaceNotFound(const std::string& ns) {
  return Error(fmt::format("namespaces {} not found", Q(ns)), ErrorKind::kNotFound, 404);
}

Error AlreadyExists(const ResourceType& t, const std::string& name) {
  return Error(fmt::format("{} {} already exists", t.QualifiedResource(), Q(name)),
               ErrorKind::kAlreadyExists, 409);
}

Error Conflict(const ResourceType& t, const std::string& name, const std::string& why) {
  return Error(fmt::format("Operation cannot be fulfilled on {} {}: {}", t.QualifiedResource(),
                           Q(name), why),
               ErrorKind::kConflict, 409);
}

Error ModifiedConflict(const ResourceType& t, const std::string& name) {
  return Conflict(t, name,
                  "the object has been modified; please apply your changes to the latest "
                  "version and try again");
}

// Each problem becomes one text, "field: detail" or just the detail when the field is empty, and
// one cause Error with code 422. A single problem appears bare in the message, and several are
// bracketed and comma-joined, so two problems give "[a: x, b: y]". With no problems the joined
// text is "[]".
Error Invalid(const ResourceType& t, const std::string& name,
              const std::vector<FieldProblem>& problems) {
  std::vector<Error> parts;
  std::vector<std::string> texts;
  for (const FieldProblem& p : problems) {
    std::string text = p.field.empty() ? p.detail : p.field + ": " + p.detail;
    texts.push_back(text);
    parts.emplace_back(text, ErrorKind::kInvalid, 422);
  }
  std::string joined = texts.size() == 1 ? texts[0] : "[" + common::Join(texts, ", ") + "]";
  std::string message = fmt::format("{} {} is invalid: {}", t.QualifiedKind(), Q(name), joined);
  auto agg = common::Aggregate(parts);
  // When Aggregate gives no error, the Invalid error is returned without a cause, and StatusFor
  // then emits no causes.
  if (!agg) return Error(message, ErrorKind::kInvalid, 422);
  return Error::WithCause(message, *agg, ErrorKind::kInvalid);
}

Error BadRequest(const std::string& message) { return Error(message, ErrorKind::kBadRequest, 400); }

Error Forbidden(const std::string& message) { return Error(message, ErrorKind::kForbidden, 403); }

// Only the six listed codes get a specific kind. Any other code, for example 405 or 500, keeps
// kGeneric, so only the number tells such errors apart.
Error WithCode(int code, const std::string& message) {
  ErrorKind kind = ErrorKind::kGeneric;
  switch (code) {
    case 400:
      kind = ErrorKind::kBadRequest;
      break;
    case 401:
      kind = ErrorKind::kUnauthorized;
      break;
    case 403:
      kind = ErrorKind::kForbidden;
      break;
    case 404:
      kind = ErrorKind::kNotFound;
      break;
    case 409:
      kind = ErrorKind::kConflict;
      break;
    case 422:
      kind = ErrorKind::kInvalid;
      break;
    default:
      break;
  }
  return Error(message, kind, code);
}

// A stored code from 400 to 599 always wins. Otherwise the kind decides: an error with code 0 and
// kind kTimeout gives 504, and any unlisted kind gives 500.
int HttpCode(const Error& err) {
  if (err.code() >= 400 && err.code() < 600) return err.code();
  switch (err.kind()) {
    case ErrorKind::kNotFound:
      return 404;
    case ErrorKind::kAlreadyExists:
    case ErrorKind::kConflict:
      return 409;
    case ErrorKind::kForbidden:
    case ErrorKind::kDeniedRequest:
      return 403;
    case ErrorKind::kUnauthorized:
      return 401;
    case ErrorKind::kInvalid:
      return 422;
    case ErrorKind::kBadRequest:
      return 400;
    case ErrorKind::kTimeout:
      return 504;
    case ErrorKind::kUnavailable:
      return 503;
    default:
      return 500;
  }
}

// The kind is checked first. Kinds without a reason word fall through to the HTTP code, so
// WithCode(405, ...), which has kind kGeneric, yields "MethodNotAllowed".
std::string ReasonFor(const Error& err) {
  switch (err.kind()) {
    case ErrorKind::kNotFound:
      return "NotFound";
    case ErrorKind::kAlreadyExists:
      return "AlreadyExists";
    case ErrorKind::kConflict:
      return "Conflict";
    case ErrorKind::kForbidden:
      return "Forbidden";
    case ErrorKind::kUnauthorized:
      return "Unauthorized";
    case ErrorKind::kInvalid:
      return "Invalid";
    case ErrorKind::kBadRequest:
      return "BadRequest";
    default:
      break;
  }
  switch (HttpCode(err)) {
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 410:
      return "Expired";
    case 413:
      return "RequestEntityTooLarge";
    case 415:
      return "UnsupportedMediaType";
    case 422:
      return "Invalid";
    case 429:
      return "TooManyRequests";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "Timeout";
    default:
      return "InternalError";
  }
}

nlohmann::json StatusObject(int code, const std::string& reason, const std::string& message) {
  nlohmann::json s = {
      {"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", nlohmann::json::object()},
      {"status", "Failure"}, {"message", message}, {"code", code}};
  // An empty reason leaves the field out of the object rather than sending "".
  if (!reason.empty()) s["reason"] = reason;
  return s;
}

nlohmann::json StatusFor(const Error& err, const std::string& details_group,
                         const std::string& details_kind, const std::string& details_name) {
  nlohmann::json s = StatusObject(HttpCode(err), ReasonFor(err), err.message());
  nlohmann::json details = nlohmann::json::object();
  // Each details field, and the details object itself, is added only when non-empty, so a plain
  // error carries no details at all.
  if (!details_name.empty()) details["name"] = details_name;
  if (!details_group.empty()) details["group"] = details_group;
  if (!details_kind.empty()) details["kind"] = details_kind;
  if (err.kind() == ErrorKind::kInvalid && err.cause() != nullptr) {
    const Error* agg = err.cause();
    std::vector<const Error*> members;
    // An aggregate without sub-causes of its own is treated as the single field problem.
    if (agg->causes().empty()) {
      members.push_back(agg);
    } else {
      for (const auto& c : agg->causes()) members.push_back(c.get());
    }
    nlohmann::json causes = nlohmann::json::array();
    for (const Error* m : members) {
      const std::string& text = m->message();
      // Splitting at the first ": " reverses the "field: detail" text built by Invalid. A message
      // without ": " gives an empty field and uses the whole text as the detail.
      size_t colon = text.find(": ");
      std::string field = colon == std::string::npos ? "" : text.substr(0, colon);
      std::string detail = colon == std::string::npos ? text : text.substr(colon + 2);
      std::string reason = "FieldValueInvalid";
      // The prefixes are distinct, so at most one of these overrides applies, and any other detail
      // stays FieldValueInvalid.
      if (common::StartsWith(detail, "Required value")) reason = "FieldValueRequired";
      if (common::StartsWith(detail, "Forbidden")) reason = "FieldValueForbidden";
      if (common::StartsWith(detail, "Unsupported value")) reason = "FieldValueNotSupported";
      causes.push_back({{"reason", reason}, {"message", detail}, {"field", field}});
    }
    details["causes"] = causes;
  }
  if (!details.empty()) s["details"] = details;
  return s;
}

}  // namespace sim::api
