#include "sim/api/rest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "common/text.h"
#include "sim/api/errors.h"
#include "sim_test_support.h"

namespace sim::api {
namespace {

using nlohmann::json;

using testing::RecordingWriter;

class RestTest : public ::testing::Test {
 protected:
  RestTest() : clusters(clock), api(clusters, auth, faults, clock, {"127.0.0.1:6443"}) {
    auth.SetTokens({{"0123456789abcdef0123", "tester", {"system:masters"}}});
    EXPECT_TRUE(clusters.SeedManagement().ok());
    EXPECT_EQ(Call("POST", "/api/v1/namespaces",
                   R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"ns1"}})")
                  .status,
              201);
  }

  struct Reply {
    int status;
    json body;
    std::string raw;
    http::Headers headers;
  };

  Reply Call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& content_type = "application/json", const std::string& accept = "",
             bool authenticated = true) {
    http::Request req;
    req.method = method;
    req.target = target;
    size_t q = target.find('?');
    req.path = target.substr(0, q);
    req.raw_query = q == std::string::npos ? "" : target.substr(q + 1);
    req.query = http::ParseQuery(req.raw_query);
    req.body = body;
    if (!body.empty()) req.headers.emplace("content-type", content_type);
    if (!accept.empty()) req.headers.emplace("accept", accept);
    if (authenticated) req.headers.emplace("authorization", "Bearer 0123456789abcdef0123");
    RecordingWriter w;
    api.Handle(req, w);
    json parsed = json::parse(w.body, nullptr, false);
    return {w.status, parsed, w.body, w.headers};
  }

  static std::string Cluster(const std::string& name, const std::string& labels = "{}") {
    return R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster","metadata":{"name":")" +
           name + R"(","labels":)" + labels +
           R"(},"spec":{"topology":{"classRef":{"name":"cc"},"version":"v1.31.1"}}})";
  }

  testing::FakeClock clock;
  ClusterSet clusters;
  Authenticator auth;
  FaultInjector faults;
  ApiServer api;
  const std::string clusters_path = "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns1/clusters";
};

TEST_F(RestTest, CredentialsAreRequiredExceptForHealth) {
  auto anonymous = Call("GET", "/version", "", "", "", false);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body["reason"], "Unauthorized");
  EXPECT_EQ(anonymous.body["kind"], "Status");
  EXPECT_EQ(Call("GET", "/readyz", "", "", "", false).status, 200);
  auto version = Call("GET", "/version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body["gitVersion"], "v1.32.0");

  http::Request wrong;
  wrong.method = "GET";
  wrong.path = "/version";
  wrong.headers.emplace("authorization", "Bearer not-the-token-at-all");
  wrong.has_client_cert = true;  // a wrong token is not rescued by a certificate
  wrong.client_cn = "someone";
  RecordingWriter w;
  api.Handle(wrong, w);
  EXPECT_EQ(w.status, 401);
}

TEST_F(RestTest, DiscoveryAndOpenApiDescribeTheKinds) {
  auto groups = Call("GET", "/apis");
  ASSERT_EQ(groups.status, 200);
  bool found = false;
  for (const json& g : groups.body["groups"]) {
    if (g["name"] == "run.quenor.corvane.com") {
      found = true;
      EXPECT_EQ(g["preferredVersion"]["version"], "v1alpha3");
      EXPECT_EQ(g["versions"].size(), 3u);
    }
  }
  EXPECT_TRUE(found);

  auto capi = Call("GET", "/apis/cluster.x-k8s.io/v1beta2");
  ASSERT_EQ(capi.status, 200);
  std::set<std::string> names;
  for (const json& r : capi.body["resources"]) names.insert(r["name"].get<std::string>());
  EXPECT_TRUE(names.count("clusters") && names.count("clusters/status") &&
              names.count("machinedeployments"));

  auto core = Call("GET", "/api/v1");
  ASSERT_EQ(core.status, 200);
  EXPECT_EQ(core.body["resources"][0]["kind"].is_string(), true);
  EXPECT_EQ(Call("GET", "/apis/nope.io").status, 404);
  EXPECT_EQ(Call("GET", "/apis/cluster.x-k8s.io/v9").status, 404);

  // Clients learn from the OpenAPI document that the server validates fields itself.
  auto index = Call("GET", "/openapi/v3");
  ASSERT_EQ(index.status, 200);
  std::string url = index.body["paths"]["apis/cluster.x-k8s.io/v1beta2"]["serverRelativeURL"];
  auto doc = Call("GET", url);
  ASSERT_EQ(doc.status, 200);
  const json& patch =
      doc.body["paths"]["/apis/cluster.x-k8s.io/v1beta2/namespaces/{namespace}/clusters/{name}"]
              ["patch"];
  EXPECT_EQ(patch["x-kubernetes-group-version-kind"]["kind"], "Cluster");
  bool validation = false;
  for (const json& p : patch["parameters"])
    validation = validation || p["name"] == "fieldValidation";
  EXPECT_TRUE(validation);
}

