/*
 * Builds the platform objects that seeded clusters depend on and writes each through Put, which
 * leaves any existing object untouched. Objects are created in dependency order: the namespace
 * first, then four templates and the cluster class that names them, then VM classes. Each release
 * in the table then gets its OS images, a release object, a copy of it under the legacy kind, and
 * one Package. ClusterDocument in clusters.cc produces clusters whose variables and template names
 * match what is created here.
 */
#include "fmt/format.h"
#include "model/labels.h"
#include "model/version.h"
#include "sim/seed/seed.h"

namespace sim::seed {

using kube::Json;
namespace kinds = controllers::kinds;

namespace {

// Create-if-absent: an object that Find already returns is kept as it is, not updated.
// AlreadyExists from Create is also accepted, for an object that appears between the Find and the
// Create.
common::Status Put(controllers::Api& api, const controllers::Kind& kind, Json doc) {
  kube::Object obj(std::move(doc));
  auto found = api.Find(kind, obj.Namespace(), obj.Name());
  if (!found.ok()) return found.error();
  if (found->has_value()) return common::Ok();
  auto r = api.Create(kind, std::move(obj));
  if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) {
    return common::Error::Wrap(fmt::format("seeding {} {}", kind.kind, obj.Name()), r.error());
  }
  return common::Ok();
}

// An empty `ns` leaves out the namespace key, for the cluster-scoped objects here: the Namespace
// itself, OS images and releases.
Json Meta(const std::string& name, const std::string& ns = "") {
  Json m = {{"name", name}};
  if (!ns.empty()) m["namespace"] = ns;
  return m;
}

// The reference is wrapped in a one-key object {"templateRef": ...}, so callers can use it
// directly as a section's body.
Json TemplateRef(const controllers::Kind& kind, const std::string& name) {
  return {
      {"templateRef", {{"apiVersion", kind.ApiVersion()}, {"kind", kind.kind}, {"name", name}}}};
}

// A node gets 1200s to start, and a Ready condition of Unknown or False for 300s marks it
// unhealthy. The 100% threshold lets remediation run however many nodes are unhealthy.
Json HealthCheck() {
  return {{"checks",
           {{"nodeStartupTimeoutSeconds", 1200},
            {"unhealthyNodeConditions",
             Json::array({{{"type", "Ready"}, {"status", "Unknown"}, {"timeoutSeconds", 300}},
                          {{"type", "Ready"}, {"status", "False"}, {"timeoutSeconds", 300}}})}}},
          {"remediation", {{"triggerIf", {{"unhealthyLessThanOrEqualTo", "100%"}}}}}};
}

// The schema is nested under openAPIV3Schema; `required` defaults to false, and only vmClass and
// storageClass set it.
Json Variable(const std::string& name, Json schema, bool required = false) {
  return {
      {"name", name}, {"required", required}, {"schema", {{"openAPIV3Schema", std::move(schema)}}}};
}

// The worker and cluster-level schemas mirror, field by field, the values ClusterDocument puts in
// its topology variables.
Json ClusterClass(const std::string& ns) {
  Json str = {{"type", "string"}};
  Json label_list = {
      {"type", "array"},
      {"items", {{"type", "object"}, {"properties", {{"key", str}, {"value", str}}}}}};
  Json taints = {
      {"type", "array"},
      {"items",
       {{"type", "object"}, {"properties", {{"key", str}, {"value", str}, {"effect", str}}}}}};
  Json volumes = {{"type", "array"},
                  {"items",
                   {{"type", "object"},
                    {"properties",
                     {{"name", str},
                      {"mountPath", str},
                      {"capacity", {{"type", "object"}, {"properties", {{"storage", str}}}}}}}}}};
  Json integer = {{"type", "integer"}};
  Json worker = {{"type", "object"},
                 {"properties",
                  {{"instanceType", str},
                   {"machine",
                    {{"type", "object"},
                     {"properties",
                      {{"numCPUs", integer},
                       {"numCoresPerSocket", integer},
                       {"diskGiB", integer},
                       {"memoryMiB", integer}}}}},
                   {"network",
                    {{"type", "object"},
                     {"properties", {{"nameservers", {{"type", "array"}, {"items", str}}}}}}}}}};
  Json dravik = {{"type", "object"},
                 {"properties",
                  {{"cloneMode", str},
                   {"datacenter", str},
                   {"datastore", str},
                   {"folder", str},
                   {"network", str},
                   {"resourcePool", str},
                   {"storagePolicyName", str},
                   {"server", str}}}};
  // The infrastructure, control-plane and machine templates are all named kClassName, while the
  // worker bootstrap template is kClassName + "-worker". SeedPlatform creates four templates under
  // exactly these names and kinds.
  return {
      {"apiVersion", kinds::kClusterClass.ApiVersion()},
      {"kind", "ClusterClass"},
      {"metadata", Meta(kClassName, ns)},
      {"spec",
       {{"infrastructure",
         TemplateRef(controllers::Kind{"corvane.infrastructure.cluster.x-k8s.io", "v1beta1",
                                       "fenrowclustertemplates", "FenrowClusterTemplate"},
                     kClassName)},
        {"controlPlane",
         {{"templateRef", TemplateRef(controllers::Kind{"controlplane.cluster.x-k8s.io", "v1beta2",
                                                        "kubeadmcontrolplanetemplates",
                                                        "KubeadmControlPlaneTemplate"},
                                      kClassName)["templateRef"]},
          {"machineInfrastructure", TemplateRef(kinds::kFenrowMachineTemplate, kClassName)},
          {"healthCheck", HealthCheck()}}},
        {"workers",
         {{"machineDeployments",
           Json::array({{{"class", "node-pool"},
                         {"bootstrap", TemplateRef(kinds::kKubeadmConfigTemplate,
                                                   std::string(kClassName) + "-worker")},
                         {"infrastructure", TemplateRef(kinds::kFenrowMachineTemplate, kClassName)},
                         {"healthCheck", HealthCheck()}}})}}},
        {"variables",
         Json::array({Variable("vmClass", str, true), Variable("storageClass", str, true),
                      Variable("worker", worker), Variable("dravik", dravik),
                      Variable("nodePoolLabels", label_list), Variable("nodePoolTaints", taints),
                      Variable("nodePoolVolumes", volumes)})}}}};
}

// One release version with the versions of the packages bundled with it, taken from this table.
struct ReleaseInfo {
  std::string version;
  std::string sella, cni, csi, cpi, metrics;
};

// Oldest first; ReleaseVersions keeps this order, and ShapeOf and SeedDemo pick releases by index
// into it.
const std::vector<ReleaseInfo>& Releases() {
  static const std::vector<ReleaseInfo> releases = {
      {"v1.29.8+corvane.1-pelmo.1", "0.28.4", "1.12.3", "3.1.2", "1.29.1", "0.7.0"},
      {"v1.30.5+corvane.1-pelmo.1", "0.29.3", "1.13.1", "3.2.0", "1.30.2", "0.7.1"},
      {"v1.31.1+corvane.1-pelmo.1", "0.30.2", "1.13.5", "3.3.1", "1.31.0", "0.7.2"},
      {"v1.31.4+corvane.1-pelmo.2", "0.30.4", "1.14.0", "3.3.2", "1.31.1", "0.7.2"},
      {"v1.32.0+corvane.1-pelmo.1", "0.31.0", "1.14.2", "3.4.0", "1.32.0", "0.7.3"}};
  return releases;
}

}  // namespace

