// The plug-in against hostile or broken API servers on loopback: answers without end, lying
// lengths, compressed bombs, paging that never ends, answers of the wrong shape, hostile
// names, and the credentials and proxies around them. Every case must end the command with
// exit 1 and a clear error, in bounded memory, without a single request it should not send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clusterclient/cluster_client.h"
#include "common/files.h"
#include "common/text.h"
#include "runtime/log.h"
#include "tests/e2e/hostile/raw_server.h"

// The parent's environment, which Plugin copies before dropping proxy and kubeconfig variables.
extern char** environ;

namespace {

// Answer to /version, so the version probe succeeds and every case goes on to request clusters.
constexpr char kVersion[] = R"({"major":"1","minor":"31","gitVersion":"v1.31.1"})";
// Answer to every other /apis/ path, so discovery and other lists succeed and only the clusters
// list is hostile.
constexpr char kEmptyList[] = R"({"kind":"List","apiVersion":"v1","metadata":{},"items":[]})";
constexpr char kNotFound[] =
    R"({"kind":"Status","apiVersion":"v1","status":"Failure","reason":"NotFound","code":404})";
// Matched as a prefix in Answering, so requests with a query string, such as later pages, get the
// hostile shape too.
constexpr char kClustersPath[] = "/apis/cluster.x-k8s.io/v1beta2/clusters";

// An answer that never ends: a list that opens and then repeats one item for ever.
void EndlessList(e2e::RawConnection& conn) {
  // No Content-Length is sent, so with Connection: close the body ends only when the server stops
  // writing; a failed first write means the client has already gone.
  if (!conn.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                  R"({"kind":"ClusterList","items":[)")) {
    return;
  }
  // Each item is 26 bytes of JSON plus 4000 spaces; 256 of them make one chunk of 256 × 4026 =
  // 1,030,656 bytes, about 1 MiB per write.
  const std::string item = std::string(R"({"metadata":{"name":"x"}},)") + std::string(4000, ' ');
  std::string chunk;
  for (int i = 0; i < 256; ++i) chunk += item;
  // Writes until the peer closes or resets the connection, which the plug-in must do once its size
  // limit trips.
  while (conn.Write(chunk)) {
  }
}

