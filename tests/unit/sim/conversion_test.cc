// The bundled kinds served in two versions, through the store as clients reach them: each
// version takes a good object, refuses a wrong type, prunes an unknown field, and a round trip
// through the other version loses nothing.
#include "sim/api/conversion.h"

#include <gtest/gtest.h>

#include "sim/api/clusters.h"
#include "sim/api/errors.h"
#include "sim_test_support.h"

namespace sim::api {
namespace {

using nlohmann::json;

// One kind served at two versions. `hub_spec` and `spoke_spec` describe the same object in each
// version's shape, so converting one must give at least every leaf of the other. The test writes
// at each version, reads at the other, and corrupts `wrong_field` in both shapes.
struct KindCase {
  std::string group, plural, kind;
  std::string hub, spoke;  // versions
  json hub_spec;           // a good spec at each version, the same object
  json spoke_spec;
  // The pointer is applied under "spec" in both shapes and need not exist. A missing member is
  // created as null and then gets a string, as with "/template/spec/verbosity", which `kubeadm`
  // never sets.
  std::string wrong_field;  // JSON pointer below spec, and the problem it gives
  std::string wrong_problem;
  // The platform's own kinds keep each conversion's source in an annotation, so a round trip
  // adds one: only the spec is compared.
  bool annotates_both_ways = false;
};

// The reference in the newer shape names an apiGroup and has no namespace. `old_ref` below is the
// same reference in the older shape, with apiVersion and namespace.
const char* kRef = R"({"apiGroup":"corvane.infrastructure.cluster.x-k8s.io",
                       "kind":"FenrowMachineTemplate","name":"t"})";

