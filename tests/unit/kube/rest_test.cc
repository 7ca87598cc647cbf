#include "kube/rest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "kube/client.h"
#include "kube/scheme.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::FakeApiServer;
using testing::Recorded;
using testing::Reply;
using testing::TempDir;

const GroupVersionResource kClusters{"cluster.x-k8s.io", "v1beta2", "clusters", true};
const GroupVersionResource kNamespaces{"", "v1", "namespaces", false};

std::unique_ptr<Client> NewClient(const std::string& host, RestConfig config = {}) {
  config.host = host;
  auto client = Client::New(std::move(config));
  EXPECT_TRUE(client.ok()) << client.error().message();
  return std::move(*client);
}

template <typename T>
common::Status St(const common::Result<T>& r) {
  return r.ok() ? common::Ok() : common::Status(r.error());
}

Reply Echo(const Recorded& r) {
  return Reply{200, r.body.empty() ? R"({"kind":"Cluster"})" : r.body};
}

TEST(RestTest, VerbsBuildPathsQueriesAndBodies) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url() + "/prefix");
  RestClient& rest = client->rest();
  Json obj = {{"apiVersion", "cluster.x-k8s.io/v1beta2"},
              {"kind", "Cluster"},
              {"metadata", {{"name", "c1"}, {"namespace", "ns"}}}};
  struct Case {
    std::string label;
    std::function<common::Status()> call;
    std::string method, path, content_type;
    std::multimap<std::string, std::string> params;
    std::string body;  // "" = not checked
  } cases[] = {
      {"get",
       [&] { return St(rest.Get(kClusters, "ns", "c1")); },
       "GET",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "",
       {},
       ""},
      {"list all namespaces with selectors",
       [&] {
         ListOptions o;
         o.label_selector = "cluster.x-k8s.io/cluster-name=c1,env in (a,b)";
         o.field_selector = "metadata.name=c1";
         o.limit = 500;
         o.continue_token = "tok+/=";
         return St(rest.List(kClusters, "", o));
       },
       "GET",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/clusters",
       "",
       {{"labelSelector", "cluster.x-k8s.io/cluster-name=c1,env in (a,b)"},
        {"fieldSelector", "metadata.name=c1"},
        {"limit", "500"},
        {"continue", "tok+/="}},
       ""},
      {"cluster-scoped list ignores the namespace",
       [&] { return St(rest.List(kNamespaces, "ns")); },
       "GET",
       "/prefix/api/v1/namespaces",
       "",
       {},
       ""},
      {"create",
       [&] { return St(rest.Create(kClusters, "ns", obj)); },
       "POST",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters",
       "application/json",
       {},
       obj.dump()},
      {"update status",
       [&] { return St(rest.Update(kClusters, "ns", "c1", obj, {}, "status")); },
       "PUT",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1/status",
       "application/json",
       {},
       obj.dump()},
      {"merge patch",
       [&] { return St(rest.Patch(kClusters, "ns", "c1", PatchType::kMerge, R"({"a":1})")); },
       "PATCH",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "application/merge-patch+json",
       {},
       R"({"a":1})"},
      {"json patch",
       [&] { return St(rest.Patch(kClusters, "ns", "c1", PatchType::kJson, "[]")); },
       "PATCH",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "application/json-patch+json",
       {},
       "[]"},
      {"strategic merge patch",
       [&] { return St(rest.Patch(kClusters, "ns", "c1", PatchType::kStrategicMerge, "{}")); },
       "PATCH",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "application/strategic-merge-patch+json",
       {},
       "{}"},
      {"server-side apply",
       [&] {
         PatchOptions o;
         o.field_manager = "quenor-cluster";
         o.force = true;
         return St(rest.Patch(kClusters, "ns", "c1", PatchType::kApply, obj.dump(), o));
       },
       "PATCH",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "application/apply-patch+yaml",
       {{"fieldManager", "quenor-cluster"}, {"force", "true"}},
       obj.dump()},
      {"delete with propagation",
       [&] {
         DeleteOptions o;
         o.propagation_policy = "Foreground";
         return rest.Delete(kClusters, "ns", "c1", o);
       },
       "DELETE",
       "/prefix/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1",
       "application/json",
       {{"propagationPolicy", "Foreground"}},
       R"({"apiVersion":"v1","kind":"DeleteOptions","propagationPolicy":"Foreground"})"},
      {"raw get",
       [&] { return St(rest.RawGet("/apis/run.quenor.corvane.com")); },
       "GET",
       "/prefix/apis/run.quenor.corvane.com",
       "",
       {},
       ""},
  };
  for (const Case& c : cases) {
    common::Status st = c.call();
    ASSERT_TRUE(st.ok()) << c.label << ": " << st.error().message();
    Recorded r = server.last();
    EXPECT_EQ(r.method, c.method) << c.label;
    EXPECT_EQ(r.path, c.path) << c.label;
    EXPECT_EQ(r.params, c.params) << c.label;
    if (!c.content_type.empty()) {
      EXPECT_EQ(r.Header("Content-Type"), c.content_type) << c.label;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.label;
    }
  }
}

