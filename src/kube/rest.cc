/*
 * Turns resource verbs into HTTP requests against one API server and sends every one through
 * RestClient::Do. ResourcePath validates and escapes each path part and AddQuery appends query
 * parameters, so each verb method only assembles an HttpRequest and a RequestInfo. Do takes
 * credentials, waits on the rate limiter, sends through the transport, traces the outcome, retries
 * a 401 once and turns non-2xx answers into errors; DoJson then decodes the body. The constructor
 * is private, so Create, which fills the transport, credentials and limiter that Do dereferences,
 * is the only way to get a client.
 */
#include "kube/rest.h"

#include <chrono>

#include "common/http_status.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/names.h"
#include "kube/server_url.h"

namespace kube {
namespace {

using common::Error;
using common::Result;

// Appends key=value with the value query-escaped; the first parameter opens with '?' and later
// ones with '&', chosen by whether the path already holds a '?'. An empty value adds nothing, so
// unset options leave no trace: '/api/v1/pods' with label selector 'a=b' becomes
// '/api/v1/pods?labelSelector=' plus the escaped form of 'a=b'.
void AddQuery(std::string* path, const char* key, const std::string& value) {
  if (value.empty()) return;
  path->push_back(path->find('?') == std::string::npos ? '?' : '&');
  *path += key;
  path->push_back('=');
  *path += QueryEscape(value);
}

}  // namespace

// The JSON text of a request body. Text that is not UTF-8 (from a flag or a file) cannot be
// sent as JSON: it is an error of the request, not an exception.
common::Result<std::string> EncodeBody(const Json& object) {
  // With its default error handler, dump throws Json::exception when a string is not valid UTF-8;
  // that exception is caught here and returned as a kInvalidInput error.
  try {
    return object.dump();
  } catch (const Json::exception&) {
    return Error("the object cannot be sent: it holds text that is not valid UTF-8",
                 common::ErrorKind::kInvalidInput);
  }
}

// Group 'apps' with resource 'deployments' gives 'deployments.apps'; an empty group gives the
// resource alone.
std::string GroupVersionResource::GroupResource() const {
  return group.empty() ? resource : resource + "." + group;
}

// Group 'apps' with version 'v1' gives 'apps/v1'; the core group gives just 'v1'.
std::string GroupVersionResource::GroupVersion() const {
  return group.empty() ? version : group + "/" + version;
}

// The server picks the patch semantics from this Content-Type, so each PatchType must map to its
// own media type.
const char* PatchContentType(PatchType type) {
  switch (type) {
    case PatchType::kMerge:
      return "application/merge-patch+json";
    case PatchType::kJson:
      return "application/json-patch+json";
    case PatchType::kStrategicMerge:
      return "application/strategic-merge-patch+json";
    case PatchType::kApply:
      return "application/apply-patch+yaml";
  }
  // Reached only for a value outside the enum, such as one cast from an integer; it falls back to
  // a merge patch.
  return "application/merge-patch+json";
}

// Each part is validated before it is appended. Example: group 'apps', version 'v1', resource
// 'deployments', ns 'ns1', name 'web' gives /apis/apps/v1/namespaces/ns1/deployments/web; with an
// empty group and resource 'pods' the path starts with /api/v1.
Result<std::string> ResourcePath(const GroupVersionResource& gvr, const std::string& ns,
                                 const std::string& name, const std::string& subresource) {
  if (gvr.version.empty() || gvr.resource.empty()) {
    return Error(fmt::format("incomplete resource {}/{}", gvr.GroupVersion(), gvr.resource));
  }
  if (auto ok = ValidateGroup(gvr.group); !ok.ok()) return ok.error();
  if (auto ok = ValidateVersion(gvr.version); !ok.ok()) return ok.error();
  if (auto ok = ValidateResource(gvr.resource); !ok.ok()) return ok.error();
  std::string path =
      gvr.group.empty() ? "/api/" + gvr.version : "/apis/" + gvr.group + "/" + gvr.version;
  // An empty ns is allowed only without a name, where the path addresses the resource across all
  // namespaces.
  if (gvr.namespaced && ns.empty() && !name.empty()) {
    return Error(
        fmt::format("a namespace is required for {} {}", gvr.GroupResource(), common::Quote(name)),
        common::ErrorKind::kInvalidInput);
  }
  // For a cluster-scoped resource a given ns is ignored, not refused.
  if (gvr.namespaced && !ns.empty()) {
    if (auto ok = ValidateNamespace(ns); !ok.ok()) return ok.error();
    path += "/namespaces/" + PathEscape(ns);
  }
  // Resource and subresource are validated and appended unescaped; only the namespace and the name
  // go through PathEscape.
  path += "/" + gvr.resource;
  if (!name.empty()) {
    std::string what = fmt::format("name of {}", gvr.GroupResource());
    // The name rule depends on group and resource, so one name can pass for one kind and fail for
    // another.
    if (auto ok = ValidateName(name, NameRuleFor(gvr.group, gvr.resource), what); !ok.ok()) {
      return ok.error();
    }
    path += "/" + PathEscape(name);
  }
  if (!subresource.empty()) {
    if (auto ok = ValidateResource(subresource, "subresource"); !ok.ok()) return ok.error();
    path += "/" + subresource;
  }
  return path;
}

// Each shared piece set in config is used as given, otherwise built here; Credentials and
// RateLimiter get the config's clock, or the system clock when none is set. The config is moved
// into the client last because the transport and credentials are built from it first.
Result<std::unique_ptr<RestClient>> RestClient::Create(RestConfig config) {
  std::unique_ptr<RestClient> c(new RestClient());
  if (config.transport != nullptr) {
    c->transport_ = config.transport;
  } else {
    auto transport = Transport::Create(config);
    if (!transport.ok()) return transport.error();
    c->transport_ = std::move(*transport);
  }
  common::Clock& clock = config.clock != nullptr ? *config.clock : common::SystemClock();
  c->credentials_ = config.credentials != nullptr ? config.credentials
                                                  : std::make_shared<Credentials>(config, clock);
  c->limiter_ = config.rate_limiter != nullptr
                    ? config.rate_limiter
                    : std::make_shared<RateLimiter>(config.qps, config.burst, clock);
  c->config_ = std::move(config);
  return c;
}

// Each pass fetches credentials, waits for a rate-limit token and sends; a transport failure is
// returned at once. A 401 is retried only on the first attempt and only when
// credentials_->Refused(*cred) returns true, so at most two requests go out. A 2xx answer is still
// checked by FailureIn2xx for a failure carried in the body.
Result<HttpResponse> RestClient::Do(HttpRequest request, const RequestInfo& info) {
  for (int attempt = 0;; ++attempt) {
    auto cred = credentials_->Get();
    if (!cred.ok()) return cred.error();
    // Called on every attempt, so the retry also consumes a token.
    limiter_->Accept();
    auto start = std::chrono::steady_clock::now();
    auto response = transport_->Do(request, *cred);
    // The trace comes before the error checks so failed and refused requests are logged too; it
    // records method, URL, outcome and duration only.
    if (config_.log) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
      std::string outcome =
          response.ok() ? fmt::format("{} {}", response->status,
                                      common::HttpStatusText(static_cast<int>(response->status)))
                        : std::string("failed");
      config_.log(6, fmt::format("{} {} {} in {} milliseconds", request.method,
                                 transport_->server().Base() + request.path,
                                 common::TrimSpace(outcome), ms));
    }
    if (!response.ok()) return response.error();
    // A second 401 falls through to ErrorFromResponse because attempt is then 1.
    if (response->status == 401 && attempt == 0 && credentials_->Refused(*cred)) continue;
    if (response->status < 200 || response->status > 299) {
      return ErrorFromResponse(response->status, response->body, info);
    }
    if (auto failure = FailureIn2xx(response->body, info)) return *failure;
    // An empty body to get or list is an error here; for other verbs DoJson later turns an empty
    // body into an empty object.
    if (response->body.empty() && (info.verb == "get" || info.verb == "list")) {
      return Error(fmt::format("{} {}: the server answered {} with an empty body", request.method,
                               common::Quote(transport_->server().Base() + request.path),
                               response->status));
    }
    return response;
  }
}

