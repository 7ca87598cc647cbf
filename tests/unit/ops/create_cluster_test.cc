// The operations client's CreateCluster over the fake management cluster: what it asks for and
// in which order, the temporary admin kubeconfig, and the errors of each step.
#include <filesystem>
#include <sstream>

#include "common/files.h"
#include "gtest/gtest.h"
#include "ops/client.h"
#include "ops/core_packages.h"
#include "ops/validate.h"
#include "unit/ops/fake_cluster_client.h"
#include "unit/runtime/runtime_test_util.h"

namespace ops {
namespace {

using runtime::testing::ModeOf;
using runtime::testing::ScopedEnv;
using testing::Json;
using testing::KubeconfigText;

// Runs CreateCluster through PelmoClient with the fixture's fake factory. Every cluster client it
// builds is then a FakeClusterClient on the shared state, and each creation is recorded in
// factory->requests.
class CreateClusterTest : public ::testing::Test, public testing::WorkloadFixture {
 protected:
  // Seeds a class-based Cluster wc in ns1 and its admin kubeconfig. Adds a ClusterBootstrap whose
  // sella and cni entries both carry a providerRef, so both are waited for, and the two Packages
  // they name. Finally writes the cluster config file that is to be applied.
  void SetUp() override {
    state->Add(testing::ClassCluster("wc", "ns1", Json::array()));
    // Keyed ns/name as the fake's kubeconfig lookup expects; its only context, wc-admin@wc, is
    // expected on the workload client request.
    state->admin_kubeconfigs["ns1/wc"] = KubeconfigText({"wc-admin@wc"}, "wc-admin@wc");
    Json bootstrap =
        testing::Object("run.quenor.corvane.com/v1alpha3", "ClusterBootstrap", "wc", "ns1");
    Json provider = {{"providerRef", {{"kind", "X"}, {"name", "y"}}}};
    bootstrap["spec"] = {
        {"sella", {{"refName", "sella-controller.corvane.com.1.0"}, {"valuesFrom", provider}}},
        {"cni", {{"refName", "fenrow-cni.corvane.com.1.0"}, {"valuesFrom", provider}}}};
    state->Add(bootstrap);
    // The sella Package lives in the cluster namespace and the cni Package in
    // kCorePackageNamespace, which is where collection reads each of them.
    for (auto [name, ns] : {std::pair{"sella-controller.corvane.com.1.0", "ns1"},
                            std::pair{"fenrow-cni.corvane.com.1.0", kCorePackageNamespace}}) {
      Json pkg = testing::Object("data.packaging.quenor.corvane.com/v1alpha1", "Package", name, ns);
      // The refName is the package name without its trailing version suffix.
      pkg["spec"]["refName"] = std::string(name).substr(0, std::string(name).find(".1.0"));
      state->Add(pkg);
    }
    file = config_dir.Write("cluster.yaml", "kind: Cluster\nmetadata: {name: wc}\n");
  }

  std::unique_ptr<PelmoClient> Client() {
    PelmoClientParams p = Params(temp.path());
    // Progress lines go into the progress stream under the fake clock, so the test can search the
    // text afterwards.
    p.progressLine = [this] {
      return std::make_unique<runtime::ProgressLine>(progress, true, clock, 0);
    };
    auto client = PelmoClient::New(std::move(p));
    // The 40 minutes is expected to reach the management client's OperationTimeout.
    client->ConfigureTimeout(std::chrono::minutes(40));
    return client;
  }

  // Marked class-based, since CreateCluster refuses a configuration file not marked so.
  CreateClusterOptions Options(const std::string& name = "wc") {
    CreateClusterOptions o;
    o.ClusterName = name;
    o.TargetNamespace = "ns1";
    o.IsInputFileClusterClassBased = true;
    o.ClusterConfigFile = file;
    return o;
  }

  // A fresh management cluster.
  void Reset() {
    // Clears the state and factory fields that the failure cases change, then reseeds through
    // SetUp. Factory requests restart at index 0 and errors injected for one case can't reach the
    // next.
    state->objects.clear();
    state->calls.clear();
    state->applied.clear();
    state->apply_error.reset();
    state->initialized_error.reset();
    state->ready_error.reset();
    state->package_wait = nullptr;
    factory->requests.clear();
    factory->errors.clear();
    SetUp();
  }

  // Where the workload client's temporary admin kubeconfig is written; HOME points at home, so the
  // file stays under a test directory.
  std::string TempKubeconfigDir() const { return home.path() + "/.kube-pelmo/tmp"; }

