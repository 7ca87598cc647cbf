/*
 * Exercises exec credential plug-ins through kube::Client and RunExecPlugin. It covers token
 * caching until expiry, a single rerun after a 401, cluster info handed to the plug-in, error
 * texts for broken plug-ins, search-path lookup, credential sharing between clients, and refusal
 * of credentials that are unsafe in a header. The tests run a real shell script that keeps its run
 * count and last inputs in files under a state directory, and assertions read those files back. A
 * FakeClock given through RestConfig drives expiry with Advance, and a FakeApiServer decides each
 * reply and keeps the requests it saw.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "common/files.h"
#include "common/text.h"
#include "kube/client.h"
#include "kube/exec_credential.h"
#include "test_support.h"

namespace kube {
namespace {

using testing::FakeApiServer;
using testing::FakeClock;
using testing::ReadAll;
using testing::Recorded;
using testing::Reply;
using testing::TempDir;

// A GET of this secret serves only as an authenticated request; reply bodies are never looked at.
const GroupVersionResource kSecrets{"", "v1", "secrets", true};

// A plug-in that counts its runs, records its arguments and KUBERNETES_EXEC_INFO, and prints a
// token "tok-<run>" expiring at $EXPIRY (none when empty).
constexpr char kTokenPlugin[] = R"(#!/bin/sh
n=$(cat "$STATE/count" 2>/dev/null || echo 0)
n=$((n + 1))
echo "$n" > "$STATE/count"
echo "$@" > "$STATE/args"
printf '%s' "$KUBERNETES_EXEC_INFO" > "$STATE/info"
if [ -n "$EXPIRY" ]; then exp=",\"expirationTimestamp\":\"$EXPIRY\""; fi
printf '{"apiVersion":"%s","kind":"ExecCredential","status":{"token":"tok-%s"%s}}\n' "$API" "$n" "$exp"
)";

class ExecTest : public ::testing::Test {
 protected:
  // One argument contains a space, so the recorded args show how arguments are passed. env[0] is
  // STATE, which a test may repoint. interactive_mode Never is why the recorded info says
  // interactive false.
  ExecConfig Plugin(const std::string& expiry,
                    const std::string& api = "client.authentication.k8s.io/v1beta1") {
    ExecConfig exec;
    exec.api_version = api;
    exec.command = dir_.Write("plugin.sh", kTokenPlugin, /*executable=*/true);
    exec.args = {"get-token", "--cluster", "c 1"};
    exec.env = {{"STATE", dir_.path()}, {"EXPIRY", expiry}, {"API", api}};
    exec.interactive_mode = "Never";
    return exec;
  }
  // The number of plug-in runs so far, read from the count file the script rewrites on each run.
  int Runs() { return std::stoi(ReadAll(dir_.path() + "/count")); }

  TempDir dir_;
  FakeClock clock_;
};

TEST_F(ExecTest, TokenIsCachedUntilItExpires) {
  FakeApiServer server([](const Recorded&) { return Reply{}; });
  RestConfig config;
  config.host = server.url();
  config.clock = &clock_;
  // The token expires one hour after the clock's current time, written in RFC 3339 form.
  config.exec = Plugin(common::FormatRFC3339(clock_.Now() + std::chrono::hours(1)));
  auto client = Client::New(config);
  ASSERT_TRUE(client.ok()) << client.error().message();

  // Two requests within the hour share one run, because the second reuses the cached token.
  ASSERT_TRUE((*client)->rest().Get(kSecrets, "ns", "s").ok());
  ASSERT_TRUE((*client)->rest().Get(kSecrets, "ns", "s").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(Runs(), 1);
  // The script echoes its arguments joined by spaces, so "c 1" reads as two words; the trim drops
  // echo's newline.
  EXPECT_EQ(common::TrimSpace(ReadAll(dir_.path() + "/args")), "get-token --cluster c 1");
  // Compared as parsed JSON, so key order and spacing in the plug-in's input do not matter.
  EXPECT_EQ(Json::parse(ReadAll(dir_.path() + "/info")),
            Json::parse(R"({"apiVersion":"client.authentication.k8s.io/v1beta1",)"
                        R"("kind":"ExecCredential","spec":{"interactive":false}})"));

  // Two hours on, the cached token is past its expiry, so the next request runs the plug-in again
  // and sends tok-2.
  clock_.Advance(std::chrono::hours(2));
  ASSERT_TRUE((*client)->rest().Get(kSecrets, "ns", "s").ok());
  EXPECT_EQ(server.last().Header("Authorization"), "Bearer tok-2");
  EXPECT_EQ(Runs(), 2);
}

TEST_F(ExecTest, RefusedTokenRunsThePluginAgainOnce) {
  for (bool server_accepts_fresh_token : {true, false}) {
    // A fresh state directory per iteration starts the count from zero.
    TempDir state;
    FakeApiServer server([&](const Recorded& r) {
      // tok-1 is always refused. When server_accepts_fresh_token is false every token is refused,
      // and the second 401 goes back to the caller without a third run.
      bool ok = server_accepts_fresh_token && r.Header("Authorization") != "Bearer tok-1";
      return ok ? Reply{}
                : Reply{
                      401,
                      R"({"kind":"Status","reason":"Unauthorized","message":"Unauthorized","code":401})"};
    });
    RestConfig config;
    config.host = server.url();
    config.clock = &clock_;
    config.exec = Plugin("");
    config.exec->env[0].second = state.path();
    auto client = Client::New(config);
    ASSERT_TRUE(client.ok());
    auto r = (*client)->rest().Get(kSecrets, "ns", "s");
    // Both branches show two runs and two requests: the 401 triggers one retry and no more.
    EXPECT_EQ(std::stoi(ReadAll(state.path() + "/count")), 2);
    EXPECT_EQ(server.requests().size(), 2u);
    if (server_accepts_fresh_token) {
      EXPECT_TRUE(r.ok());
      EXPECT_EQ(server.last().Header("Authorization"), "Bearer tok-2");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().Is(common::ErrorKind::kUnauthorized));
    }
  }
}