TEST_F(RestTest, ErrorsCarryTheServerCodesAndReasons) {
  ASSERT_EQ(Call("POST", clusters_path, Cluster("wc1")).status, 201);
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string content_type;
    std::string accept;
    int code;
    std::string reason;
    std::string message;
  };
  const std::string item = clusters_path + "/wc1";
  const Case cases[] = {
      {"GET", clusters_path + "/nope", "", "", "", 404, "NotFound",
       R"(clusters.cluster.x-k8s.io "nope" not found)"},
      {"GET", "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns1/gizmos", "", "", "", 404, "NotFound",
       "the server could not find the requested resource"},
      {"POST", clusters_path, Cluster("wc1"), "application/json", "", 409, "AlreadyExists",
       R"(clusters.cluster.x-k8s.io "wc1" already exists)"},
      {"POST", item, "{}", "application/json", "", 405, "MethodNotAllowed",
       "the server does not allow this method on the requested resource"},
      {"PATCH", item, "{}", "application/strategic-merge-patch+json", "", 415,
       "UnsupportedMediaType",
       "the body of the request was in an unknown format - accepted media types include: "
       "application/json-patch+json, application/merge-patch+json, application/apply-patch+yaml"},
      {"POST", clusters_path, "x", "text/plain", "", 415, "UnsupportedMediaType", ""},
      {"POST", clusters_path, "{oops", "application/json", "", 400, "BadRequest",
       "couldn't get version/kind; json parse error"},
      {"PATCH", item, "[1,", "application/merge-patch+json", "", 400, "BadRequest", ""},
      {"PATCH", item, R"([{"op":"test","path":"/spec/topology/version","value":"v0"}])",
       "application/json-patch+json", "", 422, "Invalid",
       "the server rejected our request due to an error in our request"},
      {"POST", clusters_path, Cluster("Bad_Name"), "application/json", "", 422, "Invalid",
       R"(Cluster.cluster.x-k8s.io "Bad_Name" is invalid)"},
      {"GET", item, "", "", "application/vnd.kubernetes.protobuf", 406, "NotAcceptable", ""},
      {"GET", clusters_path + "?labelSelector=a%20in%20b", "", "", "", 400, "BadRequest",
       "unable to parse requirement"},
      {"GET", clusters_path + "?fieldSelector=spec.x%3D1", "", "", "", 400, "BadRequest",
       "field label not supported: spec.x"},
      {"POST", "/apis/cluster.x-k8s.io/v1beta2/namespaces/nope/clusters", Cluster("x"),
       "application/json", "", 404, "NotFound", R"(namespaces "nope" not found)"},
  };
  for (const Case& c : cases) {
    auto r = Call(c.method, c.target, c.body, c.content_type, c.accept);
    EXPECT_EQ(r.status, c.code) << c.method << " " << c.target << ": " << r.raw;
    EXPECT_EQ(r.body["reason"], c.reason) << r.raw;
    EXPECT_EQ(r.body["kind"], "Status");
    EXPECT_EQ(r.body["message"].get<std::string>().rfind(c.message, 0), 0u) << r.raw;
  }
  // Invalid errors list their causes for clients to print.
  auto invalid = Call("POST", clusters_path, Cluster("Bad_Name"));
  EXPECT_EQ(invalid.body["details"]["kind"], "Cluster");
  EXPECT_EQ(invalid.body["details"]["causes"][0]["field"], "metadata.name");
}

