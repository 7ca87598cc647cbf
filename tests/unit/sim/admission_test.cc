// The platform's webhooks through the store: what they default and what they refuse, with the
// texts a client sees.
#include "sim/api/admission.h"

#include <gtest/gtest.h>

#include "sim/api/clusters.h"
#include "sim/api/errors.h"
#include "sim_test_support.h"

namespace sim::api {
namespace {

using nlohmann::json;

// Writes go through the store from ManagementFixture, so every create and patch passes the
// platform's admission checks. All objects live in namespace "ns".
class AdmissionTest : public ::testing::Test, public testing::ManagementFixture {
 protected:
  // The API version is chosen from the group alone: the two Cluster API groups use v1beta2 and
  // every other group v1.
  std::shared_ptr<const ResourceType> T(const std::string& group, const std::string& plural) {
    return store().FindType(
        group,
        group == "controlplane.cluster.x-k8s.io" || group == "cluster.x-k8s.io" ? "v1beta2" : "v1",
        plural);
  }
  json Doc(const std::string& api, const std::string& kind, const std::string& name,
           const json& spec) {
    json d = testing::Obj(api, kind, name, "ns");
    d["spec"] = spec;
    return d;
  }
  common::Result<WriteResult> Create(const std::string& plural, const json& doc) {
    // The group is the part of apiVersion before '/'; without a '/', find returns npos and substr
    // keeps the whole string.
    std::string api = doc["apiVersion"];
    return store().Create(*T(api.substr(0, api.find('/')), plural), "ns", doc);
  }
  common::Result<WriteResult> Patch(const std::string& group, const std::string& plural,
                                    const std::string& name, const json& patch) {
    // The patch is sent as merge-patch JSON text, so nested objects merge and a null value removes
    // a field.
    return store().Patch(*T(group, plural), "ns", name, PatchType::kMerge, patch.dump());
  }
};

// The reference names a group and kind but carries no version.
json Ref(const std::string& kind, const std::string& name) {
  return {{"apiGroup", "corvane.infrastructure.cluster.x-k8s.io"}, {"kind", kind}, {"name", name}};
}

json ClusterSpec(const std::string& version) {
  return {{"topology", {{"classRef", {{"name", "cc"}}}, {"version", version}}}};
}

// The version is given without a leading "v", and the defaults test shows it stored as "v1.31.1".
// The bootstrap secret name satisfies the bootstrap check that an empty bootstrap fails.
json MachineDeploymentSpec() {
  return {{"clusterName", "c"},
          {"template",
           {{"spec",
             {{"clusterName", "c"},
              {"version", "1.31.1"},
              {"bootstrap", {{"dataSecretName", "d"}}},
              {"infrastructureRef", Ref("FenrowMachineTemplate", "t")}}}}}};
}

// The control plane starts at v1.30.2, so a one-minor step is v1.31.x and v1.32.0 is refused.
json ControlPlaneSpec(int replicas) {
  return {
      {"replicas", replicas},
      {"version", "v1.30.2"},
      {"machineTemplate", {{"spec", {{"infrastructureRef", Ref("FenrowMachineTemplate", "t")}}}}}};
}

// The three objects are created first. The Cluster is at v1.30.5+x.1, the MachineDeployment uses
// the defaulted selector, and the control plane has one replica. Each case then patches one of
// them and must be refused with the exact message, HTTP 422 and reason Invalid.
TEST_F(AdmissionTest, RefusesWhatThePlatformRefuses) {
  const std::string capi = "cluster.x-k8s.io";
  const std::string cp = "controlplane.cluster.x-k8s.io";
  ASSERT_TRUE(
      Create("clusters", Doc(capi + "/v1beta2", "Cluster", "c", ClusterSpec("v1.30.5+x.1"))).ok());
  ASSERT_TRUE(Create("machinedeployments",
                     Doc(capi + "/v1beta2", "MachineDeployment", "md", MachineDeploymentSpec()))
                  .ok());
  ASSERT_TRUE(Create("kubeadmcontrolplanes",
                     Doc(cp + "/v1beta2", "KubeadmControlPlane", "kcp", ControlPlaneSpec(1)))
                  .ok());
  struct Case {
    std::string name, group, plural, object;
    json patch;
    std::string message;
  };
  const std::string denied = "admission webhook \"validation.";
  // The messages show how values are read. The stored version appears without its "v", and
  // "latest" is reported as "vlatest", so a "v" is added before parsing. The negative count lacks
  // the webhook prefix, so it is rejected by schema validation. The release-name case is refused
  // by a second webhook. In the selector case, the defaulted cluster and deployment labels are
  // merged into the new selector before it is compared with the template labels.
  const std::vector<Case> cases = {
      {"a lower version",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", {{"version", "v1.29.8+x.1"}}}}}},
       denied + "cluster.cluster.x-k8s.io\" denied the request: Cluster.cluster.x-k8s.io \"c\" is "
                "invalid: spec.topology.version: Invalid value: \"v1.29.8+x.1\": version cannot "
                "be decreased from \"1.30.5+x.1\" to \"1.29.8+x.1\""},
      {"two minor versions up",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", {{"version", "v1.32.0+x.1"}}}}}},
       denied + "cluster.cluster.x-k8s.io\" denied the request: Cluster.cluster.x-k8s.io \"c\" is "
                "invalid: spec.topology.version: Forbidden: version cannot be increased from "
                "\"1.30.5+x.1\" to \"1.32.0+x.1\""},
      {"a release name for a version",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", {{"version", "v1.31.1---x.1"}}}}}},
       denied + "cluster.run.quenor.corvane.com\" denied the request: Cluster.cluster.x-k8s.io "
                "\"c\" is invalid: spec.topology.version: Invalid value: \"v1.31.1---x.1\": must "
                "be a release version such as \"v1.31.1+x.1\", not a release name (the version "
                "writes \"+\" where the name has \"---\")"},
      {"not a version",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", {{"version", "latest"}}}}}},
       denied + "cluster.cluster.x-k8s.io\" denied the request: Cluster.cluster.x-k8s.io \"c\" is "
                "invalid: spec.topology.version: Invalid value: \"vlatest\": version must be a "
                "valid semantic version"},
      {"topology removed",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", nullptr}}}},
       denied + "cluster.cluster.x-k8s.io\" denied the request: Cluster.cluster.x-k8s.io \"c\" is "
                "invalid: spec.topology: Forbidden: cannot be removed from an existing Cluster"},
      {"a negative count",
       capi,
       "clusters",
       "c",
       {{"spec", {{"topology", {{"controlPlane", {{"replicas", -1}}}}}}}},
       "Cluster.cluster.x-k8s.io \"c\" is invalid: spec.topology.controlPlane.replicas: Invalid "
       "value: -1: spec.topology.controlPlane.replicas in body should be greater than or equal to "
       "0"},
      {"another cluster",
       capi,
       "machinedeployments",
       "md",
       {{"spec", {{"clusterName", "d"}}}},
       denied + "machinedeployment.cluster.x-k8s.io\" denied the request: "
                "MachineDeployment.cluster.x-k8s.io \"md\" is invalid: spec.clusterName: "
                "Forbidden: field is immutable"},
      {"a selector the template does not match",
       capi,
       "machinedeployments",
       "md",
       {{"spec", {{"selector", {{"matchLabels", {{"app", "x"}}}}}}}},
       denied + "machinedeployment.cluster.x-k8s.io\" denied the request: "
                "MachineDeployment.cluster.x-k8s.io \"md\" is invalid: "
                "spec.template.metadata.labels: Invalid value: "
                "{\"cluster.x-k8s.io/cluster-name\":\"c\",\"cluster.x-k8s.io/deployment-name\":"
                "\"md\"}: must match spec.selector "
                "\"app=x,cluster.x-k8s.io/cluster-name=c,cluster.x-k8s.io/deployment-name=md\""},
      {"an even control plane",
       cp,
       "kubeadmcontrolplanes",
       "kcp",
       {{"spec", {{"replicas", 2}}}},
       denied + "kubeadmcontrolplane.controlplane.cluster.x-k8s.io\" denied the request: "
                "KubeadmControlPlane.controlplane.cluster.x-k8s.io \"kcp\" is invalid: "
                "spec.replicas: Forbidden: replicas cannot be an even number when etcd is stacked"},
      {"no control plane",
       cp,
       "kubeadmcontrolplanes",
       "kcp",
       {{"spec", {{"replicas", 0}}}},
       denied + "kubeadmcontrolplane.controlplane.cluster.x-k8s.io\" denied the request: "
                "KubeadmControlPlane.controlplane.cluster.x-k8s.io \"kcp\" is invalid: "
                "spec.replicas: Forbidden: replicas cannot be less than or equal to 0"},
      {"a control plane two minor versions up",
       cp,
       "kubeadmcontrolplanes",
       "kcp",
       {{"spec", {{"version", "v1.32.0"}}}},
       denied + "kubeadmcontrolplane.controlplane.cluster.x-k8s.io\" denied the request: "
                "KubeadmControlPlane.controlplane.cluster.x-k8s.io \"kcp\" is invalid: "
                "spec.version: Forbidden: cannot update Kubernetes version from v1.30.2 to "
                "v1.32.0"},
  };
  // Every case patches the same live objects, which only works because each refusal leaves the
  // stored object unchanged.
  for (const Case& c : cases) {
    auto r = Patch(c.group, c.plural, c.object, c.patch);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(HttpCode(r.error()), 422) << c.name;
    EXPECT_EQ(ReasonFor(r.error()), "Invalid") << c.name;
  }
  // The refusals changed nothing; a one-minor upgrade goes through.
  auto ok = Patch(capi, "clusters", "c", {{"spec", {{"topology", {{"version", "v1.31.1+x.1"}}}}}});
  EXPECT_TRUE(ok.ok()) << ok.error().message();
}

// An empty bootstrap object names neither a data secret nor a config reference, so the Machine is
// refused.
TEST_F(AdmissionTest, RefusesIncompleteMachinesAndHealthChecks) {
  json machine = Doc("cluster.x-k8s.io/v1beta2", "Machine", "m",
                     {{"clusterName", "c"},
                      {"bootstrap", json::object()},
                      {"infrastructureRef", Ref("FenrowMachine", "m")}});
  auto r = Create("machines", machine);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "admission webhook \"validation.machine.cluster.x-k8s.io\" denied the request: "
            "Machine.cluster.x-k8s.io \"m\" is invalid: spec.bootstrap.data: Required value: "
            "expected either spec.bootstrap.dataSecretName or spec.bootstrap.configRef to be "
            "populated");
  // Three faults are reported together in one bracketed list, in field order. They are the empty
  // selector, a startup timeout of 10 s under the 30 s minimum, and a threshold that is neither an
  // integer nor a percentage.
  json mhc = Doc("cluster.x-k8s.io/v1beta2", "MachineHealthCheck", "h",
                 {{"clusterName", "c"},
                  {"selector", json::object()},
                  {"checks", {{"nodeStartupTimeoutSeconds", 10}}},
                  {"remediation", {{"triggerIf", {{"unhealthyLessThanOrEqualTo", "lots"}}}}}});
  r = Create("machinehealthchecks", mhc);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "admission webhook \"validation.machinehealthcheck.cluster.x-k8s.io\" denied the "
            "request: MachineHealthCheck.cluster.x-k8s.io \"h\" is invalid: [spec.selector: "
            "Invalid value: {}: selector must not be empty, "
            "spec.checks.nodeStartupTimeoutSeconds: Invalid value: 10: must be at least 30s, "
            "spec.remediation.triggerIf.unhealthyLessThanOrEqualTo: Invalid value: \"lots\": "
            "must be either an int or a percentage]");
}

