// Cluster API kinds between v1beta2 (the hub) and v1beta1: references by API group (v1beta2)
// or by apiVersion (v1beta1), timeouts in whole seconds or as durations, health checks as
// `checks` and `remediation` or as flat fields, rollout settings, and status: v1beta1 keeps its
// own conditions and counters at the top and the current ones under status.v1beta2, v1beta2 the
// other way round (the older ones under status.deprecated.v1beta1).
#include <map>

#include "sim/api/conversion_maps.h"
#include "sim/api/json_util.h"

namespace sim::api::conversion {
namespace {

using nlohmann::json;

// The conversion-data annotation of every Cluster API converter built by Capi below. With
// kHubOnSpoke, hub -> spoke stores the hub object here, and spoke -> hub restores from it the
// fields the tables would lose.
constexpr char kDataAnnotation[] = "cluster.x-k8s.io/conversion-data";

// The version a reference names a kind at: the reading side's version when the kind serves it,
// else the kind's storage version.
std::string RefVersion(const TypeRegistry& types, const std::string& group, const std::string& kind,
                       const std::string& preferred) {
  // storage ends up as the storage_version of the last matching type, since the loop may see
  // several served versions of the kind. A match at the preferred version returns at once. For
  // example, a kind served at v1beta1 and v1beta2 with preferred v1beta1 gives v1beta1, while a
  // kind served only at v1alpha1 gives its storage version.
  std::string storage;
  for (const auto& t : types.All()) {
    if (t->group != group || t->kind != kind) continue;
    if (t->version == preferred) return preferred;
    storage = t->storage_version;
  }
  // A group and kind the registry does not know falls back to the preferred (spoke) version.
  return storage.empty() ? preferred : storage;
}

// {apiGroup, kind, name} <-> {apiVersion, kind, name, namespace}.
Transform RefToSpoke() {
  // Values that are not objects pass through unchanged, so this transform can sit on any path
  // without checking what is there.
  return [](const json& v, const Context& ctx) -> common::Result<json> {
    if (!v.is_object()) return v;
    std::string group = FieldString(v, "apiGroup");
    std::string kind = FieldString(v, "kind");
    // For example, {apiGroup: "cluster.x-k8s.io", kind: "Machine", name: "m"} read at v1beta1
    // becomes apiVersion "cluster.x-k8s.io/v1beta1". An empty apiGroup gives the bare version with
    // no slash, as core references are written.
    std::string version = RefVersion(ctx.types, group, kind, ctx.spoke_version);
    json out = {{"apiVersion", group.empty() ? version : group + "/" + version},
                {"kind", kind},
                {"name", FieldString(v, "name")}};
    // The reference takes the converted object's own namespace; cluster-scoped objects (ns "") get
    // no namespace field.
    if (!ctx.ns.empty()) out["namespace"] = ctx.ns;
    return out;
  };
}

Transform RefToHub() {
  // Version and namespace are dropped here; RefToSpoke recomputes them from the registry and the
  // context on the way back. "cluster.x-k8s.io/v1beta1" gives apiGroup "cluster.x-k8s.io", and a
  // slash-less "v1" gives "".
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    std::string api = FieldString(v, "apiVersion");
    size_t slash = api.find('/');
    return json{{"apiGroup", slash == std::string::npos ? "" : api.substr(0, slash)},
                {"kind", FieldString(v, "kind")},
                {"name", FieldString(v, "name")}};
  };
}

// status.nodeRef: {name} <-> a core object reference to the Node.
Transform NodeRefToSpoke() {
  // The spoke form is always a core Node reference; only the name comes from the hub value.
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    return json{{"apiVersion", "v1"}, {"kind", "Node"}, {"name", FieldString(v, "name")}};
  };
}

Transform NodeRefToHub() {
  // Only name survives; any other field of the spoke reference is not carried into the hub by this
  // transform.
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    return json{{"name", FieldString(v, "name")}};
  };
}