// The path is checked by ValidateRawPath and sent unchanged; the verb 'get' in RequestInfo makes
// an empty answer an error in Do.
Result<std::string> RestClient::RawGet(const std::string& absolute_path) {
  if (auto ok = ValidateRawPath(absolute_path); !ok.ok()) return ok.error();
  HttpRequest req;
  req.path = absolute_path;
  req.accept = "application/json, */*";
  auto response = Do(std::move(req), RequestInfo{"get", "", ""});
  if (!response.ok()) return response.error();
  return std::move(response->body);
}

// Method and path are copied because the request is moved into Do and both are needed for the
// decode error. Parsing with exceptions off yields a discarded value on bad JSON instead of
// throwing.
Result<Json> RestClient::DoJson(HttpRequest request, const RequestInfo& info) {
  std::string method = request.method;
  std::string path = request.path;
  auto response = Do(std::move(request), info);
  if (!response.ok()) return response.error();
  if (response->body.empty()) return Json::object();
  Json doc = Json::parse(response->body, nullptr, false);
  if (doc.is_discarded()) {
    return Error(fmt::format("decoding the answer to {} {}: the body is not JSON", method, path));
  }
  return doc;
}

Result<Json> RestClient::Get(const GroupVersionResource& gvr, const std::string& ns,
                             const std::string& name, const std::string& subresource) {
  // Checked first because ResourcePath with an empty name would address the whole collection.
  if (name.empty()) return Error(fmt::format("get {}: a name is required", gvr.GroupResource()));
  auto path = ResourcePath(gvr, ns, name, subresource);
  if (!path.ok()) return path.error();
  HttpRequest req;
  req.path = *path;
  return DoJson(std::move(req), RequestInfo{"get", gvr.GroupResource(), name});
}

