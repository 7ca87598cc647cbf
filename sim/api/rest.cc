#include "sim/api/rest.h"

#include <cstdio>
#include <thread>

#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/json_util.h"
#include "sim/api/discovery.h"
#include "sim/api/errors.h"
#include "sim/api/protobuf.h"
#include "sim/api/table.h"
#include "sim/api/validation.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

namespace {

const char* kNotFoundMessage = "the server could not find the requested resource";

struct Accept {
  bool table = false;
  bool json = false;
  bool yaml = false;
  bool acceptable = true;
};

Accept ParseAccept(const std::string& header) {
  Accept a;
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
  if (!a.table && !a.json && !a.yaml && any) a.json = true;
  a.acceptable = a.table || a.json || a.yaml;
  return a;
}

std::string MediaType(const std::string& content_type) {
  return common::ToLower(common::TrimSpace(common::Split(content_type, ";")[0]));
}

void SendBody(http::ResponseWriter& w, int code, const std::string& body, bool yaml,
              const std::vector<std::string>& warnings = {}) {
  http::Headers h = {{"Content-Type", yaml ? "application/yaml" : "application/json"},
                     {"Cache-Control", "no-cache, private"}};
  for (const std::string& warning : warnings) {
    h.emplace("Warning", "299 - " + common::Quote(warning));
  }
  w.Send(code, h, body);
}

void SendJson(http::ResponseWriter& w, int code, const json& body, bool yaml = false,
              const std::vector<std::string>& warnings = {}) {
  SendBody(w, code, yaml ? common::JsonToYaml(body) : body.dump(), yaml, warnings);
}

void SendStatus(http::ResponseWriter& w, const json& status) {
  SendJson(w, static_cast<int>(FieldInt(status, "code", 500)), status);
}

void SendError(http::ResponseWriter& w, const Error& err, const ResourceType* t = nullptr,
               const std::string& name = "") {
  // Errors about one object name it in their details, as the server's typed errors do.
  bool about_object = err.kind() == common::ErrorKind::kNotFound ||
                      err.kind() == common::ErrorKind::kAlreadyExists ||
                      err.kind() == common::ErrorKind::kConflict ||
                      err.kind() == common::ErrorKind::kInvalid;
  if (t == nullptr || !about_object) return SendStatus(w, StatusFor(err));
  if (err.kind() == common::ErrorKind::kNotFound && common::StartsWith(err.message(), "namespaces ")) {
    // Creating in a namespace that does not exist names the namespace.
    std::string ns = common::Split(err.message(), "\"").size() > 1 ? common::Split(err.message(), "\"")[1] : "";
    return SendStatus(w, StatusFor(err, "", "namespaces", ns));
  }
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

// Parses a create or update body (JSON or YAML).
common::Result<json> DecodeBody(const http::Request& req, const ResourceType& t) {
  std::string media = MediaType(req.Header("content-type"));
  if (media == "application/yaml") {
    auto v = common::YamlToJson(req.body);
    if (!v.ok()) return BadRequest("error converting YAML to JSON: " + v.error().message());
    return *v;
  }
  if (media.empty() || media == "application/json") {
    json v = json::parse(req.body, nullptr, false);
    if (v.is_discarded()) {
      try {
        json ignored = json::parse(req.body);
        (void)ignored;
      } catch (const json::parse_error& e) {
        return BadRequest(fmt::format("couldn't get version/kind; json parse error: {}", e.what()));
      }
      return BadRequest("couldn't get version/kind; json parse error");
    }
    return v;
  }
  if (media == "application/vnd.kubernetes.protobuf" && t.builtin) return DecodeProtobufObject(req.body);
  std::string accepted = t.builtin ? "application/json, application/yaml, application/vnd.kubernetes.protobuf"
                                   : "application/json, application/yaml";
  return WithCode(415, fmt::format("the body of the request was in an unknown format - accepted "
                                   "media types include: {}", accepted));
}

common::Result<WriteOptions> WriteOpts(const http::Request& req) {
  WriteOptions o;
  std::string dry = req.Query("dryRun");
  if (!dry.empty() && dry != "All") {
    return BadRequest(fmt::format("dryRun: Unsupported value: {}: supported values: \"All\"",
                                  common::Quote(dry)));
  }
  o.dry_run = dry == "All";
  o.field_manager = req.Query("fieldManager");
  std::string fv = req.Query("fieldValidation");
  if (fv.empty()) fv = "Warn";
  if (fv != "Ignore" && fv != "Warn" && fv != "Strict") {
    return BadRequest(fmt::format("fieldValidation: Unsupported value: {}: supported values: "
                                  "\"Ignore\", \"Warn\", \"Strict\"", common::Quote(fv)));
  }
  o.field_validation = fv;
  std::string force = req.Query("force");
  o.force = force == "true" || force == "1";
  return o;
}

common::Result<ListOptions> ListOpts(const http::Request& req, const ResourceType& t,
                                     const std::string& ns) {
  ListOptions o;
  o.ns = ns;
  auto labels = LabelSelector::Parse(req.Query("labelSelector"));
  if (!labels.ok()) return labels.error();
  o.labels = *labels;
  auto fields = FieldSelector::Parse(req.Query("fieldSelector"), ExtraSelectableFields(t));
  if (!fields.ok()) return fields.error();
  o.fields = *fields;
  if (std::string limit = req.Query("limit"); !limit.empty()) {
    auto n = common::ParseInt(limit, 64);
    if (!n.ok() || *n < 0) return BadRequest(fmt::format("limit: Invalid value: {}", common::Quote(limit)));
    o.limit = *n;
  }
  o.continue_token = req.Query("continue");
  return o;
}

std::string ListHead(const ResourceType& t, const RawList& list) {
  json meta = {{"resourceVersion", std::to_string(list.resource_version)}};
  if (!list.continue_token.empty()) {
    meta["continue"] = list.continue_token;
    meta["remainingItemCount"] = list.remaining;
  }
  return fmt::format("{{\"kind\":{},\"apiVersion\":{},\"metadata\":{},\"items\":[",
                     json(t.list_kind).dump(), json(t.GroupVersion()).dump(), meta.dump());
}

}  // namespace

struct ApiServer::Call {
  const http::Request& req;
  http::ResponseWriter& w;
  Cluster& cluster;
  std::shared_ptr<const ResourceType> type;
  std::string ns;
  std::string name;
  std::string sub;
  Accept accept;
};

ApiServer::ApiServer(ClusterSet& clusters, Authenticator& auth, FaultInjector& faults,
                     common::Clock& clock, ApiServerOptions options)
    : clusters_(clusters), auth_(auth), faults_(faults), clock_(clock),
      options_(std::move(options)) {}

void ApiServer::Handle(const http::Request& req, http::ResponseWriter& w) {
  // Library exceptions end here as a server error, never as a crash.
  try {
    Serve(req, w);
  } catch (const std::exception& e) {
    SendStatus(w, StatusObject(500, "InternalError", std::string("Internal error occurred: ") + e.what()));
  }
}

void ApiServer::Serve(const http::Request& req, http::ResponseWriter& w) {
  if (options_.log_requests) std::fprintf(stderr, "%s %s\n", req.method.c_str(), req.target.c_str());
  const std::string& path = req.path;
  if (path == "/healthz" || path == "/livez" || path == "/readyz") {
    w.Send(200, {{"Content-Type", "text/plain; charset=utf-8"}}, "ok");
    return;
  }
  auto who = auth_.Authenticate(req);
  if (!who) {
    SendStatus(w, StatusObject(401, "Unauthorized", "Unauthorized"));
    return;
  }
  if (common::StartsWith(path, "/sim/")) {
    HandleAdmin(req, w, path);
    return;
  }
  if (options_.refresh_faults) options_.refresh_faults();
  FaultDecision fault = faults_.Evaluate(req.method, path);
  if (fault.latency_ms > 0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault.latency_ms);
    while (std::chrono::steady_clock::now() < end && !stopping_.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (fault.kind == FaultDecision::Kind::kStatus || fault.kind == FaultDecision::Kind::kDenied) {
    std::string message = fault.message;
    if (message.empty()) message = fmt::format("injected failure ({})", fault.status);
    json s = StatusObject(fault.status, fault.reason, message);
    if (fault.kind == FaultDecision::Kind::kStatus && fault.reason.empty()) {
      s["reason"] = ReasonFor(WithCode(fault.status, message));
    }
    SendStatus(w, s);
    return;
  }
  std::shared_ptr<Cluster> cluster = clusters_.Management();
  std::string rest = path;
  if (common::StartsWith(path, "/clusters/")) {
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
    if (rest.empty()) rest = "/";
  }
  if (fault.kind == FaultDecision::Kind::kConflict) {
    std::vector<std::string> segs;
    for (const std::string& s : common::Split(rest, "/")) {
      if (!s.empty()) segs.push_back(s);
    }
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
  HandleCluster(req, w, *cluster, rest);
}

void ApiServer::HandleAdmin(const http::Request& req, http::ResponseWriter& w,
                            const std::string& path) {
  if (path == "/sim/faults") {
    if (req.method == "GET") {
      SendJson(w, 200, faults_.ToJson());
    } else if (req.method == "PUT" || req.method == "POST") {
      json doc = json::parse(req.body, nullptr, false);
      if (doc.is_discarded()) {
        SendStatus(w, StatusObject(400, "BadRequest", "the fault configuration is not valid JSON"));
        return;
      }
      if (auto st = faults_.Load(doc); !st.ok()) {
        SendStatus(w, StatusObject(400, "BadRequest", st.error().message()));
        return;
      }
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
        list.push_back({{"namespace", ns}, {"name", name}, {"path", "/clusters/" + ns + "/" + name}});
      }
      SendJson(w, 200, {{"clusters", list}});
    } else if (req.method == "POST") {
      json doc = json::parse(req.body, nullptr, false);
      if (!doc.is_object()) {
        SendStatus(w, StatusObject(400, "BadRequest", "expected {\"namespace\": ..., \"name\": ...}"));
        return;
      }
      auto c = clusters_.AddWorkload(FieldString(doc, "namespace"), FieldString(doc, "name"));
      if (!c.ok()) {
        SendError(w, c.error());
        return;
      }
      if (doc.contains("version") && doc["version"].is_string()) {
        (*c)->SetServerVersion(doc["version"].get<std::string>());
      }
      SendJson(w, 201, {{"namespace", (*c)->ns()}, {"name", (*c)->name()}, {"path", (*c)->PathPrefix()}});
    } else {
      SendMethodNotAllowed(w);
    }
    return;
  }
  if (common::StartsWith(path, "/sim/clusters/")) {
    std::vector<std::string> parts = common::Split(path.substr(14), "/");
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
  std::vector<std::string> segs;
  for (const std::string& s : common::Split(path, "/")) {
    if (!s.empty()) segs.push_back(s);
  }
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
    if (segs.size() == 4 && segs[1] == "v3" && segs[2] == "api") doc = OpenApiDocument(*types, "", segs[3]);
    if (segs.size() == 5 && segs[1] == "v3" && segs[2] == "apis") doc = OpenApiDocument(*types, segs[3], segs[4]);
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
      auto g = Group(*types, group);
      if (!g) return SendNotFound(w);
      if (!get) return SendMethodNotAllowed(w);
      return SendJson(w, 200, *g);
    }
    version = segs[2];
    next = 3;
  }
  if (!ServesGroupVersion(*types, group, version)) return SendNotFound(w);
  if (segs.size() == next) {
    if (!get) return SendMethodNotAllowed(w);
    return SendJson(w, 200, ResourceList(*types, group, version));
  }
  std::vector<std::string> rest(segs.begin() + static_cast<long>(next), segs.end());
  std::string ns, plural, name, sub;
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
  if (type->namespaced && ns.empty() && !name.empty()) return SendNotFound(w);
  if (!sub.empty() && !(sub == "status" && type->status_subresource)) return SendNotFound(w);
  Call call{req, w, cluster, type, ns, name, sub, ParseAccept(req.Header("accept"))};
  HandleResource(call);
}

void ApiServer::HandleResource(Call& call) {
  const std::string& m = call.req.method;
  if (!call.accept.acceptable) {
    return SendStatus(call.w, StatusObject(406, "NotAcceptable",
                                           "only the following media types are accepted: "
                                           "application/json, application/yaml"));
  }
  if (call.name.empty()) {
    if (m == "GET") {
      std::string watch = call.req.Query("watch");
      if (watch == "true" || watch == "1") return Watch(call);
      return List(call);
    }
    if (m == "POST") return Create(call);
    if (m == "DELETE") return DeleteCollection(call);
    return SendMethodNotAllowed(call.w);
  }
  if (!call.sub.empty() && m != "GET" && m != "PUT" && m != "PATCH") {
    return SendMethodNotAllowed(call.w);
  }
  if (m == "GET") return Get(call);
  if (m == "PUT") return Update(call);
  if (m == "PATCH") return PatchObject(call);
  if (m == "DELETE") return DeleteObject(call);
  SendMethodNotAllowed(call.w);
}

void ApiServer::List(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  auto list = call.cluster.store().ListRaw(t, *opts);
  if (!list.ok()) return SendError(call.w, list.error(), &t);
  if (call.accept.table) {
    std::vector<json> objects;
    objects.reserve(list->items.size());
    for (const auto& body : list->items) objects.push_back(json::parse(WithApiVersion(*body, t.GroupVersion())));
    TableOptions topts;
    std::string include = call.req.Query("includeObject");
    if (!include.empty()) topts.include_object = include;
    topts.resource_version = std::to_string(list->resource_version);
    topts.continue_token = list->continue_token;
    topts.remaining = list->remaining;
    return SendJson(call.w, 200, MakeTable(t, objects, clock_.Now(), topts));
  }
  if (call.accept.yaml && !call.accept.json) {
    json doc = json::parse(ListHead(t, *list) + "]}");
    for (const auto& body : list->items) doc["items"].push_back(json::parse(WithApiVersion(*body, t.GroupVersion())));
    return SendJson(call.w, 200, doc, true);
  }
  std::string head = ListHead(t, *list);
  const std::string gv = t.GroupVersion();
  if (list->items.size() < 256) {
    std::string body = head;
    for (size_t i = 0; i < list->items.size(); ++i) {
      if (i > 0) body += ",";
      body += WithApiVersion(*list->items[i], gv);
    }
    body += "]}";
    return SendBody(call.w, 200, body, false);
  }
  // Large lists go out as a stream of chunks.
  if (!call.w.StartStream(200, {{"Content-Type", "application/json"},
                                {"Cache-Control", "no-cache, private"}})) {
    return;
  }
  std::string chunk = head;
  for (size_t i = 0; i < list->items.size(); ++i) {
    if (i > 0) chunk += ",";
    chunk += WithApiVersion(*list->items[i], gv);
    if (chunk.size() >= 256 * 1024) {
      if (!call.w.WriteChunk(chunk)) return;
      chunk.clear();
    }
  }
  chunk += "]}";
  call.w.WriteChunk(chunk);
}

void ApiServer::Watch(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->limit = 0;
  auto watcher = call.cluster.store().Watch(t, *opts, call.req.Query("resourceVersion"));
  if (!watcher.ok()) return SendError(call.w, watcher.error(), &t);
  int timeout = options_.default_watch_timeout_seconds;
  if (std::string ts = call.req.Query("timeoutSeconds"); !ts.empty()) {
    auto n = common::ParseInt(ts, 32);
    if (n.ok() && *n >= 0) timeout = static_cast<int>(*n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  bool table = call.accept.table;
  if (!call.w.StartStream(200, {{"Content-Type", "application/json"},
                                {"Cache-Control", "no-cache, private"}})) {
    (*watcher)->Close();
    return;
  }
  const std::string gv = t.GroupVersion();
  std::vector<Watcher::Event> events;
  while (!stopping_.load() && std::chrono::steady_clock::now() < deadline) {
    events.clear();
    bool open = (*watcher)->Next(&events, std::chrono::milliseconds(250));
    std::string out;
    for (const Watcher::Event& ev : events) {
      std::string object = WithApiVersion(*ev.body, gv);
      if (table) {
        TableOptions topts;
        topts.include_object = call.req.Query("includeObject").empty() ? "Metadata" : call.req.Query("includeObject");
        object = MakeTable(t, {json::parse(object)}, clock_.Now(), topts).dump();
      }
      out += fmt::format("{{\"type\":\"{}\",\"object\":{}}}\n", EventName(ev.type), object);
    }
    if (!out.empty() && !call.w.WriteChunk(out)) break;
    if (!open || call.w.PeerClosed()) break;
  }
  (*watcher)->Close();
}

void ApiServer::Get(Call& call) {
  const ResourceType& t = *call.type;
  auto obj = call.cluster.store().Get(t, call.ns, call.name);
  if (!obj.ok()) return SendError(call.w, obj.error(), &t, call.name);
  if (call.accept.table) {
    TableOptions topts;
    std::string include = call.req.Query("includeObject");
    if (!include.empty()) topts.include_object = include;
    topts.resource_version = FieldString((*obj)["metadata"], "resourceVersion");
    return SendJson(call.w, 200, MakeTable(t, {*obj}, clock_.Now(), topts));
  }
  SendJson(call.w, 200, *obj, call.accept.yaml && !call.accept.json);
}

void ApiServer::Create(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = WriteOpts(call.req);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  auto body = DecodeBody(call.req, t);
  if (!body.ok()) return SendError(call.w, body.error(), &t);
  std::string name = FieldString(Field(*body, "metadata"), "name");
  auto r = call.cluster.store().Create(t, call.ns, std::move(*body), *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, name);
  SendJson(call.w, 201, r->object, call.accept.yaml && !call.accept.json, r->warnings);
}

void ApiServer::Update(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = WriteOpts(call.req);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->subresource = call.sub;
  auto body = DecodeBody(call.req, t);
  if (!body.ok()) return SendError(call.w, body.error(), &t);
  auto r = call.cluster.store().Update(t, call.ns, call.name, std::move(*body), *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  SendJson(call.w, 200, r->object, call.accept.yaml && !call.accept.json, r->warnings);
}

void ApiServer::PatchObject(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = WriteOpts(call.req);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->subresource = call.sub;
  std::string media = MediaType(call.req.Header("content-type"));
  PatchType type;
  if (media == "application/json-patch+json") {
    type = PatchType::kJson;
  } else if (media == "application/merge-patch+json") {
    type = PatchType::kMerge;
  } else if (media == "application/strategic-merge-patch+json" && t.builtin) {
    type = PatchType::kStrategic;
  } else if (media == "application/apply-patch+yaml") {
    type = PatchType::kApply;
  } else {
    std::string accepted = t.builtin
                               ? "application/json-patch+json, application/merge-patch+json, "
                                 "application/strategic-merge-patch+json, application/apply-patch+yaml"
                               : "application/json-patch+json, application/merge-patch+json, "
                                 "application/apply-patch+yaml";
    return SendError(call.w, WithCode(415, "the body of the request was in an unknown format - "
                                           "accepted media types include: " + accepted), &t);
  }
  auto r = call.cluster.store().Patch(t, call.ns, call.name, type, call.req.body, *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  SendJson(call.w, r->created ? 201 : 200, r->object, call.accept.yaml && !call.accept.json,
           r->warnings);
}

void ApiServer::DeleteObject(Call& call) {
  const ResourceType& t = *call.type;
  DeleteOptions opts;
  std::string dry = call.req.Query("dryRun");
  if (!call.req.body.empty()) {
    json body = json::parse(call.req.body, nullptr, false);
    bool valid = body.is_object();
    if (valid && body.contains("preconditions")) valid = body["preconditions"].is_object();
    if (valid && body.contains("dryRun")) {
      valid = body["dryRun"].is_array();
      for (const json& d : valid ? body["dryRun"] : json::array()) valid = valid && d.is_string();
    }
    if (!valid) {
      return SendError(call.w, BadRequest("the body of the request is not valid DeleteOptions"), &t);
    }
    const json& pre = Field(body, "preconditions");
    opts.uid = FieldString(pre, "uid");
    opts.resource_version = FieldString(pre, "resourceVersion");
    const json& dry_body = Field(body, "dryRun");
    if (dry_body.is_array() && !dry_body.empty() && dry_body[0].is_string()) dry = dry_body[0].get<std::string>();
  }
  if (!dry.empty() && dry != "All") {
    return SendError(call.w, BadRequest(fmt::format("dryRun: Unsupported value: {}: supported values: \"All\"", common::Quote(dry))), &t);
  }
  opts.dry_run = dry == "All";
  auto r = call.cluster.store().Delete(t, call.ns, call.name, opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  bool gone = FieldString(Field(r->object, "metadata"), "deletionTimestamp").empty();
  if (t.builtin && gone && t.kind != "CustomResourceDefinition") {
    json details = {{"name", call.name}, {"kind", t.plural},
                    {"uid", FieldString(Field(r->object, "metadata"), "uid")}};
    if (!t.group.empty()) details["group"] = t.group;
    return SendJson(call.w, 200, {{"kind", "Status"}, {"apiVersion", "v1"}, {"metadata", json::object()},
                                  {"status", "Success"}, {"details", details}});
  }
  SendJson(call.w, 200, r->object, call.accept.yaml && !call.accept.json);
}

void ApiServer::DeleteCollection(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->limit = 0;
  auto objects = call.cluster.store().List(t, *opts);
  if (!objects.ok()) return SendError(call.w, objects.error(), &t);
  DeleteOptions dopts;
  dopts.dry_run = call.req.Query("dryRun") == "All";
  json items = json::array();
  for (const json& obj : *objects) {
    std::string ns = FieldString(obj["metadata"], "namespace");
    std::string name = FieldString(obj["metadata"], "name");
    auto r = call.cluster.store().Delete(t, ns, name, dopts);
    if (r.ok()) {
      items.push_back(r->object);
    } else if (!r.error().Is(common::ErrorKind::kNotFound)) {
      return SendError(call.w, r.error(), &t, name);
    }
  }
  SendJson(call.w, 200, {{"kind", t.list_kind}, {"apiVersion", t.GroupVersion()},
                         {"metadata", {{"resourceVersion", std::to_string(call.cluster.store().ResourceVersion())}}},
                         {"items", items}});
}

}  // namespace sim::api
