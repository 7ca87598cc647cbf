/*
 * Routes HTTP requests of the simulated API server. Handle wraps Serve with a status recorder, an
 * exception catch and an optional request log. Serve answers health checks, authenticates, sends
 * /sim/ paths to HandleAdmin, applies the fault injector's decision, and resolves the management
 * cluster or a workload cluster under /clusters/<namespace>/<name>. HandleCluster maps the
 * remaining path to discovery, OpenAPI or one resource type, and HandleResource picks the verb
 * handler for that Call. Order matters: health checks come before authentication, authentication
 * before admin, and faults apply only to cluster paths.
 */
#include "sim/api/rest.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/discovery.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"
#include "sim/api/rest_reply.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

ApiServer::ApiServer(ClusterSet& clusters, Authenticator& auth, FaultInjector& faults,
                     common::Clock& clock, ApiServerOptions options)
    : clusters_(clusters),
      auth_(auth),
      faults_(faults),
      clock_(clock),
      options_(std::move(options)) {}

namespace {

// Remembers the status a handler answered with, for the request log.
class StatusRecorder : public http::ResponseWriter {
 public:
  // Forwards everything to inner_ and records only the status passed to Send or StartStream; the
  // status stays 0 when the handler writes nothing.
  explicit StatusRecorder(http::ResponseWriter& inner) : inner_(inner) {}
  void Send(int status, const http::Headers& h, const std::string& body) override {
    status_ = status;
    inner_.Send(status, h, body);
  }
  bool StartStream(int status, const http::Headers& h) override {
    status_ = status;
    return inner_.StartStream(status, h);
  }
  bool WriteChunk(const std::string& data) override { return inner_.WriteChunk(data); }
  bool PeerClosed() override { return inner_.PeerClosed(); }
  int status() const { return status_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
};

}  // namespace

void ApiServer::Handle(const http::Request& req, http::ResponseWriter& w) {
  StatusRecorder recorder(w);
  auto start = std::chrono::steady_clock::now();
  // Library exceptions end here as a server error, never as a crash.
  try {
    // The handler writes into recorder so that the log line sees the status it chose.
    Serve(req, recorder);
  } catch (const std::exception& e) {
    // Any std::exception from Serve becomes a 500 Status carrying the exception's message.
    SendStatus(recorder, StatusObject(500, "InternalError",
                                      std::string("Internal error occurred: ") + e.what()));
  }
  if (options_.log_requests) {
    // Elapsed time comes from the steady clock rather than clock_, and is printed in milliseconds
    // with microsecond precision.
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    std::fprintf(stderr, "%s %s %d %.3fms\n", req.method.c_str(), req.target.c_str(),
                 recorder.status(), static_cast<double>(us.count()) / 1000.0);
  }
}

void ApiServer::Serve(const http::Request& req, http::ResponseWriter& w) {
  const std::string& path = req.path;
  // Probes are answered before authentication so they work without credentials.
  if (path == "/healthz" || path == "/livez" || path == "/readyz") {
    w.Send(200, {{"Content-Type", "text/plain; charset=utf-8"}}, "ok");
    return;
  }
  auto who = auth_.Authenticate(req);
  if (!who) {
    SendStatus(w, StatusObject(401, "Unauthorized", "Unauthorized"));
    return;
  }
  // Admin paths skip fault injection entirely.
  if (common::StartsWith(path, "/sim/")) {
    HandleAdmin(req, w, path);
    return;
  }
  // refresh_faults runs before each evaluation, so rule changes take effect on the next request.
  if (options_.refresh_faults) options_.refresh_faults();
  FaultDecision fault = faults_.Evaluate(req.method, path);
  if (fault.latency_ms > 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.latency_ms);
    // Sleeps in 20 ms slices so that a stopping server is not held for the full injected latency.
    while (std::chrono::steady_clock::now() < end && !stopping_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (fault.kind == FaultDecision::Kind::kStatus || fault.kind == FaultDecision::Kind::kDenied) {
    std::string message = fault.message;
    if (message.empty()) message = fmt::format("injected failure ({})", fault.status);
    json s = StatusObject(fault.status, fault.reason, message);
    // Injected statuses without a reason get the one ReasonFor derives from the code; denials keep
    // their own reason, even an empty one.
    if (fault.kind == FaultDecision::Kind::kStatus && fault.reason.empty()) {
      s["reason"] = ReasonFor(WithCode(fault.status, message));
    }
    SendStatus(w, s);
    return;
  }
  std::shared_ptr<Cluster> cluster = clusters_.Management();
  std::string rest = path;
  if (common::StartsWith(path, "/clusters/")) {
    // "/clusters/" is 10 characters long. Example: "/clusters/team-a/c1/api/v1/pods" splits into
    // "team-a", "c1" and so on, and the text after offset 10 + 6 + 1 + 2 = 19 is "/api/v1/pods".
    std::vector<std::string> parts = common::Split(path.substr(10), "/");
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
      SendNotFound(w);
      return;
    }
    cluster = clusters_.Workload(parts[0], parts[1]);
    if (!cluster) {
      SendNotFound(w);
      return;
    }
    rest = path.substr(10 + parts[0].size() + 1 + parts[1].size());
    // A bare cluster prefix maps to the root, which HandleCluster answers with 404.
    if (rest.empty()) rest = "/";
  }
  // The conflict fault is checked after the cluster lookup, so an unknown cluster still answers
  // 404.
  if (fault.kind == FaultDecision::Kind::kConflict) {
    std::vector<std::string> segs;
    for (const std::string& s : common::Split(rest, "/")) {
      if (!s.empty()) segs.push_back(s);
    }
    // Builds the resource and name for the conflict message from the path. Example:
    // "/apis/apps/v1/namespaces/d/deployments/web" gives "deployments.apps" and "web"; with a
    // trailing "/status", the two segments before it are used instead.
    std::string resource = segs.size() >= 2 ? segs[segs.size() - 2] : "objects";
    std::string name = segs.empty() ? "" : segs.back();
    if (segs.size() >= 5 && segs[0] == "apis") resource = segs[segs.size() - 2] + "." + segs[1];
    if (!segs.empty() && segs.back() == "status" && segs.size() >= 3) {
      resource = segs[segs.size() - 3];
      name = segs[segs.size() - 2];
      if (segs[0] == "apis") resource += "." + segs[1];
    }
    SendStatus(w, StatusObject(409, "Conflict",
                               fmt::format("Operation cannot be fulfilled on {} {}: the object has "
                                           "been modified; please apply your changes to the "
                                           "latest version and try again",
                                           resource, Q(name))));
    return;
  }
  // Workload clusters receive the path with their prefix removed.
  HandleCluster(req, w, *cluster, rest);
}

void ApiServer::HandleAdmin(const http::Request& req, http::ResponseWriter& w,
                            const std::string& path) {
  // PUT and POST both load fault rules from the body. DELETE clears them and reports an empty rule
  // list to on_faults_changed.
  if (path == "/sim/faults") {
    if (req.method == "GET") {
      SendJson(w, 200, faults_.ToJson());
    } else if (req.method == "PUT" || req.method == "POST") {
      // Parsing without exceptions yields a discarded value on bad JSON instead of throwing.
      json doc = json::parse(req.body, nullptr, false);
      if (doc.is_discarded()) {
        SendStatus(w, StatusObject(400, "BadRequest", "the fault configuration is not valid JSON"));
        return;
      }
      if (auto st = faults_.Load(doc); !st.ok()) {
        SendStatus(w, StatusObject(400, "BadRequest", st.error().message()));
        return;
      }
      // The listener receives the document as sent, and only after Load has accepted it.
      if (options_.on_faults_changed) options_.on_faults_changed(doc);
      SendJson(w, 200, faults_.ToJson());
    } else if (req.method == "DELETE") {
      faults_.Clear();
      if (options_.on_faults_changed) options_.on_faults_changed(json{{"rules", json::array()}});
      SendJson(w, 200, faults_.ToJson());
    } else {
      SendMethodNotAllowed(w);
    }
    return;
  }
  if (path == "/sim/clusters") {
    if (req.method == "GET") {
      json list = json::array();
      for (const auto& [ns, name] : clusters_.WorkloadNames()) {
        list.push_back(
            {{"namespace", ns}, {"name", name}, {"path", "/clusters/" + ns + "/" + name}});
      }
      SendJson(w, 200, {{"clusters", list}});
    } else if (req.method == "POST") {
      // Invalid JSON parses to a discarded value, which is not an object, so it also gets the 400.
      json doc = json::parse(req.body, nullptr, false);
      if (!doc.is_object()) {
        SendStatus(w,
                   StatusObject(400, "BadRequest", "expected {\"namespace\": ..., \"name\": ...}"));
        return;
      }
      // When AddWorkload rejects the namespace or name, its error decides the response.
      auto c = clusters_.AddWorkload(FieldString(doc, "namespace"), FieldString(doc, "name"));
      if (!c.ok()) {
        SendError(w, c.error());
        return;
      }
      // The optional version string sets what the new cluster reports from /version.
      if (doc.contains("version") && doc["version"].is_string()) {
        (*c)->SetServerVersion(doc["version"].get<std::string>());
      }
      SendJson(w, 201,
               {{"namespace", (*c)->ns()}, {"name", (*c)->name()}, {"path", (*c)->PathPrefix()}});
    } else {
      SendMethodNotAllowed(w);
    }
    return;
  }
  if (common::StartsWith(path, "/sim/clusters/")) {
    std::vector<std::string> parts = common::Split(path.substr(14), "/");
    // The path shape is checked before the method, so a malformed path answers 404 rather than
    // 405.
    if (parts.size() != 2) {
      SendNotFound(w);
      return;
    }
    if (req.method != "DELETE") {
      SendMethodNotAllowed(w);
      return;
    }
    if (auto st = clusters_.RemoveWorkload(parts[0], parts[1]); !st.ok()) {
      SendError(w, st.error());
      return;
    }
    SendJson(w, 200, {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Success"}});
    return;
  }
  SendNotFound(w);
}

void ApiServer::HandleCluster(const http::Request& req, http::ResponseWriter& w, Cluster& cluster,
                              const std::string& path) {
  // Empty segments are dropped, so doubled or trailing slashes route like single ones.
  std::vector<std::string> segs;
  for (const std::string& s : common::Split(path, "/")) {
    if (!s.empty()) segs.push_back(s);
  }
  // The type table is fetched once and used for every lookup below.
  auto types = cluster.store().Types();
  bool get = req.method == "GET";
  if (segs.size() == 1 && segs[0] == "version") {
    if (!get) return SendMethodNotAllowed(w);
    return SendJson(w, 200, VersionInfo(cluster.ServerVersion()));
  }
  if (!segs.empty() && segs[0] == "openapi") {
    if (!get) return SendMethodNotAllowed(w);
    if (segs.size() == 2 && segs[1] == "v3") return SendJson(w, 200, OpenApiIndex(*types));
    std::optional<json> doc;
    if (segs.size() == 4 && segs[1] == "v3" && segs[2] == "api")
      doc = OpenApiDocument(*types, "", segs[3]);
    if (segs.size() == 5 && segs[1] == "v3" && segs[2] == "apis")
      doc = OpenApiDocument(*types, segs[3], segs[4]);
    if (!doc) return SendNotFound(w);
    return SendJson(w, 200, *doc);
  }
  if (segs.empty() || (segs[0] != "api" && segs[0] != "apis")) return SendNotFound(w);
  std::string group, version;
  size_t next;
  if (segs[0] == "api") {
    if (segs.size() == 1) {
      if (!get) return SendMethodNotAllowed(w);
      return SendJson(w, 200, ApiVersions(options_.server_address));
    }
    // The core group serves only v1.
    if (segs[1] != "v1") return SendNotFound(w);
    version = "v1";
    next = 2;
  } else {
    if (segs.size() == 1) {
      if (!get) return SendMethodNotAllowed(w);
      return SendJson(w, 200, GroupList(*types));
    }
    group = segs[1];
    if (segs.size() == 2) {
      // An unknown group answers 404 before the method is checked.
      auto g = Group(*types, group);
      if (!g) return SendNotFound(w);
      if (!get) return SendMethodNotAllowed(w);
      return SendJson(w, 200, *g);
    }
    version = segs[2];
    next = 3;
  }
  // Every path below a group version requires that version to be served.
  if (!ServesGroupVersion(*types, group, version)) return SendNotFound(w);
  if (segs.size() == next) {
    if (!get) return SendMethodNotAllowed(w);
    return SendJson(w, 200, ResourceList(*types, group, version));
  }
  std::vector<std::string> rest(segs.begin() + static_cast<long>(next), segs.end());
  std::string ns, plural, name, sub;
  // "namespaces/<ns>/<plural>" is read as namespace scope only when <plural> is a namespaced type;
  // otherwise the path falls through to the cluster-scoped form. Example:
  // "/api/v1/namespaces/foo/status" finds no type "status", so it becomes the Namespace "foo" with
  // subresource "status".
  if (rest[0] == "namespaces" && rest.size() >= 3) {
    auto t = types->Find(group, version, rest[2]);
    if (t && t->namespaced) {
      ns = rest[1];
      plural = rest[2];
      if (rest.size() > 3) name = rest[3];
      if (rest.size() > 4) sub = rest[4];
      if (rest.size() > 5) return SendNotFound(w);
    }
  }
  if (plural.empty()) {
    plural = rest[0];
    if (rest.size() > 1) name = rest[1];
    if (rest.size() > 2) sub = rest[2];
    if (rest.size() > 3) return SendNotFound(w);
  }
  auto type = types->Find(group, version, plural);
  if (!type) return SendNotFound(w);
  // A named namespaced object needs a namespace, while a namespaced collection request without one
  // is passed on.
  if (type->namespaced && ns.empty() && !name.empty()) return SendNotFound(w);
  // Only the status and scale subresources exist, and each only when the type declares it.
  if (!sub.empty() && !(sub == "status" && type->status_subresource) &&
      !(sub == "scale" && type->has_scale())) {
    return SendNotFound(w);
  }
  // The Accept header is parsed once here and shared by every verb handler.
  Call call{req, w, cluster, type, ns, name, sub, ParseAccept(req.Header("accept"))};
  HandleResource(call);
}

void ApiServer::HandleResource(Call& call) {
  const std::string& m = call.req.method;
  // Accept is checked before the verb, so even an unsupported method on a valid path gives 406.
  if (!call.accept.acceptable) {
    return SendStatus(call.w, StatusObject(406, "NotAcceptable",
                                           "only the following media types are accepted: "
                                           "application/json, application/yaml"));
  }
  if (call.name.empty()) {
    if (m == "GET") {
      std::string watch = call.req.Query("watch");
      // Only "true" or "1" starts a watch; any other value lists.
      if (watch == "true" || watch == "1") return Watch(call);
      return List(call);
    }
    if (m == "POST") return Create(call);
    if (m == "DELETE") return DeleteCollection(call);
    return SendMethodNotAllowed(call.w);
  }
  // Subresources take only GET, PUT and PATCH. Scale goes to ScaleRequest for all three, while
  // status goes to the ordinary handlers.
  if (!call.sub.empty() && m != "GET" && m != "PUT" && m != "PATCH") {
    return SendMethodNotAllowed(call.w);
  }
  if (call.sub == "scale") return ScaleRequest(call);
  if (m == "GET") return Get(call);
  if (m == "PUT") return Update(call);
  if (m == "PATCH") return PatchObject(call);
  // DELETE reaches this line only without a subresource.
  if (m == "DELETE") return DeleteObject(call);
  SendMethodNotAllowed(call.w);
}

}  // namespace sim::api
