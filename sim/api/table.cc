/*
 * Builds the server-side Table form of a list: column definitions plus one row of cells per
 * object. Kinds that are not builtin and declare printer columns get a Name column followed by one
 * cell per column, each read with a small JSONPath evaluator and typed by the column's type. Other
 * kinds get a fixed column set chosen by kind, filled from known fields in the same order.
 * Timestamps become ages through HumanDuration relative to the given `now`. Each row may carry the
 * full object, only its metadata or nothing, and the table metadata carries the list's
 * resourceVersion and continuation.
 */
#include "sim/api/table.h"

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/json_util.h"

namespace sim::api {
namespace {

using nlohmann::json;

// Description texts shared by the Name and Age columns of built-in and custom tables.
const char* kNameDescription =
    "Name must be unique within a namespace. Is required when creating resources, although some "
    "resources may allow a client to request the generation of an appropriate name "
    "automatically. Name is primarily intended for creation idempotence and configuration "
    "definition. Cannot be updated. More info: "
    "https://kubernetes.io/docs/concepts/overview/working-with-objects/names#names";
const char* kAgeDescription =
    "CreationTimestamp is a timestamp representing the server time when this object was "
    "created. It is not guaranteed to be set in happens-before order across separate "
    "operations. Clients may not set this value. It is represented in RFC3339 form and is in "
    "UTC.\n\nPopulated by the system. Read-only. Null for lists. More info: "
    "https://git.k8s.io/community/contributors/devel/sig-architecture/api-conventions.md#metadata";

// One column definition as emitted in columnDefinitions; format "name" marks the name column.
struct Column {
  std::string name;
  std::string type;
  std::string format;
  std::string description;
  int priority = 0;
};

json ColumnDef(const Column& c) {
  return {{"name", c.name},
          {"type", c.type},
          {"format", c.format},
          {"description", c.description},
          {"priority", c.priority}};
}

// Parses a literal inside a filter: "x", 'x' or a number.
json Literal(const std::string& s) {
  // Quotes are stripped only when both ends carry the same quote, with no escape handling here.
  // Otherwise the text is parsed as JSON, else kept as a string. For example, 'Ready' gives
  // "Ready", 3 gives the number 3 and abc gives "abc".
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
    return s.substr(1, s.size() - 2);
  }
  json n = json::parse(s, nullptr, false);
  return n.is_discarded() ? json(s) : n;
}

// A recursive walk of `path` from `pos` that pushes every match into `out`. Missing keys, wrong
// types and out-of-range indexes yield no match rather than an error, while wildcards and filters
// can yield several matches.
void Eval(const json& cur, const std::string& path, size_t pos, std::vector<json>* out) {
  if (pos >= path.size()) {
    out->push_back(cur);
    return;
  }
  // A dot segment runs up to the next '.' or '['. An empty segment, as in ".[0]", just moves on.
  if (path[pos] == '.') {
    size_t end = pos + 1;
    while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
    std::string key = path.substr(pos + 1, end - pos - 1);
    if (key.empty()) {
      Eval(cur, path, end, out);
      return;
    }
    if (cur.is_object() && cur.contains(key)) Eval(cur[key], path, end, out);
    return;
  }
  // The first ']' ends the bracket.
  if (path[pos] == '[') {
    size_t end = path.find(']', pos);
    if (end == std::string::npos) return;
    std::string inner = path.substr(pos + 1, end - pos - 1);
    if (common::StartsWith(inner, "?(")) {
      // Filters may contain ']' only inside quotes, which our columns never do.
      std::string expr = inner.substr(2, inner.size() - 3);
      // Only == and != are understood, with == tried first, and filters apply only to arrays.
      size_t op = expr.find("==");
      bool equal = true;
      if (op == std::string::npos) {
        op = expr.find("!=");
        equal = false;
      }
      if (op == std::string::npos || !cur.is_array()) return;
      std::string lhs = common::TrimSpace(expr.substr(0, op));
      json want = Literal(common::TrimSpace(expr.substr(op + 2)));
      if (!common::StartsWith(lhs, "@")) return;
      for (const json& item : cur) {
        std::vector<json> got;
        Eval(item, lhs.substr(1), 0, &got);
        // Only the first result of the left side is compared. An item lacking the field never
        // matches == and always matches !=.
        bool match = !got.empty() && got[0] == want;
        if (match == equal) Eval(item, path, end + 1, out);
      }
      return;
    }
    // The wildcard walks array items or object values.
    if (inner == "*") {
      if (cur.is_array()) {
        for (const json& item : cur) Eval(item, path, end + 1, out);
      } else if (cur.is_object()) {
        for (const auto& [k, v] : cur.items()) Eval(v, path, end + 1, out);
      }
      return;
    }
    // Each backslash drops out and keeps the next character, so 'a\.b' looks up the key "a.b".
    if (!inner.empty() && (inner[0] == '\'' || inner[0] == '"')) {
      // A quoted key may escape its dots ('cluster\.x-k8s\.io/cluster-name').
      json key = Literal(inner);
      if (key.is_string()) {
        std::string unescaped;
        const std::string& k = key.get_ref<const std::string&>();
        for (size_t i = 0; i < k.size(); ++i) {
          if (k[i] == '\\' && i + 1 < k.size()) ++i;
          unescaped.push_back(k[i]);
        }
        key = unescaped;
      }
      if (cur.is_object() && key.is_string() && cur.contains(key.get<std::string>())) {
        Eval(cur[key.get<std::string>()], path, end + 1, out);
      }
      return;
    }
    // A negative index counts from the end: [-1] on three items selects index 2.
    auto idx = common::ParseInt(inner, 32);
    if (idx.ok() && cur.is_array()) {
      long i = *idx < 0 ? static_cast<long>(cur.size()) + *idx : *idx;
      if (i >= 0 && static_cast<size_t>(i) < cur.size())
        Eval(cur[static_cast<size_t>(i)], path, end + 1, out);
    }
    return;
  }
  // A path without a leading dot: treat as ".path".
  Eval(cur, "." + path.substr(pos), 0, out);
}

// A missing or unparsable creationTimestamp shows as "<unknown>".
json AgeCell(const json& obj, common::TimePoint now) {
  std::string ts = FieldString(Field(obj, "metadata"), "creationTimestamp");
  auto t = common::ParseRFC3339(ts);
  if (!t.ok()) return "<unknown>";
  return HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(now - *t));
}

