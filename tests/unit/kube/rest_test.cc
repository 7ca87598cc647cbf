/*
 * Tests the HTTP client stack against FakeApiServer, which records each request and answers from a
 * handler. The tests cover path, query and body building for each verb, and checking of names,
 * namespaces and raw paths before sending. They also cover malformed answers, credential headers,
 * limits on files the configuration names, connection reuse, concurrent use, mapping of error
 * statuses, the typed and dynamic clients, discovery, the request trace and the idle timeout. Most
 * tests build a Client with NewClient and inspect server.last() or server.requests(). Tests that
 * expect refusal also check that no request was recorded, which proves the checks ran before any
 * traffic.
 */
#include "kube/rest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "common/text.h"
#include "kube/client.h"
#include "kube/scheme.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::FakeApiServer;
using testing::Recorded;
using testing::Reply;
using testing::TempDir;

// The last field marks the resource as namespaced: clusters are, namespaces are not. This decides
// whether namespaces/<ns>/ appears in the path.
const GroupVersionResource kClusters{"cluster.x-k8s.io", "v1beta2", "clusters", true};
const GroupVersionResource kNamespaces{"", "v1", "namespaces", false};

// The config is taken by value, so each test passes its own settings and only the host is
// overwritten. A failed creation is reported as a nonfatal test failure.
std::unique_ptr<Client> NewClient(const std::string& host, RestConfig config = {}) {
  config.host = host;
  auto client = Client::New(std::move(config));
  EXPECT_TRUE(client.ok()) << client.error().message();
  return std::move(*client);
}

// Drops the value of a Result, so calls with different result types fit one std::function
// returning Status.
template <typename T>
common::Status St(const common::Result<T>& r) {
  return r.ok() ? common::Ok() : common::Status(r.error());
}

// Sends back the request body, so creates and updates are answered with the object sent. A request
// without a body gets a minimal Cluster, so decoding still succeeds.
Reply Echo(const Recorded& r) {
  return Reply{200, r.body.empty() ? R"({"kind":"Cluster"})" : r.body};
}

// Each case makes one call and compares the method, path and query parameters the server received,
// plus the content type and body where a case gives them. The client's host carries a /prefix path
// that must stay in front of every request path.
TEST(RestTest, VerbsBuildPathsQueriesAndBodies) {
  FakeApiServer server(Echo);
  // The /prefix on the host must show up in front of every path the cases expect.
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
         // The continue token holds +, / and =, which must arrive unchanged after query encoding
         // and decoding.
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
         // Server-side apply sends fieldManager and force as query parameters, and sends the
         // object with the apply-patch+yaml content type even though the body is JSON text.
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
         // The propagation policy travels twice: as a query parameter and inside a DeleteOptions
         // body that carries its own apiVersion and kind.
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
  // The checks read server.last(), so they rely on each call ending with its own request.
  for (const Case& c : cases) {
    common::Status st = c.call();
    ASSERT_TRUE(st.ok()) << c.label << ": " << st.error().message();
    Recorded r = server.last();
    EXPECT_EQ(r.method, c.method) << c.label;
    EXPECT_EQ(r.path, c.path) << c.label;
    // params must equal the whole multimap, so an empty one means the request had no query
    // parameters at all.
    EXPECT_EQ(r.params, c.params) << c.label;
    if (!c.content_type.empty()) {
      EXPECT_EQ(r.Header("Content-Type"), c.content_type) << c.label;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.label;
    }
  }
}