// Options become query parameters in a fixed order; empty strings and a limit of zero or less add
// nothing. Example: limit 500 with continue token 'abc' gives the collection path plus
// ?limit=500&continue=abc.
Result<HttpRequest> RestClient::ListRequest(const GroupVersionResource& gvr, const std::string& ns,
                                            const ListOptions& options) const {
  auto path = ResourcePath(gvr, ns);
  if (!path.ok()) return path.error();
  // &*path writes into the Result's string in place.
  AddQuery(&*path, "labelSelector", options.label_selector);
  AddQuery(&*path, "fieldSelector", options.field_selector);
  if (options.limit > 0) AddQuery(&*path, "limit", std::to_string(options.limit));
  AddQuery(&*path, "continue", options.continue_token);
  AddQuery(&*path, "resourceVersion", options.resource_version);
  HttpRequest req;
  req.path = *path;
  return req;
}

Result<Json> RestClient::List(const GroupVersionResource& gvr, const std::string& ns,
                              const ListOptions& options) {
  auto req = ListRequest(gvr, ns, options);
  if (!req.ok()) return req.error();
  return DoJson(std::move(*req), RequestInfo{"list", gvr.GroupResource(), ""});
}

// Same request and same checks in Do as List, including the empty-body error, but the body is
// returned undecoded.
Result<std::string> RestClient::ListBody(const GroupVersionResource& gvr, const std::string& ns,
                                         const ListOptions& options) {
  auto req = ListRequest(gvr, ns, options);
  if (!req.ok()) return req.error();
  auto response = Do(std::move(*req), RequestInfo{"list", gvr.GroupResource(), ""});
  if (!response.ok()) return response.error();
  return std::move(response->body);
}

// The name is read only when metadata is an object; an object without a name is sent with no name
// check, and the name also labels errors through RequestInfo.
Result<Json> RestClient::Create(const GroupVersionResource& gvr, const std::string& ns,
                                const Json& object, const WriteOptions& options) {
  std::string name;
  if (auto m = object.find("metadata"); m != object.end() && m->is_object()) {
    name = m->value("name", "");
  }
  // The name travels in the body, but it is refused here as it would be in a path: the same
  // value must not be accepted by one verb and refused by the next.
  if (!name.empty()) {
    std::string what = fmt::format("name of {}", gvr.GroupResource());
    if (auto ok = ValidateName(name, NameRuleFor(gvr.group, gvr.resource), what); !ok.ok()) {
      return ok.error();
    }
  }
  // POST goes to the collection path, so no name is passed.
  auto path = ResourcePath(gvr, ns);
  if (!path.ok()) return path.error();
  // dryRun=All makes the server validate the request without persisting it.
  if (options.dry_run) AddQuery(&*path, "dryRun", "All");
  AddQuery(&*path, "fieldManager", options.field_manager);
  HttpRequest req;
  req.method = "POST";
  req.path = *path;
  req.content_type = "application/json";
  // Encoding comes after every path check, so a bad name or namespace is reported before a UTF-8
  // problem in the body.
  auto body = EncodeBody(object);
  if (!body.ok()) return body.error();
  req.body = std::move(*body);
  req.has_body = true;
  return DoJson(std::move(req), RequestInfo{"create", gvr.GroupResource(), name});
}