TEST(RestTest, NamesThatWouldChangeThePathAreRefusedBeforeAnyRequest) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  for (auto [ns, name] :
       {std::pair{"ns", ".."}, {"..", "x"}, {"ns", "a/b"}, {"ns", "a%2F"}, {"", "x"}}) {
    auto r = client->rest().Get(kClusters, ns, name);
    ASSERT_FALSE(r.ok()) << ns << " " << name;
    EXPECT_TRUE(r.error().Is(common::ErrorKind::kBadRequest)) << r.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(RestTest, HeadersCarryCredentialsAndUserAgent) {
  FakeApiServer server(Echo);
  TempDir dir;
  std::string token_file = dir.Write("token", "from-file\n");
  struct Case {
    std::string label;
    RestConfig config;
    std::string authorization;
  } cases[] = {
      {"none", RestConfig{}, ""},
      {"token",
       [] {
         RestConfig c;
         c.bearer_token = "abc";
         return c;
       }(),
       "Bearer abc"},
      {"token file wins over token",
       [&] {
         RestConfig c;
         c.bearer_token = "abc";
         c.bearer_token_file = token_file;
         return c;
       }(),
       "Bearer from-file"},
      {"basic",
       [] {
         RestConfig c;
         c.username = "admin";
         c.password = "s3cret";
         return c;
       }(),
       "Basic YWRtaW46czNjcmV0"},
  };
  for (Case& c : cases) {
    auto client = NewClient(server.url(), c.config);
    ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok()) << c.label;
    Recorded r = server.last();
    EXPECT_EQ(r.Header("Authorization"), c.authorization) << c.label;
    EXPECT_EQ(r.Header("User-Agent"), DefaultUserAgent()) << c.label;
    EXPECT_EQ(r.Header("Accept"), "application/json") << c.label;
  }
}

TEST(RestTest, TokenFileIsReadAgainWhenItChanges) {
  FakeApiServer server(Echo);
  TempDir dir;
  std::string token_file = dir.Write("token", "first");
  RestConfig config;
  config.bearer_token_file = token_file;
  auto client = NewClient(server.url(), config);
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer first");
  dir.Write("token", "second-token");  // a rotated token (new file, new size)
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer second-token");
  // While the file is briefly missing the last good token stays in use.
  ASSERT_EQ(::unlink(token_file.c_str()), 0);
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer second-token");
}

TEST(RestTest, ConnectionIsReused) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

TEST(RestTest, ConcurrentRequestsShareOneClient) {
  FakeApiServer server([](const Recorded& r) {
    return Reply{200, R"({"kind":"Secret","metadata":{"name":")" +
                          r.path.substr(r.path.rfind('/') + 1) + R"("}})"};
  });
  auto client = NewClient(server.url());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        std::string name = "s-" + std::to_string(t) + "-" + std::to_string(i);
        auto obj = client->dynamic().Get({"", "v1", "secrets", true}, "ns", name);
        if (!obj.ok() || obj->Name() != name) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);  // every answer reached the thread that asked for it
  EXPECT_EQ(server.requests().size(), 120u);
}