// A list of {<key>: name, ...rest} <-> a map from name to rest.
Transform ListToMap(std::string key, std::string value_key = "") {
  // With value_key, each item becomes name -> item[value_key], so [{name: "v", value: "2"}] gives
  // {"v": "2"}. Without it, the item minus its key is kept. Items that are not objects are
  // skipped, and a later item with the same name overwrites an earlier one.
  return [key, value_key](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_array()) return v;
    json out = json::object();
    for (const json& item : v) {
      if (!item.is_object()) continue;
      std::string name = FieldString(item, key);
      if (!value_key.empty()) {
        out[name] = Field(item, value_key);
        continue;
      }
      json rest = item;
      rest.erase(key);
      out[name] = rest;
    }
    return out;
  };
}

Transform MapToList(std::string key, std::string value_key = "") {
  // The list follows the object's key order, which for nlohmann::json's default std::map is sorted
  // by name. So a hub list [b, a] comes back as [a, b]. Without value_key, a value that is not an
  // object yields just {key: name}.
  return [key, value_key](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    json out = json::array();
    for (const auto& [name, rest] : v.items()) {
      json item = {{key, name}};
      if (!value_key.empty()) {
        item[value_key] = rest;
      } else if (rest.is_object()) {
        for (const auto& [k, x] : rest.items()) item[k] = x;
      }
      out.push_back(item);
    }
    return out;
  };
}

// Hub whole seconds <-> spoke duration text, for example 600 <-> "10m0s".
FieldMap Seconds(const std::string& hub, const std::string& spoke) {
  return {hub, spoke, SecondsToDuration(), DurationToSeconds()};
}

// A reference by group on the hub and by apiVersion on the spoke.
FieldMap Ref(const std::string& hub, const std::string& spoke) {
  return {hub, spoke, RefToSpoke(), RefToHub()};
}

