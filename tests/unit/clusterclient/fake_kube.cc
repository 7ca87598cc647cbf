#include "fake_kube.h"

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/api_error.h"
#include "kube/scheme.h"

namespace clusterclient::testing {
namespace {

using common::Error;
using common::Result;

// Tries apiVersion and kind together first, then kind alone, so a document with a missing or
// unfamiliar apiVersion still resolves; Put later rewrites apiVersion to the scheme's canonical
// value.
const kube::KindInfo& KindOfDoc(const Json& obj) {
  const kube::KindInfo* k =
      kube::Scheme::Default().ByAPIVersionKind(obj.value("apiVersion", ""), obj.value("kind", ""));
  if (k == nullptr) k = kube::Scheme::Default().ByKind(obj.value("kind", ""));
  if (k == nullptr) throw std::runtime_error("fake: unknown kind " + obj.dump());
  return *k;
}

// Yields an empty string when metadata is absent, is not an object, or lacks the key, so
// cluster-scoped or nameless documents are keyed with empty parts.
std::string Meta(const Json& obj, const char* key) {
  auto m = obj.find("metadata");
  if (m == obj.end() || !m->is_object()) return "";
  return m->value(key, "");
}

// Evaluates a comma-separated equality label selector: "k!=v", "k=v" or "k==v", "!k" and bare "k";
// an empty selector matches everything, and terms are not trimmed. For example, "app=web,!canary"
// against labels {app: web} passes both terms and returns true. Any other term form is treated as
// a bare key that must exist.
bool Matches(const Json& obj, const std::string& selector) {
  if (selector.empty()) return true;
  Json labels = Json::object();
  if (auto m = obj.find("metadata"); m != obj.end() && m->contains("labels")) {
    labels = (*m)["labels"];
  }
  for (const std::string& term : common::Split(selector, ",")) {
    // "!=" is checked before "=" because find('=') would also hit the '=' inside "!=".
    size_t ne = term.find("!="), eq = term.find('=');
    if (ne != std::string::npos) {
      std::string k = term.substr(0, ne), v = term.substr(ne + 2);
      // A "k!=v" term passes when the key is absent altogether.
      if (labels.contains(k) && labels[k] == v) return false;
    } else if (eq != std::string::npos) {
      std::string k = term.substr(0, eq);
      // For "tier==db", eq is 4 and the two characters there are "==", so the value starts at 6
      // and is "db"; for "tier=db" it starts at 5.
      std::string v = term.substr(term.compare(eq, 2, "==") == 0 ? eq + 2 : eq + 1);
      if (!labels.contains(k) || labels[k] != v) return false;
    } else if (!term.empty() && term[0] == '!') {
      if (labels.contains(term.substr(1))) return false;
    } else if (!labels.contains(term)) {
      return false;
    }
  }
  return true;
}

// Forwards typed calls to FakeCluster, replacing ns with "" for cluster-scoped kinds so lookups
// hit the same keys that Put stores. WriteOptions are ignored, and Create and Update take the
// namespace from the object itself.
class FakeTyped : public TypedApi {
 public:
  explicit FakeTyped(FakeCluster& c) : c_(c) {}
  Result<kube::Object> Get(const kube::KindInfo& kind, const std::string& ns,
                           const std::string& name) override {
    auto r = c_.Get(kind.GVR(), kind.namespaced ? ns : "", name);
    if (!r.ok()) return r.error();
    return kube::Object(std::move(*r));
  }
  Result<kube::ObjectList> List(const kube::KindInfo& kind, const std::string& ns,
                                const kube::ListOptions& options) override {
    return c_.List(kind, kind.namespaced ? ns : "", options);
  }
  Result<kube::Object> Create(const kube::KindInfo& kind, const kube::Object& obj,
                              const kube::WriteOptions&) override {
    auto r = c_.Create(kind.GVR(), obj.json());
    if (!r.ok()) return r.error();
    return kube::Object(std::move(*r));
  }
  Result<kube::Object> Update(const kube::KindInfo& kind, const kube::Object& obj,
                              const kube::WriteOptions&) override {
    auto r = c_.Update(kind.GVR(), obj.json());
    if (!r.ok()) return r.error();
    return kube::Object(std::move(*r));
  }
  Result<kube::Object> Patch(const kube::KindInfo& kind, const std::string& ns,
                             const std::string& name, kube::PatchType type,
                             const std::string& patch) override {
    auto r = c_.Patch(kind.GVR(), kind.namespaced ? ns : "", name, type, patch);
    if (!r.ok()) return r.error();
    return kube::Object(std::move(*r));
  }
  common::Status Delete(const kube::KindInfo& kind, const std::string& ns,
                        const std::string& name) override {
    return c_.Delete(kind.GVR(), kind.namespaced ? ns : "", name);
  }