TEST(RestTest, ConnectionFailureNamesTheServer) {
  int port;
  {
    FakeApiServer gone(Echo);
    port = gone.port();
  }
  std::string host = "http://127.0.0.1:" + std::to_string(port);
  auto client = NewClient(host);
  auto r = client->rest().Get(kClusters, "ns", "c1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), common::ErrorKind::kUnavailable);
  EXPECT_EQ(r.error().message(),
            "Get \"" + host +
                "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1\": dial tcp 127.0.0.1:" +
                std::to_string(port) + ": connect: connection refused");
}

TEST(RestTest, ErrorStatusBecomesErrorKind) {
  FakeApiServer server([](const Recorded&) {
    return Reply{
        404,
        R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"NotFound","code":404,)"
        R"("message":"clusters.cluster.x-k8s.io \"x\" not found"})"};
  });
  auto client = NewClient(server.url());
  auto r = client->typed().Get("Cluster", "ns", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(common::ErrorKind::kNotFound));
  EXPECT_EQ(r.error().message(), R"(clusters.cluster.x-k8s.io "x" not found)");
}

TEST(RestTest, ReadModifyWriteKeepsUnknownFields) {
  const std::string stored =
      R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",)"
      R"("metadata":{"name":"c1","namespace":"ns","resourceVersion":"7","uid":"u-1"},)"
      R"("spec":{"topology":{"version":"v1.30.1","futureField":{"deep":[1,2,3]}}},)"
      R"("status":{"newCondition":"kept"}})";
  FakeApiServer server([&](const Recorded& r) {
    return Reply{200, r.method == "GET" ? stored : r.body};
  });
  auto client = NewClient(server.url());
  auto cluster = client->typed().Get("Cluster", "ns", "c1");
  ASSERT_TRUE(cluster.ok()) << cluster.error().message();
  cluster->SetLabel("team", "blue");
  cluster->Set({"spec", "topology", "version"}, "v1.31.0");
  ASSERT_TRUE(client->typed().Update(*cluster).ok());

  Json sent = Json::parse(server.last().body);
  EXPECT_EQ(server.last().method, "PUT");
  EXPECT_EQ(sent["spec"]["topology"]["futureField"], Json::parse(R"({"deep":[1,2,3]})"));
  EXPECT_EQ(sent["status"]["newCondition"], "kept");
  EXPECT_EQ(sent["metadata"]["resourceVersion"], "7");
  EXPECT_EQ(sent["metadata"]["labels"]["team"], "blue");
  EXPECT_EQ(sent["spec"]["topology"]["version"], "v1.31.0");
}

TEST(RestTest, TypedListFollowsPagesAndTypesItems) {
  FakeApiServer server([](const Recorded& r) {
    std::string next = r.Param("continue").empty() ? "page2" : "";
    std::string name = next.empty() ? "b" : "a";
    return Reply{200, R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"ClusterList",)"
                      R"("metadata":{"resourceVersion":"42","continue":")" +
                          next + R"("},"items":[{"metadata":{"name":")" + name + R"("}}]})"};
  });
  auto client = NewClient(server.url());
  ListOptions options;
  options.label_selector = "a=b";
  auto list = client->typed().List("Cluster", "ns", options);
  ASSERT_TRUE(list.ok()) << list.error().message();
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].Name(), "a");
  EXPECT_EQ(list->items[1].Name(), "b");
  EXPECT_EQ(list->items[1].Kind(), "Cluster");
  EXPECT_EQ(list->items[1].APIVersion(), "cluster.x-k8s.io/v1beta2");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Param("continue"), "page2");
  EXPECT_EQ(requests[1].Param("labelSelector"), "a=b");
  EXPECT_EQ(requests[0].Param("limit"), "500");
}

TEST(RestTest, TypedClientRefusesUnregisteredObjectsBeforeAnyRequest) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  Object unknown(Json{{"apiVersion", "example.com/v1"},
                      {"kind", "Widget"},
                      {"metadata", {{"name", "w"}, {"namespace", "ns"}}}});
  auto created = client->typed().Create(unknown);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(),
            "invalid object type: example.com/v1 Widget is not a registered kind");
  EXPECT_FALSE(client->typed().Delete(Object()).ok());
  EXPECT_FALSE(client->typed().Get("Widget", "ns", "w").ok());
  EXPECT_TRUE(server.requests().empty());

  // A registered object goes to its resource; apply drops managed fields.
  Object cluster(
      Json{{"apiVersion", "cluster.x-k8s.io/v1beta2"},
           {"kind", "Cluster"},
           {"metadata", {{"name", "c"}, {"namespace", "ns"}, {"managedFields", Json::array()}}}});
  ASSERT_TRUE(client->typed().Apply(cluster, "quenor-cluster").ok());
  Recorded r = server.last();
  EXPECT_EQ(r.path, "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c");
  EXPECT_EQ(r.Param("fieldManager"), "quenor-cluster");
  EXPECT_EQ(r.Param("force"), "true");
  EXPECT_FALSE(Json::parse(r.body)["metadata"].contains("managedFields"));
}

