// The kube client against a running quenor-sim: REST semantics, error kinds, server-side apply,
// discovery, and every way of authenticating (token, client certificate, exec plug-in), with
// the server certificate checked against the kubeconfig's authority.
//
// The simulator binary comes from $QUENOR_SIM; each test binary run starts one server on a free
// loopback port with a fresh state directory and stops it at the end.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "kube/client.h"
#include "kube/kubeconfig.h"
#include "kube/kubeconfig_loader.h"
#include "tests/e2e/sim_process.h"

namespace kube {
namespace {

using common::ErrorKind;

// One simulator serves every test in the suite through a static member, started in SetUpTestSuite
// and stopped in TearDownTestSuite, so the tests share objects and each uses its own names.
class SimTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Starts the server with a fresh state directory, then writes one kubeconfig for each
    // authentication mode into it.
    server_.Start("kube-sim-test-");
    server_.WriteKubeconfig(dir() + "/token.kubeconfig", "--auth token");
    server_.WriteKubeconfig(dir() + "/cert.kubeconfig", "--auth cert");
  }

  static void TearDownTestSuite() { server_.Stop(); }

  // Loads the kubeconfig written for `auth`, token or cert; a load failure is passed to e2e::Check
  // labelled kubeconfig.
  static Config Kubeconfig(const std::string& auth) {
    auto config = LoadConfigFile(dir() + "/" + auth + ".kubeconfig");
    e2e::Check(config.ok() ? common::Ok() : common::Status(config.error()), "kubeconfig");
    return *config;
  }

  // Goes from a Config to REST settings to a client, so an edited Config (other user, CA or TLS
  // flag) takes the same path a real kubeconfig would.
  static std::unique_ptr<Client> ClientFor(const Config& config) {
    auto rest = RestConfigFromKubeconfig(config);
    e2e::Check(rest.ok() ? common::Ok() : common::Status(rest.error()), "client settings");
    auto client = Client::New(*rest);
    e2e::Check(client.ok() ? common::Ok() : common::Status(client.error()), "client");
    return std::move(*client);
  }

  // The token kubeconfig acts as administrator for every test that does not vary authentication.
  static std::unique_ptr<Client> Admin() { return ClientFor(Kubeconfig("token")); }

  // A topology Cluster with label team=a and one control-plane replica; the patch, selector and
  // apply tests start from this shape.
  static Object Cluster(const std::string& name, const std::string& ns = "default") {
    return Object(
        Json{{"apiVersion", "cluster.x-k8s.io/v1beta2"},
             {"kind", "Cluster"},
             {"metadata", {{"name", name}, {"namespace", ns}, {"labels", {{"team", "a"}}}}},
             {"spec",
              {{"topology",
                {{"classRef", {{"name", "cc"}}},
                 {"version", "v1.30.1+corvane.1-pelmo.1"},
                 {"controlPlane", {{"replicas", 1}}}}}}}});
  }

  static const std::string& dir() { return server_.dir(); }

  static inline e2e::SimProcess server_;
};

// Reads and writes a ConfigMap with the client: the test every authentication kind passes.
void ReadAndWrite(Client& client, const std::string& name) {
  // Each authentication mode passes its own name, so no two modes create the same ConfigMap.
  Object cm(Json{{"apiVersion", "v1"},
                 {"kind", "ConfigMap"},
                 {"metadata", {{"name", name}, {"namespace", "default"}}},
                 {"data", {{"k", "v"}}}});
  // Create, Get and Delete all use the typed client, so each mode is tried for a write, a read and
  // a delete.
  auto created = client.typed().Create(cm);
  ASSERT_TRUE(created.ok()) << name << ": " << created.error().message();
  auto got = client.typed().Get("ConfigMap", "default", name);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->GetString({"data", "k"}), "v");
  ASSERT_TRUE(client.typed().Delete(*got).ok());
}