// PUT to the object path, or to a subresource such as status; the body replaces the stored object.
Result<Json> RestClient::Update(const GroupVersionResource& gvr, const std::string& ns,
                                const std::string& name, const Json& object,
                                const WriteOptions& options, const std::string& subresource) {
  if (name.empty()) return Error(fmt::format("update {}: a name is required", gvr.GroupResource()));
  auto path = ResourcePath(gvr, ns, name, subresource);
  if (!path.ok()) return path.error();
  if (options.dry_run) AddQuery(&*path, "dryRun", "All");
  AddQuery(&*path, "fieldManager", options.field_manager);
  HttpRequest req;
  req.method = "PUT";
  req.path = *path;
  req.content_type = "application/json";
  auto body = EncodeBody(object);
  if (!body.ok()) return body.error();
  req.body = std::move(*body);
  req.has_body = true;
  return DoJson(std::move(req), RequestInfo{"update", gvr.GroupResource(), name});
}

// The patch text is sent as given, neither parsed nor re-encoded; only its Content-Type depends on
// the type.
Result<Json> RestClient::Patch(const GroupVersionResource& gvr, const std::string& ns,
                               const std::string& name, PatchType type, const std::string& patch,
                               const PatchOptions& options, const std::string& subresource) {
  if (name.empty()) return Error(fmt::format("patch {}: a name is required", gvr.GroupResource()));
  // Server-side apply needs a field manager, so this is refused before any path is built.
  if (type == PatchType::kApply && options.field_manager.empty()) {
    return Error("server-side apply needs a field manager");
  }
  auto path = ResourcePath(gvr, ns, name, subresource);
  if (!path.ok()) return path.error();
  if (options.dry_run) AddQuery(&*path, "dryRun", "All");
  AddQuery(&*path, "fieldManager", options.field_manager);
  // force is added only for apply; for other patch types options.force has no effect.
  if (type == PatchType::kApply && options.force) AddQuery(&*path, "force", "true");
  HttpRequest req;
  req.method = "PATCH";
  req.path = *path;
  req.content_type = PatchContentType(type);
  req.body = patch;
  req.has_body = true;
  return DoJson(std::move(req), RequestInfo{"patch", gvr.GroupResource(), name});
}

common::Status RestClient::Delete(const GroupVersionResource& gvr, const std::string& ns,
                                  const std::string& name, const DeleteOptions& options) {
  // An empty name would otherwise address the collection.
  if (name.empty()) return Error(fmt::format("delete {}: a name is required", gvr.GroupResource()));
  auto path = ResourcePath(gvr, ns, name);
  if (!path.ok()) return path.error();
  // The propagation policy travels both as a query parameter and in the DeleteOptions body.
  AddQuery(&*path, "propagationPolicy", options.propagation_policy);
  HttpRequest req;
  req.method = "DELETE";
  req.path = *path;
  // A body is sent only when some option is set; a grace period of 0 counts because the optional
  // test checks presence, not value. Example: dry_run alone gives {apiVersion: v1, kind:
  // DeleteOptions, dryRun: [All]}.
  if (!options.propagation_policy.empty() || options.grace_period_seconds || options.dry_run) {
    Json body = {{"apiVersion", "v1"}, {"kind", "DeleteOptions"}};
    if (!options.propagation_policy.empty()) body["propagationPolicy"] = options.propagation_policy;
    if (options.grace_period_seconds) body["gracePeriodSeconds"] = *options.grace_period_seconds;
    if (options.dry_run) body["dryRun"] = Json::array({"All"});
    req.content_type = "application/json";
    req.body = body.dump();
    req.has_body = true;
  }
  auto response = Do(std::move(req), RequestInfo{"delete", gvr.GroupResource(), name});
  if (!response.ok()) return response.error();
  // The response body is discarded; callers see only success or the error.
  return common::Ok();
}

}  // namespace kube