TEST(RestTest, Discovery) {
  FakeApiServer server([](const Recorded& r) -> Reply {
    if (r.path == "/version") return {200, R"({"major":"1","minor":"30","gitVersion":"v1.30.1"})"};
    if (r.path == "/api") return {200, R"({"kind":"APIVersions","versions":["v1"]})"};
    if (r.path == "/apis") {
      return {
          200,
          R"({"kind":"APIGroupList","groups":[{"name":"cluster.x-k8s.io",)"
          R"("versions":[{"groupVersion":"cluster.x-k8s.io/v1beta2","version":"v1beta2"},)"
          R"({"groupVersion":"cluster.x-k8s.io/v1beta1","version":"v1beta1"}],)"
          R"("preferredVersion":{"groupVersion":"cluster.x-k8s.io/v1beta2","version":"v1beta2"}}]})"};
    }
    if (r.path == "/apis/cluster.x-k8s.io/v1beta1") return {503, ""};
    return {
        200,
        R"({"kind":"APIResourceList","groupVersion":"x","resources":[)"
        R"({"name":"clusters","singularName":"cluster","namespaced":true,"kind":"Cluster",)"
        R"("verbs":["get","list"]},{"name":"clusters/status","namespaced":true,"kind":"Cluster"}]})"};
  });
  auto client = NewClient(server.url());
  Discovery& d = client->discovery();
  EXPECT_EQ(d.Version()->git_version, "v1.30.1");
  auto groups = d.Groups();
  ASSERT_TRUE(groups.ok());
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].name, "");
  EXPECT_EQ((*groups)[0].preferred_version, "v1");
  EXPECT_EQ((*groups)[1].preferred_version, "cluster.x-k8s.io/v1beta2");
  EXPECT_EQ(*d.PreferredVersions(), (std::vector<std::string>{"v1", "cluster.x-k8s.io/v1beta2"}));
  auto resources = d.ResourcesFor("cluster.x-k8s.io/v1beta2");
  ASSERT_TRUE(resources.ok());
  ASSERT_EQ(resources->resources.size(), 2u);
  EXPECT_EQ(resources->resources[0].kind, "Cluster");
  EXPECT_TRUE(resources->resources[0].namespaced);
  EXPECT_EQ(server.last().path, "/apis/cluster.x-k8s.io/v1beta2");
  auto all = d.GroupsAndResources();
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(),
            "unable to retrieve the resources of cluster.x-k8s.io/v1beta1: the server is currently "
            "unable to handle the request");
}

TEST(RestTest, RequestTraceNamesRequestsWithoutSecrets) {
  FakeApiServer server(Echo);
  std::vector<std::string> lines;
  RestConfig config;
  config.bearer_token = "very-secret-token";
  config.log = [&](int level, const std::string& line) {
    EXPECT_EQ(level, 6);
    lines.push_back(line);
  };
  auto client = NewClient(server.url(), config);
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0].rfind("GET " + server.url() +
                         "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c1 200 OK in ",
                     0),
      0u)
      << lines[0];
  EXPECT_EQ(lines[0].find("very-secret-token"), std::string::npos);
}

}  // namespace
}  // namespace kube

namespace kube {
namespace {

TEST(RestIdleTimeoutTest, ServerThatAnswersNothingFailsTheRequest) {
  std::atomic<bool> release{false};
  testing::FakeApiServer server([&](const testing::Recorded&) {
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return testing::Reply{200, R"({"kind":"Cluster"})"};
  });
  RestConfig config;
  config.idle_timeout = std::chrono::seconds(1);
  auto client = NewClient(server.url(), config);
  auto got = client->rest().Get(kClusters, "ns", "c1");
  release = true;
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(common::ErrorKind::kTimeout)) << got.error().message();
}

}  // namespace
}  // namespace kube
