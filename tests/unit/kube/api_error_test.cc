/*
 * Checks how ErrorFromResponse turns an HTTP code, a response body and the request it answered
 * into a common::Error. When the body is a Kubernetes Status with a message, that message becomes
 * the error text and its reason picks the kind. Other bodies, and Status bodies with an empty
 * message, get a generic text chosen by code, with verb, resource and name in parentheses. In
 * every table case the error keeps the HTTP code.
 */
#include "kube/api_error.h"

#include <gtest/gtest.h>

namespace kube {
namespace {

using common::ErrorKind;

// Values are pasted in without JSON escaping, so callers write quotes as backslash-quote
// themselves, as the not-found messages do.
std::string Status(const std::string& reason, const std::string& message, int code) {
  return R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":")" + reason +
         R"(","message":")" + message + R"(","code":)" + std::to_string(code) + "}";
}

TEST(ApiErrorTest, StatusBodiesAndBareCodes) {
  // The same resource and name under two verbs. The verb appears in the generic texts, and for a
  // bare 409 it picks the kind.
  RequestInfo get{"get", "clusters.cluster.x-k8s.io", "x"};
  RequestInfo create{"create", "clusters.cluster.x-k8s.io", "x"};
  struct Case {
    long code;
    std::string body;
    RequestInfo info;
    ErrorKind kind;
    std::string text;
  } cases[] = {
      {404, Status("NotFound", R"(clusters.cluster.x-k8s.io \"x\" not found)", 404), get,
       ErrorKind::kNotFound, R"(clusters.cluster.x-k8s.io "x" not found)"},
      {409, Status("AlreadyExists", R"(clusters.cluster.x-k8s.io \"x\" already exists)", 409),
       create, ErrorKind::kAlreadyExists, R"(clusters.cluster.x-k8s.io "x" already exists)"},
      {409, Status("Conflict", "the object has been modified", 409), get, ErrorKind::kConflict,
       "the object has been modified"},
      {403, Status("Forbidden", "no access", 403), get, ErrorKind::kForbidden, "no access"},
      {401, Status("Unauthorized", "Unauthorized", 401), get, ErrorKind::kUnauthorized,
       "Unauthorized"},
      {422, Status("Invalid", "spec.x: Invalid value", 422), get, ErrorKind::kInvalid,
       "spec.x: Invalid value"},
      {400, Status("BadRequest", "bad", 400), get, ErrorKind::kBadRequest, "bad"},
      {504, Status("Timeout", "took too long", 504), get, ErrorKind::kTimeout, "took too long"},
      {500, Status("InternalError", "boom", 500), get, ErrorKind::kUnavailable, "boom"},
      // Answers without a Status body: the kind from the code, a generic text naming the request.
      {404, "404 page not found", get, ErrorKind::kNotFound,
       "the server could not find the requested resource (get clusters.cluster.x-k8s.io x)"},
      {409, "", create, ErrorKind::kAlreadyExists,
       "the server reported a conflict (create clusters.cluster.x-k8s.io x)"},
      {503, "", get, ErrorKind::kUnavailable,
       "the server is currently unable to handle the request (get clusters.cluster.x-k8s.io x)"},
      {502, "<html>bad gateway</html>", RequestInfo{"get", "", ""}, ErrorKind::kUnavailable,
       R"(an error on the server ("<html>bad gateway</html>") has prevented the request from succeeding)"},
      // A Status with an empty message falls back on the generic text.
      {404, Status("NotFound", "", 404), get, ErrorKind::kNotFound,
       "the server could not find the requested resource (get clusters.cluster.x-k8s.io x)"},
  };
  // Examples: 500 with reason InternalError gives kUnavailable. A bare 409 on create gives
  // kAlreadyExists with the conflict text. A non-JSON 502 body is quoted in the text, and with no
  // verb or resource nothing is added in parentheses.
  for (const Case& c : cases) {
    common::Error e = ErrorFromResponse(c.code, c.body, c.info);
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.message(), c.text);
    EXPECT_EQ(e.code(), c.code);
  }
}

// A 400 whose message has an admission webhook denying the request gets the narrower kind
// kDeniedRequest.
TEST(ApiErrorTest, AdmissionWebhookRefusalIsADeniedRequest) {
  std::string message =
      R"(admission webhook \"validation.cluster.x-k8s.io\" denied the request: spec.topology.version: Invalid value)";
  common::Error e = ErrorFromResponse(400, Status("BadRequest", message, 400),
                                      RequestInfo{"create", "clusters.cluster.x-k8s.io", "x"});
  EXPECT_EQ(e.kind(), ErrorKind::kDeniedRequest);
  // Is also accepts the broader kind, so callers testing for a bad request still match a webhook
  // refusal.
  EXPECT_TRUE(e.Is(ErrorKind::kBadRequest));
  EXPECT_EQ(
      e.message(),
      R"(admission webhook "validation.cluster.x-k8s.io" denied the request: spec.topology.version: Invalid value)");
  // "denied the request" without an admission webhook is not a refusal of that kind.
  common::Error other =
      ErrorFromResponse(403, Status("Forbidden", "policy denied the request", 403), {});
  // A Forbidden status with a default RequestInfo stays outside kDeniedRequest.
  EXPECT_FALSE(other.Is(ErrorKind::kDeniedRequest));
}

}  // namespace
}  // namespace kube