std::string Name(const json& obj) { return FieldString(Field(obj, "metadata"), "name"); }

// A missing or null value gives a null cell, and a "date" is shown as an age. An "integer"
// truncates floats, so 2.9 becomes 2. Number and boolean columns null out other types, and
// anything else that is not a string is shown as its JSON text.
json CellFor(const PrinterColumn& c, const json& obj, common::TimePoint now) {
  auto v = EvalJsonPath(obj, c.json_path);
  if (!v || v->is_null()) return json();
  if (c.type == "date") {
    if (!v->is_string()) return json();
    auto t = common::ParseRFC3339(v->get<std::string>());
    if (!t.ok()) return json();
    return HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(now - *t));
  }
  if (c.type == "integer") {
    if (v->is_number_integer()) return *v;
    if (v->is_number_float()) return static_cast<int64_t>(v->get<double>());
    return json();
  }
  if (c.type == "number") return v->is_number() ? *v : json();
  if (c.type == "boolean") return v->is_boolean() ? *v : json();
  if (v->is_string()) return *v;
  if (v->is_primitive()) return v->dump();
  return v->dump();
}

// Counts the keys of data plus binaryData, ignoring either one when it is not an object: 2 and 1
// give 3.
size_t DataCount(const json& obj) {
  size_t n = 0;
  for (const char* f : {"data", "binaryData"}) {
    if (obj.contains(f) && obj[f].is_object()) n += obj[f].size();
  }
  return n;
}

