/*
 * Tests building a cluster client with NewClusterClient and with the factory, over the in-memory
 * fake and a clock whose Sleep advances time at once. The options test checks which durations are
 * replaced by defaults. The retry tests count attempts and elapsed fake time while one build step
 * or the server's version call keeps failing. The kubeconfig tests check that an unreadable file
 * or unknown context fails before any request, and how the chosen context decides the namespace
 * and cluster name. KUBECONFIG is changed only around the two calls that need it and is put back
 * right after them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "clusterclient/cluster_client.h"
#include "fake_kube.h"

namespace clusterclient {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::Harness;

// Only zero is replaced: a 0s input becomes 10s, 5 min and 30 min, while -3s and 2s come back
// unchanged for all three settings.
TEST(OptionsTest, OnlyAnExactZeroTakesTheDefault) {
  struct Case {
    common::Duration in, want_interval, want_timeout, want_operation;
  } cases[] = {
      {seconds(0), seconds(10), minutes(5), minutes(30)},
      {seconds(-3), seconds(-3), seconds(-3), seconds(-3)},
      {seconds(2), seconds(2), seconds(2), seconds(2)},
  };
  for (const Case& c : cases) {
    Harness h;
    Options o;
    // All three fields get the same input, so one case checks every default at once.
    o.GetClientInterval = o.GetClientTimeout = o.OperationTimeout = c.in;
    auto client = h.Client(o);
    EXPECT_EQ(client->client_interval(), c.want_interval);
    EXPECT_EQ(client->client_timeout(), c.want_timeout);
    EXPECT_EQ(client->operation_timeout(), c.want_operation);
  }
}

TEST(NewClientTest, EachFailingStepHasItsTextAndIsRetriedUntilTheTimeout) {
  struct Case {
    // "typed", "discovery" and "dynamic" replace that client factory; any other value fails the
    // fake's version request instead.
    std::string verb;  // the fake call that fails, or a factory
    std::string want;
  } cases[] = {
      {"typed", "unable to get client: Error getting controller client due to : boom"},
      {"discovery", "unable to get client: Error getting discovery client due to : boom"},
      {"version", "unable to get client: Failed to invoke API on cluster : boom"},
      {"dynamic", "unable to get client: Error getting dynamic client due to : boom"},
  };
  for (const Case& c : cases) {
    Harness h;
    Options o = h.WithWorld({});
    o.GetClientInterval = seconds(2);
    o.GetClientTimeout = seconds(5);
    // Returns the same error as the other hooks, so every expected text ends in ": boom".
    auto fail = [](const kube::RestConfig&) { return common::Error("boom"); };
    // Captured by reference in whichever hook the case installs, so it counts only the attempts of
    // the failing step.
    int attempts = 0;
    if (c.verb == "typed") {
      o.crtClientFactory =
          [&](const kube::RestConfig&) -> common::Result<std::unique_ptr<TypedApi>> {
        ++attempts;
        return common::Error("boom");
      };
    } else if (c.verb == "discovery") {
      o.discoveryClientFactory =
          [&](const kube::RestConfig&) -> common::Result<std::unique_ptr<DiscoveryApi>> {
        ++attempts;
        return common::Error("boom");
      };
    } else if (c.verb == "dynamic") {
      o.dynamicClientFactory =
          [&](const kube::RestConfig& r) -> common::Result<std::unique_ptr<DynamicApi>> {
        ++attempts;
        return fail(r);
      };
    } else {
      // Only the version verb fails; every other request passes through, so the version check is
      // the step that is retried.
      h.api.on_call = [&](const testing::Call& call) -> std::optional<common::Error> {
        if (call.verb != "version") return std::nullopt;
        ++attempts;
        return common::Error("boom");
      };
    }
    auto client = NewClusterClient(h.kubeconfig.path(), "", o);
    ASSERT_FALSE(client.ok()) << c.verb;
    EXPECT_EQ(client.error().message(), c.want);
    EXPECT_EQ(attempts, 3) << c.verb;  // at 0, 2 and 4 seconds
    // No sleep follows the last failed attempt, so the fake clock stops at 4 seconds rather than
    // 6.
    EXPECT_EQ(h.clock.Elapsed(), seconds(4)) << c.verb;
  }
}

TEST(NewClientTest, SucceedsOnceTheServerAnswers) {
  Harness h;
  int failures = 2;
  h.api.on_call = [&](const testing::Call& call) -> std::optional<common::Error> {
    // failures-- > 0 holds for 2 and 1, so the first two version calls fail and the third, at 2s
    // on the fake clock, is still inside the 3s timeout.
    if (call.verb == "version" && failures-- > 0) return common::Error("connection refused");
    return std::nullopt;
  };
  Options o;
  o.GetClientInterval = seconds(1);
  o.GetClientTimeout = seconds(3);
  auto client = h.Client(o);
  EXPECT_EQ(h.api.CallCount("version"), 3);
  // Each failed attempt logs its error with ", retrying" at level 6; the third attempt succeeds
  // and adds no such entry, so the count is 2.
  EXPECT_EQ(h.sink.Count("Failed to invoke API on cluster : connection refused, retrying", 6), 2);
}

TEST(NewClientTest, AMissingOrBrokenKubeconfigFailsWithoutContactingTheServer) {
  Harness h;
  // A path in the temporary directory that does not exist; the read fails before any client is
  // built, so no call reaches the fake.
  auto missing = NewClusterClient(h.kubeconfig.dir() + "/nope", "", h.WithWorld({}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("unable to read kube config: ", 0), 0u)
      << missing.error().message();
  EXPECT_TRUE(h.api.calls.empty());

  // A context that does not exist is a configuration error of the retried build.
  Options o = h.WithWorld({});
  // Short timings keep the retried build brief on the fake clock.
  o.GetClientInterval = seconds(1);
  o.GetClientTimeout = seconds(1);
  auto bad_context = NewClusterClient(h.kubeconfig.path(), "nosuch", o);
  ASSERT_FALSE(bad_context.ok());
  EXPECT_EQ(bad_context.error().message().rfind(
                "unable to get client: Unable to set up rest config due to : ", 0),
            0u)
      << bad_context.error().message();
  // The unknown context fails while the rest config is being set up, before any request is sent.
  EXPECT_TRUE(h.api.calls.empty());
}

TEST(NewClientTest, EmptyPathUsesTheDefaultKubeconfigAndContextDecidesTheNamespace) {
  Harness h;
  // The old value is saved so it can be put back, or the variable unset, once the two empty-path
  // clients are built.
  const char* old = getenv("KUBECONFIG");
  std::string saved = old ? old : "";
  setenv("KUBECONFIG", h.kubeconfig.path().c_str(), 1);
  auto def = NewClusterClient("", "", h.WithWorld({}));
  auto other = NewClusterClient("", "other", h.WithWorld({}));
  if (old) {
    setenv("KUBECONFIG", saved.c_str(), 1);
  } else {
    unsetenv("KUBECONFIG");
  }
  // These checks come after the restore, so a failing ASSERT cannot leave KUBECONFIG changed for
  // later tests.
  ASSERT_TRUE(def.ok()) << def.error().message();
  ASSERT_TRUE(other.ok()) << other.error().message();
  // With an empty path the client reports the file it found through KUBECONFIG.
  EXPECT_EQ((*def)->GetCurrentKubeconfigFile(), h.kubeconfig.path());
  EXPECT_EQ((*def)->GetKubeConfigPath(), h.kubeconfig.path());

  // Built for the current context "admin", whose namespace is "team-a".
  auto client = h.Client();
  auto ns = client->GetCurrentNamespace();
  ASSERT_TRUE(ns.ok());
  EXPECT_EQ(*ns, "team-a");
  auto other_client = NewClusterClient(h.kubeconfig.path(), "other", h.WithWorld({}));
  ASSERT_TRUE(other_client.ok());
  // Context "other" has no namespace, so the client falls back to "default".
  EXPECT_EQ(*(*other_client)->GetCurrentNamespace(), "default");
  EXPECT_EQ((*other_client)->context(), "other");
  // The file's current context, not the client's.
  EXPECT_EQ(*(*other_client)->GetCurrentKubeContext(), "admin");
  // An empty name resolves through the file's current context, while a named context gives its own
  // cluster.
  EXPECT_EQ(*(*other_client)->GetCurrentClusterName(""), "sv1");
  EXPECT_EQ(*(*other_client)->GetCurrentClusterName("other"), "sv2");
  // An unknown context has no cluster, and the error quotes the kubeconfig path.
  auto none = (*other_client)->GetCurrentClusterName("nosuch");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "unable to find cluster name from kubeconfig file: \"" + h.kubeconfig.path() + "\"");

  // SetNamespace fills an empty string with the client's namespace and leaves a non-empty one as
  // it is.
  std::string empty;
  ASSERT_TRUE(client->SetNamespace(&empty).ok());
  EXPECT_EQ(empty, "team-a");
  std::string given = "given";
  ASSERT_TRUE(client->SetNamespace(&given).ok());
  EXPECT_EQ(given, "given");
}

TEST(NewClientTest, FactoryBuildsTheSameClient) {
  Harness h;
  // Takes the same arguments as NewClusterClient; the version returned is the fake's git_version
  // field.
  auto client = NewClusterClientFactory()->NewClient(h.kubeconfig.path(), "", h.WithWorld({}));
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto version = (*client)->GetKubernetesVersion();
  ASSERT_TRUE(version.ok());
  EXPECT_EQ(*version, "v1.31.1+corvane.1");
}

}  // namespace
}  // namespace clusterclient