TEST_F(RestTest, MalformedDocumentsGetClientErrors) {
  ASSERT_EQ(Call("POST", clusters_path, Cluster("target")).status, 201);
  const std::string item = clusters_path + "/target";
  struct Case {
    std::string method;
    std::string target;
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {"POST", clusters_path, "application/json", R"({"metadata":5})"},
      {"POST", clusters_path, "application/json", R"({"kind":5})"},
      {"POST", clusters_path, "application/json", R"({"apiVersion":5,"kind":"Cluster"})"},
      {"POST", clusters_path, "application/json", R"({"kind":"Cluster","metadata":{"name":5}})"},
      {"POST", clusters_path, "application/json",
       R"({"kind":"Cluster","metadata":{"name":"a","labels":{"a":5}}})"},
      {"POST", clusters_path, "application/json",
       R"({"kind":"Cluster","metadata":{"name":"a","ownerReferences":[5]}})"},
      {"POST", clusters_path, "application/json",
       R"({"kind":"Cluster","metadata":{"name":"a","managedFields":5}})"},
      {"POST", clusters_path, "application/json", "[]"},
      {"POST", clusters_path, "application/yaml", "a: [1"},
      {"PATCH", item, "application/merge-patch+json", R"({"metadata":{"name":5}})"},
      {"PATCH", item, "application/merge-patch+json", R"({"metadata":{"finalizers":[1]}})"},
      {"PATCH", item, "application/json-patch+json", R"([{"op":5}])"},
      {"PATCH", item, "application/json-patch+json", R"([{"op":"add","path":"","value":5}])"},
      {"PATCH", item, "application/apply-patch+yaml", "- a\n- b"},
      {"DELETE", item, "application/json", R"({"preconditions":5})"},
      {"DELETE", item, "application/json", R"({"dryRun":"All"})"},
      {"POST", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions", "application/json",
       R"({"apiVersion":"apiextensions.k8s.io/v1","kind":"CustomResourceDefinition","metadata":{"name":"x.y.io"},"spec":5})"},
  };
  for (const Case& c : cases) {
    auto r = Call(c.method, c.target, c.body, c.content_type);
    EXPECT_TRUE(r.status == 400 || r.status == 422) << c.method << " " << c.body << ": " << r.raw;
    EXPECT_EQ(r.body["kind"], "Status") << r.raw;
  }
  EXPECT_EQ(Call("GET", item).status, 200);  // nothing above touched it
}

TEST_F(RestTest, ListsTablesAndVersionsOfTheSameObjects) {
  ASSERT_EQ(Call("POST", clusters_path, Cluster("a", R"({"env":"dev"})")).status, 201);
  ASSERT_EQ(Call("POST", clusters_path, Cluster("b", R"({"env":"prod"})")).status, 201);
  clock.now += std::chrono::minutes(5);

  auto list = Call("GET", "/apis/cluster.x-k8s.io/v1beta2/clusters?labelSelector=env%3Ddev");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(list.body["kind"], "ClusterList");
  ASSERT_EQ(list.body["items"].size(), 1u);
  EXPECT_EQ(list.body["items"][0]["apiVersion"], "cluster.x-k8s.io/v1beta2");

  // The same object through the older served version.
  auto old = Call("GET", "/apis/cluster.x-k8s.io/v1beta1/namespaces/ns1/clusters/a");
  ASSERT_EQ(old.status, 200);
  EXPECT_EQ(old.body["apiVersion"], "cluster.x-k8s.io/v1beta1");

  auto table = Call("GET", clusters_path, "", "",
                    "application/json;as=Table;v=v1;g=meta.k8s.io,application/json");
  ASSERT_EQ(table.status, 200);
  EXPECT_EQ(table.body["kind"], "Table");
  std::vector<std::string> columns;
  for (const json& c : table.body["columnDefinitions"]) columns.push_back(c["name"]);
  EXPECT_EQ(columns.front(), "Name");
  auto version = std::find(columns.begin(), columns.end(), "Version") - columns.begin();
  auto age = std::find(columns.begin(), columns.end(), "Age") - columns.begin();
  ASSERT_LT(static_cast<size_t>(version), columns.size());
  const json& cells = table.body["rows"][0]["cells"];
  EXPECT_EQ(cells[0], "a");
  EXPECT_EQ(cells[version], "v1.31.1");
  EXPECT_EQ(cells[age], "5m");
  EXPECT_EQ(table.body["rows"][0]["object"]["kind"], "PartialObjectMetadata");

  auto ns_table =
      Call("GET", "/api/v1/namespaces/ns1", "", "", "application/json;as=Table;v=v1;g=meta.k8s.io");
  EXPECT_EQ(ns_table.body["rows"][0]["cells"], json::parse(R"(["ns1","Active","5m"])"));
}