TEST_F(SimTest, EveryAuthenticationKindReadsAndWrites) {
  Config token = Kubeconfig("token");
  Config cert = Kubeconfig("cert");

  // An exec plug-in that hands out the admin token.
  std::string token_value = token.users.at(0).body["token"].get<std::string>();
  // The plug-in reads the token from this file at run time, so the exec kubeconfig holds only the
  // file's path.
  ASSERT_TRUE(common::WriteFileAtomic(dir() + "/admin-token", token_value, 0600).ok());
  // The script prints an ExecCredential whose token is the file's contents; passing it through %s
  // keeps the token out of printf's format.
  ASSERT_TRUE(common::WriteFileAtomic(dir() + "/plugin.sh",
                                      "#!/bin/sh\nprintf '{\"apiVersion\":\"client.authentication."
                                      "k8s.io/v1\",\"kind\":\"ExecCredential\",\"status\":{"
                                      "\"token\":\"%s\"}}' \"$(cat \"$TOKEN_FILE\")\"\n",
                                      0700)
                  .ok());
  // Copying the token config keeps its cluster and CA entries, so only the user credential differs
  // between modes.
  Config exec = token;
  // The file's path reaches the script as TOKEN_FILE through the exec entry's env list.
  exec.users.at(0).body =
      OrderedJson{{"exec",
                   {{"apiVersion", "client.authentication.k8s.io/v1"},
                    {"command", dir() + "/plugin.sh"},
                    {"env", {{{"name", "TOKEN_FILE"}, {"value", dir() + "/admin-token"}}}},
                    {"interactiveMode", "Never"}}}};
  Config token_file = token;
  // tokenFile makes the client read the token from disk instead of from the kubeconfig.
  token_file.users.at(0).body = OrderedJson{{"tokenFile", dir() + "/admin-token"}};

  // The Config& members bind to the local configs, so none is copied; each label also names that
  // mode's ConfigMap.
  for (auto& [label, config] : {std::pair<std::string, Config&>{"token", token},
                                {"cert", cert},
                                {"exec", exec},
                                {"token-file", token_file}}) {
    auto client = ClientFor(config);
    ReadAndWrite(*client, "auth-" + label);
  }

  // A wrong token is refused as Unauthorized.
  Config wrong = token;
  // The cluster and CA stay valid, so the only thing that can fail is the credential.
  wrong.users.at(0).body = OrderedJson{{"token", "not-a-token"}};
  auto r = ClientFor(wrong)->typed().Get("ConfigMap", "default", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kUnauthorized)) << r.error().message();
}

TEST_F(SimTest, ServerCertificateMustBeSignedByTheKubeconfigAuthority) {
  // A fresh self-signed CA that did not sign the server's certificate; generating it needs openssl
  // on the path.
  std::string key = dir() + "/other-ca.key", crt = dir() + "/other-ca.crt";
  e2e::RunCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key +
      " -out " + crt + " -subj /CN=other -days 1");
  Config config = Kubeconfig("token");
  OrderedJson& cluster = config.clusters.at(0).body;
  // With only the other CA trusted, the server's certificate cannot chain to a trusted authority.
  cluster["certificate-authority-data"] = common::Base64Encode(*common::ReadFile(crt));
  auto r = ClientFor(config)->discovery().Version();
  ASSERT_FALSE(r.ok());
  // A failed TLS check is classed Unavailable, and the verification text stays in the message.
  EXPECT_EQ(r.error().kind(), ErrorKind::kUnavailable);
  EXPECT_TRUE(common::Contains(r.error().message(), "tls: failed to verify the server certificate"))
      << r.error().message();

  cluster.erase("certificate-authority-data");
  // The CA data was removed just before, so skipping verification is the only TLS setting left.
  cluster["insecure-skip-tls-verify"] = true;
  auto insecure = ClientFor(config)->discovery().Version();
  ASSERT_TRUE(insecure.ok()) << insecure.error().message();
  // A non-empty version shows the request reached the server over the unverified connection.
  EXPECT_FALSE(insecure->git_version.empty());
}

