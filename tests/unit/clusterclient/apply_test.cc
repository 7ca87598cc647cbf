/*
 * Tests Apply, ApplyFile and ApplyFileRecursively on a client over the harness's in-memory API.
 * The fixture points TMPDIR at a directory inside the harness so the temporary file each apply
 * writes can be found by AppliedFiles, clears the keep-yaml variable, and registers a Widget
 * resource so discovery can map it. Cases check the order and targets of applies, whether the
 * temporary file is removed or kept, retries of an unmappable kind on the harness clock, how
 * refusals and local errors name the document, and how a recursive apply takes a tree into one
 * namespace.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "clusterclient/cluster_client.h"
#include "common/files.h"
#include "fake_kube.h"

namespace clusterclient {
namespace {

using std::chrono::seconds;
using testing::Harness;
using testing::Json;

// Four documents: a cluster-wide Namespace, a Cluster in team-b, a ConfigMap with no namespace,
// and a Widget whose group only discovery knows.
constexpr char kManifest[] = R"(apiVersion: v1
kind: Namespace
metadata:
  name: team-b
---
apiVersion: cluster.x-k8s.io/v1beta2
kind: Cluster
metadata:
  name: c1
  namespace: team-b
spec:
  topology:
    classRef: {name: cc}
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
data:
  a: "1"
---
apiVersion: example.com/v1
kind: Widget
metadata:
  name: w1
)";

// Files named kubeapply-* in the temporary directory the test points TMPDIR at.
std::vector<std::string> AppliedFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // rfind at 0 tests a prefix, so only the apply's own temporary files are counted.
    if (e.path().filename().string().rfind("kubeapply-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

struct ApplyTest : ::testing::Test {
  void SetUp() override {
    tmp = h.kubeconfig.dir() + "/tmp";
    ASSERT_TRUE(common::MakeDirs(tmp, 0700).ok());
    // Apply writes its temporary file under TMPDIR, which keeps the files inside the test's tree.
    setenv("TMPDIR", tmp.c_str(), 1);
    // Cleared so a value left in the environment cannot keep a file in a test that expects its
    // removal.
    unsetenv(kKeepAppliedYamlEnvVar);
    h.api.resources["example.com/v1"] = {"example.com/v1", {{"widgets", "", "Widget", false}}};
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    unsetenv(kKeepAppliedYamlEnvVar);
  }
  Harness h;
  std::string tmp;
};

TEST_F(ApplyTest, EveryDocumentIsAppliedServerSideAndTheTemporaryFileRemoved) {
  auto client = h.Client();
  common::Status st = client->Apply(kManifest);
  ASSERT_TRUE(st.ok()) << st.error().message();
  std::vector<testing::Call> applies;
  for (const auto& c : h.api.calls) {
    if (c.verb == "apply") applies.push_back(c);
  }
  // One apply per document, in document order.
  ASSERT_EQ(applies.size(), 4u);
  EXPECT_EQ(applies[0].resource, "namespaces");
  EXPECT_EQ(applies[1].resource, "clusters.cluster.x-k8s.io");
  EXPECT_EQ(applies[1].ns, "team-b");
  EXPECT_EQ(applies[2].resource, "configmaps");
  EXPECT_EQ(applies[2].ns, "team-a");  // no namespace in the document: the context's
  EXPECT_EQ(applies[3].resource, "widgets.example.com");  // found through discovery
  EXPECT_TRUE(h.api.Find("Cluster", "team-b", "c1"));
  EXPECT_EQ((*h.api.Find("ConfigMap", "team-a", "settings"))["data"]["a"], "1");
  EXPECT_TRUE(AppliedFiles(tmp).empty());
}

TEST_F(ApplyTest, KeepAppliedYamlKeepsAnOwnerOnlyFileAndLogsIt) {
  setenv(kKeepAppliedYamlEnvVar, "1", 1);
  auto client = h.Client();
  ASSERT_TRUE(client->Apply(kManifest).ok());
  auto files = AppliedFiles(tmp);
  ASSERT_EQ(files.size(), 1u);
  struct stat info;
  // The kept file is readable and writable only by its owner: its permission bits are 0600.
  ASSERT_EQ(::stat(files[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(*common::ReadFile(files[0]), kManifest);
  EXPECT_TRUE(h.sink.Has("Applied yaml saved at " + files[0], 0));
}

TEST_F(ApplyTest, AnInvalidManifestIsRetriedEveryFiveSecondsForThirtySeconds) {
  auto client = h.Client();
  std::string path = h.kubeconfig.dir() + "/bad.yaml";
  ASSERT_TRUE(
      common::WriteFileAtomic(path, "apiVersion: v1\nkind: Nope\nmetadata: {name: x}\n", 0600)
          .ok());
  common::Status st = client->ApplyFile(path);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "kubectl apply failed, output: resource mapping not found for name: \"x\" namespace: \"\" from "
            "\"" +
                path +
                "\": no matches for kind \"Nope\" in version \"v1\": 1 of 1 objects not "
                "applied");
  // Attempts run every five seconds until 30 have passed, at 0, 5, 10, 15, 20, 25 and 30, so
  // discovery of v1 is asked 7 times.
  EXPECT_EQ(h.clock.Elapsed(), seconds(30));
  EXPECT_EQ(h.api.CallCount("resources", "v1"), 7);
}

TEST_F(ApplyTest, ServerRefusalsNameTheDocumentAndADenialStopsAtOnce) {
  auto client = h.Client();
  h.api.on_call = [](const testing::Call& c) -> std::optional<common::Error> {
    // Only the Cluster document is refused.
    if (c.verb == "apply" && c.name == "c1") return testing::Denied("clusters are frozen");
    return std::nullopt;
  };
  common::Status st = client->Apply(kManifest);
  ASSERT_FALSE(st.ok());
  const std::string refusal =
      "admission webhook \"guard.example\" denied the request: clusters are frozen";
  EXPECT_NE(st.error().message().find("kubectl apply failed, output: error when applying Cluster \"c1\" "
                                      "in namespace \"team-b\" from "),
            std::string::npos)
      << st.error().message();
  EXPECT_NE(st.error().message().find(refusal), std::string::npos);
  // The denial keeps its error kind and ends retrying at once, so the clock does not move.
  EXPECT_TRUE(st.error().Is(common::ErrorKind::kDeniedRequest));
  EXPECT_EQ(h.clock.Elapsed(), seconds(0));
  // The other documents were still applied.
  EXPECT_TRUE(h.api.Find("ConfigMap", "team-a", "settings"));
}

TEST_F(ApplyTest, LocalProblemsAreReportedPerDocument) {
  auto client = h.Client();
  // These fail before any request and name the document by its position, counted from 1.
  struct Case {
    std::string label, text, want;
  } cases[] = {
      {"not yaml", "a: [b\n", "error parsing "},
      {"no kind", "apiVersion: v1\nmetadata: {name: x}\n", "document 1: kind not set"},
      {"no name", "apiVersion: v1\nkind: ConfigMap\n", "document 1: metadata.name not set"},
  };
  for (const Case& c : cases) {
    std::string path = h.kubeconfig.dir() + "/case.yaml";
    ASSERT_TRUE(common::WriteFileAtomic(path, c.text, 0600).ok());
    common::Status st = client->ApplyFile(path);
    ASSERT_FALSE(st.ok()) << c.label;
    EXPECT_NE(st.error().message().find(c.want), std::string::npos)
        << c.label << ": " << st.error().message();
  }
  common::Status missing = client->ApplyFile(h.kubeconfig.dir() + "/none.yaml");
  ASSERT_FALSE(missing.ok());
  // A path that does not exist is reported after the same prefix as a failed apply.
  EXPECT_EQ(missing.error().message().rfind("kubectl apply failed, output: the path \"", 0), 0u);
}

TEST_F(ApplyTest, RecursiveApplyTakesManifestFilesOfTheTreeIntoTheNamespace) {
  auto client = h.Client();
  std::string dir = h.kubeconfig.dir() + "/manifests";
  ASSERT_TRUE(common::MakeDirs(dir + "/sub", 0700).ok());
  auto cm = [](const std::string& name, const std::string& ns) {
    std::string meta = "metadata:\n  name: " + name + "\n";
    // An empty ns leaves the namespace out of the document.
    if (!ns.empty()) meta += "  namespace: " + ns + "\n";
    return "apiVersion: v1\nkind: ConfigMap\n" + meta;
  };
  ASSERT_TRUE(common::WriteFileAtomic(dir + "/a.yaml", cm("a", ""), 0600).ok());
  ASSERT_TRUE(common::WriteFileAtomic(dir + "/sub/b.yml", cm("b", "team-c"), 0600).ok());
  // A non-manifest file in the tree must not stop the apply.
  ASSERT_TRUE(common::WriteFileAtomic(dir + "/notes.txt", "not a manifest", 0600).ok());
  // a has no namespace and takes team-c, b names team-c itself, and b is found in a subdirectory.
  ASSERT_TRUE(client->ApplyFileRecursively(dir, "team-c").ok());
  EXPECT_TRUE(h.api.Find("ConfigMap", "team-c", "a"));
  EXPECT_TRUE(h.api.Find("ConfigMap", "team-c", "b"));

  ASSERT_TRUE(common::WriteFileAtomic(dir + "/sub/c.yaml", cm("c", "team-d"), 0600).ok());
  // c names team-d, which conflicts with team-c, so the apply fails and c is not created.
  common::Status mismatch = client->ApplyFileRecursively(dir, "team-c");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_NE(mismatch.error().message().find(
                "the namespace from the provided object \"team-d\" does not match the namespace "
                "\"team-c\". You must pass '--namespace=team-d' to perform this operation."),
            std::string::npos);
  EXPECT_FALSE(h.api.Find("ConfigMap", "team-d", "c"));

  // Without --recursive only the top level counts.
  ASSERT_TRUE(client->ApplyFile(dir).ok());
  // The top-level a.yaml goes to the context's namespace, team-a, since none is given.
  EXPECT_TRUE(h.api.Find("ConfigMap", "team-a", "a"));
}

}  // namespace
}  // namespace clusterclient