 private:
  FakeCluster& c_;
};

// Serves canned discovery data from FakeCluster's public fields; each call is intercepted first so
// a test can fail discovery, and a missing group-version or raw path yields a 404 Status error.
class FakeDiscovery : public DiscoveryApi {
 public:
  explicit FakeDiscovery(FakeCluster& c) : c_(c) {}
  Result<kube::ServerVersion> ServerVersion() override {
    if (auto e = c_.Intercept({"version", "/version"})) return *e;
    // Reports version 1.31 with the git version taken from the cluster, so tests can vary only
    // that string.
    return kube::ServerVersion{"1", "31", c_.git_version, "linux/amd64"};
  }
  Result<std::vector<kube::APIGroup>> ServerGroups() override {
    if (auto e = c_.Intercept({"groups", "/apis"})) return *e;
    return c_.groups;
  }
  Result<kube::APIResourceList> ServerResourcesForGroupVersion(const std::string& gv) override {
    if (auto e = c_.Intercept({"resources", gv})) return *e;
    auto it = c_.resources.find(gv);
    if (it == c_.resources.end()) {
      return ApiError(404, "NotFound", "the server could not find the requested resource");
    }
    return it->second;
  }
  Result<std::string> RawGet(const std::string& path) override {
    if (auto e = c_.Intercept({"raw", path})) return *e;
    auto it = c_.raw.find(path);
    if (it == c_.raw.end()) {
      return ApiError(404, "NotFound", "the server could not find the requested resource");
    }
    return it->second;
  }

 private:
  FakeCluster& c_;
};

// Only Apply is forwarded; the trailing boolean is ignored.
class FakeDynamic : public DynamicApi {
 public:
  explicit FakeDynamic(FakeCluster& c) : c_(c) {}
  Result<kube::Object> Apply(const kube::GroupVersionResource& gvr, const std::string& ns,
                             const kube::Object& obj, const std::string& manager, bool) override {
    auto r = c_.Apply(gvr, ns, obj.json(), manager);
    if (!r.ok()) return r.error();
    return kube::Object(std::move(*r));
  }