// Every verb checks every name and namespace it puts into a path (or, for create, into the
// body) before anything is sent: a refused value is named in the error, and the server sees
// no request at all.
TEST(RestTest, HostileNamesAreRefusedByEveryVerbBeforeAnyRequest) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  RestClient& rest = client->rest();
  DynamicClient& dynamic = client->dynamic();
  // kLong is over the name length limit and kLongLabel over the label limit, so length alone must
  // be refused.
  const std::string kLong(254, 'a');
  const std::string kLongLabel(64, 'a');
  // Each entry breaks a path rule: a URL delimiter (#, ?, /), a dot segment written plainly or
  // percent-encoded, whitespace or a control byte, a backslash, an uppercase letter, an empty
  // dot-separated part, a leading or trailing dash, or the length limit.
  const std::vector<std::string> kHostile = {
      "a#",   "wc-0002#", "?",     "a?b",   "a/b",  "%2e%2e", "..",   ".",  "a b", " a",
      "a\tb", "a\nb",     "a\x01", "a\x7f", "a\\b", "A",      "a..b", "-a", "a-",  kLong};
  // Valid names but invalid namespaces (a namespace is a DNS label: no dots).
  const std::vector<std::string> kHostileNamespaces = {"victim#", "a.b", kLongLabel, "ns?x=1"};

  struct Verb {
    const char* label;
    std::function<common::Status(const std::string& ns, const std::string& name)> call;
  };
  // Create, update and apply take the name and namespace from the object's metadata rather than
  // from separate arguments, so the hostile values are placed there.
  auto object = [](const std::string& ns, const std::string& name) {
    Json o = {{"apiVersion", "cluster.x-k8s.io/v1beta2"}, {"kind", "Cluster"}};
    o["metadata"]["name"] = name;
    o["metadata"]["namespace"] = ns;
    return Object(o);
  };
  // The verbs cover namespaced custom resources, a subresource, a core resource with an empty
  // group ("delete secret"), and a cluster-scoped resource ("delete namespace").
  const Verb verbs[] = {
      {"get", [&](auto& ns, auto& name) { return St(rest.Get(kClusters, ns, name)); }},
      {"get status",
       [&](auto& ns, auto& name) { return St(rest.Get(kClusters, ns, name, "status")); }},
      {"create",
       [&](auto& ns, auto& name) { return St(dynamic.Create(kClusters, ns, object(ns, name))); }},
      {"update",
       [&](auto& ns, auto& name) { return St(dynamic.Update(kClusters, ns, object(ns, name))); }},
      {"update status",
       [&](auto& ns, auto& name) {
         return St(dynamic.UpdateStatus(kClusters, ns, object(ns, name)));
       }},
      {"merge patch",
       [&](auto& ns, auto& name) {
         return St(rest.Patch(kClusters, ns, name, PatchType::kMerge, "{}"));
       }},
      {"json patch",
       [&](auto& ns, auto& name) {
         return St(dynamic.Patch(kClusters, ns, name, PatchType::kJson, "[]"));
       }},
      {"apply",
       [&](auto& ns, auto& name) {
         return St(dynamic.Apply(kClusters, ns, object(ns, name), "quenor-cluster", true));
       }},
      {"delete", [&](auto& ns, auto& name) { return rest.Delete(kClusters, ns, name); }},
      {"delete secret",
       [&](auto& ns, auto& name) {
         return rest.Delete(GroupVersionResource{"", "v1", "secrets", true}, ns, name);
       }},
      {"delete namespace", [&](auto&, auto& name) { return rest.Delete(kNamespaces, "", name); }},
  };
  // The refused value must appear in the message exactly as common::Quote renders it, so the error
  // points to the input at fault. An empty refused value skips that check.
  auto check = [&](const Verb& verb, const std::string& ns, const std::string& name,
                   const std::string& refused) {
    common::Status st = verb.call(ns, name);
    ASSERT_FALSE(st.ok()) << verb.label << " ns=" << common::Quote(ns)
                          << " name=" << common::Quote(name);
    if (!refused.empty()) {
      EXPECT_NE(st.error().message().find(common::Quote(refused)), std::string::npos)
          << verb.label << ": " << st.error().message();
    }
  };
  for (const Verb& verb : verbs) {
    // Hostile names are paired with a valid namespace and hostile namespaces with a valid name, so
    // each refusal comes from a single value.
    for (const std::string& name : kHostile) check(verb, "demo", name, name);
    for (const std::string& ns : kHostileNamespaces) {
      // The namespace verb has no namespace; its names are checked against the label rule.
      check(verb, ns, std::string(verb.label) == "delete namespace" ? ns : "wc-1", ns);
    }
  }
  // Text that is not UTF-8 cannot become a JSON body: an error, not an exception.
  Object bad_text = object("demo", "wc-1");
  // Bytes 0xff and 0xfe cannot occur in UTF-8, so the object cannot be written as a JSON body.
  bad_text.SetAnnotation("note", "\xff\xfe");
  auto refused = dynamic.Create(kClusters, "demo", bad_text);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(common::ErrorKind::kInvalidInput));
  EXPECT_FALSE(dynamic.Apply(kClusters, "demo", bad_text, "quenor-cluster", true).ok());
  // Lists check their namespace too, and raw paths their segments.
  for (const std::string& ns : kHostileNamespaces) {
    EXPECT_FALSE(rest.List(kClusters, ns).ok()) << ns;
    EXPECT_FALSE(dynamic.ListAll(kClusters, ns, {}, 500).ok()) << ns;
  }
  // A raw path must be absolute and free of dot segments (plain or percent-encoded), query or
  // fragment characters, empty segments and spaces.
  for (const char* path : {"/apis/../api/v1", "/apis/x?y", "/apis/a#b", "apis", "/apis//x",
                           "/apis/%2e%2e", "/api/v1/a b"}) {
    EXPECT_FALSE(rest.RawGet(path).ok()) << path;
  }
  // A resource named by a server's answer cannot escape its group either.
  EXPECT_FALSE(client->discovery().ResourcesFor("../v1").ok());
  // A group containing a slash would add a path segment, so Get refuses it like a hostile name.
  EXPECT_FALSE(rest.Get(GroupVersionResource{"a/b", "v1", "x", true}, "ns", "n").ok());
  // Every refusal above happened before sending, so the server has recorded nothing.
  EXPECT_TRUE(server.requests().empty());

  // The rules let through what real names look like, percent-encoded where a rule allows more.
  ASSERT_TRUE(rest.Get(kClusters, "kube-system", "wc-1.example").ok());
  // A cluster-scoped name containing colons is accepted, and the path below shows the colons pass
  // through as they are.
  ASSERT_TRUE(
      rest.Get(GroupVersionResource{"rbac.authorization.k8s.io", "v1", "clusterroles", false}, "",
               "system:controller:x")
          .ok());
  EXPECT_EQ(server.last().path,
            "/apis/rbac.authorization.k8s.io/v1/clusterroles/system:controller:x");
}