TEST_F(SimTest, RestSemanticsAndErrorTexts) {
  auto client = Admin();
  TypedClient& typed = client->typed();
  ASSERT_TRUE(typed.Create(Cluster("rest-1")).ok());

  auto again = typed.Create(Cluster("rest-1"));
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().Is(ErrorKind::kAlreadyExists));
  // Errors keep the Kubernetes form resource.group "name" followed by the reason.
  EXPECT_EQ(again.error().message(), R"(clusters.cluster.x-k8s.io "rest-1" already exists)");

  auto missing = typed.Get("Cluster", "default", "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().message(), R"(clusters.cluster.x-k8s.io "missing" not found)");

  // Optimistic concurrency: an update from a stale read is a Conflict.
  auto first = typed.Get("Cluster", "default", "rest-1");
  ASSERT_TRUE(first.ok());
  // The copy still holds the resourceVersion from before the update, so writing it later must be
  // refused as a Conflict.
  Object stale = *first;
  first->SetLabel("step", "1");
  ASSERT_TRUE(typed.Update(*first).ok());
  stale.SetLabel("step", "stale");
  auto conflict = typed.Update(stale);
  ASSERT_FALSE(conflict.ok());
  EXPECT_TRUE(conflict.error().Is(ErrorKind::kConflict)) << conflict.error().message();

  // Merge patch and JSON patch.
  const KindInfo& kind = *Scheme::Default().ByKind("Cluster");
  // The merge patch adds merged=yes and, by null, removes a label inactive that the Cluster does
  // not have, which must not fail.
  ASSERT_TRUE(typed
                  .Patch(kind, "default", "rest-1", PatchType::kMerge,
                         R"({"metadata":{"labels":{"inactive":null,"merged":"yes"}}})")
                  .ok());
  // The JSON patch raises the replica count from 1 to 3; the checks after it show both patches
  // were kept.
  auto patched =
      typed.Patch(kind, "default", "rest-1", PatchType::kJson,
                  R"([{"op":"replace","path":"/spec/topology/controlPlane/replicas","value":3}])");
  ASSERT_TRUE(patched.ok()) << patched.error().message();
  EXPECT_EQ(patched->GetInt({"spec", "topology", "controlPlane", "replicas"}), 3);
  EXPECT_EQ(patched->Label("merged"), "yes");

  // Label and field selectors.
  ASSERT_TRUE(typed.Create(Cluster("rest-2")).ok());
  ListOptions by_label;
  // Only rest-1 carries merged=yes, so one item is expected even though rest-2 also has team=a.
  by_label.label_selector = "merged=yes";
  auto labelled = typed.List("Cluster", "default", by_label);
  ASSERT_TRUE(labelled.ok()) << labelled.error().message();
  ASSERT_EQ(labelled->items.size(), 1u);
  EXPECT_EQ(labelled->items[0].Name(), "rest-1");
  ListOptions by_field;
  by_field.field_selector = "metadata.name=rest-2";
  // The empty namespace with a field selector on the name still yields only rest-2.
  EXPECT_EQ(typed.List("Cluster", "", by_field)->items.size(), 1u);

  // Pages: a limit of 1 still yields every object.
  ListOptions paged;
  // With limit 1 each page holds one item, so reaching at least two means the client followed the
  // continue tokens.
  paged.limit = 1;
  auto all = typed.List("Cluster", "default", paged);
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_GE(all->items.size(), 2u);

  ASSERT_TRUE(typed.Delete(kind, "default", "rest-2").ok());
  EXPECT_TRUE(typed.Get("Cluster", "default", "rest-2").error().Is(ErrorKind::kNotFound));
}

