/*
 * Works out which reply formats a client will take from its Accept header, and writes bodies and
 * Kubernetes Status objects back through an http::ResponseWriter. SendError, SendNotFound and
 * SendMethodNotAllowed each build a Status and go through SendStatus, which takes the HTTP code
 * from the Status's own "code" field. SendJson turns the body into YAML or JSON text, and SendBody
 * adds the content type, no-cache and Warning headers. The verbs call ParseAccept once per request
 * and pass its flags down as the yaml argument.
 */
#include "sim/api/rest_reply.h"

#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

namespace {

const char* kNotFoundMessage = "the server could not find the requested resource";

}  // namespace

// Each comma-separated media range is read with its as=, g= and v= parameters, and it counts only
// when the type and parameters match exactly. For example,
// "application/json;as=Table;g=meta.k8s.io;v=v1, application/json" sets both table and json, while
// a Table range with v=v2 is dropped.
Accept ParseAccept(const std::string& header) {
  Accept a;
  // An empty or blank header means plain JSON.
  if (common::TrimSpace(header).empty()) {
    a.json = true;
    return a;
  }
  bool any = false;
  for (const std::string& part : common::Split(header, ",")) {
    std::vector<std::string> pieces = common::Split(part, ";");
    std::string media = common::ToLower(common::TrimSpace(pieces[0]));
    std::string as, g, v;
    for (size_t i = 1; i < pieces.size(); ++i) {
      std::string p = common::TrimSpace(pieces[i]);
      if (common::StartsWith(p, "as=")) as = p.substr(3);
      if (common::StartsWith(p, "g=")) g = p.substr(2);
      if (common::StartsWith(p, "v=")) v = p.substr(2);
    }
    if (media == "application/json" && as == "Table" && g == "meta.k8s.io" &&
        (v == "v1" || v == "v1beta1")) {
      a.table = true;
    } else if (media == "application/json" && as.empty()) {
      a.json = true;
    } else if (media == "*/*" || media == "application/*") {
      any = true;
    } else if (media == "application/yaml" && as.empty()) {
      a.yaml = true;
    }
  }
  // A wildcard picks JSON only when no concrete range matched.
  if (!a.table && !a.json && !a.yaml && any) a.json = true;
  // This is false when nothing matched, e.g. "text/html" alone, and callers can then refuse the
  // request.
  a.acceptable = a.table || a.json || a.yaml;
  return a;
}

std::string MediaType(const std::string& content_type) {
  // For example, "Application/JSON; charset=utf-8" becomes "application/json".
  return common::ToLower(common::TrimSpace(common::Split(content_type, ";")[0]));
}

void SendBody(http::ResponseWriter& w, int code, const std::string& body, bool yaml,
              const std::vector<std::string>& warnings) {
  http::Headers h = {{"Content-Type", yaml ? "application/yaml" : "application/json"},
                     {"Cache-Control", "no-cache, private"}};
  for (const std::string& warning : warnings) {
    // Each warning becomes its own Warning header with code 299 and "-" as the agent.
    h.emplace("Warning", "299 - " + common::Quote(warning));
  }
  w.Send(code, h, body);
}

void SendJson(http::ResponseWriter& w, int code, const json& body, bool yaml,
              const std::vector<std::string>& warnings) {
  SendBody(w, code, yaml ? common::JsonToYaml(body) : body.dump(), yaml, warnings);
}

void SendStatus(http::ResponseWriter& w, const json& status) {
  // The code defaults to 500 when the Status has no "code" field.
  SendJson(w, static_cast<int>(FieldInt(status, "code", 500)), status);
}

void SendError(http::ResponseWriter& w, const Error& err, const ResourceType* t,
               const std::string& name) {
  // Errors about one object name it in their details, as the server's typed errors do.
  bool about_object = err.kind() == common::ErrorKind::kNotFound ||
                      err.kind() == common::ErrorKind::kAlreadyExists ||
                      err.kind() == common::ErrorKind::kConflict ||
                      err.kind() == common::ErrorKind::kInvalid;
  // Without a resource type, or for any other error kind, the Status from StatusFor goes out
  // unchanged.
  if (t == nullptr || !about_object) return SendStatus(w, StatusFor(err));
  if (err.kind() == common::ErrorKind::kNotFound &&
      common::StartsWith(err.message(), "namespaces ")) {
    // Creating in a namespace that does not exist names the namespace.
    std::string ns =
        common::Split(err.message(), "\"").size() > 1 ? common::Split(err.message(), "\"")[1] : "";
    return SendStatus(w, StatusFor(err, "", "namespaces", ns));
  }
  // Invalid errors name the kind (e.g. "Pod"); the other kinds name the plural (e.g. "pods").
  std::string kind = err.kind() == common::ErrorKind::kInvalid ? t->kind : t->plural;
  SendStatus(w, StatusFor(err, t->group, kind, name));
}

void SendNotFound(http::ResponseWriter& w) {
  json s = StatusObject(404, "NotFound", kNotFoundMessage);
  s["details"] = {{"causes", json::array({{{"reason", "UnexpectedServerResponse"},
                                           {"message", "404 page not found"}}})}};
  SendStatus(w, s);
}

void SendMethodNotAllowed(http::ResponseWriter& w) {
  SendStatus(w, StatusObject(405, "MethodNotAllowed",
                             "the server does not allow this method on the requested resource"));
}

}  // namespace sim::api