// Answers no real server gives end the request with an error instead of a crash, a wrong
// result or a loop without end.
TEST(RestTest, OddAnswersAreErrors) {
  // The handler reads answer and status on each request, so each case sets them before making its
  // call.
  std::string answer;
  int status = 200;
  FakeApiServer server([&](const Recorded&) { return Reply{status, answer}; });
  RestConfig config;
  // A 4096-byte limit lets the oversized case use a body of 5000 spaces plus "{}", 5002 bytes in
  // all.
  config.max_response_bytes = 4096;
  auto client = NewClient(server.url(), config);
  Projection names{{"metadata", "name"}};
  // Lists clusters in all namespaces, 500 at a time, through the projected path and discards each
  // item; only the returned Status matters.
  auto list_each = [&] {
    return client->dynamic().ListEach(
        kClusters, "", names, [](Object) {}, {}, 500);
  };
  // The repeated-token cases answer every page with the same continue token, and the list must end
  // with an error rather than keep requesting pages.
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::function<common::Status()> call;
    std::string want;  // a part of the error text
  } cases[] = {
      {"empty answer to a get", 200, "",
       [&] { return St(client->rest().Get(kClusters, "ns", "c")); },
       "the server answered 200 with an empty body"},
      {"empty answer to a list", 200, "", [&] { return list_each(); },
       "the server answered 200 with an empty body"},
      {"an object answering a list", 200, R"({"kind":"Cluster","metadata":{"name":"x"}})",
       [&] { return St(client->dynamic().List(kClusters, "")); },
       "listing clusters.cluster.x-k8s.io: the server's answer is not a list"},
      {"an object answering a projected list", 200, R"({"kind":"Cluster","metadata":{}})",
       [&] { return list_each(); }, "the server's answer is not a list"},
      {"a failure status in a 200", 200,
       R"({"kind":"Status","status":"Failure","reason":"Forbidden","message":"no access","code":403})",
       [&] { return St(client->rest().Get(kClusters, "ns", "c")); }, "no access"},
      {"a continue token given twice", 200,
       R"({"kind":"ClusterList","metadata":{"continue":"again"},"items":[]})",
       [&] { return St(client->dynamic().ListAll(kClusters, "", {}, 500)); },
       "the server repeated the continue token \"again\""},
      {"a continue token given twice, projected", 200,
       R"({"kind":"ClusterList","metadata":{"continue":"again"},"items":[]})",
       [&] { return list_each(); }, "the server repeated the continue token \"again\""},
      {"a list cut short", 200, R"({"kind":"ClusterList","items":[{"metadata":)",
       [&] { return list_each(); }, "unable to decode the list"},
      {"an answer above the size limit", 200, std::string(5000, ' ') + "{}",
       [&] { return St(client->rest().Get(kClusters, "ns", "c")); },
       "the server's answer is larger than 4096 bytes"},
  };
  // Each case must fail with a message that contains want. A Failure Status counts as an error
  // even when it comes with HTTP 200.
  for (const Case& c : cases) {
    status = c.status;
    answer = c.body;
    common::Status st = c.call();
    ASSERT_FALSE(st.ok()) << c.label;
    EXPECT_NE(st.error().message().find(c.want), std::string::npos)
        << c.label << ": " << st.error().message();
  }
  // A failure status keeps its kind; a success status in a 200 is an answer like any other.
  answer =
      R"({"kind":"Status","status":"Failure","reason":"NotFound","message":"gone","code":404})";
  // status is still 200 from the last case, and the Status reason NotFound maps to kNotFound.
  EXPECT_TRUE(client->rest().Get(kClusters, "ns", "c").error().Is(common::ErrorKind::kNotFound));
  answer = R"({"kind":"Status","status":"Success","code":200})";
  // Delete accepts a Success Status body as its answer.
  EXPECT_TRUE(client->rest().Delete(kClusters, "ns", "c").ok());
}

