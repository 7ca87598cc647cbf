// The typed views read and write through the JSON document: a read-modify-write changes only
// what it sets and keeps every field the program does not model.
#include <gtest/gtest.h>

#include "model/cluster.h"
#include "model/core.h"
#include "model/healthcheck.h"
#include "model/labels.h"
#include "model/machines.h"
#include "model/mkc.h"
#include "model/packages.h"
#include "model/releases.h"
#include "model/vmclass.h"

namespace model {
namespace {

// A class-based cluster with two worker deployments and several fields the views do not model:
// futureField, unknownCP, unknownMD, unknownStatus and managedFields. Tests modify a fresh copy
// and compare it with another, so all of these fields must survive every edit.
kube::Json ClassyClusterJson() {
  return kube::Json::parse(R"({
    "apiVersion": "cluster.x-k8s.io/v1beta2",
    "kind": "Cluster",
    "metadata": {"name": "wc-1", "namespace": "ns1", "uid": "u-1",
                 "labels": {"run.quenor.corvane.com/mkr": "v1.30.1---corvane.1-pelmo.1"},
                 "managedFields": [{"manager": "someone"}]},
    "spec": {
      "futureField": {"x": 1},
      "topology": {
        "classRef": {"name": "builtin-generic-v3.3.0", "namespace": "corvane-system"},
        "version": "v1.30.1+corvane.1-pelmo.1",
        "controlPlane": {"replicas": 3, "unknownCP": true},
        "variables": [{"name": "vmClass", "value": "best-effort-small"},
                      {"name": "nodePoolLabels", "value": []}],
        "workers": {"machineDeployments": [
          {"class": "node-pool", "name": "np-1", "replicas": 2, "unknownMD": "keep",
           "metadata": {"annotations": {"run.quenor.corvane.com/resolve-os-image": "os-name=debian"}},
           "variables": {"overrides": [{"name": "a", "value": 1}, {"name": "vmClass", "value": "big"},
                                       {"name": "b", "value": 2}]}},
          {"class": "node-pool", "name": "np-win",
           "metadata": {"annotations": {"run.quenor.corvane.com/resolve-os-image": "os-type=windows,os-version=2022"}}}
        ]}
      }
    },
    "status": {"phase": "Provisioned",
               "initialization": {"infrastructureProvisioned": true},
               "unknownStatus": 7}
  })");
}

// Reads go straight to the JSON. An absent field reads as nullopt (ControlPlaneInitialized, the
// second deployment's Replicas) or as nullptr (a missing variable or override), not as a default
// value.
TEST(ClusterViewTest, ReadsTopology) {
  Cluster c(ClassyClusterJson());
  EXPECT_TRUE(c.HasTopology());
  EXPECT_EQ(c.ClassRefName(), "builtin-generic-v3.3.0");
  EXPECT_EQ(c.ClassRefNamespace(), "corvane-system");
  EXPECT_EQ(c.TopologyVersion(), "v1.30.1+corvane.1-pelmo.1");
  EXPECT_EQ(c.ControlPlaneReplicas(), 3);
  EXPECT_EQ(c.Phase(), "Provisioned");
  EXPECT_EQ(c.InfrastructureProvisioned(), true);
  EXPECT_EQ(c.ControlPlaneInitialized(), std::nullopt);
  ASSERT_NE(c.Variable("vmClass"), nullptr);
  EXPECT_EQ(*c.Variable("vmClass"), "best-effort-small");
  EXPECT_EQ(c.Variable("missing"), nullptr);

  std::vector<MachineDeploymentTopologyView> mds = c.MachineDeployments();
  ASSERT_EQ(mds.size(), 2u);
  EXPECT_EQ(mds[0].Name(), "np-1");
  EXPECT_EQ(mds[0].Class(), "node-pool");
  EXPECT_EQ(mds[0].Replicas(), 2);
  EXPECT_EQ(mds[1].Replicas(), std::nullopt);
  ASSERT_NE(mds[0].Override("vmClass"), nullptr);
  EXPECT_EQ(*mds[0].Override("vmClass"), "big");
  EXPECT_EQ(mds[1].Override("vmClass"), nullptr);
  // IsWindows is taken from the resolve-os-image annotation: os-name=debian reads as not Windows,
  // and os-type=windows reads as Windows.
  EXPECT_FALSE(mds[0].IsWindows());
  EXPECT_TRUE(mds[1].IsWindows());
  EXPECT_TRUE(c.FindMachineDeployment("np-win").has_value());
  EXPECT_FALSE(c.FindMachineDeployment("np-2").has_value());
}

TEST(ClusterViewTest, ReadModifyWriteKeepsUnknownFields) {
  Cluster c(ClassyClusterJson());
  c.SetControlPlaneReplicas(5);
  // These editors write into the cluster's own document, so the edits appear in c.json() without
  // any call to write them back.
  std::vector<MachineDeploymentTopology> mds = c.MutableMachineDeployments();
  mds[0].SetReplicas(4);
  // SetOverride replaces vmClass in its existing slot and RemoveOverride drops a, so the expected
  // list is vmClass then b. The second deployment had no variables section, so SetOverride creates
  // variables.overrides there.
  mds[0].SetOverride("vmClass", "bigger");
  mds[0].RemoveOverride("a");
  mds[1].SetOverride("storageClass", "gold");
  c.SetTopologyVersion("v1.31.0+corvane.1-pelmo.1");

  // The expected document is rebuilt from the fixture, so the equality check shows that nothing
  // else changed, including the unmodelled fields at every level.
  kube::Json want = ClassyClusterJson();
  kube::Json& topo = want["spec"]["topology"];
  topo["controlPlane"]["replicas"] = 5;
  topo["version"] = "v1.31.0+corvane.1-pelmo.1";
  topo["workers"]["machineDeployments"][0]["replicas"] = 4;
  topo["workers"]["machineDeployments"][0]["variables"]["overrides"] =
      kube::Json::parse(R"([{"name": "vmClass", "value": "bigger"}, {"name": "b", "value": 2}])");
  topo["workers"]["machineDeployments"][1]["variables"]["overrides"] =
      kube::Json::parse(R"([{"name": "storageClass", "value": "gold"}])");
  EXPECT_EQ(c.json(), want);

  // AppendMachineDeployment adds the entry at the end and returns an editor for it. An annotation
  // set through that editor is visible in a fresh MachineDeployments read, and os-name=windows
  // also counts as Windows.
  MachineDeploymentTopology added = c.AppendMachineDeployment({{"name", "np-3"}, {"class", "x"}});
  added.SetAnnotation(kResolveOSImageAnnotation, "os-name=windows");
  EXPECT_TRUE(c.MachineDeployments().back().IsWindows());
  EXPECT_EQ(c.MachineDeployments().size(), 3u);
}

TEST(ClusterViewTest, ClusterClassBasedRule) {
  struct Case {
    std::string name;
    kube::Json patch;  // merged into the classy fixture
    bool want;
  };
  // IsClusterClassBased needs a present topology with a non-empty classRef name and no owner
  // reference of the legacy kind. An owner of any other kind does not matter. merge_patch with a
  // null topology deletes that key.
  const Case cases[] = {
      {"classy", kube::Json::object(), true},
      {"empty class name", {{"spec", {{"topology", {{"classRef", {{"name", ""}}}}}}}}, false},
      {"no topology", {{"spec", {{"topology", nullptr}}}}, false},
      {"owned by the legacy kind",
       {{"metadata",
         {{"ownerReferences", {{{"kind", "MostriKubernetesCluster"}, {"name", "wc-1"}}}}}}},
       false},
      {"owned by something else",
       {{"metadata", {{"ownerReferences", {{{"kind", "Other"}, {"name", "x"}}}}}}},
       true},
  };
  for (const Case& c : cases) {
    kube::Json doc = ClassyClusterJson();
    doc.merge_patch(c.patch);
    EXPECT_EQ(Cluster(doc).IsClusterClassBased(), c.want) << c.name;
  }
}

TEST(ClusterViewTest, ReleaseNameAndSingleNode) {
  struct Case {
    kube::Json labels;
    std::optional<std::string> release;
  };
  // The newer release label wins when both labels are set. The legacy label is used only when the
  // newer one is absent, and having neither gives nullopt, not an empty name.
  const Case cases[] = {
      {{{kReleaseLabel, "new"}, {kLegacyReleaseLabel, "old"}}, "new"},
      {{{kLegacyReleaseLabel, "old"}}, "old"},
      {kube::Json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    Cluster cluster(kube::Json{{"metadata", {{"labels", c.labels}}}});
    EXPECT_EQ(cluster.ReleaseName(), c.release) << c.labels.dump();
  }

  struct SingleNode {
    std::string topology;
    bool want;
  };
  // Single-node means control-plane replicas of exactly 1 and no machine deployments, where an
  // empty array counts as none.
  const SingleNode nodes[] = {
      {R"({"controlPlane": {"replicas": 1}})", true},
      {R"({"controlPlane": {"replicas": 1}, "workers": {"machineDeployments": []}})", true},
      {R"({"controlPlane": {"replicas": 1}, "workers": {"machineDeployments": [{"name": "a"}]}})",
       false},
      {R"({"controlPlane": {"replicas": 3}})", false},
      {R"({"controlPlane": {}})", false},  // absent replicas: not single-node
  };
  for (const SingleNode& n : nodes) {
    Cluster cluster(kube::Json{{"spec", {{"topology", kube::Json::parse(n.topology)}}}});
    EXPECT_EQ(cluster.IsSingleNodeCluster(), n.want) << n.topology;
  }
}

TEST(MachineViewsTest, CountsAreOptional) {
  // Every count is optional on its own: spec.replicas and status.replicas are absent and read as
  // nullopt, while the ready and up-to-date counts come through.
  KubeadmControlPlane kcp(kube::Object(kube::Json::parse(R"({
    "spec": {"version": "v1.30.1", "machineTemplate": {"infrastructureRef": {"kind": "T"}}},
    "status": {"readyReplicas": 2, "upToDateReplicas": 1}})")));
  EXPECT_EQ(kcp.Replicas(), std::nullopt);
  EXPECT_EQ(kcp.Version(), "v1.30.1");
  ReplicaStatus s = kcp.Status();
  EXPECT_EQ(s.Replicas, std::nullopt);
  EXPECT_EQ(s.ReadyReplicas, 2);
  EXPECT_EQ(s.UpToDateReplicas, 1);
  ASSERT_NE(kcp.InfrastructureRef(), nullptr);

  // This status has no upToDateReplicas, so that count is nullopt. TemplateLabel reads the labels
  // under spec.template.metadata.
  MachineDeployment md(kube::Object(kube::Json::parse(R"({
    "spec": {"clusterName": "wc-1", "replicas": 3,
             "template": {"metadata": {"labels": {"topology.cluster.x-k8s.io/deployment-name": "np-1"}}}},
    "status": {"replicas": 3, "readyReplicas": 3, "availableReplicas": 2, "phase": "Running"}})")));
  EXPECT_EQ(md.ClusterName(), "wc-1");
  EXPECT_EQ(md.Replicas(), 3);
  EXPECT_EQ(md.Status().AvailableReplicas, 2);
  EXPECT_EQ(md.Status().UpToDateReplicas, std::nullopt);
  EXPECT_EQ(md.Phase(), "Running");
  EXPECT_EQ(md.TemplateLabel(kDeploymentNameLabel), "np-1");

  // The control-plane label marks a machine even when its value is empty. A missing nodeRef gives
  // an empty name, not an error.
  Machine cp(kube::Object(kube::Json::parse(R"({
    "metadata": {"labels": {"cluster.x-k8s.io/control-plane": ""}},
    "spec": {"version": "v1.30.1"}, "status": {"phase": "Provisioning"}})")));
  EXPECT_TRUE(cp.IsControlPlane());
  EXPECT_EQ(cp.NodeRefName(), "");
  Machine worker(kube::Object(kube::Json::parse(R"({"status": {"nodeRef": {"name": "node-1"}}})")));
  EXPECT_FALSE(worker.IsControlPlane());
  EXPECT_EQ(worker.NodeRefName(), "node-1");
}

TEST(HealthCheckViewTest, SectionEditsKeepTheRest) {
  Cluster c(kube::Json::parse(R"({"spec": {"topology": {"controlPlane": {"healthCheck": {
    "checks": {"unhealthyNodeConditions": [
      {"type": "Ready", "status": "False", "timeoutSeconds": 300, "extra": "x"},
      {"type": "Ready", "status": "Unknown", "timeoutSeconds": 300}]},
    "remediation": {"maxInFlight": 1}}}}}})"));
  HealthCheckSectionView view(c.ControlPlaneHealthCheck());
  EXPECT_TRUE(view.IsEnabled());  // no enabled flag: enabled
  EXPECT_EQ(view.UnhealthyNodeConditions().size(), 2u);

  // The edits work on a copy of the section, so they reach the cluster only through
  // SetControlPlaneHealthCheck.
  kube::Json section = *c.ControlPlaneHealthCheck();
  HealthCheckSection edit(&section);
  // The return value counts the entries that matched both type and status. Only the Ready/False
  // entry changes, and its extra field is kept. A pair with no match returns 0 and adds nothing,
  // so appending is a separate step.
  EXPECT_EQ(edit.SetUnhealthyNodeConditionTimeout("Ready", "False", 600), 1);
  EXPECT_EQ(edit.SetUnhealthyNodeConditionTimeout("DiskPressure", "True", 60), 0);
  edit.AppendUnhealthyNodeCondition({"DiskPressure", "True", 60});
  // These setters create nested objects as needed: nodeStartupTimeoutSeconds goes under checks,
  // and the threshold goes under remediation.triggerIf next to the existing maxInFlight.
  edit.SetNodeStartupTimeoutSeconds(1200);
  edit.SetUnhealthyLessThanOrEqualTo("40%");
  edit.SetEnabled(true);
  c.SetControlPlaneHealthCheck(section);

  EXPECT_EQ(*c.ControlPlaneHealthCheck(), kube::Json::parse(R"({
    "enabled": true,
    "checks": {"nodeStartupTimeoutSeconds": 1200, "unhealthyNodeConditions": [
      {"type": "Ready", "status": "False", "timeoutSeconds": 600, "extra": "x"},
      {"type": "Ready", "status": "Unknown", "timeoutSeconds": 300},
      {"type": "DiskPressure", "status": "True", "timeoutSeconds": 60}]},
    "remediation": {"maxInFlight": 1, "triggerIf": {"unhealthyLessThanOrEqualTo": "40%"}}})"));

  // An explicit false disables the section. A null section neither exists nor counts as enabled.
  kube::Json off = {{"enabled", false}};
  EXPECT_FALSE(HealthCheckSectionView(&off).IsEnabled());
  EXPECT_FALSE(HealthCheckSectionView(nullptr).exists());
  EXPECT_FALSE(HealthCheckSectionView(nullptr).IsEnabled());
}

TEST(HealthCheckViewTest, ClassSettingsAndStandaloneChecks) {
  // WorkerHealthCheck finds a section by class. With two pool entries the later one is returned
  // (timeout 2), and a class without healthCheck or an unknown class gives nullptr.
  ClusterClass cc(kube::Object(kube::Json::parse(R"({"spec": {
    "controlPlane": {"healthCheck": {"checks": {"nodeStartupTimeoutSeconds": 600}}},
    "workers": {"machineDeployments": [
      {"class": "pool", "healthCheck": {"checks": {"nodeStartupTimeoutSeconds": 1}}},
      {"class": "other"},
      {"class": "pool", "healthCheck": {"checks": {"nodeStartupTimeoutSeconds": 2}}}]}}})")));
  EXPECT_EQ(HealthCheckSectionView(cc.ControlPlaneHealthCheck()).NodeStartupTimeoutSeconds(), 600);
  EXPECT_EQ(HealthCheckSectionView(cc.WorkerHealthCheck("pool")).NodeStartupTimeoutSeconds(), 2);
  EXPECT_EQ(cc.WorkerHealthCheck("other"), nullptr);
  EXPECT_EQ(cc.WorkerHealthCheck("missing"), nullptr);

  // The spec editor from MutableSpec writes into the same document as the name and label setters.
  // The selector, checks and remediation therefore appear together in mhc.json(), and Spec() reads
  // the conditions back.
  MachineHealthCheck mhc;
  mhc.SetName("wc-1");
  mhc.SetClusterName("wc-1");
  mhc.SetMatchLabel(kNodePoolLabel, "wc-1-worker-pool");
  HealthCheckSection spec = mhc.MutableSpec();
  spec.SetNodeStartupTimeoutSeconds(1200);
  spec.AppendUnhealthyNodeCondition({"Ready", "False", 300});
  spec.SetUnhealthyLessThanOrEqualTo("100%");
  EXPECT_EQ(mhc.json()["spec"], kube::Json::parse(R"({
    "clusterName": "wc-1", "selector": {"matchLabels": {"node-pool": "wc-1-worker-pool"}},
    "checks": {"nodeStartupTimeoutSeconds": 1200,
               "unhealthyNodeConditions": [{"type": "Ready", "status": "False", "timeoutSeconds": 300}]},
    "remediation": {"triggerIf": {"unhealthyLessThanOrEqualTo": "100%"}}})"));
  EXPECT_EQ(mhc.MatchLabels(), (kube::StringMap{{"node-pool", "wc-1-worker-pool"}}));
  EXPECT_EQ(mhc.Spec().UnhealthyNodeConditions(),
            (std::vector<UnhealthyNodeCondition>{{"Ready", "False", 300}}));
}

TEST(MostriKubernetesClusterViewTest, NodePoolEditsKeepUnknownFields) {
  // An object of the legacy kind with unknown fields in both the control plane and the node pool.
  // The edits below must leave those fields and the status as they were.
  const char* doc = R"({
    "metadata": {"name": "legacy", "namespace": "ns1"},
    "spec": {"distribution": {"fullVersion": "v1.20.1+corvane.1-pelmo.2", "version": "v1.20"},
             "topology": {
               "controlPlane": {"replicas": 1, "vmClass": "small", "mkr": {"reference": {"name": "r1"}},
                                "unknown": 1},
               "nodePools": [{"name": "np-1", "replicas": 2, "vmClass": "small", "labels": {"a": "b"},
                              "storageClass": "gold", "nodeDrainTimeout": "5m", "unknown": 2}]}},
    "status": {"phase": "running", "totalWorkerReplicas": 2}})";
  MostriKubernetesCluster mkc(kube::Object(kube::Json::parse(doc)));
  EXPECT_EQ(mkc.DistributionFullVersion(), "v1.20.1+corvane.1-pelmo.2");
  EXPECT_EQ(mkc.ControlPlane().ReleaseReferenceName(), "r1");
  EXPECT_EQ(mkc.TotalWorkerReplicas(), 2);
  std::vector<TopologySettingsView> pools = mkc.NodePools();
  ASSERT_EQ(pools.size(), 1u);
  EXPECT_EQ(pools[0].Name(), "np-1");
  EXPECT_EQ(pools[0].Labels(), (kube::StringMap{{"a", "b"}}));
  EXPECT_EQ(pools[0].NodeDrainTimeout(), "5m");

  // Both editors change the object in place. SetReleaseReference replaces the mkr.reference
  // object, which shows as its name changing from r1 to r2.
  mkc.MutableNodePools()[0].SetReplicas(5);
  mkc.MutableControlPlane().SetReleaseReference({{"name", "r2"}});
  kube::Json want = kube::Json::parse(doc);
  want["spec"]["topology"]["nodePools"][0]["replicas"] = 5;
  want["spec"]["topology"]["controlPlane"]["mkr"]["reference"]["name"] = "r2";
  EXPECT_EQ(mkc.json(), want);
}

