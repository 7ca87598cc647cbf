// An in-memory management cluster for discovery tests: objects of any kind (including kinds this
// program does not know) served through the typed-client interface, every request recorded, and
// chosen resources answering with a server error.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "clusterclient/apis.h"
#include "common/text.h"
#include "fmt/format.h"
#include "kube/api_error.h"

namespace tree::testing {

// Implements the typed client over an in-memory map. Get and List serve stored objects, while
// every write returns an error.
class FakeApi : public clusterclient::TypedApi {
 public:
  // Stores the object under the kind's resource.
  void Put(const kube::KindInfo& kind, kube::Json obj) {
    // Cluster-scoped kinds are keyed with an empty namespace, which matches the key Get builds for
    // them.
    const std::string ns =
        kind.namespaced ? kube::StringField(&obj, {"metadata", "namespace"}) : "";
    const std::string name = kube::StringField(&obj, {"metadata", "name"});
    // The key uses only the group-resource, so every version of a kind shares one entry. A later
    // Put with the same namespace and name replaces the earlier object.
    objects_[{kind.GVR().GroupResource(), ns, name}] = std::move(obj);
  }

  common::Result<kube::Object> Get(const kube::KindInfo& kind, const std::string& ns,
                                   const std::string& name) override {
    const std::string resource = kind.GVR().GroupResource();
    // The request is logged before the failure check, so failed calls still appear in requests.
    requests.push_back(fmt::format("get {} {}", resource, name));
    if (failing.count(resource) != 0) return ServerError();
    auto it = objects_.find({resource, kind.namespaced ? ns : "", name});
    if (it == objects_.end()) {
      // Builds a 404 Status body, so callers get the same not-found error kind a real server would
      // produce.
      return Status(404, "NotFound", fmt::format("{} \"{}\" not found", resource, name));
    }
    return kube::Object(it->second);
  }

  common::Result<kube::ObjectList> List(const kube::KindInfo& kind, const std::string& ns,
                                        const kube::ListOptions& options) override {
    const std::string resource = kind.GVR().GroupResource();
    // An empty selector leaves "list <resource> " with a trailing space. Tests match this exact
    // string.
    requests.push_back(fmt::format("list {} {}", resource, options.label_selector));
    if (failing.count(resource) != 0) return ServerError();
    kube::ObjectList list;
    for (const auto& [key, obj] : objects_) {
      const auto& [r, object_ns, name] = key;
      // An empty namespace lists across all namespaces.
      if (r != resource || (!ns.empty() && object_ns != ns) || !Selected(obj, options)) continue;
      kube::Object item(obj);
      // Items take the requested kind's apiVersion and kind, so the version stored with the object
      // does not matter.
      item.SetAPIVersion(kind.APIVersion());
      item.SetKind(kind.kind);
      list.items.push_back(std::move(item));
    }
    return list;
  }

  common::Result<kube::Object> Create(const kube::KindInfo&, const kube::Object&,
                                      const kube::WriteOptions&) override {
    return ReadOnly();
  }
  common::Result<kube::Object> Update(const kube::KindInfo&, const kube::Object&,
                                      const kube::WriteOptions&) override {
    return ReadOnly();
  }
  common::Result<kube::Object> Patch(const kube::KindInfo&, const std::string&, const std::string&,
                                     kube::PatchType, const std::string&) override {
    return ReadOnly();
  }
  common::Status Delete(const kube::KindInfo&, const std::string&, const std::string&) override {
    return ReadOnly();
  }

  // Each entry has the form "get <resource> <name>" or "list <resource> <selector>", in call
  // order.
  std::vector<std::string> requests;
  std::set<std::string> failing;  // resources ("fenrowmachines.<group>") answering 500

 private:
  static common::Error Status(int code, const std::string& reason, const std::string& message) {
    kube::Json body = {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
                       {"reason", reason}, {"message", message}, {"code", code}};
    // Goes through kube::ErrorFromResponse like a real response, so the error's kind and message
    // come from the body.
    return kube::ErrorFromResponse(code, body.dump(), kube::RequestInfo{});
  }
  static common::Error ServerError() { return Status(500, "InternalError", "boom"); }
  static common::Error ReadOnly() { return common::Error("the fake API is read-only"); }

  // Equality terms "key=value" joined by commas, as discovery sends them.
  static bool Selected(const kube::Json& obj, const kube::ListOptions& options) {
    if (options.label_selector.empty()) return true;
    // Every term must match: the label must exist, be a string, and equal the term's value.
    for (const std::string& term : common::Split(options.label_selector, ",")) {
      const size_t eq = term.find('=');
      const kube::Json* value = kube::FindField(&obj, {"metadata", "labels", term.substr(0, eq)});
      if (value == nullptr || !value->is_string() || *value != term.substr(eq + 1)) return false;
    }
    return true;
  }

  // Keyed by (group-resource, namespace, name). std::map iteration returns List items sorted by
  // that key.
  std::map<std::tuple<std::string, std::string, std::string>, kube::Json> objects_;
};

}  // namespace tree::testing