 private:
  FakeCluster& c_;
};

}  // namespace

// A negative level matches entries of any level.
int RecordingSink::Count(const std::string& text, int32_t level) const {
  int n = 0;
  for (const LogEntry& e : entries) n += e.text == text && (level < 0 || e.level == level);
  return n;
}

// Builds a Status body and runs it through the real response-to-error conversion, so injected
// errors carry the same code and reason that real API failures would.
Error ApiError(int code, const std::string& reason, const std::string& message) {
  Json status = {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
                 {"reason", reason}, {"message", message}, {"code", code}};
  return kube::ErrorFromResponse(code, status.dump(), kube::RequestInfo{});
}

Error NotFound(const kube::GroupVersionResource& gvr, const std::string& name) {
  return ApiError(404, "NotFound", fmt::format("{} \"{}\" not found", gvr.GroupResource(), name));
}

// Produces a 400 error shaped like an admission webhook rejection, with the given message
// appended.
Error Denied(const std::string& message) {
  return ApiError(400, "BadRequest",
                  "admission webhook \"guard.example\" denied the request: " + message);
}

// Starts with one Cluster API group whose single version is also its preferred version.
FakeCluster::FakeCluster() {
  groups = {{"cluster.x-k8s.io", {"cluster.x-k8s.io/v1beta2"}, "cluster.x-k8s.io/v1beta2"}};
}

// The call is recorded whether or not a hook is set, so CallCount also sees calls that the hook
// failed.
std::optional<Error> FakeCluster::Intercept(Call call) {
  calls.push_back(call);
  if (on_call) return on_call(calls.back());
  return std::nullopt;
}

// An empty resource counts calls of that verb across all resources.
int FakeCluster::CallCount(const std::string& verb, const std::string& resource) const {
  int n = 0;
  for (const Call& c : calls) n += c.verb == verb && (resource.empty() || c.resource == resource);
  return n;
}

// Seeding path that bypasses interception and overwrites any existing object. It bumps the counter
// shared with Apply, so the first write gets resourceVersion "1" and the next "2". The key comes
// from the document's own kind, and namespace is dropped for cluster-scoped kinds. Returns the
// stored copy.
Json FakeCluster::Put(Json obj) {
  const kube::KindInfo& kind = KindOfDoc(obj);
  obj["apiVersion"] = kind.APIVersion();
  obj["metadata"]["resourceVersion"] = std::to_string(++version_);
  std::string ns = kind.namespaced ? Meta(obj, "namespace") : "";
  objects_[{kind.GVR().GroupResource(), ns, Meta(obj, "name")}] = obj;
  return obj;
}

// The kind must be registered in the scheme, since the lookup result is dereferenced directly.
std::optional<Json> FakeCluster::Find(std::string_view kind, const std::string& ns,
                                      const std::string& name) {
  const kube::KindInfo* k = kube::Scheme::Default().ByKind(kind);
  auto it = objects_.find({k->GVR().GroupResource(), k->namespaced ? ns : "", name});
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

void FakeCluster::Remove(std::string_view kind, const std::string& ns, const std::string& name) {
  const kube::KindInfo* k = kube::Scheme::Default().ByKind(kind);
  objects_.erase({k->GVR().GroupResource(), k->namespaced ? ns : "", name});
}

// The caller must pass "" for cluster-scoped resources; FakeTyped does this before calling.
Result<Json> FakeCluster::Get(const kube::GroupVersionResource& gvr, const std::string& ns,
                              const std::string& name) {
  if (auto e = Intercept({"get", gvr.GroupResource(), ns, name})) return *e;
  auto it = objects_.find({gvr.GroupResource(), ns, name});
  if (it == objects_.end()) return NotFound(gvr, name);
  return it->second;
}

// An empty ns lists matching objects from every namespace; the list kind is the item kind plus
// "List", e.g. "MachineList".
Result<kube::ObjectList> FakeCluster::List(const kube::KindInfo& kind, const std::string& ns,
                                           const kube::ListOptions& options) {
  const std::string resource = kind.GVR().GroupResource();
  if (auto e = Intercept({"list", resource, ns, "", options.label_selector})) return *e;
  kube::ObjectList list;
  list.api_version = kind.APIVersion();
  list.kind = kind.kind + "List";
  for (const auto& [key, obj] : objects_) {
    // Key parts are group-resource first, then namespace.
    if (std::get<0>(key) != resource || (!ns.empty() && std::get<1>(key) != ns)) continue;
    if (Matches(obj, options.label_selector)) list.items.emplace_back(obj);
  }
  return list;
}

// The namespace comes from the object's metadata and not from an argument; an existing key yields
// 409 AlreadyExists. Storage goes through Put, which keys by the document's kind, so the body must
// carry a kind the scheme knows.
Result<Json> FakeCluster::Create(const kube::GroupVersionResource& gvr, const Json& obj) {
  std::string ns = gvr.namespaced ? Meta(obj, "namespace") : "", name = Meta(obj, "name");
  if (auto e = Intercept({"create", gvr.GroupResource(), ns, name, obj.dump()})) return *e;
  if (objects_.count({gvr.GroupResource(), ns, name}) != 0) {
    return ApiError(409, "AlreadyExists",
                    fmt::format("{} \"{}\" already exists", gvr.GroupResource(), name));
  }
  return Put(obj);
}

// Only existence is checked; any resourceVersion in the body is not compared and is overwritten by
// Put.
Result<Json> FakeCluster::Update(const kube::GroupVersionResource& gvr, const Json& obj) {
  std::string ns = gvr.namespaced ? Meta(obj, "namespace") : "", name = Meta(obj, "name");
  if (auto e = Intercept({"update", gvr.GroupResource(), ns, name, obj.dump()})) return *e;
  if (objects_.count({gvr.GroupResource(), ns, name}) == 0) return NotFound(gvr, name);
  return Put(obj);
}

// kJson applies a JSON Patch operation list; every other type, strategic merge included, is
// applied as a JSON merge patch.
Result<Json> FakeCluster::Patch(const kube::GroupVersionResource& gvr, const std::string& ns,
                                const std::string& name, kube::PatchType type,
                                const std::string& patch) {
  if (auto e = Intercept({"patch", gvr.GroupResource(), ns, name, patch, type})) return *e;
  auto it = objects_.find({gvr.GroupResource(), ns, name});
  if (it == objects_.end()) return NotFound(gvr, name);
  // Parsing with exceptions disabled turns malformed input into a discarded value, which is
  // reported as 400 rather than thrown.
  Json body = Json::parse(patch, nullptr, false);
  if (body.is_discarded()) return ApiError(400, "BadRequest", "invalid patch body");
  // Patching a copy leaves the stored object untouched when a patch operation throws, for example
  // a failed test operation or a missing path, which becomes 422.
  Json doc = it->second;
  try {
    if (type == kube::PatchType::kJson) {
      doc = doc.patch(body);
    } else {
      doc.merge_patch(body);
    }
  } catch (const std::exception& e) {
    return ApiError(422, "Invalid", e.what());
  }
  return Put(doc);
}

common::Status FakeCluster::Delete(const kube::GroupVersionResource& gvr, const std::string& ns,
                                   const std::string& name) {
  if (auto e = Intercept({"delete", gvr.GroupResource(), ns, name})) return *e;
  // erase returns the number of removed entries, so zero means the object was not present.
  if (objects_.erase({gvr.GroupResource(), ns, name}) == 0) return NotFound(gvr, name);
  return common::Ok();
}

// Approximates server-side apply: after interception an empty manager is rejected with 400; an
// existing object has the applied body merge-patched onto it, otherwise the body is stored as
// given. Unlike Put, no kind lookup or apiVersion rewrite happens, and the namespace argument
// overrides the body's for namespaced resources. It shares the resourceVersion counter with Put.
Result<Json> FakeCluster::Apply(const kube::GroupVersionResource& gvr, const std::string& ns,
                                const Json& obj, const std::string& manager) {
  std::string name = Meta(obj, "name");
  if (auto e = Intercept(
          {"apply", gvr.GroupResource(), ns, name, obj.dump(), kube::PatchType::kApply})) {
    return *e;
  }
  if (manager.empty()) return ApiError(400, "BadRequest", "fieldManager is required");
  Json doc = obj;
  auto it = objects_.find({gvr.GroupResource(), ns, name});
  if (it != objects_.end()) {
    doc = it->second;
    doc.merge_patch(obj);
  }
  if (gvr.namespaced) doc["metadata"]["namespace"] = ns;
  std::string key = gvr.GroupResource();
  doc["metadata"]["resourceVersion"] = std::to_string(++version_);
  objects_[{key, ns, name}] = doc;
  return doc;
}

// Each factory captures this, so the FakeCluster must outlive every client built from the returned
// options; the RestConfig argument is ignored and each call returns a fresh adapter over the same
// store.
Options FakeCluster::Wire(Options options) {
  options.crtClientFactory = [this](const kube::RestConfig&) -> Result<std::unique_ptr<TypedApi>> {
    return std::unique_ptr<TypedApi>(new FakeTyped(*this));
  };
  options.discoveryClientFactory =
      [this](const kube::RestConfig&) -> Result<std::unique_ptr<DiscoveryApi>> {
    return std::unique_ptr<DiscoveryApi>(new FakeDiscovery(*this));
  };
  options.dynamicClientFactory =
      [this](const kube::RestConfig&) -> Result<std::unique_ptr<DynamicApi>> {
    return std::unique_ptr<DynamicApi>(new FakeDynamic(*this));
  };
  return options;
}

// Writes a kubeconfig with two clusters and two contexts: the current context points at the first
// cluster with default namespace team-a, while the other context has no namespace. The file is
// written with mode 0600, and any failure throws.
TempKubeconfig::TempKubeconfig() {
  auto dir = common::MakeTempDir("clusterclient-test-");
  if (!dir.ok()) throw std::runtime_error(dir.error().message());
  dir_ = *dir;
  path_ = dir_ + "/config";
  const std::string text = R"(apiVersion: v1
kind: Config
current-context: admin
clusters:
- name: sv1
  cluster:
    server: https://127.0.0.1:6443
    insecure-skip-tls-verify: true
- name: sv2
  cluster:
    server: https://127.0.0.1:6444
    insecure-skip-tls-verify: true
users:
- name: admin
  user:
    token: secret-token
contexts:
- name: admin
  context:
    cluster: sv1
    user: admin
    namespace: team-a
- name: other
  context:
    cluster: sv2
    user: admin
)";
  if (!common::WriteFileAtomic(path_, text, 0600).ok()) throw std::runtime_error("kubeconfig");
}

// Removal errors are ignored because a destructor cannot report them.
TempKubeconfig::~TempKubeconfig() { (void)common::RemoveAll(dir_); }

Harness::Harness() = default;

// Wire runs first so that the clock, log and wait scale set afterwards are not replaced by it.
Options Harness::WithWorld(Options options) {
  options = api.Wire(std::move(options));
  options.clock = &clock;
  // Logs go to the recording sink, so RecordingSink::Count can assert on emitted messages.
  options.log = Log(runtime::log::Logger(runtime::log::Flavor::kOperations, &sink));
  options.waitScale = 1.0;
  return options;
}

std::unique_ptr<ClusterClient> Harness::Client(Options options) {
  auto c = NewClusterClient(kubeconfig.path(), "", WithWorld(std::move(options)));
  // Construction failures throw, so a test stops at once instead of checking a Result.
  if (!c.ok()) throw std::runtime_error(c.error().message());
  return std::move(*c);
}

// The Cluster has a topology with a class reference and version, and no status.
Json ClusterDoc(const std::string& name, const std::string& ns) {
  return Json{{"apiVersion", "cluster.x-k8s.io/v1beta2"},
              {"kind", "Cluster"},
              {"metadata", {{"name", name}, {"namespace", ns}}},
              {"spec", {{"topology", {{"classRef", {{"name", "cc"}}}, {"version", "v1.31.1"}}}}}};
}

// The control-plane label is set with an empty value, so it matches the existence selector for
// that key; nodeRef is added only when node is non-empty.
Json MachineDoc(const std::string& name, const std::string& cluster, bool control_plane,
                const std::string& phase, const std::string& node, const std::string& version,
                const std::string& ns) {
  Json labels = {{"cluster.x-k8s.io/cluster-name", cluster}};
  if (control_plane) labels["cluster.x-k8s.io/control-plane"] = "";
  Json m = {{"apiVersion", "cluster.x-k8s.io/v1beta2"},
            {"kind", "Machine"},
            {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}},
            {"spec", {{"version", version}}},
            {"status", {{"phase", phase}}}};
  if (!node.empty()) m["status"]["nodeRef"] = {{"name", node}};
  return m;
}

