// Lists every Cluster object of the server that a kubeconfig context names, across all
// namespaces, and writes them to standard output as one JSON List document: the same work as
// `kubectl get clusters.cluster.x-k8s.io -A -o json`, done with the kube client.
//
// With --seed N it instead creates N Cluster objects (four writers in parallel, no client-side
// rate limit) in --namespace (default "bench"), creating the namespace when missing.
//
// Usage: kube_list_bench --kubeconfig FILE [--context NAME] [--chunk-size N]
//        kube_list_bench --kubeconfig FILE --seed N [--namespace NS]
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kube/client.h"
#include "kube/kubeconfig_loader.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kube_list_bench --kubeconfig FILE [--context NAME] [--chunk-size N]\n"
               "       kube_list_bench --kubeconfig FILE --seed N [--namespace NS]\n");
  return 2;
}

// A class-based cluster of the size real ones have in a list: labels, annotations, topology
// with workers and variables.
kube::Object BenchCluster(const std::string& ns, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "wc-%05d", i);
  kube::Json doc = {
      {"apiVersion", "cluster.x-k8s.io/v1beta2"},
      {"kind", "Cluster"},
      {"metadata",
       {{"name", name},
        {"namespace", ns},
        {"labels",
         {{"run.quenor.corvane.com/mkr", "v1.30.1---corvane.1-pelmo.1"}, {"env", "bench"}}},
        {"annotations", {{"bench.quenor/index", std::to_string(i)}}}}},
      {"spec",
       {{"clusterNetwork",
         {{"pods", {{"cidrBlocks", {"192.168.0.0/16"}}}},
          {"services", {{"cidrBlocks", {"10.96.0.0/12"}}}},
          {"serviceDomain", "cluster.local"}}},
        {"topology",
         {{"classRef", {{"name", "builtin-generic-v3.1.0"}, {"namespace", "quenor-system"}}},
          {"version", "v1.30.1+corvane.1-pelmo.1"},
          {"controlPlane", {{"replicas", 3}}},
          {"workers",
           {{"machineDeployments",
             {{{"class", "node-pool"}, {"name", "np-1"}, {"replicas", 3}},
              {{"class", "node-pool"}, {"name", "np-2"}, {"replicas", 2}}}}}},
          {"variables",
           {{{"name", "vmClass"}, {"value", "best-effort-small"}},
            {{"name", "storageClass"}, {"value", "fenrow-storage-policy"}},
            {{"name", "kubernetes"},
             {"value", {{"endpointFQDNs", {std::string(name) + ".bench.example.test"}}}}}}}}}}}};
  return kube::Object(std::move(doc));
}

int Seed(kube::Client& client, const std::string& ns, int count) {
  kube::Object namespace_obj(
      kube::Json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}});
  auto created = client.typed().Create(namespace_obj);
  if (!created.ok() && !created.error().Is(common::ErrorKind::kAlreadyExists)) {
    std::fprintf(stderr, "error: %s\n", created.error().what());
    return 1;
  }
  std::atomic<int> next{0}, failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        auto r = client.typed().Create(BenchCluster(ns, i));
        if (!r.ok() && !r.error().Is(common::ErrorKind::kAlreadyExists)) {
          if (failed++ == 0) std::fprintf(stderr, "error: %s\n", r.error().what());
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kubeconfig, context, ns = "bench";
  long chunk = 500;
  int seed = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--kubeconfig") {
      kubeconfig = argv[++i];
    } else if (arg == "--context") {
      context = argv[++i];
    } else if (arg == "--chunk-size") {
      chunk = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--seed") {
      seed = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--namespace") {
      ns = argv[++i];
    } else {
      return Usage();
    }
  }
  auto config = kube::LoadKubeconfig(kubeconfig);
  if (!config.ok()) {
    std::fprintf(stderr, "error: %s\n", config.error().what());
    return 1;
  }
  auto rest = kube::RestConfigFromKubeconfig(*config, context);
  if (!rest.ok()) {
    std::fprintf(stderr, "error: %s\n", rest.error().what());
    return 1;
  }
  if (seed >= 0) rest->qps = 0;  // seeding is set-up, not the measured work
  auto client = kube::Client::New(std::move(*rest));
  if (!client.ok()) {
    std::fprintf(stderr, "error: %s\n", client.error().what());
    return 1;
  }
  if (seed >= 0) return Seed(**client, ns, seed);
  kube::ListOptions options;
  options.limit = chunk;
  auto list = (*client)->typed().List("Cluster", "", options);
  if (!list.ok()) {
    std::fprintf(stderr, "error: %s\n", list.error().what());
    return 1;
  }
  std::string out = "{\n    \"apiVersion\": \"v1\",\n    \"items\": [";
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool first = true;
  for (const kube::Object& item : list->items) {
    out = first ? "\n" : ",\n";
    first = false;
    out += item.json().dump(4);
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  out =
      "\n    ],\n    \"kind\": \"List\",\n    \"metadata\": {\n        \"resourceVersion\": \"\"\n "
      "   }\n}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
