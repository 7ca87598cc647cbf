#include "commands/commands.h"

namespace commands {
namespace {

struct KubeconfigGetOptions {
  std::string namespace_;
  std::string export_file;
};

constexpr const char* kKubeconfigGetExample = R"(
    # Get workload cluster kubeconfig
    quenor cluster kubeconfig get CLUSTER_NAME)";

std::unique_ptr<cli::Command> NewKubeconfigGetCmd() {
  auto opts = std::make_shared<KubeconfigGetOptions>();
  auto c = NewCommand("get CLUSTER_NAME",
                      "Get kubeconfig of a cluster configured with an identity provider",
                      "Get kubeconfig of a cluster and merge the context into the default "
                      "kubeconfig file");
  c->example = kKubeconfigGetExample;
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace where the workload cluster was created. Assumes current "
                    "context namespace if not specified.");
  c->Flags().String(&opts->export_file, "export-file", "", "",
                    "File path to export a standalone kubeconfig for workload cluster");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewKubeconfigCmd() {
  auto c = NewCommand("kubeconfig", "Cluster kubeconfig operations");
  c->AddCommand(NewKubeconfigGetCmd());
  return c;
}

}  // namespace commands
