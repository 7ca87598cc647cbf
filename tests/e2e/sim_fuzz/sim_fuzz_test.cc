// quenor-sim under random writes: a seeded management cluster with a few clusters, its
// controllers at pace 0, takes 1,000 writes of random replica counts, versions and field types
// to its Cluster API objects (most over the HTTPS API with the kube client, some with kubectl).
// Every answer is a success or a refusal (4xx), never a server failure; the server stays up, stops
// cleanly and serves again on the state the writes left. The random sequence is seeded; set
// SIM_FUZZ_SEED to replay another one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/files.h"
#include "fmt/format.h"
#include "kube/client.h"
#include "kube/object.h"
#include "tests/e2e/sim_process.h"

namespace {

using kube::Json;

// Every object lives in this namespace: the seed step, the kubeconfig default, and each list,
// create and patch use it.
constexpr char kNamespace[] = "fuzz";
constexpr int kWrites = 1000;
// With i counted from 0, writes 0, 25, 50 and so on take the kubectl path: at most 40 of the
// 1,000, fewer when the picked kind has no objects and the write is skipped.
constexpr int kKubectlEvery = 25;  // one write in 25 goes through kubectl

// One API resource to fuzz: group, version and plural build the request and kubectl's
// plural.version.group name, while kind only labels failure messages.
struct Target {
  std::string group, version, plural, kind;
  std::vector<std::string> paths;  // JSON pointers the fuzz writes
};

// Built once on first call. The Cluster resource appears at both v1beta2 and v1beta1, so the same
// objects are written through each version with that version's field paths.
const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"cluster.x-k8s.io",
       "v1beta2",
       "clusters",
       "Cluster",
       {"/spec/topology/controlPlane/replicas",
        "/spec/topology/workers/machineDeployments/0/replicas", "/spec/topology/version",
        "/spec/topology/classRef/name"}},
      {"cluster.x-k8s.io",
       "v1beta1",
       "clusters",
       "Cluster",
       {"/spec/topology/controlPlane/replicas", "/spec/topology/class"}},
      {"cluster.x-k8s.io",
       "v1beta2",
       "machinedeployments",
       "MachineDeployment",
       {"/spec/replicas", "/spec/clusterName", "/spec/template/spec/version"}},
      {"cluster.x-k8s.io",
       "v1beta2",
       "machinesets",
       "MachineSet",
       {"/spec/replicas", "/spec/template/spec/version"}},
      {"controlplane.cluster.x-k8s.io",
       "v1beta2",
       "kubeadmcontrolplanes",
       "KubeadmControlPlane",
       {"/spec/replicas", "/spec/version"}},
      {"cluster.x-k8s.io",
       "v1beta2",
       "machines",
       "Machine",
       {"/spec/clusterName", "/spec/version"}},
      {"cluster.x-k8s.io",
       "v1beta2",
       "machinehealthchecks",
       "MachineHealthCheck",
       {"/spec/checks/nodeStartupTimeoutSeconds",
        "/spec/remediation/triggerIf/unhealthyLessThanOrEqualTo"}},
  };
  return targets;
}

// Mixes in-range counts, negatives, 2147483647 (the 32-bit signed maximum), 4294967296 (2^32),
// wrong JSON types, null, an object, an array and several strings, so every path gets both fitting
// and ill-typed values.
const std::vector<Json>& Values() {
  static const std::vector<Json> values = {-5,
                                           -1,
                                           0,
                                           1,
                                           2,
                                           3,
                                           4,
                                           5,
                                           2147483647,
                                           4294967296LL,
                                           "2",
                                           "abc",
                                           1.5,
                                           true,
                                           nullptr,
                                           Json::object({{"x", 1}}),
                                           Json::array({1}),
                                           "v1.32.0+corvane.1-pelmo.1",
                                           "v1.31.4+corvane.1-pelmo.2",
                                           "v1.31.1---corvane.1-pelmo.1",
                                           "v1.20.0",
                                           "quenor-default",
                                           "50%"};
  return values;
}

// {"a":{"b":v}} for "/a/b"; a list index keeps its place as a JSON patch would.
Json MergePatchFor(const std::string& pointer, const Json& value) {
  // Splits the pointer at '/' after its leading slash: for "/spec/replicas" the loop takes "spec"
  // (from 1 to 5), then "replicas" (from 6 to the end), and stops once at passes the size.
  std::vector<std::string> steps;
  size_t at = 1;
  while (at <= pointer.size()) {
    size_t next = pointer.find('/', at);
    if (next == std::string::npos) next = pointer.size();
    steps.push_back(pointer.substr(at, next - at));
    at = next + 1;
  }
  Json out = value;
  // Wraps from the last step outward: value v becomes {"replicas":v}, then
  // {"spec":{"replicas":v}}.
  for (size_t i = steps.size(); i-- > 0;) out = Json{{steps[i], out}};
  return out;
}