// Creation fills in one replica and a selector built from the cluster and deployment names. The
// template labels are copied from that selector, a "v" is added to the version, and a cluster-name
// label goes on the object.
TEST_F(AdmissionTest, DefaultsCountsSelectorsAndVersions) {
  auto md = Create("machinedeployments", Doc("cluster.x-k8s.io/v1beta2", "MachineDeployment", "md",
                                             MachineDeploymentSpec()));
  ASSERT_TRUE(md.ok()) << md.error().message();
  const json& spec = md->object["spec"];
  EXPECT_EQ(spec["replicas"], 1);
  EXPECT_EQ(spec["selector"]["matchLabels"], json({{"cluster.x-k8s.io/cluster-name", "c"},
                                                   {"cluster.x-k8s.io/deployment-name", "md"}}));
  EXPECT_EQ(spec["template"]["metadata"]["labels"], spec["selector"]["matchLabels"]);
  EXPECT_EQ(spec["template"]["spec"]["version"], "v1.31.1");
  EXPECT_EQ(md->object["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"], "c");
  // An update that leaves the count out keeps the one there was.
  ASSERT_TRUE(
      Patch("cluster.x-k8s.io", "machinedeployments", "md", {{"spec", {{"replicas", 4}}}}).ok());
  auto t = T("cluster.x-k8s.io", "machinedeployments");
  json without = *store().Get(*t, "ns", "md");
  without["spec"].erase("replicas");
  // A full update whose spec omits replicas keeps the stored 4 instead of being defaulted back to
  // 1.
  auto updated = store().Update(*t, "ns", "md", without);
  ASSERT_TRUE(updated.ok()) << updated.error().message();
  EXPECT_EQ(updated->object["spec"]["replicas"], 4);

  json kcp = Doc("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "kcp",
                 ControlPlaneSpec(1));
  // Without replicas, the control plane is defaulted to one, the smallest count that passes the
  // odd-and-positive check.
  kcp["spec"].erase("replicas");
  auto created = Create("kubeadmcontrolplanes", kcp);
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(created->object["spec"]["replicas"], 1);
}