  testing::TempDir home;
  // Declared after home so that home's path exists when HOME is set to it.
  ScopedEnv home_env{"HOME", home.path()};
  std::string file;
  std::ostringstream progress;
  runtime::testing::FakeClock clock;
};

// A full successful creation. The manifest is applied once through the management kubeconfig. Then
// initialization is awaited, the admin kubeconfig is read, node readiness is awaited, and the
// Cluster and its bootstrap are read. Last, the packages are looked up and waited on, sella on the
// management cluster and cni on the workload one.
TEST_F(CreateClusterTest, AppliesWaitsAndLeavesNoCredentialBehind) {
  CreateClusterOptions options = Options();
  bool attempted = false;
  // true asks CreateCluster to wait; attempted is expected to be true once the request has been
  // sent.
  common::Status st = Client()->CreateCluster(&options, true, &attempted);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_TRUE(attempted);
  EXPECT_EQ(options.Kubeconfig.Path, kubeconfig);  // from the region context
  EXPECT_EQ(options.Kubeconfig.Context, "mgmt");
  EXPECT_EQ(state->applied, std::vector<std::string>{"kind: Cluster\nmetadata: {name: wc}\n"});

  // poll=none means the admin kubeconfig is read once, without poll options, right after
  // initialization.
  const std::string admin = "kubeconfig ns1/wc poll=none";
  // The workload client's kubeconfig path is only known after the run, so it is taken from the
  // second factory request.
  EXPECT_EQ(state->calls, (std::vector<std::string>{
                              "apply on " + kubeconfig, "wait initialized ns1/wc", admin,
                              "wait ready ns1/wc replicas=true", "get Cluster ns1/wc",
                              "get ClusterBootstrap ns1/wc",
                              "package ns1/sella-controller.corvane.com.1.0 on " + kubeconfig,
                              "package corvane-system-pelmo/fenrow-cni.corvane.com.1.0 on " +
                                  factory->requests.at(1).kubeconfig,
                              "wait package ns1/wc-sella-controller on " + kubeconfig,
                              "wait package corvane-system-pelmo/wc-fenrow-cni on " +
                                  factory->requests.at(1).kubeconfig}));

  // The management cluster with the client's timeout and a progress observer; the workload
  // cluster from an owner-only temporary kubeconfig holding the admin credentials.
  ASSERT_EQ(factory->requests.size(), 2u);
  const auto& mgmt = factory->requests[0];
  EXPECT_EQ(mgmt.kubeconfig, kubeconfig);
  EXPECT_EQ(mgmt.options.GetClientInterval, std::chrono::seconds(1));
  EXPECT_EQ(mgmt.options.GetClientTimeout, std::chrono::seconds(3));
  EXPECT_EQ(mgmt.options.OperationTimeout, std::chrono::minutes(40));
  EXPECT_TRUE(mgmt.options.clusterObserver);
  const auto& workload = factory->requests[1];
  // The temporary file is created 0600 in a 0700 directory and is gone by the time CreateCluster
  // returns. The factory captured its mode and content while the file existed.
  EXPECT_EQ(common::DirName(workload.kubeconfig), TempKubeconfigDir());
  EXPECT_EQ(workload.file_mode, 0600);
  EXPECT_EQ(workload.context, "wc-admin@wc");
  EXPECT_NE(workload.file_content.find("wc-admin@wc-cluster"), std::string::npos);
  // The workload client gets a fixed 15-minute operation timeout rather than the client's 40, and
  // a zero GetClientInterval.
  EXPECT_EQ(workload.options.OperationTimeout, std::chrono::minutes(15));
  EXPECT_EQ(workload.options.GetClientInterval, common::Duration(0));
  EXPECT_FALSE(common::PathExists(workload.kubeconfig));
  EXPECT_EQ(ModeOf(TempKubeconfigDir()), 0700u);

  for (const char* line :
       {"waiting for cluster to be initialized...", "waiting for cluster nodes to be available...",
        "waiting for addons core packages installation..."}) {
    EXPECT_TRUE(sink.Has(line, 0)) << line;
  }
  EXPECT_TRUE(sink.Has("Waiting for the Kubernetes Cluster service for workload cluster", 3));
  // The progress line counts the two core packages that have providerRefs.
  EXPECT_NE(progress.str().find("wc: core packages, 2 of 2 done"), std::string::npos)
      << progress.str();
}

// Each case breaks one step on a fresh state and checks the full wrapped message and that
// attempted is still true. It also checks that no temporary kubeconfig is left behind, even when
// the failure came after that file was written.
TEST_F(CreateClusterTest, EveryFailureIsWrappedAndTheKubeconfigGoes) {
  struct Case {
    const char* name;
    std::function<void(CreateClusterTest&)> arrange;
    std::string want;
  };
  const std::string wait = "failed waiting for workload cluster: ";
  const Case cases[] = {
      {"apply refused",
       [](CreateClusterTest& t) {
         t.state->apply_error = common::Error("admission webhook \"guard\" denied the request: no");
       },
       "failed to apply the cluster configuration: admission webhook \"guard\" denied the "
       "request: no"},
      {"never initialized",
       [](CreateClusterTest& t) { t.state->initialized_error = common::Error("timed out"); },
       wait + "unable to wait for cluster and get the cluster kubeconfig: error waiting for "
              "cluster to be provisioned (this may take a few minutes): timed out"},
      {"no admin kubeconfig", [](CreateClusterTest& t) { t.state->admin_kubeconfigs.clear(); },
       wait + "unable to wait for cluster and get the cluster kubeconfig: unable to extract kube "
              "config for cluster wc: secrets \"wc-kubeconfig\" not found"},
      {"nodes never ready",
       [](CreateClusterTest& t) { t.state->ready_error = common::Error("machine m1 has no node"); },
       wait + "unable to wait for cluster nodes to be available: machine m1 has no node"},
      {"workload cluster unreachable",
       [](CreateClusterTest& t) {
         // nullopt lets the management client be created, so the error falls on the second
         // request, the workload one.
         t.factory->errors = {std::nullopt, common::Error("refused")};
       },
       wait + "unable to create workload cluster client: refused"},
      {"package failed",
       [](CreateClusterTest& t) {
         t.state->package_wait = [](const std::string&, const std::string&, const std::string&,
                                    common::Duration) {
           return common::Status(common::Error("package reconciliation failed. package: x"));
         };
       },
       wait + "error waiting for addons to get installed: failure while waiting for packages to "
              "be installed: package reconciliation failed. package: x"},
      {"no bootstrap",
       [](CreateClusterTest& t) {
         // Removing the bootstrap shows it is read only at the package step, after the nodes are
         // ready.
         std::erase_if(t.state->objects,
                       [](const kube::Object& o) { return o.Kind() == "ClusterBootstrap"; });
       },
       wait + "error waiting for addons to get installed: error while getting ClusterBootstrap "
              "object for workload cluster: wc: clusterbootstrap \"wc\" not found"},
  };
  for (const Case& c : cases) {
    // Reset before each case so that one case's arrangement cannot leak into the next.
    Reset();
    c.arrange(*this);
    CreateClusterOptions options = Options();
    bool attempted = false;
    common::Status st = Client()->CreateCluster(&options, true, &attempted);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error().message(), c.want) << c.name;
    EXPECT_TRUE(attempted) << c.name;
    std::vector<std::string> left;
    // Skipped when the directory was never created.
    if (common::IsDirectory(TempKubeconfigDir())) {
      for (const auto& e : std::filesystem::directory_iterator(TempKubeconfigDir())) {
        left.push_back(e.path().string());
      }
    }
    // gtest builds the message only when the check fails, so front() is never read on an empty
    // vector.
    EXPECT_TRUE(left.empty()) << c.name << ": " << left.front();
  }
}

// Validation failures return before any client is created, with attempted set to false. Wc-1 fails
// on its capital W, which the leading [a-z0-9] class rejects.
TEST_F(CreateClusterTest, RefusedBeforeAnythingIsSent) {
  CreateClusterOptions bad = Options("Wc-1");
  bool attempted = true;
  common::Status st = Client()->CreateCluster(&bad, true, &attempted);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(IsValidationError(st.error(), kInvalidClusterNameCode));
  EXPECT_EQ(st.error().message(),
            "cluster name doesn't match regex ^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$, can contain "
            "only lowercase alphanumeric characters, '.' and '-'");
  EXPECT_FALSE(attempted);
  EXPECT_TRUE(factory->requests.empty());

  PelmoClientParams no_region = Params(temp.path());
  // Without clusterKubeConfig the current context can't be found, and that error is returned
  // before anything is applied.
  no_region.clusterKubeConfig.reset();
  CreateClusterOptions options = Options();
  st = PelmoClient::New(std::move(no_region))->CreateCluster(&options, true, &attempted);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "cannot get current supervisor cluster context: error while getting current "
            "management cluster context");
  EXPECT_FALSE(attempted);