// The cells from BuiltinCells must match these columns in count and order. Events have no Name
// column, and the CRD "Created At" cell holds the raw timestamp.
std::vector<Column> BuiltinColumns(const ResourceType& t) {
  Column name{"Name", "string", "name", kNameDescription, 0};
  Column age{"Age", "string", "", kAgeDescription, 0};
  if (t.kind == "Namespace") {
    return {name, {"Status", "string", "", "The status of the namespace", 0}, age};
  }
  if (t.kind == "ConfigMap")
    return {name, {"Data", "string", "", "Data contains the configuration data.", 0}, age};
  if (t.kind == "Secret") {
    return {name,
            {"Type", "string", "", "Used to facilitate programmatic handling of secret data.", 0},
            {"Data", "string", "", "Data contains the secret data.", 0},
            age};
  }
  if (t.kind == "Node") {
    return {name,
            {"Status", "string", "", "The status of the node", 0},
            {"Roles", "string", "", "The roles of the node", 0},
            age,
            {"Version", "string", "", "Kubelet Version reported by the node.", 0}};
  }
  if (t.kind == "CustomResourceDefinition") {
    return {name, {"Created At", "date", "", kAgeDescription, 0}};
  }
  if (t.kind == "Event") {
    return {{"Last Seen", "string", "", "Time when this event was last seen", 0},
            {"Type", "string", "", "Type of this event (Normal, Warning)", 0},
            {"Reason", "string", "", "Why the action was taken", 0},
            {"Object", "string", "", "The object this event is about", 0},
            {"Message", "string", "",
             "A human-readable description of the status of this operation", 0}};
  }
  return {name, age};
}

json BuiltinCells(const ResourceType& t, const json& obj, common::TimePoint now) {
  if (t.kind == "Event") {
    // Last Seen falls back from lastTimestamp to eventTime, then creationTimestamp. The Object
    // cell reads like "pod/web", with the kind lowercased.
    std::string last = FieldString(obj, "lastTimestamp");
    if (last.empty()) last = FieldString(obj, "eventTime");
    if (last.empty()) last = FieldString(Field(obj, "metadata"), "creationTimestamp");
    auto when = common::ParseRFC3339(last);
    const json& involved = Field(obj, "involvedObject");
    return json::array(
        {when.ok() ? HumanDuration(std::chrono::duration_cast<std::chrono::seconds>(now - *when))
                   : "<unknown>",
         FieldString(obj, "type"), FieldString(obj, "reason"),
         common::ToLower(FieldString(involved, "kind")) + "/" + FieldString(involved, "name"),
         FieldString(obj, "message")});
  }
  json cells = json::array({Name(obj)});
  if (t.kind == "Namespace") {
    cells.push_back(FieldString(Field(obj, "status"), "phase"));
    cells.push_back(AgeCell(obj, now));
  } else if (t.kind == "ConfigMap") {
    cells.push_back(DataCount(obj));
    cells.push_back(AgeCell(obj, now));
  } else if (t.kind == "Secret") {
    cells.push_back(FieldString(obj, "type"));
    cells.push_back(DataCount(obj));
    cells.push_back(AgeCell(obj, now));
  } else if (t.kind == "Node") {
    std::string status = "Unknown";
    // A Ready condition status of "True" shows Ready, any other string shows NotReady, and no
    // condition shows Unknown.
    auto ready = EvalJsonPath(obj, ".status.conditions[?(@.type==\"Ready\")].status");
    if (ready && ready->is_string())
      status = ready->get<std::string>() == "True" ? "Ready" : "NotReady";
    std::vector<std::string> roles;
    const json* labels = nullptr;
    if (obj.contains("metadata") && obj["metadata"].is_object() &&
        obj["metadata"].contains("labels")) {
      labels = &obj["metadata"]["labels"];
    }
    if (labels != nullptr && labels->is_object()) {
      for (auto it = labels->begin(); it != labels->end(); ++it) {
        // The role is the label key after the 24-character prefix "node-role.kubernetes.io/", so
        // "node-role.kubernetes.io/control-plane" gives "control-plane".
        if (common::StartsWith(it.key(), "node-role.kubernetes.io/"))
          roles.push_back(it.key().substr(24));
      }
    }
    cells.push_back(status);
    cells.push_back(roles.empty() ? "<none>" : common::Join(roles, ","));
    cells.push_back(AgeCell(obj, now));
    auto version = EvalJsonPath(obj, ".status.nodeInfo.kubeletVersion");
    cells.push_back(version && version->is_string() ? *version : json(""));
  } else if (t.kind == "CustomResourceDefinition") {
    cells.push_back(FieldString(Field(obj, "metadata"), "creationTimestamp"));
  } else {
    cells.push_back(AgeCell(obj, now));
  }
  return cells;
}

}  // namespace