// status.replicas mirrors spec.replicas, while readiness is set separately through ready.
Json KcpDoc(const std::string& name, const std::string& cluster, int replicas, int ready,
            const std::string& ns) {
  return Json{{"apiVersion", "controlplane.cluster.x-k8s.io/v1beta2"},
              {"kind", "KubeadmControlPlane"},
              {"metadata",
               {{"name", name},
                {"namespace", ns},
                {"labels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}},
              {"spec", {{"replicas", replicas}}},
              {"status", {{"replicas", replicas}, {"readyReplicas", ready}}}};
}

// With replicas unset, spec stays an empty object, which lets tests cover a deployment lacking
// spec.replicas; status.replicas comes from current.
Json MachineDeploymentDoc(const std::string& name, const std::string& cluster,
                          std::optional<int> replicas, int ready, int up_to_date, int current,
                          const std::string& ns) {
  Json md = {{"apiVersion", "cluster.x-k8s.io/v1beta2"},
             {"kind", "MachineDeployment"},
             {"metadata",
              {{"name", name},
               {"namespace", ns},
               {"labels", {{"cluster.x-k8s.io/cluster-name", cluster}}}}},
             {"spec", Json::object()},
             {"status",
              {{"replicas", current}, {"readyReplicas", ready}, {"upToDateReplicas", up_to_date}}}};
  if (replicas) md["spec"]["replicas"] = *replicas;
  return md;
}

Json ConditionDoc(const std::string& type, const std::string& status, const std::string& reason,
                  const std::string& message, const std::string& time) {
  return Json{{"type", type},
              {"status", status},
              {"reason", reason},
              {"message", message},
              {"lastTransitionTime", time}};
}

// Replaces the whole conditions array, creating status if it is missing.
void SetConditions(Json& obj, std::vector<Json> conditions) {
  obj["status"]["conditions"] = Json(std::move(conditions));
}

}  // namespace clusterclient::testing