// Gzip-compressed zeros: a few hundred KiB on the wire, 300 MiB once decompressed.
const std::string& GzipBomb() {
  // Built once per process and cached, since compressing the zeros is slow; if popen fails the
  // string stays empty, and the test asserts on that before it runs any case.
  static const std::string bomb = [] {
    std::string out;
    // Needs a shell with head and gzip; level -1 is gzip's fastest, and runs of zeros still
    // compress to little on the wire.
    FILE* p = ::popen("head -c 314572800 /dev/zero | gzip -1 -c", "r");
    if (p == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
  }();
  return bomb;
}

// The management cluster as the plug-in sees it: a server that knows its version and answers
// `clusters` with `shape`, everything else with an empty list.
e2e::RawServer::Responder Answering(std::function<void(e2e::RawConnection&)> shape) {
  // The shape is copied into the closure so it outlives the argument; the server calls the
  // responder on a worker thread for each connection.
  return [shape](const e2e::RawRequest& r, e2e::RawConnection& conn) {
    if (r.target == "/version") {
      conn.Reply(200, kVersion);
    } else if (common::StartsWith(r.target, kClustersPath)) {
      shape(conn);
    } else if (common::StartsWith(r.target, "/apis/")) {
      conn.Reply(200, kEmptyList);
    } else {
      // Paths outside /version and /apis/ get a Status body with code 404 instead of a list.
      conn.Reply(404, kNotFound);
    }
  };
}

// Outcome of one child run: its exit code, the captured stdout and stderr, and its peak resident
// set size from wait4.
struct PluginRun {
  int exit_code = -1;  // -1: killed by a signal
  std::string out, err;
  // In KiB, as ru_maxrss reports it on Linux.
  long max_rss_kib = 0;
};

// A home directory with a Quenor CLI configuration whose context names a kubeconfig for
// `server` with the given user entry.
class Workspace {
 public:
  // Throws on any setup failure because a constructor cannot return a Result; `user` must already
  // be indented to sit under the user: key, and the context pins namespace demo.
  Workspace(const std::string& server, const std::string& user) {
    auto dir = common::MakeTempDir("quenor-hostile-");
    if (!dir.ok()) throw std::runtime_error(dir.error().message());
    dir_ = *dir;
    kubeconfig_ = dir_ + "/kubeconfig";
    Write(kubeconfig_,
          "apiVersion: v1\nkind: Config\ncurrent-context: hostile\nclusters:\n"
          "- name: hostile\n  cluster:\n    server: " +
              server +
              "\ncontexts:\n- name: hostile\n  context:\n    cluster: hostile\n"
              "    user: hostile\n    namespace: demo\nusers:\n- name: hostile\n"
              "  user:\n" +
              user);
    // The CLI configuration's current kubernetes context points at this kubeconfig and its
    // context, so the plug-in needs no KUBECONFIG variable.
    Write(dir_ + "/config.yaml",
          "contexts:\n- name: hostile\n  contextType: kubernetes\n"
          "  clusterOpts:\n    endpoint: " +
              server + "\n    path: " + kubeconfig_ +
              "\n    context: hostile\n"
              "currentContext:\n  kubernetes: hostile\n");
  }
  // Removes the directory with the captured output; a failure to remove is ignored.
  ~Workspace() { (void)common::RemoveAll(dir_); }

  const std::string& dir() const { return dir_; }
  const std::string& kubeconfig() const { return kubeconfig_; }

  // Runs the plug-in with this home and configuration, and `extra_env` on top.
  PluginRun Plugin(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& extra_env = {}) const {
    // Without this variable, each test that runs the plug-in throws before spawning anything.
    const char* binary = std::getenv("QUENOR_CLUSTER");
    if (binary == nullptr) throw std::runtime_error("QUENOR_CLUSTER is not set");
    std::map<std::string, std::string> env;
    // Copies the environment into a map so later settings replace earlier ones by name; entries
    // without '=' are skipped.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    // Drops KUBECONFIG and the proxy variables in both cases, so inherited settings cannot reroute
    // requests and only extra_env can set them.
    for (const char* drop : {"KUBECONFIG", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                             "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) {
      env.erase(drop);
    }
    // HOME points at the workspace, so the plug-in reads no files from the real home directory.
    env["HOME"] = dir_;
    env["QUENOR_CONFIG"] = dir_ + "/config.yaml";
    // Applied last, so a test can put back a proxy variable that was just dropped.
    for (const auto& [k, v] : extra_env) env[k] = v;
    std::vector<std::string> env_s, argv_s{binary};
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    // argv and envp point into argv_s and env_s, which must outlive posix_spawn; each array ends
    // with nullptr, as exec requires.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so the parent can block in wait4 without the child
    // ever stalling on a full pipe.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    // Spawned by exact path, not looked up on PATH; rc is an error number, not -1 with errno.
    int rc = posix_spawn(&pid, binary, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the plug-in");
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    PluginRun run;
    // A child ended by a signal reports -1, which fails every exit-code check.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The usage from wait4 is that of the waited child, so the memory limit measures the plug-in
    // and not the test process.
    run.max_rss_kib = usage.ru_maxrss;
    run.out = common::ReadFile(out).value();
    run.err = common::ReadFile(err).value();
    return run;
  }

 private:
  // Writes with mode 0600 and throws with the path on failure.
  static void Write(const std::string& path, const std::string& text) {
    if (!common::WriteFileAtomic(path, text, 0600).ok()) throw std::runtime_error(path);
  }

  std::string dir_;
  std::string kubeconfig_;
};

// Indented four spaces to sit under user: in the kubeconfig text Workspace builds.
constexpr char kTokenUser[] = "    token: hostile-test-token\n";

// Each case gets its own server and workspace, so connections left over from one case cannot reach
// another.
TEST(HostileServerTest, ListEndsWithAClearErrorInBoundedMemory) {
  struct Case {
    const char* label;
    std::function<void(e2e::RawConnection&)> shape;
    std::string want;  // a part of the error line
  } cases[] = {
      {"endless body", EndlessList, "the server's answer is larger than 128 MiB"},
      {"huge Content-Length",
       [](e2e::RawConnection& c) {
         // Only the head and the start of a body are sent; the plug-in must refuse on the declared
         // length of 4294967295 instead of reserving it or waiting for the rest.
         c.Write(
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
             "Content-Length: 4294967295\r\nConnection: close\r\n\r\n{\"items\":[");
       },
       "the server's answer is larger than 128 MiB"},
      {"Content-Length beyond 64 bits",
       [](e2e::RawConnection& c) {
         // A length too large for 64 bits must still count as too large and not wrap to a small
         // number.
         c.Write(
             "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n"
             "Connection: close\r\n\r\n{}");
       },
       "the server's answer is larger than 128 MiB"},
      {"gzip bomb",
       [](e2e::RawConnection& c) { c.Reply(200, GzipBomb(), "Content-Encoding: gzip\r\n"); },
       "the server's answer is larger than 128 MiB"},
      {"repeated continue token",
       [](e2e::RawConnection& c) {
         // Every page names the same continue token, so a pager that kept following it would loop
         // for ever; the plug-in must stop at the repeat.
         c.Reply(200, R"({"kind":"ClusterList","metadata":{"continue":"again"},"items":[]})");
       },
       "the server repeated the continue token \"again\""},
      {"empty 200", [](e2e::RawConnection& c) { c.Reply(200, ""); }, "with an empty body"},
      {"an object instead of a list",
       [](e2e::RawConnection& c) { c.Reply(200, R"({"kind":"Cluster","metadata":{}})"); },
       "the server's answer is not a list"},
      {"failure status in a 200",
       [](e2e::RawConnection& c) {
         // A 200 whose body is a Failure Status must surface the Status message rather than be
         // read as an empty list.
         c.Reply(200, R"({"kind":"Status","status":"Failure","reason":"Forbidden",)"
                      R"("message":"clusters is forbidden for this test","code":403})");
       },
       "clusters is forbidden for this test"},
      {"garbage", [](e2e::RawConnection& c) { c.Reply(200, "{\"items\":[{\"a\":"); },
       "unable to decode the list"},
  };
  // GzipBomb returns an empty string when the bomb could not be built, which would make the gzip
  // case prove nothing.
  ASSERT_FALSE(GzipBomb().empty()) << "gzip is needed to make the compressed answer";
  for (const Case& c : cases) {
    e2e::RawServer server(Answering(c.shape));
    Workspace ws(server.url(), kTokenUser);
    PluginRun run = ws.Plugin({"list", "-A"});
    EXPECT_EQ(run.exit_code, 1) << c.label << "\n" << run.err;
    EXPECT_NE(run.err.find("Error: "), std::string::npos) << c.label << "\n" << run.err;
    EXPECT_NE(run.err.find(c.want), std::string::npos) << c.label << "\n" << run.err;
    // Peak memory must stay under 200 MiB, below the 300 MiB the decompressed bomb alone would
    // take, so a client that buffered it whole fails here.
    EXPECT_LT(run.max_rss_kib, 200 * 1024) << c.label;
    // Prints each case's peak so the margin under the limit shows in the log.
    std::printf("%-32s peak resident memory %ld MiB\n", c.label, run.max_rss_kib / 1024);
  }
}

// One `list` builds several clients (typed, discovery, dynamic, the reachability probe); an
// exec plug-in runs once for all of them.
TEST(HostileServerTest, ExecPluginRunsOncePerCommand) {
  // Every clusters request gets an empty list, so the command succeeds and only the number of
  // plug-in runs is being tested.
  e2e::RawServer server(Answering([](e2e::RawConnection& c) { c.Reply(200, kEmptyList); }));
  auto dir = common::MakeTempDir("quenor-exec-count-");
  ASSERT_TRUE(dir.ok());
  const std::string plugin = *dir + "/plugin.sh";
  // The script appends a line to runs beside itself on each call and prints an ExecCredential with
  // token counted, so the file's lines count the invocations.
  ASSERT_TRUE(common::WriteFileAtomic(plugin, R"(#!/bin/sh
echo run >> "$(dirname "$0")/runs"
echo '{"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential","status":{"token":"counted"}}'
)",
                                      0700)
                  .ok());
  // The user entry is an exec block with interactiveMode Never, so the plug-in cannot prompt.
  Workspace ws(server.url(),
               "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n"
               "      command: " +
                   plugin + "\n      interactiveMode: Never\n");
  PluginRun run = ws.Plugin({"list", "-A"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto runs = common::ReadFile(*dir + "/runs");
  ASSERT_TRUE(runs.ok());
  // Exactly one line; a separate run for any of the several clients would add another.
  EXPECT_EQ(*runs, "run\n");
  // Every recorded request must carry the token from that single run.
  for (const e2e::RawRequest& r : server.requests()) {
    EXPECT_NE(r.head.find("Authorization: Bearer counted"), std::string::npos) << r.target;
  }
  (void)common::RemoveAll(*dir);
}

// Plain-http credentials stay on this machine: a loopback server is reached directly, never
// through the proxy of the environment.
TEST(HostileServerTest, LoopbackServersAreNotReachedThroughAProxy) {
  e2e::RawServer server(Answering([](e2e::RawConnection& c) { c.Reply(200, kEmptyList); }));
  // The proxy answers everything with 502, so a request sent through it would be recorded and
  // would also fail the command.
  e2e::RawServer proxy([](const e2e::RawRequest&, e2e::RawConnection& c) { c.Reply(502, "{}"); });
  Workspace ws(server.url(), kTokenUser);
  // Sets lower- and upper-case proxy variables after Plugin has dropped the inherited ones.
  PluginRun run = ws.Plugin(
      {"list", "-A"},
      {{"http_proxy", proxy.url()}, {"HTTPS_PROXY", proxy.url()}, {"ALL_PROXY", proxy.url()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The proxy must have seen no request, and the server at least one, so the command did reach the
  // cluster directly.
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_FALSE(server.requests().empty());
}

// Names and namespaces from outside never reach the server: each operation of the cluster
// client refuses them, naming the value, without sending a request.
TEST(HostileServerTest, HostileNamesNeverReachTheServer) {
  runtime::log::SetVerbosity(0);
  e2e::RawServer server(Answering([](e2e::RawConnection& c) { c.Reply(200, kEmptyList); }));
  Workspace ws(server.url(), kTokenUser);
  clusterclient::Options options;
  options.GetClientInterval = std::chrono::milliseconds(100);
  options.GetClientTimeout = std::chrono::seconds(5);
  // Built in this process from the workspace kubeconfig, so each operation can be called directly
  // with a refused value.
  auto client = clusterclient::NewClusterClient(ws.kubeconfig(), "", options);
  ASSERT_TRUE(client.ok()) << client.error().message();
  clusterclient::ClusterClient& c = **client;
  // Requests sent while the client was being built are counted here; the last check allows none
  // beyond them.
  const size_t before = server.requests().size();

  using Op = std::function<common::Status(const std::string& name, const std::string& ns)>;
  // Turns a Result of any value type into a Status so each operation fits the single Op signature.
  auto st = [](const auto& r) { return r.ok() ? common::Ok() : common::Status(r.error()); };
  const std::vector<std::pair<const char*, Op>> ops = {
      {"DeleteCluster", [&](auto& n, auto& ns) { return c.DeleteCluster(n, ns); }},
      {"IsClusterExist", [&](auto& n, auto& ns) { return st(c.IsClusterExist(n, ns)); }},
      {"IsClusterClassBased", [&](auto& n, auto& ns) { return st(c.IsClusterClassBased(n, ns)); }},
      {"GetKCPObjectForCluster",
       [&](auto& n, auto& ns) { return st(c.GetKCPObjectForCluster(n, ns)); }},
      {"GetZelmarClusterObject",
       [&](auto& n, auto& ns) { return st(c.GetZelmarClusterObject(n, ns)); }},
      {"PatchClusterObject", [&](auto& n, auto& ns) { return c.PatchClusterObject(n, ns, "{}"); }},
  };
  // 254 characters, one more than the 253 a Kubernetes object name may have.
  const std::string long_name(254, 'a');
  for (const auto& [label, op] : ops) {
    // Each value holds something that could change the request path or query or reach a terminal:
    // #, ?, a slash, percent-encoded dots, .., a space, an escape sequence, or too many
    // characters.
    for (const std::string& name : {std::string("wc-0002#"), std::string("?"), std::string("a?b"),
                                    std::string("a/b"), std::string("%2e%2e"), std::string(".."),
                                    std::string("a b"), std::string("a\x1b[2J"), long_name}) {
      common::Status result = op(name, "demo");
      ASSERT_FALSE(result.ok()) << label << " " << name;
      // The error must contain the value as common::Quote renders it, so the refusal names what
      // was refused.
      EXPECT_NE(result.error().message().find(common::Quote(name)), std::string::npos)
          << label << ": " << result.error().message();
    }
    // A valid name with a hostile namespace checks that namespaces are refused the same way.
    common::Status result = op("wc-1", "victim#");
    ASSERT_FALSE(result.ok()) << label;
    EXPECT_NE(result.error().message().find("\"victim#\""), std::string::npos)
        << label << ": " << result.error().message();
  }
  // None of the refused calls may have sent a request.
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