// Accepts "{.a.b}", "$.a.b", ".a.b" or "a.b" and returns only the first match, or nullopt when
// there is none. A match can itself be JSON null.
std::optional<json> EvalJsonPath(const json& obj, const std::string& path) {
  std::string p = common::TrimSpace(path);
  if (common::StartsWith(p, "{") && common::EndsWith(p, "}")) p = p.substr(1, p.size() - 2);
  if (common::StartsWith(p, "$")) p = p.substr(1);
  std::vector<json> out;
  Eval(obj, p, 0, &out);
  if (out.empty()) return std::nullopt;
  return out[0];
}

// Output gets coarser as d grows: 119s gives "119s", 125s "2m5s", 200 minutes "3h20m", 50 hours
// "2d2h" and 800 days "2y70d". Exactly -1s gives "0s", and anything below that gives "<invalid>".
std::string HumanDuration(std::chrono::seconds d) {
  long long seconds = d.count();
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  if (seconds < 60 * 2) return fmt::format("{}s", seconds);
  long long minutes = seconds / 60;
  if (minutes < 10) {
    long long s = seconds % 60;
    return s == 0 ? fmt::format("{}m", minutes) : fmt::format("{}m{}s", minutes, s);
  }
  if (minutes < 60 * 3) return fmt::format("{}m", minutes);
  long long hours = minutes / 60;
  if (hours < 8) {
    long long m = minutes % 60;
    return m == 0 ? fmt::format("{}h", hours) : fmt::format("{}h{}m", hours, m);
  }
  if (hours < 48) return fmt::format("{}h", hours);
  if (hours < 24 * 8) {
    long long h = hours % 24;
    return h == 0 ? fmt::format("{}d", hours / 24) : fmt::format("{}d{}h", hours / 24, h);
  }
  if (hours < 24 * 365 * 2) return fmt::format("{}d", hours / 24);
  if (hours < 24 * 365 * 8) {
    long long dy = (hours / 24) % 365;
    return dy == 0 ? fmt::format("{}y", hours / 24 / 365)
                   : fmt::format("{}y{}d", hours / 24 / 365, dy);
  }
  return fmt::format("{}y", hours / 24 / 365);
}

json MakeTable(const ResourceType& t, const std::vector<json>& objects, common::TimePoint now,
               const TableOptions& opts) {
  json defs = json::array();
  // Builtin kinds, and custom kinds without printer columns, use the fixed columns, which default
  // to Name and Age.
  bool custom = !t.builtin && !t.columns.empty();
  if (custom) {
    defs.push_back(ColumnDef({"Name", "string", "name", kNameDescription, 0}));
    for (const PrinterColumn& c : t.columns) {
      defs.push_back(ColumnDef({c.name, c.type, c.format, c.description, c.priority}));
    }
  } else {
    for (const Column& c : BuiltinColumns(t)) defs.push_back(ColumnDef(c));
  }
  json rows = json::array();
  for (const json& obj : objects) {
    json cells;
    if (custom) {
      cells = json::array({Name(obj)});
      for (const PrinterColumn& c : t.columns) cells.push_back(CellFor(c, obj, now));
    } else {
      cells = BuiltinCells(t, obj, now);
    }
    json row = {{"cells", cells}};
    // "Object" embeds the whole object and "None" embeds nothing. Any other value, empty included,
    // embeds only the metadata as PartialObjectMetadata.
    if (opts.include_object == "Object") {
      row["object"] = obj;
    } else if (opts.include_object != "None") {
      row["object"] = {{"kind", "PartialObjectMetadata"},
                       {"apiVersion", "meta.k8s.io/v1"},
                       {"metadata", Field(obj, "metadata")}};
    }
    rows.push_back(std::move(row));
  }
  json meta = {{"resourceVersion", opts.resource_version}};
  // continue is set only with a token, and remainingItemCount only when it is also above zero.
  if (!opts.continue_token.empty()) {
    meta["continue"] = opts.continue_token;
    if (opts.remaining > 0) meta["remainingItemCount"] = opts.remaining;
  }
  return {{"kind", "Table"},
          {"apiVersion", "meta.k8s.io/v1"},
          {"metadata", meta},
          {"columnDefinitions", defs},
          {"rows", rows}};
}

}  // namespace sim::api