TEST_F(RestTest, WatchStreamsEventsUntilItsTimeout) {
  // As clients do: list, then watch from the list's resourceVersion, so that the watch sees
  // every change after the list whenever it starts.
  auto list = Call("GET", clusters_path);
  std::string rv = list.body["metadata"]["resourceVersion"];
  RecordingWriter w;
  http::Request req;
  req.method = "GET";
  req.path = clusters_path;
  req.query = http::ParseQuery("watch=true&timeoutSeconds=1&resourceVersion=" + rv +
                               "&fieldSelector=metadata.name%3Dwatched");
  req.headers.emplace("authorization", "Bearer 0123456789abcdef0123");
  ASSERT_EQ(Call("POST", clusters_path, Cluster("watched")).status, 201);
  std::thread watcher([&] { api.Handle(req, w); });
  ASSERT_EQ(Call("POST", clusters_path, Cluster("other")).status, 201);
  ASSERT_EQ(Call("DELETE", clusters_path + "/watched").status, 200);
  watcher.join();
  EXPECT_EQ(w.status, 200);
  std::vector<std::string> types;
  for (const std::string& line : common::Split(w.Body(), "\n")) {
    if (line.empty()) continue;
    json ev = json::parse(line);
    EXPECT_EQ(ev["object"]["metadata"]["name"], "watched");
    types.push_back(ev["type"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ADDED", "DELETED"}));
}

TEST_F(RestTest, FaultsAnswerInsteadOfTheServer) {
  ASSERT_EQ(Call("POST", clusters_path, Cluster("f")).status, 201);
  ASSERT_TRUE(faults
                  .Load(json::parse(R"({"rules":[
      {"method":"PATCH","path":"/apis/cluster.x-k8s.io/*/namespaces/*/clusters/*","status":503,"times":1},
      {"method":"PUT","path":"/apis/**","conflict":true},
      {"method":"DELETE","path":"/apis/**","webhook":"validate.clusters.test","message":"deletion is locked"}]})"))
                  .ok());
  auto unavailable = Call("PATCH", clusters_path + "/f", "{}", "application/merge-patch+json");
  EXPECT_EQ(unavailable.status, 503);
  EXPECT_EQ(unavailable.body["reason"], "ServiceUnavailable");
  EXPECT_EQ(Call("PATCH", clusters_path + "/f", "{}", "application/merge-patch+json").status, 200);

  auto conflict = Call("PUT", clusters_path + "/f", Cluster("f"));
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(
      conflict.body["message"],
      R"(Operation cannot be fulfilled on clusters.cluster.x-k8s.io "f": the object has been modified; please apply your changes to the latest version and try again)");

  auto denied = Call("DELETE", clusters_path + "/f");
  EXPECT_EQ(denied.status, 400);
  EXPECT_EQ(denied.body["message"],
            R"(admission webhook "validate.clusters.test" denied the request: deletion is locked)");
  EXPECT_EQ(Call("GET", clusters_path + "/f").status, 200);  // still there
}

TEST_F(RestTest, WorkloadClustersHaveTheirOwnStoreAndKinds) {
  auto added =
      Call("POST", "/sim/clusters", R"({"namespace":"ns1","name":"wc1","version":"v1.31.1"})");
  ASSERT_EQ(added.status, 201) << added.raw;
  EXPECT_EQ(Call("POST", "/sim/clusters", R"({"namespace":"ns1","name":"wc1"})").status, 409);
  auto version = Call("GET", "/clusters/ns1/wc1/version");
  EXPECT_EQ(version.body["gitVersion"], "v1.31.1");
  EXPECT_EQ(Call("GET", "/clusters/ns1/wc1/api/v1/namespaces/default").status, 200);
  EXPECT_EQ(Call("GET", "/clusters/ns1/wc1/api/v1/namespaces/ns1").status, 404);  // management only
  EXPECT_EQ(Call("GET", "/clusters/ns1/wc1/apis/cluster.x-k8s.io/v1beta2/clusters").status, 404);
  EXPECT_EQ(
      Call("GET",
           "/clusters/ns1/wc1/apis/authentication.quenor.corvane.com/v1alpha1/jwtauthenticators")
          .status,
      200);
  EXPECT_EQ(Call("GET", "/clusters/ns1/nope/version").status, 404);
  EXPECT_EQ(Call("DELETE", "/sim/clusters/ns1/wc1").status, 200);
  EXPECT_EQ(Call("GET", "/clusters/ns1/wc1/version").status, 404);
}

TEST_F(RestTest, ScaleSubresourceReadsAndWritesTheReplicaCount) {
  const std::string mds = "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns1/machinedeployments";
  ASSERT_EQ(
      Call("POST", mds, R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"MachineDeployment",
      "metadata":{"name":"md"},"spec":{"clusterName":"c","replicas":2,"template":{"spec":{
      "clusterName":"c","bootstrap":{"dataSecretName":"c-data"},"infrastructureRef":{
      "apiGroup":"corvane.infrastructure.cluster.x-k8s.io","kind":"FenrowMachine","name":"m"}}}}})")
          .status,
      201);
  ASSERT_EQ(Call("PATCH", mds + "/md/status", R"({"status":{"replicas":2,"selector":"app=x"}})",
                 "application/merge-patch+json")
                .status,
            200);
  auto scale = Call("GET", mds + "/md/scale");
  ASSERT_EQ(scale.status, 200);
  EXPECT_EQ(scale.body["kind"], "Scale");
  EXPECT_EQ(scale.body["spec"]["replicas"], 2);
  EXPECT_EQ(scale.body["status"], json::parse(R"({"replicas":2,"selector":"app=x"})"));

  auto scaled = Call("PATCH", mds + "/md/scale", R"({"spec":{"replicas":5}})",
                     "application/merge-patch+json");
  ASSERT_EQ(scaled.status, 200) << scaled.raw;
  EXPECT_EQ(scaled.body["spec"]["replicas"], 5);
  auto md = Call("GET", mds + "/md");
  EXPECT_EQ(md.body["spec"]["replicas"], 5);
  EXPECT_EQ(md.body["metadata"]["generation"], 2);

  std::string stale =
      R"({"apiVersion":"autoscaling/v1","kind":"Scale","metadata":{"name":"md","resourceVersion":"1"},"spec":{"replicas":1}})";
  EXPECT_EQ(Call("PUT", mds + "/md/scale", stale).status, 409);
  EXPECT_EQ(Call("PATCH", mds + "/md/scale", R"({"spec":{"replicas":-1}})",
                 "application/merge-patch+json")
                .status,
            422);
  EXPECT_EQ(Call("GET", clusters_path + "/x/scale").status, 404);  // clusters have no scale
}

TEST_F(RestTest, BuiltinKindsAcceptStrategicPatchesAndAnswerDeletesWithStatus) {
  ASSERT_EQ(
      Call(
          "POST", "/api/v1/namespaces/ns1/configmaps",
          R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"c","finalizers":["a"]},"data":{"k":"v"}})")
          .status,
      201);
  auto patched = Call("PATCH", "/api/v1/namespaces/ns1/configmaps/c",
                      R"({"metadata":{"finalizers":["b"]},"data":{"k2":"v2"}})",
                      "application/strategic-merge-patch+json");
  ASSERT_EQ(patched.status, 200);
  EXPECT_EQ(patched.body["metadata"]["finalizers"], json::parse(R"(["a","b"])"));
  EXPECT_EQ(patched.body["data"], json::parse(R"({"k":"v","k2":"v2"})"));
  ASSERT_EQ(Call("PATCH", "/api/v1/namespaces/ns1/configmaps/c",
                 R"({"metadata":{"finalizers":null}})", "application/merge-patch+json")
                .status,
            200);
  auto deleted = Call("DELETE", "/api/v1/namespaces/ns1/configmaps/c");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body["kind"], "Status");
  EXPECT_EQ(deleted.body["status"], "Success");

  auto bad_secret =
      Call("POST", "/api/v1/namespaces/ns1/secrets",
           R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s"},"data":{"k":"!!!"}})");
  EXPECT_EQ(bad_secret.status, 400);
  auto secret =
      Call("POST", "/api/v1/namespaces/ns1/secrets",
           R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s"},"stringData":{"k":"v"}})");
  ASSERT_EQ(secret.status, 201);
  EXPECT_EQ(secret.body["data"]["k"], "dg==");
  EXPECT_EQ(secret.body["type"], "Opaque");
  EXPECT_FALSE(secret.body.contains("stringData"));
}

}  // namespace
}  // namespace sim::api