TEST(RestTest, HeadersCarryCredentialsAndUserAgent) {
  FakeApiServer server(Echo);
  TempDir dir;
  // The trailing newline in the token file does not reach the header, as "Bearer from-file" shows.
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
         // With both set, the file's contents are sent and the inline token is ignored.
         RestConfig c;
         c.bearer_token = "abc";
         c.bearer_token_file = token_file;
         return c;
       }(),
       "Bearer from-file"},
      {"basic",
       [] {
         // Username and password are sent in the Basic scheme, base64 of the two joined by a
         // colon.
         RestConfig c;
         c.username = "admin";
         c.password = "s3cret";
         return c;
       }(),
       "Basic YWRtaW46czNjcmV0"},
  };
  // Each case gets a fresh client so no settings carry over. The Accept and User-Agent headers are
  // checked for every case, including the one without credentials.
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
  // The next request sends the new token, so the file is checked again after the client was
  // created, not only when it was built.
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer second-token");
  // While the file is briefly missing the last good token stays in use.
  ASSERT_EQ(::unlink(token_file.c_str()), 0);
  // With the file gone, the request still succeeds and uses the token read before.
  ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer second-token");
}

// Files a kubeconfig names are read with a size limit, and a FIFO or a device neither hangs the
// command nor takes its memory; the kubeconfig itself may still come from a pipe.
TEST(RestTest, FilesNamedByTheConfigurationAreReadSafely) {
  FakeApiServer server(Echo);
  TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  // Opening a FIFO for reading with no writer blocks. A check that the file is regular lets the
  // client refuse it instead of waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the 1 MiB (1048576-byte) limit named in the expected message.
  const std::string big = dir.Write("big-token", std::string((1 << 20) + 1, 'a'));
  struct Case {
    const char* label;
    std::function<void(RestConfig&)> set;
    std::string want;
  } cases[] = {
      {"token file that is a FIFO", [&](RestConfig& c) { c.bearer_token_file = fifo; },
       "read " + fifo + ": not a regular file"},
      {"token file that is a device", [&](RestConfig& c) { c.bearer_token_file = "/dev/zero"; },
       "read /dev/zero: not a regular file"},
      {"token file over the limit", [&](RestConfig& c) { c.bearer_token_file = big; },
       "the file is larger than 1048576 bytes"},
      {"authority that is a device", [&](RestConfig& c) { c.ca_file = "/dev/zero"; },
       "read /dev/zero: not a regular file"},
      {"client certificate that is a FIFO",
       [&](RestConfig& c) {
         c.cert_file = fifo;
         c.key_file = fifo;
       },
       "read " + fifo + ": not a regular file"},
  };
  for (const Case& c : cases) {
    RestConfig config;
    config.host = server.url();
    c.set(config);
    // Client::New may reject the file itself or leave the failure to the first request. Either way
    // the error must name the file's problem.
    auto client = Client::New(config);
    common::Status st = client.ok() ? St((*client)->rest().Get(kClusters, "ns", "c1"))
                                    : common::Status(client.error());
    ASSERT_FALSE(st.ok()) << c.label;
    EXPECT_NE(st.error().message().find(c.want), std::string::npos)
        << c.label << ": " << st.error().message();
  }
  // No case reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A kubeconfig read from a pipe, as `--kubeconfig <(...)` gives it.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string kubeconfig =
      "apiVersion: v1\nkind: Config\ncurrent-context: c\nclusters:\n"
      "- name: k\n  cluster: {server: " +
      server.url() +
      "}\n"
      "contexts:\n- name: c\n  context: {cluster: k, user: u}\n"
      "users:\n- name: u\n  user: {token: t}\n";
  // Closing the write end after writing gives the loader end-of-file, which it needs to finish
  // reading the pipe.
  std::thread writer([&] {
    EXPECT_EQ(::write(fds[1], kubeconfig.data(), kubeconfig.size()),
              static_cast<ssize_t>(kubeconfig.size()));
    ::close(fds[1]);
  });
  // /dev/fd/<n> opens the pipe's read end by path, as a shell's process substitution does. The
  // kubeconfig is accepted from it even though it is not a regular file.
  auto from_pipe = Client::FromKubeconfig("/dev/fd/" + std::to_string(fds[0]), "");
  writer.join();
  ::close(fds[0]);
  ASSERT_TRUE(from_pipe.ok()) << from_pipe.error().message();
  ASSERT_TRUE((*from_pipe)->rest().Get(kClusters, "ns", "c1").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer t");
}

TEST(RestTest, ConnectionIsReused) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->rest().Get(kClusters, "ns", "c1").ok());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Equal client ports seen by the server show the three requests shared one connection.
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_EQ(requests[1].remote_port, requests[2].remote_port);
}