// No server is contacted; RunExecPlugin gets a RestConfig holding only the server address and CA
// data.
TEST_F(ExecTest, ClusterInfoIsHandedToPluginsThatAskForIt) {
  RestConfig config;
  config.host = "https://api.example.test:6443";
  config.cluster_ca_data_for_exec = "PEM";
  ExecConfig exec = Plugin("", "client.authentication.k8s.io/v1");
  // spec.cluster is filled only with provide_cluster_info set. The script echoes back the v1
  // version it was configured with, so the version check passes.
  exec.provide_cluster_info = true;
  auto cred = RunExecPlugin(exec, config);
  ASSERT_TRUE(cred.ok()) << cred.error().message();
  EXPECT_EQ(cred->token, "tok-1");
  Json info = Json::parse(ReadAll(dir_.path() + "/info"));
  EXPECT_EQ(info["apiVersion"], "client.authentication.k8s.io/v1");
  EXPECT_EQ(info["spec"]["cluster"]["server"], "https://api.example.test:6443");
  // The CA given as text appears encoded under certificate-authority-data, not as given.
  EXPECT_EQ(info["spec"]["cluster"]["certificate-authority-data"], "UEVN");
}

// Each case runs a different broken plug-in and compares the whole error text, with PLUGIN
// replaced by the program's path.
TEST_F(ExecTest, FailuresGiveClearErrors) {
  const std::string v1beta1 = "client.authentication.k8s.io/v1beta1";
  struct Case {
    std::string label;
    std::string script;  // "" = no program at all
    std::string want;    // the error text, with PLUGIN for the program path
  } cases[] = {
      {"missing", "", "exec: executable PLUGIN not found\n\nInstall it from the portal"},
      {"non-zero exit", "#!/bin/sh\necho oops >&2\nexit 3\n",
       "exec: executable PLUGIN failed with exit code 3"},
      {"garbage", "#!/bin/sh\necho 'hello: world'\n",
       "exec: executable PLUGIN: exec plugin: the output is not a JSON ExecCredential"},
      {"other version",
       "#!/bin/sh\necho "
       "'{\"apiVersion\":\"client.authentication.k8s.io/"
       "v1\",\"kind\":\"ExecCredential\",\"status\":{\"token\":\"x\"}}'\n",
       "exec: executable PLUGIN: exec plugin is configured to use API version " + v1beta1 +
           ", plugin returned version client.authentication.k8s.io/v1"},
      {"no credential",
       "#!/bin/sh\necho '{\"apiVersion\":\"" + v1beta1 +
           "\",\"kind\":\"ExecCredential\",\"status\":{}}'\n",
       "exec: executable PLUGIN: exec plugin didn't return a token or cert/key pair"},
      {"half a key pair",
       "#!/bin/sh\necho '{\"apiVersion\":\"" + v1beta1 +
           "\",\"kind\":\"ExecCredential\",\"status\":{\"clientCertificateData\":\"C\"}}'\n",
       "exec: executable PLUGIN: exec plugin returned only one of clientCertificateData and "
       "clientKeyData"},
  };
  for (const Case& c : cases) {
    ExecConfig exec;
    exec.api_version = v1beta1;
    exec.interactive_mode = "Never";
    // The hint appears, after a blank line, only in the not-found text, as the first case shows.
    exec.install_hint = "Install it from the portal";
    // The file name comes from the case's index in the table, so each script gets its own file.
    exec.command = c.script.empty() ? dir_.path() + "/no-such-plugin"
                                    : dir_.Write("p-" + std::to_string(&c - cases), c.script, true);
    auto cred = RunExecPlugin(exec, RestConfig{});
    ASSERT_FALSE(cred.ok()) << c.label;
    EXPECT_EQ(cred.error().message(), common::ReplaceAll(c.want, "PLUGIN", exec.command))
        << c.label;
  }
  // A bare name is looked up on the search path.
  ExecConfig bare;
  bare.api_version = v1beta1;
  // A name without a slash is searched on PATH. No install hint is set, so the text ends after
  // "not found".
  bare.command = "quenor-test-no-such-plugin";
  EXPECT_EQ(RunExecPlugin(bare, RestConfig{}).error().message(),
            "exec: executable quenor-test-no-such-plugin not found");
}