  // A file not marked class-based is refused and nothing is applied.
  options.IsInputFileClusterClassBased = false;
  st = Client()->CreateCluster(&options, true, &attempted);
  EXPECT_EQ(st.error().message(), "the configuration file is not clusterclass based");
  EXPECT_TRUE(state->applied.empty());
}

// With wait set to false only the apply happens. With wait set to true but the stored Cluster
// lacking spec.topology, the run ends after reading the Cluster: there is no bootstrap read and no
// package wait.
TEST_F(CreateClusterTest, WithoutWaitingOrClassOnlyWhatIsAsked) {
  CreateClusterOptions options = Options();
  bool attempted = false;
  ASSERT_TRUE(Client()->CreateCluster(&options, false, &attempted).ok());
  EXPECT_EQ(state->calls, std::vector<std::string>{"apply on " + kubeconfig});

  // A cluster that turns out not to be class-based gets no package wait.
  state->calls.clear();
  // front() is the Cluster added first in SetUp.
  state->objects.front().json()["spec"].erase("topology");
  ASSERT_TRUE(Client()->CreateCluster(&options, true, &attempted).ok());
  EXPECT_EQ(state->calls.back(), "get Cluster ns1/wc");
  EXPECT_FALSE(sink.Has("waiting for addons core packages installation...", 0));
}

}  // namespace
}  // namespace ops