TEST_F(SimTest, ReadModifyWriteKeepsFieldsTheProgramDoesNotSet) {
  auto client = Admin();
  Object cluster = Cluster("rmw");
  // clusterNetwork is set only here, so an update that dropped fields it does not model would lose
  // it.
  cluster.Set({"spec", "clusterNetwork"},
              Json{{"serviceDomain", "corp.local"}, {"pods", {{"cidrBlocks", {"10.10.0.0/16"}}}}});
  ASSERT_TRUE(client->typed().Create(cluster).ok());
  // The controllers write the Cluster too: a write that meets their change is read and made
  // again, as every client of a shared object does.
  common::Status updated = common::Error("not tried");
  // At most 10 tries: a Conflict means another writer changed the Cluster in between, so the loop
  // reads again, while any other error stops the test.
  for (int attempt = 0; attempt < 10 && !updated.ok(); ++attempt) {
    auto read = client->typed().Get("Cluster", "default", "rmw");
    ASSERT_TRUE(read.ok());
    read->SetAnnotation("note", "changed");
    auto written = client->typed().Update(*read);
    updated = written.ok() ? common::Ok() : common::Status(written.error());
    if (!updated.ok()) {
      ASSERT_TRUE(updated.error().Is(common::ErrorKind::kConflict)) << updated.error().message();
    }
  }
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  auto after = client->typed().Get("Cluster", "default", "rmw");
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->GetString({"spec", "clusterNetwork", "serviceDomain"}), "corp.local");
  // The CIDR list must come back exactly as written, not merely be present.
  EXPECT_EQ(*after->Find({"spec", "clusterNetwork", "pods", "cidrBlocks"}), Json({"10.10.0.0/16"}));
  EXPECT_EQ(after->Annotation("note"), "changed");
}

TEST_F(SimTest, ServerSideApplyCreatesAndUpdates) {
  auto client = Admin();
  Object cluster = Cluster("applied");
  auto created = client->typed().Apply(cluster, "quenor-cluster");
  ASSERT_TRUE(created.ok()) << created.error().message();
  cluster.Set({"spec", "topology", "controlPlane", "replicas"}, 5);
  // Both applies use the same field manager, so the second one owns the replicas field and may
  // change it.
  auto updated = client->typed().Apply(cluster, "quenor-cluster");
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated->GetInt({"spec", "topology", "controlPlane", "replicas"}), 5);
  // An unchanged UID shows the second apply updated the object rather than recreating it.
  EXPECT_EQ(client->typed().Get("Cluster", "default", "applied")->UID(), created->UID());
}

TEST_F(SimTest, AdmissionWebhookRefusalIsADeniedRequest) {
  // The simulator reads faults.json from its state directory; this rule makes one POST under the
  // cluster API group fail with a webhook message, with times set to 1.
  ASSERT_TRUE(
      common::WriteFileAtomic(
          server_.state() + "/faults.json",
          R"({"rules":[{"method":"POST","path":"/apis/cluster.x-k8s.io/**",)"
          R"("webhook":"validation.cluster.x-k8s.io","message":"spec.topology is invalid","times":1}]})",
          0600)
          .ok());
  auto client = Admin();
  auto r = client->typed().Create(Cluster("denied"));
  (void)common::RemoveFile(server_.state() + "/faults.json");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrorKind::kDeniedRequest)) << r.error().message();
  // The refusal must keep its denied the request wording as well as its kind.
  EXPECT_TRUE(common::Contains(r.error().message(), "denied the request")) << r.error().message();
}

TEST_F(SimTest, Discovery) {
  auto client = Admin();
  auto version = client->discovery().Version();
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_TRUE(common::StartsWith(version->git_version, "v1.")) << version->git_version;
  auto groups = client->discovery().Groups();
  ASSERT_TRUE(groups.ok()) << groups.error().message();
  bool found = false;
  // The cluster API group must appear among the served groups.
  for (const APIGroup& g : *groups) found = found || g.name == "cluster.x-k8s.io";
  EXPECT_TRUE(found);
  auto resources = client->discovery().ResourcesFor("cluster.x-k8s.io/v1beta2");
  ASSERT_TRUE(resources.ok()) << resources.error().message();
  found = false;
  for (const APIResource& r : resources->resources)
    found = found || (r.name == "clusters" && r.namespaced);
  EXPECT_TRUE(found);
  // RawGet fetches a group's discovery document directly; a preferredVersion field shows the
  // server answered with group information.
  auto raw = client->rest().RawGet("/apis/run.quenor.corvane.com");
  ASSERT_TRUE(raw.ok()) << raw.error().message();
  EXPECT_TRUE(common::Contains(*raw, "preferredVersion"));
}

}  // namespace
}  // namespace kube