// A v1beta2 Cluster with one control-plane replica and one worker pool whose replica count is
// `workers`.
Json ClusterDoc(const std::string& name, int workers) {
  return {
      {"apiVersion", "cluster.x-k8s.io/v1beta2"},
      {"kind", "Cluster"},
      {"metadata", {{"name", name}, {"namespace", kNamespace}}},
      {"spec",
       {{"topology",
         {{"classRef", {{"name", "quenor-default"}}},
          {"version", "v1.31.1+corvane.1-pelmo.1"},
          {"controlPlane", {{"replicas", 1}}},
          {"workers",
           {{"machineDeployments",
             Json::array({{{"class", "node-pool"}, {"name", "np-1"}, {"replicas", workers}}})}}},
          {"variables",
           Json::array({{{"name", "vmClass"}, {"value", "best-effort-small"}},
                        {{"name", "storageClass"}, {"value", "fenrow-default"}}})}}}}}};
}

class SimFuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The namespace flag goes to the seed step, so the state starts with seeded objects there;
    // pace 0 goes to serve.
    server_.Start("sim-fuzz-test-", {"--pace", "0"}, {"--namespace", kNamespace});
    Connect();
  }
  void TearDown() override { server_.Stop(); }

  // Also called after a relaunch: the kubeconfig is written again from the new server's state, and
  // the client is rebuilt from it.
  void Connect() {
    kubeconfig_ = server_.dir() + "/admin.kubeconfig";
    server_.WriteKubeconfig(kubeconfig_, std::string("--auth token --namespace ") + kNamespace);
    auto c = kube::Client::FromKubeconfig(kubeconfig_, "");
    ASSERT_TRUE(c.ok()) << c.error().message();
    client_ = std::move(*c);
  }

  kube::GroupVersionResource Gvr(const Target& t) { return {t.group, t.version, t.plural}; }

  // Lists the names at this target's version. A failed list yields an empty vector, which makes
  // the caller skip the write.
  std::vector<std::string> Names(const Target& t) {
    std::vector<std::string> out;
    auto list = client_->rest().List(Gvr(t), kNamespace);
    if (!list.ok()) return out;
    for (const Json& item : (*list)["items"]) out.push_back(item["metadata"]["name"]);
    return out;
  }

  // One write; returns the HTTP code (200 for a success, 0 when no answer came).
  int Write(const Target& t, const std::string& name, const std::string& pointer, const Json& value,
            bool json_patch, bool via_kubectl) {
    // A JSON patch is a single "add" at the pointer, which sets or replaces that member; otherwise
    // a merge patch nests the value under each pointer step.
    std::string body =
        json_patch ? Json::array({{{"op", "add"}, {"path", pointer}, {"value", value}}}).dump()
                   : MergePatchFor(pointer, value).dump();
    if (via_kubectl) {
      // The body goes through a file so kubectl reads it with --patch-file; stdout is dropped and
      // stderr kept for the check below.
      std::string file = server_.dir() + "/patch.json";
      EXPECT_TRUE(common::WriteFileAtomic(file, body, 0600).ok());
      std::string command = fmt::format(
          "kubectl --kubeconfig {} --request-timeout=20s patch {}.{}.{} {} -n {} --type {} "
          "--patch-file {} >/dev/null 2>{}/kubectl.err",
          kubeconfig_, t.plural, t.version, t.group, name, kNamespace,
          json_patch ? "json" : "merge", file, server_.dir());
      int rc = std::system(command.c_str());
      if (rc == 0) return 200;
      auto err = common::ReadFile(server_.dir() + "/kubectl.err");
      // kubectl names the server's refusals; anything else (no answer, 5xx) counts as 0.
      std::string text = err.ok() ? *err : "";
      // Any listed phrase counts the answer as 422, whatever status the server sent, so kubectl
      // refusals add to the 422 tally checked at the end.
      for (const char* refusal :
           {"is invalid", "Invalid", "BadRequest", "NotFound", "Conflict", "denied the request",
            "cannot be handled", "unknown field", "error decoding", "Unprocessable"}) {
        if (text.find(refusal) != std::string::npos) return 422;
      }
      // Records a failure but goes on; the 0 returned then fails the test's assertion, which
      // prints the write's details.
      ADD_FAILURE() << "kubectl failed without a refusal: " << text;
      return 0;
    }
    auto r =
        client_->rest().Patch(Gvr(t), kNamespace, name,
                              json_patch ? kube::PatchType::kJson : kube::PatchType::kMerge, body);
    if (r.ok()) return 200;
    // A webhook's denial wraps the server's answer.
    for (const common::Error* e = &r.error(); e != nullptr; e = e->cause()) {
      if (e->code() != 0) return e->code();
    }
    ADD_FAILURE() << "no answer: " << r.error().message();
    return 0;
  }

  e2e::SimProcess server_;
  std::string kubeconfig_;
  std::unique_ptr<kube::Client> client_;
};