// The class declares a required string variable vmClass and an optional object variable machine
// whose only property is an integer cpus.
TEST_F(AdmissionTest, ChecksTopologyVariablesAgainstTheClusterClass) {
  json cls =
      Doc("cluster.x-k8s.io/v1beta2", "ClusterClass", "cc",
          {{"infrastructure",
            {{"templateRef",
              {{"apiVersion", "corvane.infrastructure.cluster.x-k8s.io/v1beta1"},
               {"kind", "FenrowClusterTemplate"},
               {"name", "t"}}}}},
           {"variables",
            {{{"name", "vmClass"},
              {"required", true},
              {"schema", {{"openAPIV3Schema", {{"type", "string"}}}}}},
             {{"name", "machine"},
              {"required", false},
              {"schema",
               {{"openAPIV3Schema",
                 {{"type", "object"}, {"properties", {{"cpus", {{"type", "integer"}}}}}}}}}}}}});
  // The control plane reuses the infrastructure template reference so that the class itself passes
  // admission.
  cls["spec"]["controlPlane"] = {{"templateRef", cls["spec"]["infrastructure"]["templateRef"]}};
  ASSERT_TRUE(Create("clusterclasses", cls).ok());
  json cluster = Doc("cluster.x-k8s.io/v1beta2", "Cluster", "c", ClusterSpec("v1.31.1"));
  cluster["spec"]["topology"]["variables"] = {
      {{"name", "machine"}, {"value", {{"cpus", "two"}, {"gpu", true}}}},
      {{"name", "color"}, {"value", "red"}}};
  auto r = Create("clusters", cluster);
  ASSERT_FALSE(r.ok());
  // All four variable faults come back together. They are the wrong type for cpus, the undeclared
  // gpu property, the undefined variable color, and the missing required vmClass.
  EXPECT_EQ(
      r.error().message(),
      "admission webhook \"validation.cluster.cluster.x-k8s.io\" denied the request: "
      "Cluster.cluster.x-k8s.io \"c\" is invalid: [spec.topology.variables[machine].value.cpus: "
      "Invalid value: \"string\": spec.topology.variables[machine].value.cpus in body must be "
      "of type integer: \"string\", spec.topology.variables[machine].value.gpu: Invalid value: "
      "field not declared in schema, spec.topology.variables[color]: Invalid value: \"color\": "
      "variable is not defined, spec.topology.variables: Required value: required variable "
      "with name \"vmClass\" must be defined]");
  cluster["spec"]["topology"]["variables"] = {{{"name", "vmClass"}, {"value", "small"}}};
  EXPECT_TRUE(Create("clusters", cluster).ok());
  // A class that does not exist yet: taken, with a warning.
  cluster["metadata"]["name"] = "c2";
  cluster["spec"]["topology"]["classRef"]["name"] = "later";
  auto warned = Create("clusters", cluster);
  ASSERT_TRUE(warned.ok());
  ASSERT_EQ(warned->warnings.size(), 1u);
  EXPECT_EQ(
      warned->warnings[0],
      "Cluster refers to ClusterClass ns/later, but this ClusterClass does not exist. Cluster "
      "topology has not been fully validated. The ClusterClass must be created to reconcile "
      "the Cluster");
}

}  // namespace
}  // namespace sim::api