// An empty or relative search-path entry does not stand for the directory the command runs in:
// a program planted there is not run.
TEST_F(ExecTest, SearchPathEntriesMustBeAbsolute) {
  dir_.Write("quenor-test-planted", "#!/bin/sh\ntouch \"$0.ran\"\n", true);
  // Both PATH and the working directory are changed below, so they are saved for restoring.
  std::string old_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  // Moves into the directory holding the planted program, so any entry read as the current
  // directory would find it.
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ExecConfig exec;
  exec.api_version = "client.authentication.k8s.io/v1beta1";
  exec.command = "quenor-test-planted";
  // A leading empty entry, a trailing empty entry, a dot, and a relative name. Each would reach
  // the planted program if taken relative to the working directory.
  for (const char* path : {":/nonexistent", "/nonexistent:", ".:/nonexistent", "bin"}) {
    ::setenv("PATH", path, 1);
    auto cred = RunExecPlugin(exec, RestConfig{});
    ASSERT_FALSE(cred.ok()) << path;
    EXPECT_EQ(cred.error().message(), "exec: executable quenor-test-planted not found") << path;
  }
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_EQ(::chdir(old_cwd), 0);
  // The planted script touches a marker beside itself when run; no marker means no lookup ran it.
  EXPECT_FALSE(common::PathExists(dir_.path() + "/quenor-test-planted.ran"));
}

// Every client of the process that uses the same plug-in for the same cluster shares its
// credential: one command runs the plug-in once however many clients it builds.
TEST_F(ExecTest, ClientsOfTheSameClusterShareOneRun) {
  // With no expiry the first token stays valid for the whole test.
  FakeApiServer server([](const Recorded&) { return Reply{}; });
  RestConfig config;
  config.host = server.url();
  config.clock = &clock_;
  config.exec = Plugin("");
  for (int i = 0; i < 3; ++i) {
    auto client = Client::New(config);
    ASSERT_TRUE(client.ok()) << client.error().message();
    ASSERT_TRUE((*client)->rest().Get(kSecrets, "ns", "s").ok());
  }
  // Three separate clients with the same config cost one plug-in run.
  EXPECT_EQ(Runs(), 1);
  // Another cluster is another credential.
  FakeApiServer other([](const Recorded&) { return Reply{}; });
  // The host and the exec config change together here, and that gives a new credential and a
  // second run.
  config.host = other.url();
  config.exec->provide_cluster_info = true;
  auto client = Client::New(config);
  ASSERT_TRUE((*client)->rest().Get(kSecrets, "ns", "s").ok());
  EXPECT_EQ(Runs(), 2);
}

// A credential goes into a header: one with a line break (which would add headers of its own)
// or another control character is refused, whatever its source, and nothing is sent.
TEST_F(ExecTest, CredentialsWithControlCharactersAreRefused) {
  FakeApiServer server([](const Recorded&) { return Reply{}; });
  const std::string evil = "tok\r\nX-Injected: 1";
  RestConfig from_token;
  from_token.bearer_token = evil;
  RestConfig from_file;
  // Written without the executable flag, as a plain token file.
  from_file.bearer_token_file = dir_.Write("token", evil);
  RestConfig from_exec;
  from_exec.exec = Plugin("");
  // The plug-in's JSON carries CR LF as escapes, so the control characters appear only once the
  // output is parsed.
  from_exec.exec->command = dir_.Write("evil-plugin.sh", R"(#!/bin/sh
printf '%s' '{"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential","status":{"token":"a\r\nX-Injected: 1"}}'
)",
                                       true);
  // Creating the client succeeds in all three cases; the refusal comes when the request is made.
  for (RestConfig* config : {&from_token, &from_file, &from_exec}) {
    config->host = server.url();
    auto client = Client::New(*config);
    ASSERT_TRUE(client.ok());
    auto r = (*client)->rest().Get(kSecrets, "ns", "s");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message().find("contains control characters"), std::string::npos)
        << r.error().message();
    // The error must not repeat the refused credential text.
    EXPECT_EQ(r.error().message().find("X-Injected"), std::string::npos);
  }
  // The server received no request in any of the three cases.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kube
