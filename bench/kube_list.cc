// Lists every Cluster object of the server that a kubeconfig context names, across all
// namespaces, and writes them to standard output as one JSON List document: the same work as
// `kubectl get clusters.cluster.x-k8s.io -A -o json`, done with the kube client.
//
// Usage: kube_list_bench --kubeconfig FILE [--context NAME] [--chunk-size N]
#include <cstdio>
#include <cstring>
#include <string>

#include "kube/client.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kube_list_bench --kubeconfig FILE [--context NAME] [--chunk-size N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kubeconfig, context;
  long chunk = 500;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--kubeconfig") {
      kubeconfig = argv[++i];
    } else if (arg == "--context") {
      context = argv[++i];
    } else if (arg == "--chunk-size") {
      chunk = std::strtol(argv[++i], nullptr, 10);
    } else {
      return Usage();
    }
  }
  auto client = kube::Client::FromKubeconfig(kubeconfig, context);
  if (!client.ok()) {
    std::fprintf(stderr, "error: %s\n", client.error().what());
    return 1;
  }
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
