#include "commands/commands.h"

namespace commands {
namespace {

struct NodePoolListOptions {
  std::string namespace_;
  std::string output;
};

struct NodePoolSetOptions {
  std::string file;
  std::string namespace_;
  std::string base_machine_deployment;
};

struct NodePoolDeleteOptions {
  std::string name;
  std::string namespace_;
};

std::unique_ptr<cli::Command> NewNodePoolListCmd() {
  auto opts = std::make_shared<NodePoolListOptions>();
  auto c = NewCommand("list [CLUSTER_NAME]", "List node pools of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace the kubernetes cluster is found in.");
  c->Flags().String(&opts->output, "output", "o", "", "Output format (yaml|json|table)");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

std::unique_ptr<cli::Command> NewNodePoolSetCmd() {
  auto opts = std::make_shared<NodePoolSetOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Set node pool for a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  MarkRequired(c->Flags().String(&opts->file, "file", "f", "",
                                 "The file describing the node pool (required)"));
  c->Flags().String(&opts->namespace_, "namespace", "", "",
                    "The namespace the kubernetes cluster is found in.");
  c->Flags().String(&opts->base_machine_deployment, "base-machine-deployment", "", "",
                    "The machine deployment is used as a base for creating a new node pool");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

std::unique_ptr<cli::Command> NewNodePoolDeleteCmd() {
  auto opts = std::make_shared<NodePoolDeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a NodePool object of a kubernetes cluster",
                      "Delete a NodePool object of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  MarkRequired(c->Flags().String(&opts->name, "name", "n", "", "Name of the NodePool object"));
  c->Flags().String(&opts->namespace_, "namespace", "", "",
                    "The namespace the kubernetes cluster is found in");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewNodePoolCmd() {
  auto c = NewCommand("node-pool", "Cluster node-pool operations");
  c->AddCommand(NewNodePoolListCmd());
  c->AddCommand(NewNodePoolSetCmd());
  c->AddCommand(NewNodePoolDeleteCmd());
  return c;
}

}  // namespace commands
