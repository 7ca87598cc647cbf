/*
 * Adds the scale command. After StartCommand has resolved the context, it sends the cluster's
 * worker and control-plane counts, node-pool name and namespace to the facade's ScaleCluster.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"

namespace commands {
namespace {

struct ScaleOptions {
  // Both counts default to 0 and are sent exactly as given; the flag help describes an unset count
  // as unchanged.
  int32_t worker_machine_count = 0;
  int32_t controlplane_machine_count = 0;
  std::string node_pool_name;
  std::string namespace_;
};

common::Status scaleCluster(const ScaleOptions& opts, const std::string& name) {
  // Copied so StartCommand fills the namespace in the copy and leaves the flag-bound struct behind
  // opts untouched.
  ScaleOptions values = opts;
  auto context = StartCommand(&values.namespace_);
  if (!context.ok()) return context.error();
  const runtime::config::ClusterServer server =
      context->ClusterOpts.value_or(runtime::config::ClusterServer{});
  auto pelmo = createPELMOClient(server.Path, server.Context);
  if (!pelmo.ok()) return pelmo.error();
  // Field order follows the request: name, workers, control plane, namespace, node pool.
  return (*pelmo)->ScaleCluster({name, values.worker_machine_count,
                                 values.controlplane_machine_count, values.namespace_,
                                 values.node_pool_name});
}

}  // namespace

std::unique_ptr<cli::Command> NewScaleCmd() {
  auto opts = std::make_shared<ScaleOptions>();
  auto c = NewCommand("scale CLUSTER_NAME", "Scale a cluster");
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.Int32(&opts->worker_machine_count, "worker-machine-count", "w", 0,
          "The number of worker nodes to scale to. Assumes unchanged if not specified");
  f.Int32(&opts->controlplane_machine_count, "controlplane-machine-count", "c", 0,
          "The number of control plane nodes to scale to. Assumes unchanged if not specified");
  f.String(&opts->node_pool_name, "node-pool-name", "p", "", "The name of the node-pool to scale");
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the workload cluster was created. Assumes current context "
           "namespace if not specified.");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    return scaleCluster(*opts, args[0]);
  };
  return c;
}

}  // namespace commands