TEST(ReleaseViewsTest, FieldsAndImages) {
  // An inactive label, even with an empty value, makes IsActive false. Image strings are joined as
  // repository/name:tag, and the slash or colon part is left out when its field is missing.
  MostriKubernetesRelease old(kube::Object(kube::Json::parse(R"({
    "metadata": {"labels": {"inactive": ""}},
    "spec": {"version": "v1.20.1+corvane.1", "kubernetesVersion": "v1.20.1",
             "images": [{"repository": "reg.example", "name": "etcd", "tag": "v3"},
                        {"name": "pause"}, {"repository": "r", "name": "dns"}]}})")));
  EXPECT_FALSE(old.IsActive());
  EXPECT_EQ(old.LegacyKubernetesVersion(), "v1.20.1");
  std::vector<std::string> images;
  for (const ReleaseImage& i : old.Images()) images.push_back(i.String());
  EXPECT_EQ(images, (std::vector<std::string>{"reg.example/etcd:v3", "pause", "r/dns"}));

  // The version comes from spec.version and the Kubernetes version from spec.kubernetes.version.
  // With no bootstrap package list, the names are empty rather than an error.
  KubernetesRelease kr(kube::Object(kube::Json::parse(R"({
    "metadata": {"name": "v1.30.1---corvane.1-pelmo.1"},
    "spec": {"version": "v1.30.1+corvane.1-pelmo.1", "kubernetes": {"version": "v1.30.1"},
             "osImages": [{"name": "debian"}, {"name": "ubuntu"}]}})")));
  EXPECT_EQ(kr.Version(), "v1.30.1+corvane.1-pelmo.1");
  EXPECT_EQ(kr.KubernetesVersion(), "v1.30.1");
  EXPECT_EQ(kr.OSImageNames(), (std::vector<std::string>{"debian", "ubuntu"}));
  EXPECT_TRUE(kr.BootstrapPackageNames().empty());
}

TEST(PackageViewsTest, BootstrapEntries) {
  // HasValuesFrom is true when valuesFrom is present, and HasProviderRef only when that valuesFrom
  // holds a providerRef. A core package with no entry gives nullopt.
  ClusterBootstrap cb(kube::Object(kube::Json::parse(R"({"spec": {
    "sella": {"refName": "sella.corvane.com.1.0", "valuesFrom": {"providerRef": {"name": "x"}}},
    "cni": {"refName": "fenrow-cni.corvane.com.1.13"},
    "csi": {"refName": "csi.corvane.com.2", "valuesFrom": {"secretRef": "s"}},
    "additionalPackages": [{"refName": "metrics.corvane.com.0.6"}]}})")));
  ASSERT_TRUE(cb.CorePackage("sella").has_value());
  EXPECT_TRUE(cb.CorePackage("sella")->HasProviderRef());
  EXPECT_FALSE(cb.CorePackage("cni")->HasValuesFrom());
  EXPECT_TRUE(cb.CorePackage("csi")->HasValuesFrom());
  EXPECT_FALSE(cb.CorePackage("csi")->HasProviderRef());
  EXPECT_FALSE(cb.CorePackage("cpi").has_value());
  ASSERT_EQ(cb.AdditionalPackages().size(), 1u);
  EXPECT_EQ(cb.AdditionalPackages()[0].RefName(), "metrics.corvane.com.0.6");

  // Here ShortName cuts refName at its first dot, and a default Package with no refName gives an
  // empty name.
  Package p(kube::Object(kube::Json{{"spec", {{"refName", "fenrow-cni.corvane.com"}}}}));
  EXPECT_EQ(p.ShortName(), "fenrow-cni");
  EXPECT_EQ(Package().ShortName(), "");
}

}  // namespace
}  // namespace model

