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

constexpr char kDataAnnotation[] = "cluster.x-k8s.io/conversion-data";

// The version a reference names a kind at: the reading side's version when the kind serves it,
// else the kind's storage version.
std::string RefVersion(const TypeRegistry& types, const std::string& group, const std::string& kind,
                       const std::string& preferred) {
  std::string storage;
  for (const auto& t : types.All()) {
    if (t->group != group || t->kind != kind) continue;
    if (t->version == preferred) return preferred;
    storage = t->storage_version;
  }
  return storage.empty() ? preferred : storage;
}

// {apiGroup, kind, name} <-> {apiVersion, kind, name, namespace}.
Transform RefToSpoke() {
  return [](const json& v, const Context& ctx) -> common::Result<json> {
    if (!v.is_object()) return v;
    std::string group = FieldString(v, "apiGroup");
    std::string kind = FieldString(v, "kind");
    std::string version = RefVersion(ctx.types, group, kind, ctx.spoke_version);
    json out = {{"apiVersion", group.empty() ? version : group + "/" + version},
                {"kind", kind},
                {"name", FieldString(v, "name")}};
    if (!ctx.ns.empty()) out["namespace"] = ctx.ns;
    return out;
  };
}

Transform RefToHub() {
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
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    return json{{"apiVersion", "v1"}, {"kind", "Node"}, {"name", FieldString(v, "name")}};
  };
}

Transform NodeRefToHub() {
  return [](const json& v, const Context&) -> common::Result<json> {
    if (!v.is_object()) return v;
    return json{{"name", FieldString(v, "name")}};
  };
}

