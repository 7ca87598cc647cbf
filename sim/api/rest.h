// The Kubernetes REST API over the clusters of a ClusterSet: authentication, the simulator's
// admin endpoints, fault injection, discovery and OpenAPI, and the resource verbs (get, list,
// watch, create, update, patch, delete, deletecollection) with content negotiation.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "common/clock.h"
#include "nlohmann/json.hpp"
#include "sim/api/auth.h"
#include "sim/api/clusters.h"
#include "sim/api/faults.h"
#include "sim/api/http_server.h"

namespace sim::api {

struct ApiServerOptions {
  std::string server_address;  // host:port, for /api
  bool log_requests = false;
  // Called after a fault rule change through the admin endpoint (to persist it).
  std::function<void(const nlohmann::json&)> on_faults_changed;
  // Called before each request: reloads the fault file when it changed.
  std::function<void()> refresh_faults;
  int default_watch_timeout_seconds = 1800;
};

class ApiServer {
 public:
  ApiServer(ClusterSet& clusters, Authenticator& auth, FaultInjector& faults, common::Clock& clock,
            ApiServerOptions options);

  void Handle(const http::Request& req, http::ResponseWriter& w);
  // Makes running watches end (server shutdown).
  void Stop() { stopping_.store(true); }

 private:
  struct Call;
  void Serve(const http::Request& req, http::ResponseWriter& w);
  void HandleAdmin(const http::Request& req, http::ResponseWriter& w, const std::string& path);
  void HandleCluster(const http::Request& req, http::ResponseWriter& w, Cluster& cluster,
                     const std::string& path);
  void HandleResource(Call& call);
  void List(Call& call);
  void Watch(Call& call);
  void Get(Call& call);
  void Create(Call& call);
  void Update(Call& call);
  void PatchObject(Call& call);
  void DeleteObject(Call& call);
  void DeleteCollection(Call& call);
  void ScaleRequest(Call& call);

  ClusterSet& clusters_;
  Authenticator& auth_;
  FaultInjector& faults_;
  common::Clock& clock_;
  ApiServerOptions options_;
  std::atomic<bool> stopping_{false};
};

}  // namespace sim::api