TEST_F(SimFuzzTest, SurvivesRandomWritesAndServesAgainOnTheirState) {
  // Creates fz-1, fz-2 and fz-3 with 1, 2 and 3 workers before the seed is read.
  for (int i = 1; i <= 3; ++i) {
    auto r = client_->rest().Create({"cluster.x-k8s.io", "v1beta2", "clusters"}, kNamespace,
                                    ClusterDoc(fmt::format("fz-{}", i), i));
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  // The fixed seed makes runs repeat; SIM_FUZZ_SEED overrides it, and a non-numeric value makes
  // stoul throw.
  unsigned seed = 20240501;
  if (const char* s = std::getenv("SIM_FUZZ_SEED"); s != nullptr) seed = std::stoul(s);
  std::mt19937 rng(seed);
  // Gives a uniform index in [0, n-1]. Callers never pass 0: empty name lists are skipped before
  // picking, and paths and values are never empty.
  auto pick = [&rng](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };

  // Names are cached per plural.version key, so most writes skip the list call.
  std::map<std::string, std::vector<std::string>> names;  // by plural and version
  std::map<int, int> answers;
  for (int i = 0; i < kWrites; ++i) {
    const Target& t = Targets()[pick(Targets().size())];
    const std::string key = t.plural + "." + t.version;
    // Clearing at writes 0, 50, 100 and so on forces a fresh list, so writes aim at the objects
    // that exist now.
    if (i % 50 == 0) names.clear();  // the controllers replace machine sets and machines
    if (names.count(key) == 0) names[key] = Names(t);
    if (names[key].empty()) continue;
    const std::string& name = names[key][pick(names[key].size())];
    const std::string& pointer = t.paths[pick(t.paths.size())];
    const Json& value = Values()[pick(Values().size())];
    // pick(3) == 0 sends about one write in three as a JSON patch.
    int code = Write(t, name, pointer, value, pick(3) == 0, i % kKubectlEvery == 0);
    ++answers[code];
    // Stops at the first answer outside 200 and 4xx and prints the seed, so the same sequence can
    // be replayed.
    ASSERT_TRUE(code == 200 || (code >= 400 && code < 500))
        << "write " << i << " (seed " << seed << "): " << t.kind << " " << name << " " << pointer
        << " = " << value.dump() << " answered " << code;
    // After writes 99, 199 and so on up to 999, the process must still run and answer /healthz.
    if (i % 100 == 99) {
      ASSERT_TRUE(server_.Running()) << "the server ended after write " << i;
      EXPECT_TRUE(client_->rest().RawGet("/healthz").ok());
    }
  }
  // Only exact 200 and 422 codes count toward these checks; other 4xx answers are tallied in their
  // own entries.
  EXPECT_GT(answers[200], 50);  // the writes reached the controllers...
  EXPECT_GT(answers[422], 50);  // ...and the schemas and webhooks refused many

  // One cluster goes, in the middle of whatever the writes left.
  EXPECT_TRUE(
      client_->rest().Delete({"cluster.x-k8s.io", "v1beta2", "clusters"}, kNamespace, "fz-1").ok());

  // A clean stop, and a new server on the state the writes left.
  int status = server_.Terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_FALSE(common::PathExists(server_.state() + "/address"));
  // Uses the same state directory, so the new server loads what the writes and the delete left.
  server_.Launch({"--pace", "0"});
  Connect();
  auto clusters = client_->rest().List({"cluster.x-k8s.io", "v1beta2", "clusters"}, kNamespace);
  ASSERT_TRUE(clusters.ok()) << clusters.error().message();
  EXPECT_FALSE((*clusters)["items"].empty());
  // The same Cluster objects listed at v1beta1 must number the same as at v1beta2.
  auto old = client_->rest().List({"cluster.x-k8s.io", "v1beta1", "clusters"}, kNamespace);
  ASSERT_TRUE(old.ok()) << old.error().message();
  EXPECT_EQ(old->at("items").size(), clusters->at("items").size());
  // Gives the controllers time to act on the loaded state before the process is checked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the controllers' resync
  EXPECT_TRUE(server_.Running());
  EXPECT_TRUE(client_->rest().RawGet("/healthz").ok());
}

// However the server ends, its address file goes with it.
TEST_F(SimFuzzTest, TheAddressFileGoesWhateverEndsTheServer) {
  // SIGHUP must end the server with exit 0, and SIGSEGV must end it by that signal; either way the
  // address file must be gone.
  for (int sig : {SIGHUP, SIGSEGV}) {
    // Launch waits for the address file, so it exists at the start of each round.
    ASSERT_TRUE(common::PathExists(server_.state() + "/address"));
    int status = server_.Terminate(sig);
    EXPECT_FALSE(common::PathExists(server_.state() + "/address")) << "signal " << sig;
    if (sig == SIGHUP) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
    }
    // Relaunches so the next round has a server and TearDown has one to stop.
    server_.Launch({"--pace", "0"});
  }
}

}  // namespace