TEST(RestTest, ConcurrentRequestsShareOneClient) {
  // The reply names a Secret after the last path segment, so each answer can be matched to the
  // request that asked for it.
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
        // A failed request, or an answer meant for another name, counts as wrong.
        if (!obj.ok() || obj->Name() != name) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);  // every answer reached the thread that asked for it
  // 6 threads times 20 requests each gives 120 requests.
  EXPECT_EQ(server.requests().size(), 120u);
}

TEST(RestTest, ConnectionFailureNamesTheServer) {
  int port;
  {
    FakeApiServer gone(Echo);
    // The server is destroyed as the scope ends, so its port is expected to refuse the connection
    // that follows.
    port = gone.port();
  }
  std::string host = "http://127.0.0.1:" + std::to_string(port);
  auto client = NewClient(host);
  auto r = client->rest().Get(kClusters, "ns", "c1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), common::ErrorKind::kUnavailable);
  // The kind is kUnavailable, and the message gives the verb, the quoted full URL and the dial
  // target with the reason.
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
  // The error message is the Status message alone, without its reason or code.
  EXPECT_EQ(r.error().message(), R"(clusters.cluster.x-k8s.io "x" not found)");
}

TEST(RestTest, ReadModifyWriteKeepsUnknownFields) {
  const std::string stored =
      R"({"apiVersion":"cluster.x-k8s.io/v1beta2","kind":"Cluster",)"
      R"("metadata":{"name":"c1","namespace":"ns","resourceVersion":"7","uid":"u-1"},)"
      R"("spec":{"topology":{"version":"v1.30.1","futureField":{"deep":[1,2,3]}}},)"
      R"("status":{"newCondition":"kept"}})";
  // GET answers with stored, and PUT echoes its body, so Update succeeds and server.last().body is
  // exactly what was sent.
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
  // Fields the typed Cluster has no members for, and the stored resourceVersion, must be sent back
  // unchanged alongside the two edits.
  EXPECT_EQ(sent["spec"]["topology"]["futureField"], Json::parse(R"({"deep":[1,2,3]})"));
  EXPECT_EQ(sent["status"]["newCondition"], "kept");
  EXPECT_EQ(sent["metadata"]["resourceVersion"], "7");
  EXPECT_EQ(sent["metadata"]["labels"]["team"], "blue");
  EXPECT_EQ(sent["spec"]["topology"]["version"], "v1.31.0");
}

TEST(RestTest, TypedListFollowsPagesAndTypesItems) {
  // A request without a continue token gets item a and token page2. The request that carries a
  // token gets b and an empty token, which ends the paging.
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
  // Items in the list body carry no kind or apiVersion, yet the typed list gives each item kind
  // Cluster and the list's apiVersion.
  EXPECT_EQ(list->items[1].Kind(), "Cluster");
  EXPECT_EQ(list->items[1].APIVersion(), "cluster.x-k8s.io/v1beta2");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Param("continue"), "page2");
  // The label selector is sent again on the second page, and the first request carries a page size
  // of 500 that the options never set.
  EXPECT_EQ(requests[1].Param("labelSelector"), "a=b");
  EXPECT_EQ(requests[0].Param("limit"), "500");
}