namespace model {
namespace {

TEST(VirtualMachineClassViewTest, HardwareInBytes) {
  struct Case {
    kube::Json hardware;
    int64_t cpus;
    std::optional<int64_t> memory;  // nullopt: error
  };
  // Memory takes a quantity string with a binary suffix (4Gi is 4 × 1024³ = 4294967296) or a
  // decimal suffix with fractions (1.5G is 1500000000), or a plain number of bytes. Absent cpus or
  // memory read as 0. A string that is not a quantity, or a value that is neither string nor
  // number, is an error that names the class.
  const Case cases[] = {
      {{{"cpus", 2}, {"memory", "4Gi"}}, 2, 4294967296},
      {{{"cpus", 8}, {"memory", "1.5G"}}, 8, 1500000000},
      {{{"memory", 2048}}, 0, 2048},
      {kube::Json::object(), 0, 0},
      {{{"memory", "lots"}}, 0, std::nullopt},
      {{{"memory", true}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware.dump());
    VirtualMachineClass vmc(kube::Object(kube::Json{{"metadata", {{"name", "best-effort-small"}}},
                                                    {"spec", {{"hardware", c.hardware}}}}));
    EXPECT_EQ(vmc.Cpus(), c.cpus);
    common::Result<int64_t> memory = vmc.MemoryBytes();
    if (c.memory) {
      ASSERT_TRUE(memory.ok()) << memory.error().message();
      EXPECT_EQ(*memory, *c.memory);
    } else {
      ASSERT_FALSE(memory.ok());
      EXPECT_EQ(
          memory.error().message().rfind("memory of VirtualMachineClass best-effort-small: ", 0),
          0u);
    }
  }
}

}  // namespace
}  // namespace model

namespace model {
namespace {

TEST(CoreViewsTest, SecretDataIsDecoded) {
  // Data returns the decoded form of a stored value. A missing key gives an empty optional, while
  // a value that does not decode, or is not a string, is an error naming the secret and the key.
  Secret s(kube::Object(kube::Json::parse(R"({
    "metadata": {"name": "wc-1-kubeconfig", "namespace": "ns1"},
    "data": {"value": "YXBpVmVyc2lvbjogdjE=", "bad": "%%%", "number": 5}})")));
  common::Result<std::optional<std::string>> value = s.Data("value");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "apiVersion: v1");
  common::Result<std::optional<std::string>> missing = s.Data("other");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  for (const char* key : {"bad", "number"}) {
    common::Result<std::optional<std::string>> bad = s.Data(key);
    ASSERT_FALSE(bad.ok()) << key;
    EXPECT_EQ(bad.error().message().rfind(
                  "secret ns1/wc-1-kubeconfig data \"" + std::string(key) + "\": ", 0),
              0u);
  }
  // SetData stores the encoded form, as the raw GetString read shows, and Data gives back the
  // original text including its newline.
  s.SetData("ssh-privatekey", "key\n");
  EXPECT_EQ(s.GetString({"data", "ssh-privatekey"}), "a2V5Cg==");
  EXPECT_EQ(**s.Data("ssh-privatekey"), "key\n");

  // ConfigMap data is plain text and comes back as a string map with no decoding.
  ConfigMap cm(kube::Object(kube::Json{{"data", {{"issuer", "https://x"}}}}));
  EXPECT_EQ(cm.Data(), (kube::StringMap{{"issuer", "https://x"}}));
}

}  // namespace
}  // namespace model