const std::vector<std::string>& ReleaseVersions() {
  // Built once from Releases() on first call; the function-local static is initialised exactly
  // once even with concurrent callers.
  static const std::vector<std::string> versions = [] {
    std::vector<std::string> v;
    for (const ReleaseInfo& r : Releases()) v.push_back(r.version);
    return v;
  }();
  return versions;
}

// Each step returns on the first failure; objects created before it stay, and since Put keeps
// existing objects, a later call fills in the rest.
common::Status SeedPlatform(controllers::Api& api, const std::string& ns) {
  // The namespace goes first because every namespaced object below is created in it.
  if (auto st = Put(api, kinds::kNamespace,
                    {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", Meta(ns)}});
      !st.ok())
    return st;
  // The class and the templates it names.
  Json templates[] = {
      {{"apiVersion", "corvane.infrastructure.cluster.x-k8s.io/v1beta1"},
       {"kind", "FenrowClusterTemplate"},
       {"metadata", Meta(kClassName, ns)},
       {"spec", {{"template", {{"spec", Json::object()}}}}}},
      {{"apiVersion", "controlplane.cluster.x-k8s.io/v1beta2"},
       {"kind", "KubeadmControlPlaneTemplate"},
       {"metadata", Meta(kClassName, ns)},
       {"spec", {{"template", {{"spec", {{"kubeadmConfigSpec", Json::object()}}}}}}}},
      {{"apiVersion", kinds::kFenrowMachineTemplate.ApiVersion()},
       {"kind", "FenrowMachineTemplate"},
       {"metadata", Meta(kClassName, ns)},
       {"spec", {{"template", {{"spec", {{"className", "best-effort-small"}}}}}}}},
      {{"apiVersion", kinds::kKubeadmConfigTemplate.ApiVersion()},
       {"kind", "KubeadmConfigTemplate"},
       {"metadata", Meta(std::string(kClassName) + "-worker", ns)},
       {"spec", {{"template", {{"spec", Json::object()}}}}}}};
  // Parallel to `templates`: entry i is the kind used to write templates[i], and both arrays need
  // the same four entries in the same order for the loop below.
  const controllers::Kind template_kinds[] = {
      {"corvane.infrastructure.cluster.x-k8s.io", "v1beta1", "fenrowclustertemplates",
       "FenrowClusterTemplate"},
      {"controlplane.cluster.x-k8s.io", "v1beta2", "kubeadmcontrolplanetemplates",
       "KubeadmControlPlaneTemplate"},
      kinds::kFenrowMachineTemplate,
      kinds::kKubeadmConfigTemplate};
  // The bound 4 is the length of both arrays above.
  for (size_t i = 0; i < 4; ++i) {
    if (auto st = Put(api, template_kinds[i], templates[i]); !st.ok()) return st;
  }
  if (auto st = Put(api, kinds::kClusterClass, ClusterClass(ns)); !st.ok()) return st;

  // VM classes.
  struct VmClass {
    const char* name;
    int cpus;
    const char* memory;
  };
  // No "guaranteed-xlarge" is listed; SeedDemo's stalled clusters rely on asking for exactly that
  // missing class.
  static const VmClass kClasses[] = {
      {"best-effort-xsmall", 2, "2Gi"}, {"best-effort-small", 2, "4Gi"},
      {"best-effort-medium", 2, "8Gi"}, {"best-effort-large", 4, "16Gi"},
      {"guaranteed-medium", 2, "8Gi"},  {"guaranteed-large", 4, "16Gi"}};
  for (const VmClass& c : kClasses) {
    // `rfind(prefix, 0) == 0` is a starts-with test: guaranteed classes request 1000m CPU,
    // best-effort ones request 0. Memory requests are 0 for both.
    Json doc = {{"apiVersion", kinds::kVirtualMachineClass.ApiVersion()},
                {"kind", "VirtualMachineClass"},
                {"metadata", Meta(c.name, ns)},
                {"spec",
                 {{"hardware", {{"cpus", c.cpus}, {"memory", c.memory}}},
                  {"policies",
                   {{"resources",
                     {{"requests",
                       {{"cpu", std::string(c.name).rfind("guaranteed", 0) == 0 ? "1000m" : "0"},
                        {"memory", "0"}}}}}}}}}};
    if (auto st = Put(api, kinds::kVirtualMachineClass, doc); !st.ok()) return st;
  }

  // Releases, their OS images and packages.
  for (const ReleaseInfo& r : Releases()) {
    const std::string name = model::ReleaseNameFromVersion(r.version);
    // Cuts the version at the first '-' after the '+', e.g. "v1.2.3+a.1-b.1" gives "v1.2.3+a.1".
    // Without a '+', or without a '-' after it, find returns npos and substr keeps the whole
    // version.
    const std::string kube = r.version.substr(0, r.version.find('-', r.version.find('+')));
    struct Os {
      const char* type;
      const char* os;
      const char* os_version;
    };
    static const Os kOses[] = {
        {"linux", "debian", "12"}, {"linux", "ubuntu", "22.04"}, {"windows", "windows", "2022"}};
    Json image_refs = Json::array();
    // Three cluster-scoped images per release, named os-osversion-releasename, each marked
    // Compatible. The release lists all three under osImages.
    for (const Os& os : kOses) {
      std::string image = fmt::format("{}-{}-{}", os.os, os.os_version, name);
      image_refs.push_back({{"name", image}});
      Json doc = {
          {"apiVersion", kinds::kOSImage.ApiVersion()},
          {"kind", "OSImage"},
          {"metadata", Meta(image)},
          {"spec",
           {{"kubernetesVersion", kube},
            {"os",
             {{"type", os.type}, {"name", os.os}, {"version", os.os_version}, {"arch", "amd64"}}},
            {"image", {{"type", "vmi"}, {"ref", {{"name", "vmi-" + image}}}}}}},
          {"status",
           {{"conditions", Json::array({{{"type", "Compatible"}, {"status", "True"}}})}}}};
      if (auto st = Put(api, kinds::kOSImage, doc); !st.ok()) return st;
    }
    // Five package names per release, each formed by appending the table's version to a fixed
    // package name.
    Json packages = Json::array({{{"name", "sella-controller.corvane.com." + r.sella}},
                                 {{"name", "fenrow-cni.corvane.com." + r.cni}},
                                 {{"name", "fenrow-csi.corvane.com." + r.csi}},
                                 {{"name", "fenrow-cpi.corvane.com." + r.cpi}},
                                 {{"name", "metrics-server.corvane.com." + r.metrics}}});
    Json kubernetes = {{"version", kube},
                       {"imageRepository", "registry.fenrow.local/kubernetes"},
                       {"etcd", {{"imageTag", "v3.5.15_corvane.1"}}},
                       {"pause", {{"imageTag", "3.10"}}},
                       {"coredns", {{"imageTag", "v1.11.3_corvane.1"}}}};
    Json release = {
        {"apiVersion", kinds::kKubernetesRelease.ApiVersion()},
        {"kind", "KubernetesRelease"},
        {"metadata", Meta(name)},
        {"spec",
         {{"version", r.version},
          {"kubernetes", kubernetes},
          {"osImages", image_refs},
          {"bootstrapPackages", packages}}},
        {"status",
         {{"conditions", Json::array({{{"type", "Ready"}, {"status", "True"}},
                                      {{"type", "Compatible"}, {"status", "True"}}})}}}};
    // The release is seeded with Ready and Compatible conditions already in its status.
    if (auto st = Put(api, kinds::kKubernetesRelease, release); !st.ok()) return st;
    // The legacy release is the same document under another apiVersion and kind, so both kinds
    // offer identical releases under the same names.
    Json legacy = release;
    legacy["apiVersion"] = kinds::kMostriKubernetesRelease.ApiVersion();
    legacy["kind"] = "MostriKubernetesRelease";
    if (auto st = Put(api, kinds::kMostriKubernetesRelease, legacy); !st.ok()) return st;
    std::string sella = "sella-controller.corvane.com." + r.sella;
    // Only the first bootstrap package gets a Package object, made in `ns`; the other four exist
    // only as names in bootstrapPackages.
    Json package = {{"apiVersion", kinds::kPackage.ApiVersion()},
                    {"kind", "Package"},
                    {"metadata", Meta(sella, ns)},
                    {"spec",
                     {{"refName", "sella-controller.corvane.com"},
                      {"version", r.sella},
                      {"releasedAt", "2025-01-01T00:00:00Z"},
                      {"template", {{"spec", {{"fetch", Json::array()}}}}}}}};
    if (auto st = Put(api, kinds::kPackage, package); !st.ok()) return st;
  }
  return common::Ok();
}

}  // namespace sim::seed
