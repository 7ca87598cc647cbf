// The resource verbs of the REST API: list (whole or streamed), watch, get, create, update,
// patch, delete and deletecollection.
#include "common/text.h"
#include "common/yaml.h"
#include "fmt/format.h"
#include "sim/api/errors.h"
#include "sim/api/json_util.h"
#include "sim/api/protobuf.h"
#include "sim/api/rest.h"
#include "sim/api/rest_reply.h"
#include "sim/api/scale.h"
#include "sim/api/table.h"
#include "sim/api/validation.h"

namespace sim::api {

using common::Error;
using nlohmann::json;

namespace {

// The Content-Type picks the decoder. YAML is converted to JSON, a missing type or JSON is parsed
// directly, and protobuf is taken only for built-in types. Anything else is a 415 that lists the
// types this resource accepts.
common::Result<json> DecodeBody(const http::Request& req, const ResourceType& t) {
  std::string media = MediaType(req.Header("content-type"));
  if (media == "application/yaml") {
    auto v = common::YamlToJson(req.body);
    if (!v.ok()) return BadRequest("error converting YAML to JSON: " + v.error().message());
    return *v;
  }
  if (media.empty() || media == "application/json") {
    // The non-throwing parse runs first; only when it fails is the body parsed again with
    // exceptions, to get the parser's message for the 400.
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
  if (media == "application/vnd.kubernetes.protobuf" && t.builtin)
    return DecodeProtobufObject(req.body);
  std::string accepted =
      t.builtin ? "application/json, application/yaml, application/vnd.kubernetes.protobuf"
                : "application/json, application/yaml";
  return WithCode(415, fmt::format("the body of the request was in an unknown format - accepted "
                                   "media types include: {}",
                                   accepted));
}

// dryRun must be empty or "All", and fieldValidation must be "Ignore", "Warn" or "Strict",
// defaulting to "Warn". Other values give 400. force is true only for "true" or "1", so "True"
// means false.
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
    return BadRequest(
        fmt::format("fieldValidation: Unsupported value: {}: supported values: "
                    "\"Ignore\", \"Warn\", \"Strict\"",
                    common::Quote(fv)));
  }
  o.field_validation = fv;
  std::string force = req.Query("force");
  o.force = force == "true" || force == "1";
  return o;
}

// Selector parse errors are passed back unchanged, and the field selector also allows the type's
// ExtraSelectableFields. limit must parse as a non-negative 64-bit integer, so "-1" or "ten" gives
// 400. Watch and DeleteCollection then reset limit to 0.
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
    if (!n.ok() || *n < 0)
      return BadRequest(fmt::format("limit: Invalid value: {}", common::Quote(limit)));
    o.limit = *n;
  }
  o.continue_token = req.Query("continue");
  return o;
}

// Builds the list's opening JSON text up to and including `"items":[`, so items can be appended as
// raw strings and the caller closes with "]}". continue and remainingItemCount are written only
// when the store returned a continue token. kind and apiVersion go through json::dump so they come
// out quoted and escaped.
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