// The field maps of several parts, in order.
std::vector<FieldMap> Tables(std::initializer_list<std::vector<FieldMap>> parts) {
  // Concatenation keeps every part's maps in the given order, so one table can be built from
  // shared pieces.
  std::vector<FieldMap> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// status.conditions and the v1beta1 ones, with the v1beta1 failure fields.
std::vector<FieldMap> Conditions() {
  // The two sides swap places: hub status.conditions goes under status.v1beta2, while the hub's
  // deprecated v1beta1 conditions take the spoke's top-level status.conditions.
  return {{"status.conditions", "status.v1beta2.conditions"},
          {"status.deprecated.v1beta1.conditions", "status.conditions"},
          {"status.deprecated.v1beta1.failureReason", "status.failureReason"},
          {"status.deprecated.v1beta1.failureMessage", "status.failureMessage"}};
}

// The current counters go under status.v1beta2 in v1beta1, whose own counters (`older`, kept
// under status.deprecated.v1beta1 in v1beta2) stand at the top.
std::vector<FieldMap> Counters(const std::vector<std::string>& older) {
  // For example, Counters({"readyReplicas"}) maps status.readyReplicas <->
  // status.v1beta2.readyReplicas and status.deprecated.v1beta1.readyReplicas <->
  // status.readyReplicas. The spoke's top-level counter is therefore the old one.
  std::vector<FieldMap> out;
  for (const char* c : {"readyReplicas", "availableReplicas", "upToDateReplicas"}) {
    out.push_back({std::string("status.") + c, std::string("status.v1beta2.") + c});
  }
  for (const std::string& c : older)
    out.push_back({"status.deprecated.v1beta1." + c, "status." + c});
  return out;
}

// What a machine (or pool) has of its infrastructure and bootstrap data.
std::vector<FieldMap> MachineInitialization() {
  return {{"status.initialization.infrastructureProvisioned", "status.infrastructureReady"},
          {"status.initialization.bootstrapDataSecretCreated", "status.bootstrapReady"}};
}

// Timeouts of a machine's deletion, relative to `hub` (the object holding `deletion`) and
// `spoke` (the object holding the flat fields).
std::vector<FieldMap> DeletionTimeouts(const std::string& hub, const std::string& spoke) {
  // Prefixes are either empty or end with ".". For example, DeletionTimeouts("spec.", "spec.")
  // maps spec.deletion.nodeDrainTimeoutSeconds <-> spec.nodeDrainTimeout, with the
  // seconds/duration transform.
  std::vector<FieldMap> out;
  for (const char* what : {"nodeDrainTimeout", "nodeVolumeDetachTimeout", "nodeDeletionTimeout"}) {
    out.push_back(Seconds(hub + "deletion." + what + "Seconds", spoke + what));
  }
  return out;
}

// The table is a function-local static, so the address that FieldMap::nested keeps stays valid for
// the whole program; every nested table below follows this pattern.
const std::vector<FieldMap>& UnhealthyConditions() {
  // Applied to the unhealthy-conditions list itself, so "[]" steps through each of its elements.
  static const std::vector<FieldMap> maps = {Seconds("[].timeoutSeconds", "[].timeout")};
  return maps;
}

// A health check: {enabled, checks, remediation} <-> {enable, nodeStartupTimeout, ...}.
const std::vector<FieldMap>& HealthCheck() {
  // Paths are relative to the health check object the outer map moves, for example
  // spec.topology.controlPlane.healthCheck on the hub.
  static const std::vector<FieldMap> maps = {
      {"enabled", "enable"},
      Seconds("checks.nodeStartupTimeoutSeconds", "nodeStartupTimeout"),
      {"checks.unhealthyNodeConditions", "unhealthyConditions", nullptr, nullptr,
       &UnhealthyConditions()},
      {"remediation.triggerIf.unhealthyLessThanOrEqualTo", "maxUnhealthy"},
      {"remediation.triggerIf.unhealthyInRange", "unhealthyRange"},
      {"remediation.templateRef", "remediationTemplate"}};
  return maps;
}

const std::vector<FieldMap>& MachineSpec() {
  // Empty prefixes: these paths are relative to whichever spec nests this table, either a
  // Machine's spec or a template's spec.template.spec.
  static const std::vector<FieldMap> maps =
      Tables({{Ref("bootstrap.configRef", "bootstrap.configRef"),
               Ref("infrastructureRef", "infrastructureRef")},
              DeletionTimeouts("", "")});
  return maps;
}

// A machine template's spec, and the minReadySeconds v1beta1 keeps beside the template.
std::vector<FieldMap> Template() {
  // The first map converts the template's machine spec in place. The second moves minReadySeconds
  // out of the hub template spec to spec.minReadySeconds on the spoke.
  return {{"spec.template.spec", "spec.template.spec", nullptr, nullptr, &MachineSpec()},
          {"spec.template.spec.minReadySeconds", "spec.minReadySeconds"}};
}

// Rollout settings of a machine deployment (or a topology entry), relative paths.
std::vector<FieldMap> Rollout(const std::string& hub, const std::string& spoke) {
  // The hub keeps the deletion order beside rollout, but the spoke keeps it as
  // rollingUpdate.deletePolicy.
  return {
      {hub + "rollout.strategy.type", spoke + "strategy.type"},
      {hub + "rollout.strategy.rollingUpdate.maxSurge", spoke + "strategy.rollingUpdate.maxSurge"},
      {hub + "rollout.strategy.rollingUpdate.maxUnavailable",
       spoke + "strategy.rollingUpdate.maxUnavailable"},
      {hub + "deletion.order", spoke + "strategy.rollingUpdate.deletePolicy"}};
}

const std::vector<FieldMap>& ClusterMaps() {
  // These prefixes are rebuilt on each call, but they only feed the static table's first
  // initialization.
  const std::string cp = "spec.topology.controlPlane.";
  const std::string md = "spec.topology.workers.machineDeployments[].";
  const std::string mp = "spec.topology.workers.machinePools[].";
  // failureDomains changes shape as well as staying in place: a hub list of {name, ...} becomes a
  // spoke object keyed by name (ListToMap toward the spoke, MapToList back).
  static const std::vector<FieldMap> maps = Tables(
      {{Ref("spec.controlPlaneRef", "spec.controlPlaneRef"),
        Ref("spec.infrastructureRef", "spec.infrastructureRef"),
        {"spec.topology.classRef.name", "spec.topology.class"},
        {"spec.topology.classRef.namespace", "spec.topology.classNamespace"},
        {cp + "healthCheck", cp + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {md + "healthCheck", md + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {md + "remediation", md + "strategy.remediation"}},
       DeletionTimeouts(cp, cp),
       DeletionTimeouts(md, md),
       DeletionTimeouts(mp, mp),
       Rollout(md, md),
       {{"status.initialization.infrastructureProvisioned", "status.infrastructureReady"},
        {"status.initialization.controlPlaneInitialized", "status.controlPlaneReady"},
        {"status.controlPlane", "status.v1beta2.controlPlane"},
        {"status.workers", "status.v1beta2.workers"},
        {"status.failureDomains", "status.failureDomains", ListToMap("name"), MapToList("name")}},
       Conditions()});
  return maps;
}

const std::vector<FieldMap>& ClusterClassMaps() {
  // ClusterClass renames each templateRef to ref and each naming to namingStrategy. Machine
  // deployment metadata, bootstrap and infrastructure move under template on the spoke.
  const std::string cp = "spec.controlPlane.";
  const std::string md = "spec.workers.machineDeployments[].";
  static const std::vector<FieldMap> maps =
      Tables({{{"spec.infrastructure.templateRef", "spec.infrastructure.ref"},
               {"spec.infrastructure.naming", "spec.infrastructureNamingStrategy"},
               {cp + "templateRef", cp + "ref"},
               {cp + "machineInfrastructure.templateRef", cp + "machineInfrastructure.ref"},
               {cp + "healthCheck", cp + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
               {cp + "naming", cp + "namingStrategy"},
               {md + "metadata", md + "template.metadata"},
               {md + "bootstrap.templateRef", md + "template.bootstrap.ref"},
               {md + "infrastructure.templateRef", md + "template.infrastructure.ref"},
               {md + "healthCheck", md + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
               {md + "naming", md + "namingStrategy"}},
              DeletionTimeouts(cp, cp),
              DeletionTimeouts(md, md),
              Rollout(md, md),
              Conditions()});
  return maps;
}

const std::vector<FieldMap>& MachineDeploymentMaps() {
  // Rollout("spec.", "spec.") maps, for example, spec.rollout.strategy.type <->
  // spec.strategy.type, and spec.deletion.order <-> spec.strategy.rollingUpdate.deletePolicy.
  static const std::vector<FieldMap> maps = Tables(
      {Template(),
       Rollout("spec.", "spec."),
       {{"spec.rollout.after", "spec.rolloutAfter"},
        {"spec.remediation", "spec.strategy.remediation"},
        {"spec.machineNaming", "spec.machineNamingStrategy"}},
       Counters({"readyReplicas", "availableReplicas", "updatedReplicas", "unavailableReplicas"}),
       Conditions()});
  return maps;
}

const std::vector<FieldMap>& MachineSetMaps() {
  // A MachineSet has no rollout, so only its deletion order is mapped, directly to
  // spec.deletePolicy.
  static const std::vector<FieldMap> maps =
      Tables({Template(),
              {{"spec.deletion.order", "spec.deletePolicy"},
               {"spec.machineNaming", "spec.machineNamingStrategy"}},
              Counters({"readyReplicas", "availableReplicas", "fullyLabeledReplicas"}),
              Conditions()});
  return maps;
}

const std::vector<FieldMap>& MachinePoolMaps() {
  static const std::vector<FieldMap> maps = Tables(
      {Template(), MachineInitialization(),
       Counters({"readyReplicas", "availableReplicas", "unavailableReplicas"}), Conditions()});
  return maps;
}

const std::vector<FieldMap>& MachineMaps() {
  // The whole spec goes through MachineSpec with paths relative to spec, and nodeRef changes from
  // {name} to a core Node reference.
  static const std::vector<FieldMap> maps =
      Tables({{{"spec", "spec", nullptr, nullptr, &MachineSpec()},
               {"status.nodeRef", "status.nodeRef", NodeRefToSpoke(), NodeRefToHub()}},
              MachineInitialization(),
              Conditions()});
  return maps;
}

const std::vector<FieldMap>& MachineHealthCheckMaps() {
  // The same fields as HealthCheck, but at spec level and without an enabled flag.
  static const std::vector<FieldMap> maps =
      Tables({{Seconds("spec.checks.nodeStartupTimeoutSeconds", "spec.nodeStartupTimeout"),
               {"spec.checks.unhealthyNodeConditions", "spec.unhealthyConditions", nullptr, nullptr,
                &UnhealthyConditions()},
               {"spec.remediation.triggerIf.unhealthyLessThanOrEqualTo", "spec.maxUnhealthy"},
               {"spec.remediation.triggerIf.unhealthyInRange", "spec.unhealthyRange"},
               {"spec.remediation.templateRef", "spec.remediationTemplate"}},
              Conditions()});
  return maps;
}

// kubeadm settings: extra arguments as a list of {name, value} (v1beta2) or a map (v1beta1),
// bootstrap token lifetimes in seconds or as a duration.
const std::vector<FieldMap>& KubeadmConfigSpec() {
  // Built once by the lambda. Each extraArgs path keeps its place and only changes shape: hub
  // [{name: "v", value: "4"}] <-> spoke {"v": "4"}.
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m;
    for (const char* path :
         {"clusterConfiguration.apiServer.extraArgs",
          "clusterConfiguration.controllerManager.extraArgs",
          "clusterConfiguration.scheduler.extraArgs", "clusterConfiguration.etcd.local.extraArgs",
          "initConfiguration.nodeRegistration.kubeletExtraArgs",
          "joinConfiguration.nodeRegistration.kubeletExtraArgs"}) {
      m.push_back({path, path, ListToMap("name", "value"), MapToList("name", "value")});
    }
    // Applied to every bootstrap token's ttl.
    m.push_back(Seconds("initConfiguration.bootstrapTokens[].ttlSeconds",
                        "initConfiguration.bootstrapTokens[].ttl"));
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& KubeadmConfigMaps() {
  // KubeadmConfig's whole spec is nested, so the extraArgs paths above are relative to spec.
  static const std::vector<FieldMap> maps =
      Tables({{{"spec", "spec", nullptr, nullptr, &KubeadmConfigSpec()},
               {"status.initialization.dataSecretCreated", "status.ready"}},
              Conditions()});
  return maps;
}

const std::vector<FieldMap>& KubeadmConfigTemplateMaps() {
  static const std::vector<FieldMap> maps = {
      {"spec.template.spec", "spec.template.spec", nullptr, nullptr, &KubeadmConfigSpec()}};
  return maps;
}

// A control plane's own settings, relative to the object holding them (spec, or a template's
// spec).
std::vector<FieldMap> ControlPlaneSettings(const std::string& at) {
  // at must end with "." so that, for example, "spec." + "rollout.after" gives spec.rollout.after
  // <-> spec.rolloutAfter.
  return {
      {at + "kubeadmConfigSpec", at + "kubeadmConfigSpec", nullptr, nullptr, &KubeadmConfigSpec()},
      {at + "rollout.after", at + "rolloutAfter"},
      {at + "rollout.before", at + "rolloutBefore"},
      {at + "rollout.strategy", at + "rolloutStrategy"},
      {at + "remediation.maxRetry", at + "remediationStrategy.maxRetry"},
      Seconds(at + "remediation.retryPeriodSeconds", at + "remediationStrategy.retryPeriod"),
      Seconds(at + "remediation.minHealthyPeriodSeconds",
              at + "remediationStrategy.minHealthyPeriod"),
      {at + "machineNaming", at + "machineNamingStrategy"}};
}

const std::vector<FieldMap>& KubeadmControlPlaneMaps() {
  // The hub nests infrastructureRef and the deletion timeouts under machineTemplate.spec, but the
  // spoke keeps them directly under machineTemplate.
  const std::string t = "spec.machineTemplate.";
  static const std::vector<FieldMap> maps =
      Tables({{Ref(t + "spec.infrastructureRef", t + "infrastructureRef"),
               {t + "spec.readinessGates", t + "readinessGates"}},
              DeletionTimeouts(t + "spec.", t),
              ControlPlaneSettings("spec."),
              {{"status.initialization.controlPlaneInitialized", "status.initialized"}},
              Counters({"readyReplicas", "updatedReplicas", "unavailableReplicas"}),
              Conditions()});
  return maps;
}

const std::vector<FieldMap>& KubeadmControlPlaneTemplateMaps() {
  // A template's settings are the control plane's own, moved under spec.template.spec.
  static const std::vector<FieldMap> maps = ControlPlaneSettings("spec.template.spec.");
  return maps;
}

const std::vector<FieldMap>& ConditionsOnly() {
  // Used by kinds whose versions differ only in conditions.
  static const std::vector<FieldMap> maps = Conditions();
  return maps;
}

KindConverter Capi(const std::string& group, const std::string& kind,
                   const std::vector<FieldMap>& fields) {
  // Every Cluster API converter shares hub v1beta2, kHubOnSpoke and the same annotation; custom
  // stays empty, so the fields table drives the conversion. fields stores a pointer, so the table
  // must outlive the converter; all callers pass function-local statics.
  KindConverter c;
  c.group = group;
  c.kind = kind;
  c.hub = "v1beta2";
  c.policy = DataPolicy::kHubOnSpoke;
  c.annotation = kDataAnnotation;
  c.fields = &fields;
  return c;
}

}  // namespace

const std::vector<KindConverter>& CapiConverters() {
  // Built once; each entry pairs a group and kind with its static table.
  static const std::vector<KindConverter> converters = {
      Capi("cluster.x-k8s.io", "Cluster", ClusterMaps()),
      Capi("cluster.x-k8s.io", "ClusterClass", ClusterClassMaps()),
      Capi("cluster.x-k8s.io", "MachineDeployment", MachineDeploymentMaps()),
      Capi("cluster.x-k8s.io", "MachineSet", MachineSetMaps()),
      Capi("cluster.x-k8s.io", "MachinePool", MachinePoolMaps()),
      Capi("cluster.x-k8s.io", "Machine", MachineMaps()),
      Capi("cluster.x-k8s.io", "MachineHealthCheck", MachineHealthCheckMaps()),
      Capi("bootstrap.cluster.x-k8s.io", "KubeadmConfig", KubeadmConfigMaps()),
      Capi("bootstrap.cluster.x-k8s.io", "KubeadmConfigTemplate", KubeadmConfigTemplateMaps()),
      Capi("controlplane.cluster.x-k8s.io", "KubeadmControlPlane", KubeadmControlPlaneMaps()),
      Capi("controlplane.cluster.x-k8s.io", "KubeadmControlPlaneTemplate",
           KubeadmControlPlaneTemplateMaps()),
      Capi("addons.cluster.x-k8s.io", "ClusterResourceSet", ConditionsOnly()),
  };
  return converters;
}

}  // namespace sim::api::conversion
