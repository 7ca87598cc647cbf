// Test doubles of the cluster client's world: an in-memory Kubernetes API (objects, selectors,
// merge and JSON patches, server-side apply, discovery, raw GETs) behind the three client
// interfaces, a clock whose Sleep advances time at once, a log sink that keeps every entry,
// and a temporary kubeconfig. Errors look like the API server's (kube::ErrorFromResponse).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "clusterclient/cluster_client.h"
#include "common/clock.h"
#include "runtime/log.h"

namespace clusterclient::testing {

using kube::Json;

class FakeClock : public common::Clock {
 public:
  common::TimePoint Now() override { return now_; }
  void Sleep(common::Duration d) override {
    if (d.count() > 0) now_ += std::chrono::duration_cast<common::TimePoint::duration>(d);
  }
  // Time since the clock was made.
  common::Duration Elapsed() const { return now_ - start_; }

 private:
  const common::TimePoint start_ = common::TimePoint(std::chrono::hours(24 * 365 * 54));
  common::TimePoint now_ = start_;
};

struct LogEntry {
  int32_t level;
  runtime::log::LogType type;
  std::string text;
};

class RecordingSink : public runtime::log::Sink {
 public:
  size_t Write(std::string_view, std::string_view body, bool, int32_t level,
               runtime::log::LogType type) override {
    std::string text(body);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    entries.push_back({level, type, std::move(text)});
    return body.size();
  }
  // Entries whose text is exactly `text` (at any level when level < 0).
  int Count(const std::string& text, int32_t level = -1) const;
  bool Has(const std::string& text, int32_t level = -1) const { return Count(text, level) > 0; }
  std::vector<LogEntry> entries;
};

// One request the fake received.
struct Call {
  std::string verb;      // get list create update patch delete apply version groups resources raw
  std::string resource;  // "clusters.cluster.x-k8s.io", a group version, or a raw path
  std::string ns;
  std::string name;
  std::string body;  // patch or apply body
  kube::PatchType patch_type = kube::PatchType::kMerge;
};

class FakeCluster {
 public:
  FakeCluster();

  // Stores the object (its apiVersion and kind name the resource), replacing one of the same
  // name; returns the stored document.
  Json Put(Json obj);
  std::optional<Json> Find(std::string_view kind, const std::string& ns, const std::string& name);
  void Remove(std::string_view kind, const std::string& ns, const std::string& name);

  // Called before every request; may change the store. Return an error to fail the request.
  std::function<std::optional<common::Error>(const Call&)> on_call;
  std::vector<Call> calls;
  int CallCount(const std::string& verb, const std::string& resource = "") const;

  std::string git_version = "v1.31.1+corvane.1";
  std::vector<kube::APIGroup> groups;
  std::map<std::string, kube::APIResourceList> resources;  // by group version
  std::map<std::string, std::string> raw;                  // body by absolute path

  // Factories of clients over this store; `failures` make the typed factory fail that often.
  Options Wire(Options options = {});

  // The store's side of the three interfaces.
  common::Result<Json> Get(const kube::GroupVersionResource& gvr, const std::string& ns,
                           const std::string& name);
  common::Result<kube::ObjectList> List(const kube::KindInfo& kind, const std::string& ns,
                                        const kube::ListOptions& options);
  common::Result<Json> Create(const kube::GroupVersionResource& gvr, const Json& obj);
  common::Result<Json> Update(const kube::GroupVersionResource& gvr, const Json& obj);
  common::Result<Json> Patch(const kube::GroupVersionResource& gvr, const std::string& ns,
                             const std::string& name, kube::PatchType type,
                             const std::string& patch);
  common::Status Delete(const kube::GroupVersionResource& gvr, const std::string& ns,
                        const std::string& name);
  common::Result<Json> Apply(const kube::GroupVersionResource& gvr, const std::string& ns,
                             const Json& obj, const std::string& manager);
  std::optional<common::Error> Intercept(Call call);

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // group resource, ns, name
  std::map<Key, Json> objects_;
  int64_t version_ = 0;
};

// A Status error as the API server sends it.
common::Error ApiError(int code, const std::string& reason, const std::string& message);
common::Error NotFound(const kube::GroupVersionResource& gvr, const std::string& name);
// An admission webhook's refusal.
common::Error Denied(const std::string& message);

// A kubeconfig file in a fresh directory (removed at destruction) with two contexts: "admin"
// (current, namespace "team-a") and "other" (no namespace).
class TempKubeconfig {
 public:
  TempKubeconfig();
  ~TempKubeconfig();
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string path_;
};

// Everything a test needs to run the real client over the fake.
struct Harness {
  Harness();
  // A client for the kubeconfig's current context, built over the fake with the clock and a
  // logger writing to `sink`.
  std::unique_ptr<ClusterClient> Client(Options options = {});
  Options WithWorld(Options options);

  FakeClock clock;
  RecordingSink sink;
  FakeCluster api;
  TempKubeconfig kubeconfig;
};

// Objects of the usual shapes.
Json ClusterDoc(const std::string& name, const std::string& ns = "team-a");
Json MachineDoc(const std::string& name, const std::string& cluster, bool control_plane,
                const std::string& phase = "Running", const std::string& node = "node",
                const std::string& version = "v1.31.1", const std::string& ns = "team-a");
Json KcpDoc(const std::string& name, const std::string& cluster, int replicas, int ready,
            const std::string& ns = "team-a");
Json MachineDeploymentDoc(const std::string& name, const std::string& cluster,
                          std::optional<int> replicas, int ready, int up_to_date, int current,
                          const std::string& ns = "team-a");
// A current condition record.
Json ConditionDoc(const std::string& type, const std::string& status,
                  const std::string& reason = "", const std::string& message = "",
                  const std::string& time = "2024-05-01T10:00:00Z");
void SetConditions(Json& obj, std::vector<Json> conditions);

}  // namespace clusterclient::testing