std::vector<KindCase> Cases() {
  json ref = json::parse(kRef);
  json old_ref = {{"apiVersion", "corvane.infrastructure.cluster.x-k8s.io/v1beta1"},
                  {"kind", "FenrowMachineTemplate"},
                  {"name", "t"},
                  {"namespace", "ns"}};
  // Durations are whole seconds here and duration strings in `old_machine_spec`: 90 seconds
  // becomes "1m30s". The drain timeout also moves out of `deletion` to the top of the spec.
  json machine_spec = {{"clusterName", "c"},
                       {"version", "v1.31.1"},
                       {"bootstrap", {{"dataSecretName", "d"}}},
                       {"infrastructureRef", ref},
                       {"deletion", {{"nodeDrainTimeoutSeconds", 90}}}};
  json old_machine_spec = {{"clusterName", "c"},
                           {"version", "v1.31.1"},
                           {"bootstrap", {{"dataSecretName", "d"}}},
                           {"infrastructureRef", old_ref},
                           {"nodeDrainTimeout", "1m30s"}};
  json labels = {{"cluster.x-k8s.io/cluster-name", "c"}};
  // extraArgs is a list of name/value pairs here and a map in `old_kubeadm`, so
  // {"name":"v","value":"2"} becomes {"v":"2"}. A token's ttlSeconds of 600 becomes ttl "10m0s".
  json kubeadm = {
      {"clusterConfiguration", {{"apiServer", {{"extraArgs", {{{"name", "v"}, {"value", "2"}}}}}}}},
      {"initConfiguration",
       {{"bootstrapTokens", {{{"token", "abcdef.0123456789abcdef"}, {"ttlSeconds", 600}}}}}},
      {"files", {{{"path", "/etc/x"}, {"content", "x"}}}}};
  json old_kubeadm = {
      {"clusterConfiguration", {{"apiServer", {{"extraArgs", {{"v", "2"}}}}}}},
      {"initConfiguration",
       {{"bootstrapTokens", {{{"token", "abcdef.0123456789abcdef"}, {"ttl", "10m0s"}}}}}},
      {"files", {{{"path", "/etc/x"}, {"content", "x"}}}}};
  // The health check in the newer shape: 1200 seconds pairs with "20m0s" and 300 seconds with
  // "5m0s" in `old_health`. `enabled` becomes `enable`, the conditions leave `checks`, and
  // `triggerIf.unhealthyLessThanOrEqualTo` becomes `maxUnhealthy`.
  json health = {{"enabled", true},
                 {"checks",
                  {{"nodeStartupTimeoutSeconds", 1200},
                   {"unhealthyNodeConditions",
                    {{{"type", "Ready"}, {"status", "False"}, {"timeoutSeconds", 300}}}}}},
                 {"remediation", {{"triggerIf", {{"unhealthyLessThanOrEqualTo", "40%"}}}}}};
  json old_health = {
      {"enable", true},
      {"nodeStartupTimeout", "20m0s"},
      {"unhealthyConditions", {{{"type", "Ready"}, {"status", "False"}, {"timeout", "5m0s"}}}},
      {"maxUnhealthy", "40%"}};
  // The same reference sits in both ClusterClass shapes: only the key changes from templateRef to
  // ref. In the older shape a worker's metadata, bootstrap and infrastructure also move under
  // `template`.
  json template_ref = {{"apiVersion", "corvane.infrastructure.cluster.x-k8s.io/v1beta1"},
                       {"kind", "FenrowMachineTemplate"},
                       {"name", "t"}};
  const std::string capi = "cluster.x-k8s.io";
  // For Cluster, `classRef.name` pairs with `class`, and `healthCheck` pairs with
  // `machineHealthCheck`. A worker's `deletion.order` becomes
  // `strategy.rollingUpdate.deletePolicy`, and its 60 seconds becomes "1m0s". In the last case
  // only the first version carries `distribution`, which is why that case sets
  // `annotates_both_ways`.
  return {
      {capi,
       "clusters",
       "Cluster",
       "v1beta2",
       "v1beta1",
       {{"topology",
         {{"classRef", {{"name", "cc"}}},
          {"version", "v1.31.1"},
          {"controlPlane", {{"replicas", 1}, {"healthCheck", health}}},
          {"workers",
           {{"machineDeployments",
             {{{"class", "w"},
               {"name", "np"},
               {"replicas", 2},
               {"deletion", {{"order", "Oldest"}, {"nodeDrainTimeoutSeconds", 60}}},
               {"rollout", {{"strategy", {{"type", "RollingUpdate"}}}}}}}}}}}}},
       {{"topology",
         {{"class", "cc"},
          {"version", "v1.31.1"},
          {"controlPlane", {{"replicas", 1}, {"machineHealthCheck", old_health}}},
          {"workers",
           {{"machineDeployments",
             {{{"class", "w"},
               {"name", "np"},
               {"replicas", 2},
               {"nodeDrainTimeout", "1m0s"},
               {"strategy",
                {{"type", "RollingUpdate"},
                 {"rollingUpdate", {{"deletePolicy", "Oldest"}}}}}}}}}}}}},
       "/topology/controlPlane/replicas",
       R"(spec.topology.controlPlane.replicas: Invalid value: "string": spec.topology.controlPlane.replicas in body must be of type integer: "string")"},
      {capi,
       "clusterclasses",
       "ClusterClass",
       "v1beta2",
       "v1beta1",
       {{"infrastructure", {{"templateRef", template_ref}}},
        {"controlPlane",
         {{"templateRef", template_ref},
          {"machineInfrastructure", {{"templateRef", template_ref}}},
          {"healthCheck", {{"checks", {{"nodeStartupTimeoutSeconds", 600}}}}}}},
        {"workers",
         {{"machineDeployments",
           {{{"class", "w"},
             {"metadata", {{"labels", {{"a", "b"}}}}},
             {"bootstrap", {{"templateRef", template_ref}}},
             {"infrastructure", {{"templateRef", template_ref}}}}}}}}},
       {{"infrastructure", {{"ref", template_ref}}},
        {"controlPlane",
         {{"ref", template_ref},
          {"machineInfrastructure", {{"ref", template_ref}}},
          {"machineHealthCheck", {{"nodeStartupTimeout", "10m0s"}}}}},
        {"workers",
         {{"machineDeployments",
           {{{"class", "w"},
             {"template",
              {{"metadata", {{"labels", {{"a", "b"}}}}},
               {"bootstrap", {{"ref", template_ref}}},
               {"infrastructure", {{"ref", template_ref}}}}}}}}}}},
       "/workers/machineDeployments/0/class",
       "spec.workers.machineDeployments[0].class: Invalid value: \"integer\": "
       "spec.workers.machineDeployments[0].class in body must be of type string: \"integer\""},
      {capi,
       "machinedeployments",
       "MachineDeployment",
       "v1beta2",
       "v1beta1",
       {{"clusterName", "c"},
        {"replicas", 2},
        {"selector", {{"matchLabels", labels}}},
        {"template", {{"metadata", {{"labels", labels}}}, {"spec", machine_spec}}},
        {"rollout",
         {{"strategy", {{"type", "RollingUpdate"}, {"rollingUpdate", {{"maxSurge", 1}}}}}}},
        {"deletion", {{"order", "Newest"}}}},
       {{"clusterName", "c"},
        {"replicas", 2},
        {"selector", {{"matchLabels", labels}}},
        {"template", {{"metadata", {{"labels", labels}}}, {"spec", old_machine_spec}}},
        {"strategy",
         {{"type", "RollingUpdate"},
          {"rollingUpdate", {{"maxSurge", 1}, {"deletePolicy", "Newest"}}}}}},
       "/replicas",
       R"(spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer: "string")"},
      {capi,
       "machinesets",
       "MachineSet",
       "v1beta2",
       "v1beta1",
       {{"clusterName", "c"},
        {"replicas", 1},
        {"selector", {{"matchLabels", labels}}},
        {"template", {{"metadata", {{"labels", labels}}}, {"spec", machine_spec}}},
        {"deletion", {{"order", "Oldest"}}}},
       {{"clusterName", "c"},
        {"replicas", 1},
        {"selector", {{"matchLabels", labels}}},
        {"template", {{"metadata", {{"labels", labels}}}, {"spec", old_machine_spec}}},
        {"deletePolicy", "Oldest"}},
       "/template/spec/clusterName",
       "spec.template.spec.clusterName: Invalid value: \"integer\": "
       "spec.template.spec.clusterName in body must be of type string: \"integer\""},
      {capi, "machines", "Machine", "v1beta2", "v1beta1", machine_spec, old_machine_spec,
       "/version",
       R"(spec.version: Invalid value: "integer": spec.version in body must be of type string: "integer")"},
      {capi,
       "machinepools",
       "MachinePool",
       "v1beta2",
       "v1beta1",
       {{"clusterName", "c"}, {"replicas", 1}, {"template", {{"spec", machine_spec}}}},
       {{"clusterName", "c"}, {"replicas", 1}, {"template", {{"spec", old_machine_spec}}}},
       "/replicas",
       R"(spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer: "string")"},
      {capi,
       "machinehealthchecks",
       "MachineHealthCheck",
       "v1beta2",
       "v1beta1",
       {{"clusterName", "c"},
        {"selector", {{"matchLabels", {{"a", "b"}}}}},
        {"checks", health["checks"]},
        {"remediation", health["remediation"]}},
       {{"clusterName", "c"},
        {"selector", {{"matchLabels", {{"a", "b"}}}}},
        {"nodeStartupTimeout", "20m0s"},
        {"unhealthyConditions", old_health["unhealthyConditions"]},
        {"maxUnhealthy", "40%"}},
       "/clusterName",
       R"(spec.clusterName: Invalid value: "integer": spec.clusterName in body must be of type string: "integer")"},
      {"controlplane.cluster.x-k8s.io",
       "kubeadmcontrolplanes",
       "KubeadmControlPlane",
       "v1beta2",
       "v1beta1",
       {{"replicas", 3},
        {"version", "v1.31.1"},
        {"machineTemplate", {{"spec", {{"infrastructureRef", ref}}}}},
        {"kubeadmConfigSpec", kubeadm},
        {"rollout", {{"strategy", {{"rollingUpdate", {{"maxSurge", 1}}}}}}}},
       {{"replicas", 3},
        {"version", "v1.31.1"},
        {"machineTemplate", {{"infrastructureRef", old_ref}}},
        {"kubeadmConfigSpec", old_kubeadm},
        {"rolloutStrategy", {{"rollingUpdate", {{"maxSurge", 1}}}}}},
       "/replicas",
       R"(spec.replicas: Invalid value: "string": spec.replicas in body must be of type integer: "string")"},
      {"bootstrap.cluster.x-k8s.io", "kubeadmconfigs", "KubeadmConfig", "v1beta2", "v1beta1",
       kubeadm, old_kubeadm, "/files/0/path",
       R"(spec.files[0].path: Invalid value: "integer": spec.files[0].path in body must be of type string: "integer")"},
      {"bootstrap.cluster.x-k8s.io",
       "kubeadmconfigtemplates",
       "KubeadmConfigTemplate",
       "v1beta2",
       "v1beta1",
       {{"template", {{"spec", kubeadm}}}},
       {{"template", {{"spec", old_kubeadm}}}},
       "/template/spec/verbosity",
       "spec.template.spec.verbosity: Invalid value: \"string\": spec.template.spec.verbosity in "
       "body must be of type integer: \"string\""},
      {"addons.cluster.x-k8s.io",
       "clusterresourcesets",
       "ClusterResourceSet",
       "v1beta2",
       "v1beta1",
       {{"clusterSelector", {{"matchLabels", {{"a", "b"}}}}},
        {"resources", {{{"name", "cm"}, {"kind", "ConfigMap"}}}}},
       {{"clusterSelector", {{"matchLabels", {{"a", "b"}}}}},
        {"resources", {{{"name", "cm"}, {"kind", "ConfigMap"}}}}},
       "/resources/0/kind",
       R"(spec.resources[0].kind: Invalid value: "integer": spec.resources[0].kind in body must be of type string: "integer")"},
      {"run.quenor.corvane.com",
       "mostrikubernetesclusters",
       "MostriKubernetesCluster",
       "v1alpha2",
       "v1alpha3",
       {{"topology",
         {{"controlPlane", {{"replicas", 1}, {"mkr", {{"reference", {{"name", "v1.31.1---x"}}}}}}},
          {"nodePools", {{{"name", "np"}, {"replicas", 2}}}}}},
        {"distribution", {{"fullVersion", "v1.31.1+x"}, {"version", "v1.31.1+x"}}}},
       {{"topology",
         {{"controlPlane", {{"replicas", 1}, {"mkr", {{"reference", {{"name", "v1.31.1---x"}}}}}}},
          {"nodePools", {{{"name", "np"}, {"replicas", 2}}}}}}},
       "/topology/nodePools/0/replicas",
       "spec.topology.nodePools[0].replicas: Invalid value: \"string\": "
       "spec.topology.nodePools[0].replicas in body must be of type integer: \"string\"",
       true},
  };
}

