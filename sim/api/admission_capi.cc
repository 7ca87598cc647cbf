// The Cluster API webhooks: defaulting and validation of Clusters, machine deployments and sets,
// machines, health checks and kubeadm control planes.
#include <map>
#include <set>

#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/api/admission_rules.h"
#include "sim/api/json_util.h"
#include "sim/api/object_meta.h"
#include "sim/api/schema.h"
#include "sim/api/selector.h"

namespace sim::api::admission {
namespace {

using nlohmann::json;

constexpr char kCapi[] = "cluster.x-k8s.io";
constexpr char kControlPlaneGroup[] = "controlplane.cluster.x-k8s.io";
constexpr char kDeploymentNameLabel[] = "cluster.x-k8s.io/deployment-name";
constexpr char kSetNameLabel[] = "cluster.x-k8s.io/set-name";

// Creates each step of the path, first turning the current value into an empty object when it is
// not one, which discards a non-object value in the way. The returned value is null when the last
// step is new.
json& Mutable(json& obj, const std::vector<std::string>& path) {
  json* cur = &obj;
  for (const std::string& step : path) {
    if (!cur->is_object()) *cur = json::object();
    cur = &(*cur)[step];
  }
  return *cur;
}

// A version text gets its leading "v", as the webhooks default it.
void DefaultVersion(json& obj, const std::vector<std::string>& path) {
  // Unlike Mutable it never creates anything: a missing step leaves the object as it was.
  json* v = &obj;
  for (const std::string& step : path) {
    if (!v->is_object() || !v->contains(step)) return;
    v = &(*v)[step];
  }
  // "1.30.1" becomes "v1.30.1"; an empty text, a text already starting with "v" and a non-string
  // are left alone.
  if (v->is_string() && !v->get<std::string>().empty() && v->get<std::string>()[0] != 'v') {
    *v = "v" + v->get<std::string>();
  }
}

// The version at `field` when it is a semantic version; a problem when it is not.
std::optional<model::Version> VersionAt(Review& r, const json& obj, const std::string& field,
                                        const std::string& detail) {
  const json* v = At(obj, field);
  // An absent or non-string version gives nullopt and records no problem here.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto parsed = model::ParseSemantic(v->get<std::string>());
  if (!parsed.ok()) {
    // A problem is recorded only when `obj` is the object under review, found by address. A stored
    // object that fails to parse just gives nullopt, so callers pass an empty detail for it.
    if (&obj == &r.obj)
      r.Problem(field, fmt::format("Invalid value: {}: {}", ValueText(*v), detail));
    return std::nullopt;
  }
  return *parsed;
}

std::string ClusterNameOf(const json& obj) {
  return FieldString(Field(obj, "spec"), "clusterName");
}

void DefaultClusterLabel(json& obj) {
  std::string cluster = ClusterNameOf(obj);
  // An empty cluster name leaves the labels untouched.
  if (cluster.empty()) return;
  json& labels = Meta(obj)["labels"];
  // Labels that are not an object are replaced; the cluster-name label overwrites any earlier
  // value.
  if (!labels.is_object()) labels = json::object();
  labels[model::kClusterNameLabel] = cluster;
}

// spec.replicas: the previous count when an update leaves it out, else 1.
void DefaultReplicas(Review& r) {
  json& spec = Mutable(r.obj, {"spec"});
  // Any non-null replicas value is kept, integer or not.
  if (spec.contains("replicas") && !spec["replicas"].is_null()) return;
  const json* before = r.old() != nullptr ? At(*r.old(), "spec.replicas") : nullptr;
  // Example: old replicas 3 and an update without replicas gives 3; a create gives 1; a
  // non-integer old value also gives 1.
  spec["replicas"] = before != nullptr && before->is_number_integer() ? *before : json(1);
}

// Selector and template labels of a machine deployment or set: the cluster's name in both; an
// empty selector selects the object's own machines by `own_label`.
void DefaultSelector(Review& r, const char* own_label) {
  std::string cluster = ClusterNameOf(r.obj);
  json& selector = Mutable(r.obj, {"spec", "selector"});
  if (!selector.is_object()) selector = json::object();
  json& labels = Mutable(r.obj, {"spec", "template", "metadata", "labels"});
  if (!labels.is_object()) labels = json::object();
  // The selector counts as empty when neither matchLabels nor matchExpressions has entries.
  bool empty =
      (!selector.contains("matchLabels") || Field(selector, "matchLabels").empty()) &&
      (!selector.contains("matchExpressions") || Field(selector, "matchExpressions").empty());
  // Example: a deployment named "md-a" with no selector gets the matchLabels entry own_label=md-a,
  // and the same label on its template.
  if (empty) {
    std::string name = MetaString(r.obj, "name");
    selector["matchLabels"][own_label] = name;
    labels[own_label] = name;
  }
  // The cluster label goes into both the selector and the template labels, whether or not the
  // selector was empty, so the two keep matching.
  if (!cluster.empty()) {
    selector["matchLabels"][model::kClusterNameLabel] = cluster;
    labels[model::kClusterNameLabel] = cluster;
  }
}

void ValidateSelectorMatchesTemplate(Review& r) {
  const json* match = At(r.obj, "spec.selector.matchLabels");
  const json* labels = At(r.obj, "spec.template.metadata.labels");
  // Without matchLabels nothing is checked; matchExpressions are never compared with the template
  // here.
  if (match == nullptr || !match->is_object()) return;
  std::vector<std::string> parts;
  bool ok = true;
  for (const auto& [k, v] : match->items()) {
    // A non-string selector value is compared as the empty text.
    std::string want = v.is_string() ? v.get<std::string>() : "";
    parts.push_back(k + "=" + want);
    const json* got = labels != nullptr ? &Field(*labels, k) : nullptr;
    if (got == nullptr || !got->is_string() || got->get<std::string>() != want) ok = false;
  }
  // One problem is recorded for all mismatches, and it lists every selector pair, e.g. "a=1,b=2".
  if (!ok) {
    r.Problem("spec.template.metadata.labels",
              fmt::format("Invalid value: {}: must match spec.selector {}",
                          labels != nullptr ? labels->dump() : "null",
                          common::Quote(common::Join(parts, ","))));
  }
}

// --- Cluster ---

// Topology variables against the definitions of the ClusterClass.
void ValidateVariables(Review& r, const json& topology) {
  std::string ns = MetaString(r.obj, "namespace");
  std::string class_name = FieldString(Field(topology, "classRef"), "name");
  std::string class_ns = FieldString(Field(topology, "classRef"), "namespace");
  // A classRef without a namespace means the Cluster's own namespace.
  if (class_ns.empty()) class_ns = ns;
  // A request without a lookup function is treated like a missing ClusterClass: a warning and no
  // variable check.
  auto cls =
      r.req.lookup ? r.req.lookup(kCapi, "clusterclasses", class_ns, class_name) : std::nullopt;
  if (!cls) {
    r.warnings->push_back(
        fmt::format("Cluster refers to ClusterClass {}/{}, but this ClusterClass does not exist. "
                    "Cluster topology has not been fully validated. The ClusterClass must be "
                    "created to reconcile the Cluster",
                    class_ns, class_name));
    return;
  }
  std::map<std::string, const json*> defs;
  const json* declared = At(*cls, "spec.variables");
  if (declared != nullptr && declared->is_array()) {
    // Definitions are keyed by name; a later definition with the same name replaces an earlier
    // one.
    for (const json& d : *declared) defs[FieldString(d, "name")] = &d;
  }
  auto check = [&](const json& values, const std::string& base, bool required) {
    std::set<std::string> given;
    if (values.is_array()) {
      for (const json& v : values) {
        std::string name = FieldString(v, "name");
        given.insert(name);
        std::string path = fmt::format("{}[{}]", base, name);
        auto def = defs.find(name);
        // An undefined variable is reported and skipped; a definition without openAPIV3Schema
        // accepts any value.
        if (def == defs.end()) {
          r.Problem(path,
                    fmt::format("Invalid value: {}: variable is not defined", common::Quote(name)));
          continue;
        }
        const json* schema = At(*def->second, "schema.openAPIV3Schema");
        if (schema == nullptr) continue;
        json value = Field(v, "value");
        SchemaOutcome out;
        CheckValueAgainstSchema(*schema, value, path + ".value", &out);
        // Schema problems are moved into the review as they are; fields the schema does not
        // declare are reported under the path the outcome gives.
        for (FieldProblem& p : out.problems) r.problems.push_back(std::move(p));
        for (const std::string& f : out.unknown_fields) {
          r.Problem(f, "Invalid value: field not declared in schema");
        }
      }
    }
    // Required definitions are enforced only for the top-level variables, never for per-deployment
    // overrides.
    if (!required) return;
    for (const auto& [name, def] : defs) {
      if (FieldBool(*def, "required") && given.count(name) == 0) {
        r.Problem(base,
                  fmt::format("Required value: required variable with name {} must be defined",
                              common::Quote(name)));
      }
    }
  };
  check(Field(topology, "variables"), "spec.topology.variables", true);
  const json* mds = At(topology, "workers.machineDeployments");
  if (mds != nullptr && mds->is_array()) {
    for (size_t i = 0; i < mds->size(); ++i) {
      const json* overrides = At((*mds)[i], "variables.overrides");
      if (overrides == nullptr) continue;
      // Paths use the list index, e.g.
      // spec.topology.workers.machineDeployments[1].variables.overrides.
      check(*overrides,
            fmt::format("spec.topology.workers.machineDeployments[{}].variables.overrides", i),
            false);
    }
  }
}

void ValidateCluster(Review& r) {
  const json* topology = At(r.obj, "spec.topology");
  const json* old_topology = r.old() != nullptr ? At(*r.old(), "spec.topology") : nullptr;
  // On update, topology may be neither added nor removed, though both checks may still let the
  // rest of the validation run.
  if (r.old() != nullptr) {
    if (topology == nullptr && old_topology != nullptr) {
      r.Problem("spec.topology", "Forbidden: cannot be removed from an existing Cluster");
    }
    if (topology != nullptr && old_topology == nullptr) {
      r.Problem("spec.topology", "Forbidden: cannot be set on an existing Cluster");
    }
  }
  // References may go from unset to set once; after that any change or removal is refused.
  Immutable(r, "spec.infrastructureRef", true);
  Immutable(r, "spec.controlPlaneRef", true);
  if (topology == nullptr) return;
  auto version =
      VersionAt(r, r.obj, "spec.topology.version", "version must be a valid semantic version");
  // Versions are compared only on an update of a topology Cluster; if the stored version does not
  // parse, no comparison is made.
  if (version && old_topology != nullptr) {
    auto before = VersionAt(r, *r.old(), "spec.topology.version", "");
    // Example: stored v1.31.0 and new v1.30.5 is a decrease.
    if (before && SemverLess(*version, *before)) {
      r.Problem("spec.topology.version",
                fmt::format("Invalid value: {}: version cannot be decreased from {} to {}",
                            ValueText(*At(r.obj, "spec.topology.version")), Quoted(*before),
                            Quoted(*version)));
    } else if (before && (version->Major != before->Major || version->Minor > before->Minor + 1)) {
      // Any major change, or a minor jump of more than one, is refused: v1.29.3 to v1.31.0 is
      // refused, v1.30.2 to v1.31.0 passes.
      r.Problem("spec.topology.version",
                fmt::format("Forbidden: version cannot be increased from {} to {}", Quoted(*before),
                            Quoted(*version)));
    }
  }
  // Variables are checked when they or the class change (a class may change under clusters
  // made from it).
  if (old_topology == nullptr || Field(*old_topology, "classRef") != Field(*topology, "classRef") ||
      Field(*old_topology, "variables") != Field(*topology, "variables") ||
      Field(Field(*old_topology, "workers"), "machineDeployments") !=
          Field(Field(*topology, "workers"), "machineDeployments")) {
    // On create old_topology is null, so variables are always checked; on update they are checked
    // only when classRef, variables or machineDeployments differ.
    ValidateVariables(r, *topology);
  }
}

// --- machine deployments, sets, machines ---

void DefaultMachineDeployment(Review& r) {
  // Same steps as a MachineSet; only the label that selects the object's own machines differs.
  DefaultClusterLabel(r.obj);
  DefaultReplicas(r);
  DefaultSelector(r, kDeploymentNameLabel);
  DefaultVersion(r.obj, {"spec", "template", "spec", "version"});
}

void DefaultMachineSet(Review& r) {
  DefaultClusterLabel(r.obj);
  DefaultReplicas(r);
  DefaultSelector(r, kSetNameLabel);
  DefaultVersion(r.obj, {"spec", "template", "spec", "version"});
}

void ValidateMachineGroup(Review& r) {
  // With only_once_set false, setting a clusterName that was absent before is also refused.
  Immutable(r, "spec.clusterName");
  ValidateSelectorMatchesTemplate(r);
  // The result is not used; the call is made only for the problem it may record.
  VersionAt(r, r.obj, "spec.template.spec.version", "must be a valid semantic version");
}

void DefaultMachine(Review& r) {
  DefaultClusterLabel(r.obj);
  DefaultVersion(r.obj, {"spec", "version"});
}

void ValidateMachine(Review& r) {
  Immutable(r, "spec.clusterName");
  const json* bootstrap = At(r.obj, "spec.bootstrap");
  // Without spec.bootstrap there is no check; with it, one of the two keys must be present.
  if (bootstrap != nullptr && !bootstrap->contains("configRef") &&
      !bootstrap->contains("dataSecretName")) {
    r.Problem("spec.bootstrap.data",
              "Required value: expected either spec.bootstrap.dataSecretName or "
              "spec.bootstrap.configRef to be populated");
  }
  VersionAt(r, r.obj, "spec.version", "must be a valid semantic version");
}

// --- health checks ---

void ValidateHealthCheck(Review& r) {
  Immutable(r, "spec.clusterName");
  const json* selector = At(r.obj, "spec.selector");
  // A missing selector, or one without entries under matchLabels or matchExpressions, is refused.
  if (selector == nullptr ||
      (Field(*selector, "matchLabels").empty() && Field(*selector, "matchExpressions").empty())) {
    r.Problem("spec.selector", fmt::format("Invalid value: {}: selector must not be empty",
                                           selector != nullptr ? selector->dump() : "null"));
  }
  const json* startup = At(r.obj, "spec.checks.nodeStartupTimeoutSeconds");
  if (startup != nullptr && startup->is_number_integer()) {
    int64_t s = startup->get<int64_t>();
    // 0 and anything from 30 up pass; 1 to 29 and negative values are refused.
    if (s != 0 && s < 30) {
      r.Problem("spec.checks.nodeStartupTimeoutSeconds",
                fmt::format("Invalid value: {}: must be at least 30s", s));
    }
  }
  const json* threshold = At(r.obj, "spec.remediation.triggerIf.unhealthyLessThanOrEqualTo");
  if (threshold != nullptr && threshold->is_string()) {
    std::string text = threshold->get<std::string>();
    // A text must be a non-negative 32-bit count followed by "%": "40%" passes, while "40" as text
    // and "-1%" are refused.
    bool percent = common::EndsWith(text, "%") &&
                   common::ParseInt(text.substr(0, text.size() - 1), 32).ok() &&
                   *common::ParseInt(text.substr(0, text.size() - 1), 32) >= 0;
    if (!percent) {
      r.Problem("spec.remediation.triggerIf.unhealthyLessThanOrEqualTo",
                fmt::format("Invalid value: {}: must be either an int or a percentage",
                            common::Quote(text)));
    }
  } else if (threshold != nullptr && threshold->is_number_integer() &&
             threshold->get<int64_t>() < 0) {
    r.Problem("spec.remediation.triggerIf.unhealthyLessThanOrEqualTo",
              fmt::format("Invalid value: {}: must be greater than or equal to 0",
                          threshold->get<int64_t>()));
  }
}

// --- kubeadm control planes ---

void DefaultControlPlane(Review& r) {
  json& spec = Mutable(r.obj, {"spec"});
  // Replicas become 1 only when missing or null; unlike DefaultReplicas, the previous count is not
  // used.
  if (!spec.contains("replicas") || spec["replicas"].is_null()) spec["replicas"] = 1;
  DefaultVersion(r.obj, {"spec", "version"});
}

void ValidateControlPlane(Review& r) {
  const json* replicas = At(r.obj, "spec.replicas");
  if (replicas != nullptr && replicas->is_number_integer()) {
    int64_t n = replicas->get<int64_t>();
    // etcd counts as stacked whenever the external etcd section is absent.
    bool stacked =
        At(r.obj, "spec.kubeadmConfigSpec.clusterConfiguration.etcd.external") == nullptr;
    // Example: 0 is refused, 2 is refused when stacked and passes with external etcd, 3 passes;
    // non-integer replicas are not checked.
    if (n <= 0) {
      r.Problem("spec.replicas", "Forbidden: replicas cannot be less than or equal to 0");
    } else if (stacked && n % 2 == 0) {
      r.Problem("spec.replicas",
                "Forbidden: replicas cannot be an even number when etcd is stacked");
    }
  }
  auto version = VersionAt(r, r.obj, "spec.version", "must be a valid semantic version");
  // Unlike the Cluster rule there is no decrease check: only a major change or a minor jump of
  // more than one is refused.
  if (version && r.old() != nullptr) {
    // The message prints the raw version texts; when `before` parsed, this value exists and is a
    // string.
    const json* before_text = At(*r.old(), "spec.version");
    auto before = VersionAt(r, *r.old(), "spec.version", "");
    if (before && (version->Major != before->Major || version->Minor > before->Minor + 1)) {
      r.Problem("spec.version",
                fmt::format("Forbidden: cannot update Kubernetes version from {} to {}",
                            before_text->get<std::string>(),
                            At(r.obj, "spec.version")->get<std::string>()));
    }
  }
}

Webhook Hook(const char* group, const char* kind, const std::string& name,
             std::function<void(Review&)> defaults, std::function<void(Review&)> validate) {
  // Positional fields: group, kind, name, defaults, validate.
  return {group, kind, name, std::move(defaults), std::move(validate)};
}

}  // namespace

const std::vector<Webhook>& CapiWebhooks() {
  // The list is built once, on first use; its order is the order in which Admit runs these
  // webhooks.
  static const std::vector<Webhook> hooks = {
      Hook(
          kCapi, "Cluster", "validation.cluster.cluster.x-k8s.io",
          [](Review& r) {
            // Cluster defaulting only gives the topology version its "v"; all other Cluster rules
            // are in ValidateCluster.
            DefaultVersion(r.obj, {"spec", "topology", "version"});
          },
          ValidateCluster),
      Hook(kCapi, "MachineDeployment", "validation.machinedeployment.cluster.x-k8s.io",
           DefaultMachineDeployment, ValidateMachineGroup),
      Hook(kCapi, "MachineSet", "validation.machineset.cluster.x-k8s.io", DefaultMachineSet,
           ValidateMachineGroup),
      Hook(kCapi, "Machine", "validation.machine.cluster.x-k8s.io", DefaultMachine,
           ValidateMachine),
      Hook(
          kCapi, "MachineHealthCheck", "validation.machinehealthcheck.cluster.x-k8s.io",
          [](Review& r) { DefaultClusterLabel(r.obj); }, ValidateHealthCheck),
      Hook(kControlPlaneGroup, "KubeadmControlPlane",
           "validation.kubeadmcontrolplane.controlplane.cluster.x-k8s.io", DefaultControlPlane,
           ValidateControlPlane),
  };
  return hooks;
}

}  // namespace sim::api::admission
