// Shared pieces of the simulator's unit tests: a settable clock, a store with namespaces and a
// response writer that records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "nlohmann/json.hpp"
#include "sim/api/clusters.h"
#include "sim/api/http_server.h"
#include "sim/api/store.h"

namespace sim::api::testing {

class FakeClock : public common::Clock {
 public:
  common::TimePoint Now() override { return now; }
  void Sleep(common::Duration d) override {
    now += std::chrono::duration_cast<common::TimePoint::duration>(d);
  }
  common::TimePoint now = common::TimePoint(std::chrono::seconds(1767225600));  // 2026-01-01
};

inline nlohmann::json Obj(const std::string& api_version, const std::string& kind,
                          const std::string& name, const std::string& ns = "") {
  nlohmann::json o = {{"apiVersion", api_version}, {"kind", kind}, {"metadata", {{"name", name}}}};
  if (!ns.empty()) o["metadata"]["namespace"] = ns;
  return o;
}

// A CRD for a namespaced kind "Widget" (widgets.test.io, v1 storage and v2 served), with a status
// subresource and a schema that types spec.size and keeps the rest of spec.
inline nlohmann::json WidgetCRD() {
  nlohmann::json schema = {
      {"openAPIV3Schema",
       {{"type", "object"},
        {"properties",
         {{"apiVersion", {{"type", "string"}}},
          {"kind", {{"type", "string"}}},
          {"metadata", {{"type", "object"}}},
          {"spec",
           {{"type", "object"},
            {"properties",
             {{"size", {{"type", "integer"}}},
              {"color", {{"type", "string"}, {"enum", {"red", "blue"}}}}}}}},
          {"status", {{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}}}}}}}};
  nlohmann::json cols = nlohmann::json::array(
      {{{"name", "Size"}, {"type", "integer"}, {"jsonPath", ".spec.size"}},
       {{"name", "Ready"},
        {"type", "string"},
        {"jsonPath", ".status.conditions[?(@.type==\"Ready\")].status"}},
       {{"name", "Age"}, {"type", "date"}, {"jsonPath", ".metadata.creationTimestamp"}}});
  return {{"apiVersion", "apiextensions.k8s.io/v1"},
          {"kind", "CustomResourceDefinition"},
          {"metadata", {{"name", "widgets.test.io"}}},
          {"spec",
           {{"group", "test.io"},
            {"scope", "Namespaced"},
            {"names",
             {{"kind", "Widget"},
              {"plural", "widgets"},
              {"singular", "widget"},
              {"shortNames", {"wd"}}}},
            {"versions",
             {{{"name", "v1"},
               {"served", true},
               {"storage", true},
               {"schema", schema},
               {"subresources", {{"status", nlohmann::json::object()}}},
               {"additionalPrinterColumns", cols}},
              {{"name", "v2"},
               {"served", true},
               {"storage", false},
               {"schema", schema},
               {"subresources", {{"status", nlohmann::json::object()}}}}}}}}};
}

// A store with namespace "ns" and the Widget kind.
struct StoreFixture {
  FakeClock clock;
  Store store{clock};
  std::shared_ptr<const ResourceType> ns_type;
  std::shared_ptr<const ResourceType> cm_type;
  std::shared_ptr<const ResourceType> widgets;

  StoreFixture() {
    ns_type = store.FindType("", "v1", "namespaces");
    cm_type = store.FindType("", "v1", "configmaps");
    auto crd = store.FindType("apiextensions.k8s.io", "v1", "customresourcedefinitions");
    (void)store.Create(*crd, "", WidgetCRD());
    (void)store.Create(*ns_type, "", Obj("v1", "Namespace", "ns"));
    widgets = store.FindType("test.io", "v1", "widgets");
  }

  nlohmann::json Widget(const std::string& name, int size = 1) {
    nlohmann::json w = Obj("test.io/v1", "Widget", name, "ns");
    w["spec"] = {{"size", size}};
    return w;
  }
};

// A management cluster with every bundled CRD and namespace "ns", without controllers: the
// kinds, schemas, conversions and admission as clients meet them.
class ManagementFixture {
 protected:
  ManagementFixture() {
    EXPECT_TRUE(clusters_.SeedManagement().ok());
    auto ns = store().FindType("", "v1", "namespaces");
    EXPECT_TRUE(store().Create(*ns, "", Obj("v1", "Namespace", "ns")).ok());
  }
  Store& store() { return clusters_.Management()->store(); }

  FakeClock clock_;
  ClusterSet clusters_{clock_};
};

// A response writer that keeps what a handler sent (streams included).
class RecordingWriter : public http::ResponseWriter {
 public:
  void Send(int s, const http::Headers& h, const std::string& b) override {
    status = s;
    headers = h;
    body = b;
  }
  bool StartStream(int s, const http::Headers& h) override {
    status = s;
    headers = h;
    return true;
  }
  bool WriteChunk(const std::string& data) override {
    std::lock_guard<std::mutex> lock(mu);
    body += data;
    return true;
  }
  bool PeerClosed() override { return false; }
  std::string Body() {
    std::lock_guard<std::mutex> lock(mu);
    return body;
  }
  nlohmann::json Json() { return nlohmann::json::parse(Body()); }

  int status = 0;
  http::Headers headers;
  std::string body;
  std::mutex mu;
};

}  // namespace sim::api::testing
