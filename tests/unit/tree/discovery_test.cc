/*
 * Tests Discovery, which reads a workload cluster's objects through the management API and builds
 * an ObjectTree from them. Each test fills a World from the fixtures with a class-based cluster,
 * then adds, replaces or breaks objects through its FakeApi, runs Discovery with chosen options,
 * and checks either the recorded request strings or a sorted outline of the tree. Outline flattens
 * every parent-child edge into a "<parent>/<kind>/<name>" string, so whole trees compare as
 * vectors. Has and Count query those vectors and the request log.
 */
#include "tree/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "fixtures.h"
#include "model/labels.h"
#include "tree/annotations.h"
#include "tree/conditions.h"
#include "tree/reader.h"

namespace tree {
namespace {

using testing::Json;
using testing::World;

// Grouping defaults to on and Echo to off. Tests override these to reach each tree shape.
DiscoverOptions Options(bool grouping = true, bool echo = false) {
  DiscoverOptions options;
  options.Grouping = grouping;
  options.Echo = echo;
  return options;
}

// Records a test failure when Discovery errors and returns null, so the caller's ASSERT_NE ends
// the test.
std::unique_ptr<ObjectTree> Discover(World& w, const std::string& name,
                                     const DiscoverOptions& options = Options()) {
  auto objs = Discovery(w.api, testing::kNs, name, options);
  EXPECT_TRUE(objs.ok()) << objs.error().message();
  return objs.ok() ? std::move(*objs) : nullptr;
}

// Every node as "<parent name>/<kind>/<name>" (group nodes as "<parent>/<kind>/<members>").
std::vector<std::string> Outline(const ObjectTree& tree) {
  std::vector<std::string> out;
  // The walk is a std::function so the lambda can call itself. It starts at the root and descends
  // through GetObjectsByParent, keyed by each node's UID.
  std::function<void(const Node&)> walk = [&](const Node& node) {
    for (const Node* child : tree.GetObjectsByParent(UIDOf(node.object))) {
      // A group node stands for several objects, so it is named by its member list from the
      // group-items annotation rather than by its own name.
      const std::string name = IsGroupObject(child->object)
                                   ? *child->object.Annotation(kGroupItemsAnnotation)
                                   : child->object.Name();
      out.push_back(node.object.Name() + "/" + child->object.Kind() + "/" + name);
      walk(*child);
    }
  };
  walk(tree.GetRoot());
  // Sorting makes outlines compare equal whatever order children were stored in.
  std::sort(out.begin(), out.end());
  return out;
}

bool Has(const std::vector<std::string>& outline, const std::string& entry) {
  return std::find(outline.begin(), outline.end(), entry) != outline.end();
}

int Count(const std::vector<std::string>& requests, const std::string& prefix) {
  // rfind with start position 0 matches only at the beginning, so this counts requests that start
  // with the prefix.
  return std::count_if(requests.begin(), requests.end(),
                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

// The reads of a cluster: the Cluster, one list per kind of its own objects, and per referenced
// kind its definition and one labelled list. Nothing is read per machine.
TEST(DiscoveryTest, ReadsOncePerKindWhateverTheNumberOfMachines) {
  World w;
  testing::ClassBasedCluster(w);
  // Adds 40 more machines to one MachineSet. The expected request list below is the same with or
  // without them.
  for (int i = 0; i < 40; ++i) {
    w.Put(testing::Known("Machine"),
          w.Machine("wc", "wc-md-0-x-more-" + std::to_string(i), "MachineSet", "wc-md-0-x"));
  }
  auto tree = Discover(w, "wc", Options(true, true));
  ASSERT_NE(tree, nullptr);
  const std::string crds = "get customresourcedefinitions.apiextensions.k8s.io ";
  const std::string label = " cluster.x-k8s.io/cluster-name=wc";
  // Each provider kind's definition is read just before that kind's labelled list, and the core
  // kinds are each listed once.
  EXPECT_EQ(w.api.requests,
            (std::vector<std::string>{
                "get clusters.cluster.x-k8s.io wc",
                crds + "fenrowclusters.corvane.infrastructure.cluster.x-k8s.io",
                "list fenrowclusters.corvane.infrastructure.cluster.x-k8s.io" + label,
                crds + "kubeadmcontrolplanes.controlplane.cluster.x-k8s.io",
                "list kubeadmcontrolplanes.controlplane.cluster.x-k8s.io" + label,
                "list machines.cluster.x-k8s.io" + label,
                crds + "fenrowmachines.corvane.infrastructure.cluster.x-k8s.io",
                "list fenrowmachines.corvane.infrastructure.cluster.x-k8s.io" + label,
                crds + "kubeadmconfigs.bootstrap.cluster.x-k8s.io",
                "list kubeadmconfigs.bootstrap.cluster.x-k8s.io" + label,
                "list machinepools.cluster.x-k8s.io" + label,
                "list machinedeployments.cluster.x-k8s.io" + label,
                "list machinesets.cluster.x-k8s.io" + label,
            }));
  // With echo on, the grouped machines' first member still got its objects read from the lists.
  const std::vector<std::string> outline = Outline(*tree);
  // Under echo, "wc-md-0-x-d" still has its FenrowMachine child and "wc-orphan" has its
  // KubeadmConfig.
  EXPECT_TRUE(Has(outline, "wc-md-0-x-d/FenrowMachine/wc-md-0-x-d"));
  EXPECT_TRUE(Has(outline, "wc-orphan/KubeadmConfig/wc-orphan"));
}

TEST(DiscoveryTest, AProviderKindNoOneCompiledInShowsWithItsReadiness) {
  World w;
  testing::ClassBasedCluster(w);
  const kube::KindInfo widget{"infrastructure.example.org", "v1alpha2", "WidgetMachine",
                              "widgetmachines"};
  // Declares only the previous contract, with two versions: the later one is read.
  w.Definition(widget, "cluster.x-k8s.io/v1beta1", "v1alpha1_v1alpha2");
  Json m = w.Machine("wc", "wc-widget", "", "");
  // The machine names the widget as its infrastructureRef, so discovery must read a kind it has no
  // type for.
  m["spec"]["infrastructureRef"] = testing::Ref(widget.group, "WidgetMachine", "wc-widget-0");
  w.Put(testing::Known("Machine"), std::move(m));
  Json obj =
      testing::Obj("infrastructure.example.org/v1alpha2", "WidgetMachine", "wc-widget-0", "wc");
  // The checks below read the reason from the v1beta1 Ready condition and the message from the
  // current Ready condition, and both come from this one call.
  testing::SetProviderReadiness(obj, "False", "PoweringOn", "Info", "waiting for power");
  w.Put(widget, std::move(obj));

  auto tree = Discover(w, "wc");
  ASSERT_NE(tree, nullptr);
  const Node* node = tree->GetObject("WidgetMachine-wc-widget-0");
  ASSERT_NE(node, nullptr);
  // With no compiled-in type, the node gets the generic layout but still the MachineInfrastructure
  // meta name and the machine as its parent.
  EXPECT_EQ(node->layout, Layout::kGeneric);
  EXPECT_EQ(GetMetaName(node->object), "MachineInfrastructure");
  EXPECT_EQ(tree->GetParent("WidgetMachine-wc-widget-0")->object.Name(), "wc-widget");
  EXPECT_EQ(GetV1Beta1ReadyCondition(*node)->Reason, "PoweringOn");
  EXPECT_EQ(GetReadyCondition(*node)->Message, "waiting for power");
  EXPECT_EQ(Count(w.api.requests, "list widgetmachines.infrastructure.example.org"), 1);
}

TEST(DiscoveryTest, ObjectsWithoutTheClusterLabelAreReadByNameThenByOneList) {
  World w;
  testing::ClassBasedCluster(w);
  // Each machine's FenrowMachine is stored without the cluster label and overwrites the labelled
  // one with the same name, leaving six objects the labelled list cannot find.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "wc-bare-" + std::to_string(i);
    w.Put(testing::Known("Machine"), w.Machine("wc", name, "", "", "False", "Starting"));
    Json infra = testing::Obj(testing::FenrowMachine().APIVersion(), "FenrowMachine", name);
    testing::SetProviderReadiness(infra, "False", "Cloning");
    w.Put(testing::FenrowMachine(), std::move(infra));  // replaces the labelled one
  }
  // Grouping is off, so every machine stays its own node.
  auto tree = Discover(w, "wc", Options(false));
  ASSERT_NE(tree, nullptr);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(tree->GetObject("FenrowMachine-wc-bare-" + std::to_string(i)), nullptr) << i;
  }
  const std::string resource = "fenrowmachines.corvane.infrastructure.cluster.x-k8s.io";
  // Per-name gets stop at kMaxSingleReads, and one list without a selector then finds all six.
  EXPECT_EQ(Count(w.api.requests, "get " + resource), kMaxSingleReads);
  EXPECT_EQ(Count(w.api.requests, "list " + resource + " cluster.x-k8s.io/cluster-name=wc"), 1);
  // An exact match: an empty selector leaves a trailing space in the fake's request string.
  EXPECT_EQ(std::count(w.api.requests.begin(), w.api.requests.end(), "list " + resource + " "),
            1);  // without a selector
}

TEST(DiscoveryTest, AKindTheServerFailsToListIsLeftOutWithoutAnError) {
  World w;
  testing::ClassBasedCluster(w);
  const std::string resource = "fenrowmachines.corvane.infrastructure.cluster.x-k8s.io";
  // Every request for this resource now answers with a 500.
  w.api.failing.insert(resource);
  auto tree = Discover(w, "wc", Options(false, true));
  ASSERT_NE(tree, nullptr);
  const std::vector<std::string> outline = Outline(*tree);
  EXPECT_TRUE(Has(outline, "wc-orphan/KubeadmConfig/wc-orphan"));
  EXPECT_FALSE(Has(outline, "wc-orphan/FenrowMachine/wc-orphan"));
  EXPECT_TRUE(Has(outline, "wc-md-0/Machine/wc-md-0-x-a"));
  // The failed list is not retried, and no per-name gets follow it.
  EXPECT_EQ(Count(w.api.requests, "list " + resource), 1);
  EXPECT_EQ(Count(w.api.requests, "get " + resource), 0);

  // A definition that cannot be read leaves its kind out the same way.
  World d;
  testing::ClassBasedCluster(d);
  // With definitions unreadable, no provider kinds appear. The outline below holds only the
  // cluster's own machines, deployment and group nodes.
  d.api.failing.insert("customresourcedefinitions.apiextensions.k8s.io");
  auto without_providers = Discover(d, "wc", Options(false, true));
  ASSERT_NE(without_providers, nullptr);
  EXPECT_EQ(
      Outline(*without_providers),
      (std::vector<std::string>{
          "Other/Machine/wc-cp-a", "Other/Machine/wc-cp-b", "Other/Machine/wc-cp-c",
          "Other/Machine/wc-orphan", "Workers/MachineDeployment/wc-md-0",
          "Workers/OtherGroup/Other", "wc-md-0/Machine/wc-md-0-x-a", "wc-md-0/Machine/wc-md-0-x-b",
          "wc-md-0/Machine/wc-md-0-x-c", "wc-md-0/Machine/wc-md-0-x-d", "wc/WorkerGroup/Workers"}));
}

TEST(DiscoveryTest, FailedReadsOfTheClusterAndItsListsEndIt) {
  // A failure on the Cluster or on any core list ends discovery with the server's message, "boom".
  for (const char* resource :
       {"clusters.cluster.x-k8s.io", "machines.cluster.x-k8s.io", "machinepools.cluster.x-k8s.io",
        "machinedeployments.cluster.x-k8s.io", "machinesets.cluster.x-k8s.io"}) {
    World w;
    testing::ClassBasedCluster(w);
    w.api.failing.insert(resource);
    auto objs = Discovery(w.api, testing::kNs, "wc", Options());
    ASSERT_FALSE(objs.ok()) << resource;
    EXPECT_EQ(objs.error().message(), "boom") << resource;
  }
  World w;
  testing::ClassBasedCluster(w);
  // A missing cluster yields a kNotFound error that carries the API's message.
  auto missing = Discovery(w.api, testing::kNs, "nope", Options());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(common::ErrorKind::kNotFound));
  EXPECT_EQ(missing.error().message(), "clusters.cluster.x-k8s.io \"nope\" not found");
  // Cleared so the empty-name call can show that it sends no request at all.
  w.api.requests.clear();
  EXPECT_FALSE(Discovery(w.api, testing::kNs, "", Options()).ok());
  EXPECT_TRUE(w.api.requests.empty());
}

TEST(DiscoveryTest, WorkersOnlyWhenThereAreWorkersOrPools) {
  World w;
  testing::ClassBasedCluster(w);
  // Adds a Cluster "solo" whose only reference is the control plane. No deployments or pools
  // belong to it.
  w.api.Put(testing::Known("Cluster"), [] {
    Json c = testing::Obj("cluster.x-k8s.io/v1beta2", "Cluster", "solo");
    c["spec"]["controlPlaneRef"] =
        testing::Ref("controlplane.cluster.x-k8s.io", "KubeadmControlPlane", "wc-cp");
    return c;
  }());
  Json cp = w.Machine("solo", "solo-cp", "KubeadmControlPlane", "wc-cp");
  cp["metadata"]["labels"][model::kControlPlaneLabel] = "";
  w.Put(testing::Known("Machine"), std::move(cp));
  // The control plane carries another cluster's label: found by name.
  auto tree = Discover(w, "solo");
  ASSERT_NE(tree, nullptr);
  // Without workers or pools, no Workers group node is made.
  EXPECT_EQ(Outline(*tree),
            (std::vector<std::string>{"solo/KubeadmControlPlane/wc-cp", "wc-cp/Machine/solo-cp"}));
}

TEST(DiscoveryTest, OptionalMachineSetsTemplatesAndResourceSets) {
  World w;
  testing::ClassBasedCluster(w);
  Json md = testing::Obj("cluster.x-k8s.io/v1beta2", "MachineDeployment", "wc-md-0", "wc");
  testing::SetReadiness(md, "True", "Ready");
  // The deployment's template names a bootstrap config and an infrastructure machine, which should
  // show under the deployment when templates are on.
  md["spec"]["template"]["spec"]["bootstrap"]["configRef"] =
      testing::Ref("bootstrap.cluster.x-k8s.io", "KubeadmConfig", "wc-md-0-x-a");
  md["spec"]["template"]["spec"]["infrastructureRef"] =
      testing::Ref(testing::FenrowMachine().group, "FenrowMachine", "wc-md-0-x-a");
  w.Put(testing::Known("MachineDeployment"), std::move(md));
  Json cp = testing::Obj(testing::KubeadmControlPlane().APIVersion(), "KubeadmControlPlane",
                         "wc-cp", "wc");
  // The control plane's machineTemplate reference should show as a FenrowMachineTemplate beside a
  // TemplateGroup.
  cp["spec"]["machineTemplate"]["infrastructureRef"] = {
      {"kind", "FenrowMachineTemplate"},
      {"namespace", "ns"},
      {"name", "wc-cp-tmpl"},
      {"apiVersion", "corvane.infrastructure.cluster.x-k8s.io/v1beta1"}};
  w.Put(testing::KubeadmControlPlane(), std::move(cp));
  // A binding named after the cluster lists crs-a, which should appear under a
  // ClusterResourceSetGroup.
  Json binding = testing::Obj("addons.cluster.x-k8s.io/v1beta2", "ClusterResourceSetBinding", "wc");
  binding["spec"]["bindings"] = Json::array({{{"clusterResourceSetName", "crs-a"}}});
  w.Put(testing::Known("ClusterResourceSetBinding"), std::move(binding));

  DiscoverOptions options = Options(false, false);
  // A chained assignment sets all four flags to true.
  options.ShowMachineSets = options.ShowTemplates = options.AddTemplateVirtualNode =
      options.ShowClusterResourceSets = true;
  auto tree = Discover(w, "wc", options);
  ASSERT_NE(tree, nullptr);
  const std::vector<std::string> outline = Outline(*tree);
  for (const char* entry :
       {"wc/ClusterResourceSetGroup/ClusterResourceSets",
        "ClusterResourceSets/ClusterResourceSet/crs-a", "wc-cp/TemplateGroup/wc-cp",
        "wc-cp/FenrowMachineTemplate/wc-cp-tmpl", "wc-md-0/MachineSet/wc-md-0-x",
        "wc-md-0-x/Machine/wc-md-0-x-a", "wc-md-0/TemplateGroup/wc-md-0",
        "wc-md-0/KubeadmConfig/wc-md-0-x-a", "wc-md-0/FenrowMachine/wc-md-0-x-a"}) {
    EXPECT_TRUE(Has(outline, entry)) << entry;
  }
  // Looks up the virtual template group by the UID built from its API version, kind, namespace and
  // name.
  const Node* templates = tree->GetObject(
      NodeUID("virtual.cluster.x-k8s.io/v1beta2", "TemplateGroup", "ns", "wc-md-0"));
  ASSERT_NE(templates, nullptr);
  EXPECT_EQ(GetZOrder(templates->object), 1);
  EXPECT_EQ(GetMetaName(templates->object), "Templates");
}

TEST(DiscoveryTest, AControlPlaneWithoutTemplateReferenceShowsNoTemplate) {
  World w;
  testing::ClassBasedCluster(w);
  DiscoverOptions options = Options();
  options.ShowTemplates = true;
  auto tree = Discover(w, "wc", options);
  ASSERT_NE(tree, nullptr);
  // Without a machineTemplate reference, every child of the control plane is a machine group.
  for (const Node* child : tree->GetObjectsByParent("KubeadmControlPlane-wc-cp")) {
    EXPECT_EQ(child->object.Kind(), "MachineGroup");
  }
}

}  // namespace
}  // namespace tree