// The management fixture supplies `store()`, the store all reads and writes here go through.
class ConversionTest : public ::testing::Test, public testing::ManagementFixture {
 protected:
  // Uses EXPECT because gtest's ASSERT cannot return a value from this function. A missing type
  // comes back null, and every caller ASSERTs on it.
  std::shared_ptr<const ResourceType> Type(const KindCase& c, const std::string& version) {
    auto t = store().FindType(c.group, version, c.plural);
    EXPECT_TRUE(t) << c.plural << " " << version;
    return t;
  }
  json Doc(const KindCase& c, const std::string& version, const std::string& name,
           const json& spec) {
    // Builds a whole object at the given version in namespace "ns", then replaces its spec with
    // `spec`.
    json d = testing::Obj(c.group + "/" + version, c.kind, name, "ns");
    d["spec"] = spec;
    return d;
  }
};

// Every leaf of `part` is in `whole` with the same value.
::testing::AssertionResult Holds(const json& whole, const json& part, const std::string& at = "") {
  // For objects, only the keys of `part` are checked, so extra keys in `whole` pass. Each key's
  // value is then checked by the same rule.
  if (part.is_object()) {
    if (!whole.is_object()) return ::testing::AssertionFailure() << at << " is not an object";
    for (const auto& [k, v] : part.items()) {
      if (!whole.contains(k))
        return ::testing::AssertionFailure() << at << "." << k << " is missing";
      // The path grows with each key: starting from "", a failure under topology reads
      // ".topology.version ...".
      auto r = Holds(whole[k], v, at + "." + k);
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  // Arrays are walked element by element only when their lengths match. Arrays of different
  // lengths fall through to the equality below, which fails and dumps both.
  if (part.is_array() && whole.is_array() && part.size() == whole.size()) {
    for (size_t i = 0; i < part.size(); ++i) {
      auto r = Holds(whole[i], part[i], at + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (whole == part) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << at << " is " << whole.dump() << ", not " << part.dump();
}

TEST_F(ConversionTest, EachVersionTakesItsShapeAndRoundTripsLoseNothing) {
  // Each case reuses the same object names under its own kind. The "wrong" objects are always
  // refused, so that name is free again for the second version.
  for (const KindCase& c : Cases()) {
    SCOPED_TRACE(c.kind);
    auto hub = Type(c, c.hub);
    auto spoke = Type(c, c.spoke);
    ASSERT_TRUE(hub && spoke);

    // Written at the hub: read at the spoke it has the spoke's shape; written back unchanged
    // from there, nothing changes at all (same resourceVersion, same object).
    auto created = store().Create(*hub, "ns", Doc(c, c.hub, "from-hub", c.hub_spec));
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_TRUE(Holds(created->object["spec"], c.hub_spec));
    auto as_spoke = store().Get(*spoke, "ns", "from-hub");
    ASSERT_TRUE(as_spoke.ok()) << as_spoke.error().message();
    // The object reports the version it was read at, not the one it was written at.
    EXPECT_EQ((*as_spoke)["apiVersion"], c.group + "/" + c.spoke);
    EXPECT_TRUE(Holds((*as_spoke)["spec"], c.spoke_spec));
    // Writes back the spoke object exactly as read, resourceVersion included.
    auto back = store().Update(*spoke, "ns", "from-hub", *as_spoke);
    ASSERT_TRUE(back.ok()) << back.error().message();
    auto again = store().Get(*hub, "ns", "from-hub");
    ASSERT_TRUE(again.ok());
    // Annotated kinds gain conversion data in metadata on the round trip, so only the spec can be
    // equal.
    if (c.annotates_both_ways) {
      EXPECT_EQ((*again)["spec"], created->object["spec"]);
    } else {
      // Whole-object equality, resourceVersion included, shows that the update changed nothing
      // that was stored.
      EXPECT_EQ(*again, created->object);
    }

    // Written at the spoke: the hub has the hub's shape, and the spoke reads as written.
    auto old = store().Create(*spoke, "ns", Doc(c, c.spoke, "from-spoke", c.spoke_spec));
    ASSERT_TRUE(old.ok()) << old.error().message();
    auto as_hub = store().Get(*hub, "ns", "from-spoke");
    ASSERT_TRUE(as_hub.ok());
    // Skipped for annotated kinds: their hub spec carries a `distribution` that the spoke spec
    // does not have.
    if (!c.annotates_both_ways) {
      EXPECT_TRUE(Holds((*as_hub)["spec"], c.hub_spec));
    }
    auto read_back = store().Get(*spoke, "ns", "from-spoke");
    ASSERT_TRUE(read_back.ok());
    EXPECT_TRUE(Holds((*read_back)["spec"], c.spoke_spec));

    // Each version refuses a wrong type at its own path and prunes what it does not know.
    for (const auto& [t, spec] : {std::pair{hub, c.hub_spec}, std::pair{spoke, c.spoke_spec}}) {
      json wrong = Doc(c, t->version, "wrong", spec);
      // `operator[]` with a json_pointer on a non-const json creates any missing path, so `field`
      // always refers to a member of `wrong`.
      json& field = wrong["spec"][json::json_pointer(c.wrong_field)];
      // A string becomes the integer 1 and anything else becomes "2". This is why each case's
      // problem names "integer" or "string" to match the field's real type.
      field = field.is_string() ? json(1) : json("2");
      auto refused = store().Create(*t, "ns", wrong);
      ASSERT_FALSE(refused.ok()) << t->version;
      EXPECT_EQ(HttpCode(refused.error()), 422);
      // Matched as a substring because the full message carries a prefix with the kind and name,
      // as in the exact message checked further down.
      EXPECT_NE(refused.error().message().find(c.wrong_problem), std::string::npos)
          << refused.error().message();

      json unknown = Doc(c, t->version, "unknown-" + t->version, spec);
      unknown["spec"]["notAField"] = true;
      WriteOptions strict;
      // With "Strict", an unknown field refuses the whole create. With default options the same
      // field is dropped and the create succeeds.
      strict.field_validation = "Strict";
      auto strict_r = store().Create(*t, "ns", unknown, strict);
      ASSERT_FALSE(strict_r.ok());
      EXPECT_EQ(strict_r.error().message(),
                R"(strict decoding error: unknown field "spec.notAField")");
      // Reuses the name because the strict create failed and stored nothing.
      auto pruned = store().Create(*t, "ns", unknown);
      ASSERT_TRUE(pruned.ok()) << pruned.error().message();
      EXPECT_FALSE(pruned->object["spec"].contains("notAField"));
    }
  }
}

// The issue's example: a Cluster's status in both shapes.
TEST_F(ConversionTest, AClusterReadAtV1Beta1HasTheV1Beta1Status) {
  auto hub = store().FindType("cluster.x-k8s.io", "v1beta2", "clusters");
  auto spoke = store().FindType("cluster.x-k8s.io", "v1beta1", "clusters");
  json c = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "c1", "ns");
  c["spec"] = {{"topology", {{"classRef", {{"name", "cc"}}}, {"version", "v1.31.1"}}}};
  ASSERT_TRUE(store().Create(*hub, "ns", c).ok());
  json current = {{"type", "Available"},
                  {"status", "False"},
                  {"reason", "NotReady"},
                  {"message", ""},
                  {"lastTransitionTime", "2026-01-01T00:00:00Z"}};
  json older = {{"type", "Ready"},
                {"status", "False"},
                {"severity", "Warning"},
                {"reason", "NotReady"},
                {"lastTransitionTime", "2026-01-01T00:00:00Z"}};
  // In the hub status, `initialization` turns into the spoke's two readiness booleans. The hub's
  // conditions move under `v1beta2` at the spoke, and `deprecated.v1beta1.conditions` becomes the
  // spoke's top-level `conditions`.
  json status = {{"status",
                  {{"phase", "Provisioning"},
                   {"initialization",
                    {{"infrastructureProvisioned", true}, {"controlPlaneInitialized", false}}},
                   {"conditions", {current}},
                   {"controlPlane", {{"desiredReplicas", 1}}},
                   {"deprecated", {{"v1beta1", {{"conditions", {older}}}}}}}}};
  WriteOptions to_status;
  to_status.subresource = "status";
  // A merge patch sent to the status subresource, since the status is written there rather than
  // through an ordinary update.
  auto patched = store().Patch(*hub, "ns", "c1", PatchType::kMerge, status.dump(), to_status);
  ASSERT_TRUE(patched.ok()) << patched.error().message();

  auto old = store().Get(*spoke, "ns", "c1");
  ASSERT_TRUE(old.ok());
  // The same read converts the spec too: `classRef.name` comes back as `class`.
  EXPECT_EQ((*old)["spec"]["topology"]["class"], "cc");
  EXPECT_FALSE((*old)["spec"]["topology"].contains("classRef"));
  const json& s = (*old)["status"];
  EXPECT_EQ(s["infrastructureReady"], true);
  EXPECT_EQ(s["controlPlaneReady"], false);
  EXPECT_EQ(s["conditions"], json::array({older}));
  EXPECT_EQ(s["v1beta2"]["conditions"], json::array({current}));
  EXPECT_EQ(s["v1beta2"]["controlPlane"]["desiredReplicas"], 1);
  EXPECT_FALSE(s.contains("initialization"));
  EXPECT_FALSE(s.contains("deprecated"));

  // A v1beta1 field written at v1beta2 is not a field there.
  json typo = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "c2", "ns");
  // `class` is the older shape's field, so this v1beta2 object lacks `classRef`, and the create
  // fails on that required field.
  typo["spec"] = {{"topology", {{"class", "cc"}, {"version", "v1.31.1"}}}};
  auto refused = store().Create(*hub, "ns", typo);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            R"(Cluster.cluster.x-k8s.io "c2" is invalid: spec.topology.classRef: Required value)");
}

// A field only the newer legacy-cluster version has survives the older storage version.
TEST_F(ConversionTest, TheLegacyClusterKeepsWhatItsStorageVersionLacks) {
  // The object is written at v1alpha3 and read back at v1alpha2.
  auto stored = store().FindType("run.quenor.corvane.com", "v1alpha2", "mostrikubernetesclusters");
  auto newer = store().FindType("run.quenor.corvane.com", "v1alpha3", "mostrikubernetesclusters");
  json mkc = testing::Obj("run.quenor.corvane.com/v1alpha3", "MostriKubernetesCluster", "m", "ns");
  mkc["spec"] = {{"topology",
                  {{"controlPlane", {{"replicas", 1}}},
                   {"nodePools", {{{"name", "np"}, {"failureDomain", "zone-a"}}}}}}};
  ASSERT_TRUE(store().Create(*newer, "ns", mkc).ok());
  auto old = store().Get(*stored, "ns", "m");
  ASSERT_TRUE(old.ok());
  // v1alpha2 has no failureDomain, so reading there drops it, but the conversion-data annotation
  // is present. Reading at v1alpha3 again gives back the spec exactly as written.
  EXPECT_FALSE((*old)["spec"]["topology"]["nodePools"][0].contains("failureDomain"));
  EXPECT_TRUE((*old)["metadata"]["annotations"].contains("run.quenor.corvane.com/conversion-data"));
  auto back = store().Get(*newer, "ns", "m");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ((*back)["spec"], mkc["spec"]);
}

TEST_F(ConversionTest, ListsAndWatchesAtTheOtherVersionAreConverted) {
  auto hub = store().FindType("cluster.x-k8s.io", "v1beta2", "clusters");
  auto spoke = store().FindType("cluster.x-k8s.io", "v1beta1", "clusters");
  // The watch starts at resourceVersion "0" before the create, so the create is delivered to it.
  auto watch = store().Watch(*spoke, {}, "0");
  ASSERT_TRUE(watch.ok());
  json c = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "c1", "ns");
  c["spec"] = {{"topology", {{"classRef", {{"name", "cc"}}}, {"version", "v1.31.1"}}}};
  ASSERT_TRUE(store().Create(*hub, "ns", c).ok());
  auto listed = store().List(*spoke, {});
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["spec"]["topology"]["class"], "cc");
  std::vector<Watcher::Event> events;
  (*watch)->Next(&events, std::chrono::milliseconds(100));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(*events[0].body)["spec"]["topology"]["class"], "cc");
}

}  // namespace
}  // namespace sim::api