// A list of {<key>: name, ...rest} <-> a map from name to rest.
Transform ListToMap(std::string key, std::string value_key = "") {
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

FieldMap Seconds(const std::string& hub, const std::string& spoke) {
  return {hub, spoke, SecondsToDuration(), DurationToSeconds()};
}

FieldMap Ref(const std::string& hub, const std::string& spoke) {
  return {hub, spoke, RefToSpoke(), RefToHub()};
}

void Append(std::vector<FieldMap>& to, const std::vector<FieldMap>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// status.conditions and the v1beta1 ones, with the v1beta1 failure fields.
std::vector<FieldMap> Conditions() {
  return {{"status.conditions", "status.v1beta2.conditions"},
          {"status.deprecated.v1beta1.conditions", "status.conditions"},
          {"status.deprecated.v1beta1.failureReason", "status.failureReason"},
          {"status.deprecated.v1beta1.failureMessage", "status.failureMessage"}};
}

// Current counters under status.v1beta2 in v1beta1; v1beta1 counters at the top there.
std::vector<FieldMap> Counters(const std::vector<std::string>& current,
                               const std::vector<std::string>& older) {
  std::vector<FieldMap> out;
  for (const std::string& c : current) out.push_back({"status." + c, "status.v1beta2." + c});
  for (const std::string& c : older)
    out.push_back({"status.deprecated.v1beta1." + c, "status." + c});
  return out;
}

// Timeouts of a machine's deletion, relative to `hub` (the object holding `deletion`) and
// `spoke` (the object holding the flat fields).
std::vector<FieldMap> DeletionTimeouts(const std::string& hub, const std::string& spoke) {
  std::vector<FieldMap> out;
  for (const char* what : {"nodeDrainTimeout", "nodeVolumeDetachTimeout", "nodeDeletionTimeout"}) {
    out.push_back(Seconds(hub + "deletion." + what + "Seconds", spoke + what));
  }
  return out;
}

const std::vector<FieldMap>& UnhealthyConditions() {
  static const std::vector<FieldMap> maps = {Seconds("[].timeoutSeconds", "[].timeout")};
  return maps;
}

// A health check: {enabled, checks, remediation} <-> {enable, nodeStartupTimeout, ...}.
const std::vector<FieldMap>& HealthCheck() {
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
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = {Ref("bootstrap.configRef", "bootstrap.configRef"),
                               Ref("infrastructureRef", "infrastructureRef")};
    Append(m, DeletionTimeouts("", ""));
    return m;
  }();
  return maps;
}

// A machine template's spec, and the minReadySeconds v1beta1 keeps beside the template.
std::vector<FieldMap> Template() {
  return {{"spec.template.spec", "spec.template.spec", nullptr, nullptr, &MachineSpec()},
          {"spec.template.spec.minReadySeconds", "spec.minReadySeconds"}};
}

// Rollout settings of a machine deployment (or a topology entry), relative paths.
std::vector<FieldMap> Rollout(const std::string& hub, const std::string& spoke) {
  return {
      {hub + "rollout.strategy.type", spoke + "strategy.type"},
      {hub + "rollout.strategy.rollingUpdate.maxSurge", spoke + "strategy.rollingUpdate.maxSurge"},
      {hub + "rollout.strategy.rollingUpdate.maxUnavailable",
       spoke + "strategy.rollingUpdate.maxUnavailable"},
      {hub + "deletion.order", spoke + "strategy.rollingUpdate.deletePolicy"}};
}

const std::vector<FieldMap>& ClusterMaps() {
  static const std::vector<FieldMap> maps = [] {
    const std::string cp = "spec.topology.controlPlane.";
    const std::string md = "spec.topology.workers.machineDeployments[].";
    const std::string mp = "spec.topology.workers.machinePools[].";
    std::vector<FieldMap> m = {
        Ref("spec.controlPlaneRef", "spec.controlPlaneRef"),
        Ref("spec.infrastructureRef", "spec.infrastructureRef"),
        {"spec.topology.classRef.name", "spec.topology.class"},
        {"spec.topology.classRef.namespace", "spec.topology.classNamespace"},
        {cp + "healthCheck", cp + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {md + "healthCheck", md + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {md + "remediation", md + "strategy.remediation"}};
    Append(m, DeletionTimeouts(cp, cp));
    Append(m, DeletionTimeouts(md, md));
    Append(m, DeletionTimeouts(mp, mp));
    Append(m, Rollout(md, md));
    Append(m, {{"status.initialization.infrastructureProvisioned", "status.infrastructureReady"},
               {"status.initialization.controlPlaneInitialized", "status.controlPlaneReady"},
               {"status.controlPlane", "status.v1beta2.controlPlane"},
               {"status.workers", "status.v1beta2.workers"},
               {"status.failureDomains", "status.failureDomains", ListToMap("name"),
                MapToList("name")}});
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& ClusterClassMaps() {
  static const std::vector<FieldMap> maps = [] {
    const std::string cp = "spec.controlPlane.";
    const std::string md = "spec.workers.machineDeployments[].";
    std::vector<FieldMap> m = {
        {"spec.infrastructure.templateRef", "spec.infrastructure.ref"},
        {"spec.infrastructure.naming", "spec.infrastructureNamingStrategy"},
        {cp + "templateRef", cp + "ref"},
        {cp + "machineInfrastructure.templateRef", cp + "machineInfrastructure.ref"},
        {cp + "healthCheck", cp + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {cp + "naming", cp + "namingStrategy"},
        {md + "metadata", md + "template.metadata"},
        {md + "bootstrap.templateRef", md + "template.bootstrap.ref"},
        {md + "infrastructure.templateRef", md + "template.infrastructure.ref"},
        {md + "healthCheck", md + "machineHealthCheck", nullptr, nullptr, &HealthCheck()},
        {md + "naming", md + "namingStrategy"}};
    Append(m, DeletionTimeouts(cp, cp));
    Append(m, DeletionTimeouts(md, md));
    Append(m, Rollout(md, md));
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& MachineDeploymentMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = Template();
    Append(m, Rollout("spec.", "spec."));
    Append(m, {{"spec.rollout.after", "spec.rolloutAfter"},
               {"spec.remediation", "spec.strategy.remediation"},
               {"spec.machineNaming", "spec.machineNamingStrategy"}});
    Append(m, Counters({"readyReplicas", "availableReplicas", "upToDateReplicas"},
                       {"readyReplicas", "availableReplicas", "updatedReplicas",
                        "unavailableReplicas"}));
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& MachineSetMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = Template();
    Append(m, {{"spec.deletion.order", "spec.deletePolicy"},
               {"spec.machineNaming", "spec.machineNamingStrategy"}});
    Append(m, Counters({"readyReplicas", "availableReplicas", "upToDateReplicas"},
                       {"readyReplicas", "availableReplicas", "fullyLabeledReplicas"}));
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& MachinePoolMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = Template();
    Append(m, {{"status.initialization.infrastructureProvisioned", "status.infrastructureReady"},
               {"status.initialization.bootstrapDataSecretCreated", "status.bootstrapReady"}});
    Append(m, Counters({"readyReplicas", "availableReplicas", "upToDateReplicas"},
                       {"readyReplicas", "availableReplicas", "unavailableReplicas"}));
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& MachineMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = {
        {"spec", "spec", nullptr, nullptr, &MachineSpec()},
        {"status.nodeRef", "status.nodeRef", NodeRefToSpoke(), NodeRefToHub()},
        {"status.initialization.infrastructureProvisioned", "status.infrastructureReady"},
        {"status.initialization.bootstrapDataSecretCreated", "status.bootstrapReady"}};
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& MachineHealthCheckMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = {
        Seconds("spec.checks.nodeStartupTimeoutSeconds", "spec.nodeStartupTimeout"),
        {"spec.checks.unhealthyNodeConditions", "spec.unhealthyConditions", nullptr, nullptr,
         &UnhealthyConditions()},
        {"spec.remediation.triggerIf.unhealthyLessThanOrEqualTo", "spec.maxUnhealthy"},
        {"spec.remediation.triggerIf.unhealthyInRange", "spec.unhealthyRange"},
        {"spec.remediation.templateRef", "spec.remediationTemplate"}};
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

// kubeadm settings: extra arguments as a list of {name, value} (v1beta2) or a map (v1beta1).
const std::vector<FieldMap>& KubeadmConfigSpec() {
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
    m.push_back(Seconds("initConfiguration.bootstrapTokens[].ttlSeconds",
                        "initConfiguration.bootstrapTokens[].ttl"));
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& KubeadmConfigMaps() {
  static const std::vector<FieldMap> maps = [] {
    std::vector<FieldMap> m = {{"spec", "spec", nullptr, nullptr, &KubeadmConfigSpec()},
                               {"status.initialization.dataSecretCreated", "status.ready"}};
    Append(m, Conditions());
    return m;
  }();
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
  std::vector<FieldMap> m = {
      {at + "kubeadmConfigSpec", at + "kubeadmConfigSpec", nullptr, nullptr, &KubeadmConfigSpec()},
      {at + "rollout.after", at + "rolloutAfter"},
      {at + "rollout.before", at + "rolloutBefore"},
      {at + "rollout.strategy", at + "rolloutStrategy"},
      {at + "remediation.maxRetry", at + "remediationStrategy.maxRetry"},
      Seconds(at + "remediation.retryPeriodSeconds", at + "remediationStrategy.retryPeriod"),
      Seconds(at + "remediation.minHealthyPeriodSeconds",
              at + "remediationStrategy.minHealthyPeriod"),
      {at + "machineNaming", at + "machineNamingStrategy"}};
  return m;
}

const std::vector<FieldMap>& KubeadmControlPlaneMaps() {
  static const std::vector<FieldMap> maps = [] {
    const std::string t = "spec.machineTemplate.";
    std::vector<FieldMap> m = {Ref(t + "spec.infrastructureRef", t + "infrastructureRef"),
                               {t + "spec.readinessGates", t + "readinessGates"}};
    Append(m, DeletionTimeouts(t + "spec.", t));
    Append(m, ControlPlaneSettings("spec."));
    Append(m, {{"status.initialization.controlPlaneInitialized", "status.initialized"}});
    Append(m, Counters({"readyReplicas", "availableReplicas", "upToDateReplicas"},
                       {"readyReplicas", "updatedReplicas", "unavailableReplicas"}));
    Append(m, Conditions());
    return m;
  }();
  return maps;
}

const std::vector<FieldMap>& KubeadmControlPlaneTemplateMaps() {
  static const std::vector<FieldMap> maps = ControlPlaneSettings("spec.template.spec.");
  return maps;
}

const std::vector<FieldMap>& ConditionsOnly() {
  static const std::vector<FieldMap> maps = Conditions();
  return maps;
}

KindConverter Capi(const std::string& group, const std::string& kind,
                   const std::vector<FieldMap>& fields) {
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