TEST(RestTest, TypedClientRefusesUnregisteredObjectsBeforeAnyRequest) {
  FakeApiServer server(Echo);
  auto client = NewClient(server.url());
  Object unknown(Json{{"apiVersion", "example.com/v1"},
                      {"kind", "Widget"},
                      {"metadata", {{"name", "w"}, {"namespace", "ns"}}}});
  // Create checks the kind against the registered kinds before building any request, and names the
  // apiVersion and kind it refused.
  auto created = client->typed().Create(unknown);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().message(),
            "invalid object type: example.com/v1 Widget is not a registered kind");
  // An empty Object has no kind, so Delete fails as well; Get by an unregistered kind name fails
  // the same way.
  EXPECT_FALSE(client->typed().Delete(Object()).ok());
  EXPECT_FALSE(client->typed().Get("Widget", "ns", "w").ok());
  EXPECT_TRUE(server.requests().empty());

  // A registered object goes to its resource; apply drops managed fields.
  Object cluster(
      Json{{"apiVersion", "cluster.x-k8s.io/v1beta2"},
           {"kind", "Cluster"},
           {"metadata", {{"name", "c"}, {"namespace", "ns"}, {"managedFields", Json::array()}}}});
  // Apply sends fieldManager and force=true, and the body no longer has managedFields even though
  // it was only an empty array.
  ASSERT_TRUE(client->typed().Apply(cluster, "quenor-cluster").ok());
  Recorded r = server.last();
  EXPECT_EQ(r.path, "/apis/cluster.x-k8s.io/v1beta2/namespaces/ns/clusters/c");
  EXPECT_EQ(r.Param("fieldManager"), "quenor-cluster");
  EXPECT_EQ(r.Param("force"), "true");
  EXPECT_FALSE(Json::parse(r.body)["metadata"].contains("managedFields"));
}

TEST(RestTest, Discovery) {
  // /version, /api and /apis answer fixed documents. The v1beta1 group version answers 503, and
  // every other path answers the same resource list.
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
  // The core group comes first, with an empty name and preferred version v1 taken from /api, ahead
  // of the groups from /apis.
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].name, "");
  EXPECT_EQ((*groups)[0].preferred_version, "v1");
  // For a named group the preferred version is the full group/version string.
  EXPECT_EQ((*groups)[1].preferred_version, "cluster.x-k8s.io/v1beta2");
  EXPECT_EQ(*d.PreferredVersions(), (std::vector<std::string>{"v1", "cluster.x-k8s.io/v1beta2"}));
  auto resources = d.ResourcesFor("cluster.x-k8s.io/v1beta2");
  ASSERT_TRUE(resources.ok());
  ASSERT_EQ(resources->resources.size(), 2u);
  EXPECT_EQ(resources->resources[0].kind, "Cluster");
  EXPECT_TRUE(resources->resources[0].namespaced);
  EXPECT_EQ(server.last().path, "/apis/cluster.x-k8s.io/v1beta2");
  auto all = d.GroupsAndResources();
  // GroupsAndResources also fetches the non-preferred v1beta1. Its 503 fails the whole call with a
  // message that names that group version.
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
  // The trace is called once per request at level 6, with a line that begins with the method, full
  // URL and status, followed by the elapsed time.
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
  // The bearer token must not appear anywhere in the trace line.
  EXPECT_EQ(lines[0].find("very-secret-token"), std::string::npos);
}

}  // namespace
}  // namespace kube

namespace kube {
namespace {

TEST(RestIdleTimeoutTest, ServerThatAnswersNothingFailsTheRequest) {
  // release stops the handler early once the client has given up, so the server thread does not
  // hold the test for the full 100 times 50 ms, which is 5 s.
  std::atomic<bool> release{false};
  testing::FakeApiServer server([&](const testing::Recorded&) {
    for (int i = 0; i < 100 && !release; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return testing::Reply{200, R"({"kind":"Cluster"})"};
  });
  RestConfig config;
  // With a 1 s idle timeout the client gives up while the handler is still sleeping, and the error
  // must be of kind kTimeout.
  config.idle_timeout = std::chrono::seconds(1);
  auto client = NewClient(server.url(), config);
  auto got = client->rest().Get(kClusters, "ns", "c1");
  release = true;
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(common::ErrorKind::kTimeout)) << got.error().message();
}

}  // namespace
}  // namespace kube