// The store hands back items as raw JSON text, and each gets the type's group version through
// WithApiVersion. The reply is a Table, a YAML document, or JSON text that is written whole or
// streamed in chunks.
void ApiServer::List(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  auto list = call.cluster.store().ListRaw(t, *opts);
  if (!list.ok()) return SendError(call.w, list.error(), &t);
  if (call.accept.table) {
    std::vector<json> objects;
    objects.reserve(list->items.size());
    for (const auto& body : list->items)
      objects.push_back(json::parse(WithApiVersion(*body, t.GroupVersion())));
    TableOptions topts;
    std::string include = call.req.Query("includeObject");
    // includeObject is set only when the query gives it; otherwise the TableOptions default stays.
    if (!include.empty()) topts.include_object = include;
    topts.resource_version = std::to_string(list->resource_version);
    topts.continue_token = list->continue_token;
    topts.remaining = list->remaining;
    return SendJson(call.w, 200, MakeTable(t, objects, clock_.Now(), topts));
  }
  // YAML is sent only when the client did not also accept JSON; when both are acceptable, JSON
  // wins.
  if (call.accept.yaml && !call.accept.json) {
    // The head plus "]}" is a complete empty list, parsed so the items can be pushed as JSON
    // values before the YAML conversion.
    json doc = json::parse(ListHead(t, *list) + "]}");
    for (const auto& body : list->items)
      doc["items"].push_back(json::parse(WithApiVersion(*body, t.GroupVersion())));
    return SendJson(call.w, 200, doc, true);
  }
  std::string head = ListHead(t, *list);
  const std::string gv = t.GroupVersion();
  // Lists of fewer than 256 items go out as a single body.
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
  if (!call.w.StartStream(
          200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache, private"}})) {
    // If the stream cannot be started, nothing more is written.
    return;
  }
  std::string chunk = head;
  for (size_t i = 0; i < list->items.size(); ++i) {
    // The comma depends on the item's index, not on the chunk, so separators stay right across
    // flushes.
    if (i > 0) chunk += ",";
    chunk += WithApiVersion(*list->items[i], gv);
    // A chunk is flushed once it holds at least 262144 bytes (256 KiB); a failed write ends the
    // response.
    if (chunk.size() >= 256 * 1024) {
      if (!call.w.WriteChunk(chunk)) return;
      chunk.clear();
    }
  }
  chunk += "]}";
  // The last chunk carries the remaining items and the closing "]}".
  call.w.WriteChunk(chunk);
}

// Paging is turned off, and the resourceVersion query is passed to the store's watch as the
// starting point. Events are written as newline-terminated JSON lines, with each batch from Next
// sent as one chunk.
void ApiServer::Watch(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->limit = 0;
  auto watcher = call.cluster.store().Watch(t, *opts, call.req.Query("resourceVersion"));
  if (!watcher.ok()) return SendError(call.w, watcher.error(), &t);
  int timeout = options_.default_watch_timeout_seconds;
  if (std::string ts = call.req.Query("timeoutSeconds"); !ts.empty()) {
    // timeoutSeconds is used only if it parses as a non-negative 32-bit integer. Otherwise the
    // default stays, so "abc" gives 1800 s by default while "30" gives a 30 s deadline on the
    // steady clock.
    auto n = common::ParseInt(ts, 32);
    if (n.ok() && *n >= 0) timeout = static_cast<int>(*n);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  bool table = call.accept.table;
  if (!call.w.StartStream(
          200, {{"Content-Type", "application/json"}, {"Cache-Control", "no-cache, private"}})) {
    (*watcher)->Close();
    return;
  }
  const std::string gv = t.GroupVersion();
  std::vector<Watcher::Event> events;
  // The loop ends on Stop(), the deadline, a closed watcher, a failed write or a closed peer. Each
  // Next is given a 250 ms wait, so Stop and the deadline are checked between waits.
  while (!stopping_.load() && std::chrono::steady_clock::now() < deadline) {
    events.clear();
    bool open = (*watcher)->Next(&events, std::chrono::milliseconds(250));
    std::string out;
    for (const Watcher::Event& ev : events) {
      std::string object = WithApiVersion(*ev.body, gv);
      if (table) {
        TableOptions topts;
        // Unlike List and Get, a watch Table defaults includeObject to "Metadata".
        topts.include_object =
            call.req.Query("includeObject").empty() ? "Metadata" : call.req.Query("includeObject");
        object = MakeTable(t, {json::parse(object)}, clock_.Now(), topts).dump();
      }
      out += fmt::format("{{\"type\":\"{}\",\"object\":{}}}\n", EventName(ev.type), object);
    }
    if (!out.empty() && !call.w.WriteChunk(out)) break;
    // Openness is checked after writing, so events returned with the close are still sent.
    if (!open || call.w.PeerClosed()) break;
  }
  (*watcher)->Close();
}

// A Table for one object carries that object's own resourceVersion.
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

// Options are checked before the body is decoded. The name is read from the body before it is
// moved into the store, so a failed create can name the object; it is empty when the body has no
// metadata.name.
void ApiServer::Create(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = WriteOpts(call.req);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  auto body = DecodeBody(call.req, t);
  if (!body.ok()) return SendError(call.w, body.error(), &t);
  std::string name = FieldString(Field(*body, "metadata"), "name");
  auto r = call.cluster.store().Create(t, call.ns, std::move(*body), *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, name);
  // A success answers 201, with the store's warnings sent as Warning headers.
  SendJson(call.w, 201, r->object, call.accept.yaml && !call.accept.json, r->warnings);
}

// The path's subresource, if any, goes to the store in the write options.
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

// The Content-Type picks the patch type. Strategic merge is taken only for built-in types, so a
// custom resource sending it gets a 415 that lists the other three.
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
    std::string accepted =
        t.builtin ? "application/json-patch+json, application/merge-patch+json, "
                    "application/strategic-merge-patch+json, application/apply-patch+yaml"
                  : "application/json-patch+json, application/merge-patch+json, "
                    "application/apply-patch+yaml";
    return SendError(call.w,
                     WithCode(415,
                              "the body of the request was in an unknown format - "
                              "accepted media types include: " +
                                  accepted),
                     &t);
  }
  auto r = call.cluster.store().Patch(t, call.ns, call.name, type, call.req.body, *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  // The reply is 201 when the store reports that the patch created the object, and 200 otherwise.
  SendJson(call.w, r->created ? 201 : 200, r->object, call.accept.yaml && !call.accept.json,
           r->warnings);
}

// Options come from the query first, and a body then overrides them. The body must be a JSON
// object, preconditions must be an object, and dryRun must be an array of strings. A body that
// does not parse is discarded, is not an object, and gives 400.
void ApiServer::DeleteObject(Call& call) {
  const ResourceType& t = *call.type;
  DeleteOptions opts;
  std::string dry = call.req.Query("dryRun");
  opts.propagation_policy = call.req.Query("propagationPolicy");
  if (!call.req.body.empty()) {
    json body = json::parse(call.req.body, nullptr, false);
    bool valid = body.is_object();
    if (valid && body.contains("preconditions")) valid = body["preconditions"].is_object();
    if (valid && body.contains("dryRun")) {
      valid = body["dryRun"].is_array();
      for (const json& d : valid ? body["dryRun"] : json::array()) valid = valid && d.is_string();
    }
    if (!valid) {
      return SendError(call.w, BadRequest("the body of the request is not valid DeleteOptions"),
                       &t);
    }
    const json& pre = Field(body, "preconditions");
    if (body.contains("propagationPolicy"))
      opts.propagation_policy = FieldString(body, "propagationPolicy");
    // orphanDependents set to true overrides any propagationPolicy with "Orphan".
    if (FieldBool(body, "orphanDependents")) opts.propagation_policy = "Orphan";
    opts.uid = FieldString(pre, "uid");
    opts.resource_version = FieldString(pre, "resourceVersion");
    const json& dry_body = Field(body, "dryRun");
    // Only the first dryRun entry is used, and it replaces the query's value.
    if (dry_body.is_array() && !dry_body.empty() && dry_body[0].is_string())
      dry = dry_body[0].get<std::string>();
  }
  if (!dry.empty() && dry != "All") {
    return SendError(
        call.w,
        BadRequest(fmt::format("dryRun: Unsupported value: {}: supported values: \"All\"",
                               common::Quote(dry))),
        &t);
  }
  opts.dry_run = dry == "All";
  auto r = call.cluster.store().Delete(t, call.ns, call.name, opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  // gone is true when the returned object has no deletionTimestamp. Then built-in types other than
  // CustomResourceDefinition get a Success Status with the name, plural, uid and group, where the
  // group is included only when non-empty.
  bool gone = FieldString(Field(r->object, "metadata"), "deletionTimestamp").empty();
  if (t.builtin && gone && t.kind != "CustomResourceDefinition") {
    json details = {{"name", call.name},
                    {"kind", t.plural},
                    {"uid", FieldString(Field(r->object, "metadata"), "uid")}};
    if (!t.group.empty()) details["group"] = t.group;
    return SendJson(call.w, 200,
                    {{"kind", "Status"},
                     {"apiVersion", "v1"},
                     {"metadata", json::object()},
                     {"status", "Success"},
                     {"details", details}});
  }
  // Custom resources, CustomResourceDefinitions and objects that still carry a deletionTimestamp
  // get the object back.
  SendJson(call.w, 200, r->object, call.accept.yaml && !call.accept.json);
}

// Lists every matching object without paging, then deletes each one under its own namespace taken
// from its metadata. Only dryRun "All" makes the deletes dry runs.
void ApiServer::DeleteCollection(Call& call) {
  const ResourceType& t = *call.type;
  auto opts = ListOpts(call.req, t, call.ns);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  opts->limit = 0;
  auto objects = call.cluster.store().List(t, *opts);
  if (!objects.ok()) return SendError(call.w, objects.error(), &t);
  DeleteOptions dopts;
  dopts.dry_run = call.req.Query("dryRun") == "All";
  dopts.propagation_policy = call.req.Query("propagationPolicy");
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
  SendJson(
      call.w, 200,
      {{"kind", t.list_kind},
       {"apiVersion", t.GroupVersion()},
       {"metadata", {{"resourceVersion", std::to_string(call.cluster.store().ResourceVersion())}}},
       {"items", items}});
}

// GET returns the Scale view of the object, while PUT and PATCH go through WriteScale. Outside
// PATCH the type stays merge, and unlike PatchObject, strategic merge is accepted here for any
// type. The reply is always JSON.
void ApiServer::ScaleRequest(Call& call) {
  const ResourceType& t = *call.type;
  if (call.req.method == "GET") {
    auto obj = call.cluster.store().Get(t, call.ns, call.name);
    if (!obj.ok()) return SendError(call.w, obj.error(), &t, call.name);
    return SendJson(call.w, 200, ScaleOf(t, *obj));
  }
  auto opts = WriteOpts(call.req);
  if (!opts.ok()) return SendError(call.w, opts.error(), &t);
  PatchType type = PatchType::kMerge;
  if (call.req.method == "PATCH") {
    std::string media = MediaType(call.req.Header("content-type"));
    if (media == "application/json-patch+json") {
      type = PatchType::kJson;
    } else if (media == "application/strategic-merge-patch+json") {
      type = PatchType::kStrategic;
    } else if (media == "application/apply-patch+yaml") {
      type = PatchType::kApply;
    } else if (media != "application/merge-patch+json") {
      return SendError(
          call.w,
          WithCode(415,
                   "the body of the request was in an unknown format - "
                   "accepted media types include: application/json-patch+json, "
                   "application/merge-patch+json, application/strategic-merge-patch+json, "
                   "application/apply-patch+yaml"),
          &t);
    }
  }
  auto r = WriteScale(call.cluster.store(), t, call.ns, call.name, call.req.method, type,
                      call.req.body, *opts);
  if (!r.ok()) return SendError(call.w, r.error(), &t, call.name);
  SendJson(call.w, 200, *r);
}

}  // namespace sim::api
