/*
 * Builds the node-pool command group: list, set and delete subcommands for the machine deployments
 * of one cluster. Each subcommand binds its flags into a shared options struct and copies that
 * struct at run time. It then resolves a context through StartCommand with the copied namespace
 * and hands the values to a worker, which opens a facade client from the context's cluster server.
 * list prints json/yaml objects or a table. set decodes a node-pool file, lets a flag override its
 * base deployment and sends it as a SetMachineDeployment request, while delete removes a pool by
 * name.
 */
#include "commands/commands.h"
#include "commands/context.h"
#include "commands/facade.h"
#include "common/files.h"
#include "fmt/format.h"
#include "ops/node_pool_file.h"
#include "runtime/log.h"
#include "runtime/objectwriter.h"
#include "runtime/output.h"

namespace commands {
namespace {

using common::Error;
using common::Result;

// Filled by the list flags; output selects json, yaml or, for any other value including empty, the
// table writer.
struct NodePoolListOptions {
  std::string namespace_;
  std::string output;
};

// Flag values for set; an empty base_machine_deployment leaves the file's own value in place.
struct NodePoolSetOptions {
  std::string file;
  std::string namespace_;
  std::string base_machine_deployment;
};

struct NodePoolDeleteOptions {
  std::string name;
  std::string namespace_;
};

// Opens the facade client from the context's cluster server. A context with no cluster options
// gets a default-constructed server, so its default Path and Context are passed on instead of
// failing here.
Result<std::unique_ptr<facade::PELMOClient>> facadeFor(const runtime::config::Context& context) {
  const runtime::config::ClusterServer server =
      context.ClusterOpts.value_or(runtime::config::ClusterServer{});
  return createPELMOClient(server.Path, server.Context);
}

// An object as a client shows it: apiVersion, kind, metadata, spec and status first.
nlohmann::ordered_json ForOutput(const kube::Object& obj) {
  // ordered_json keeps insertion order, so the keys copied first are printed first.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const char* key : {"apiVersion", "kind", "metadata", "spec", "status"}) {
    if (auto it = obj.json().find(key); it != obj.json().end()) out[key] = *it;
  }
  // Remaining keys follow in the object's own iteration order; contains() skips the five already
  // copied, so each key appears once. For example, an object with status, zone and kind comes out
  // as kind, status, zone.
  for (auto it = obj.json().begin(); it != obj.json().end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = *it;
  }
  return out;
}

common::Status listNodePoolsInternal(cli::Command& cmd, const NodePoolListOptions& opts,
                                     const runtime::config::Context& context,
                                     const std::string& cluster) {
  auto pelmo = facadeFor(context);
  if (!pelmo.ok()) return pelmo.error();
  // Lists the deployments of the cluster in the given namespace, with the second field of the
  // request left empty.
  auto pools = (*pelmo)->GetMachineDeployments({cluster, "", opts.namespace_});
  if (!pools.ok()) return pools.error();
  // Only the exact strings json and yaml take this path; each deployment is reshaped by ForOutput
  // and the whole array is rendered as one document.
  if (opts.output == "json" || opts.output == "yaml") {
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const model::MachineDeployment& md : *pools) objects.push_back(ForOutput(md));
    runtime::NewObjectWriter(cmd.Out(), opts.output, std::move(objects))->Render();
    return common::Ok();
  }
  auto table = runtime::NewOutputWriterWithOptions(
      cmd.Out(), opts.output, {runtime::WithAutoStringify()},
      {"NAME", "NAMESPACE", "PHASE", "REPLICAS", "READY", "UPDATED"});
  for (const model::MachineDeployment& md : *pools) {
    model::ReplicaStatus status = md.Status();
    // Counts that the status does not report are shown as 0.
    table->AddRow({md.Name(), md.Namespace(), md.Phase(), status.Replicas.value_or(0),
                   status.ReadyReplicas.value_or(0), status.UpToDateReplicas.value_or(0)});
  }
  table->Render();
  return common::Ok();
}

Result<ops::NodePool> readNodePoolFile(const std::string& path) {
  // Reads at most ops::kMaxNodePoolFileBytes bytes from the file.
  Result<std::string> bytes = common::ReadFileLimited(path, ops::kMaxNodePoolFileBytes, true);
  if (!bytes.ok()) {
    // A missing file gets a short message without the underlying cause; every other read error
    // keeps its cause, wrapped.
    if (bytes.error().Is(common::ErrorKind::kNotFound)) {
      return Error(fmt::format("unable to find file {}", path));
    }
    return Error::Wrap(fmt::format("unable to read file {}", path), bytes.error());
  }
  Result<ops::NodePool> pool = ops::DecodeNodePool(*bytes);
  if (!pool.ok()) return Error::Wrap("Could not parse file contents", pool.error());
  return pool;
}

common::Status setNodePool(const NodePoolSetOptions& opts, const runtime::config::Context& context,
                           const std::string& cluster) {
  Result<ops::NodePool> pool = readNodePoolFile(opts.file);
  if (!pool.ok()) return pool.error();
  // The flag names the base pool; without it a base named in the file stands.
  if (!opts.base_machine_deployment.empty()) {
    pool->BaseMachineDeployment = opts.base_machine_deployment;
  }
  auto pelmo = facadeFor(context);
  if (!pelmo.ok()) return pelmo.error();
  ops::SetMachineDeploymentOptions request;
  // Copies the decoded pool into the NodePool part of the request; the cluster and namespace are
  // set afterwards, so they come from the command, not the file.
  static_cast<ops::NodePool&>(request) = *pool;
  request.ClusterName = cluster;
  request.Namespace = opts.namespace_;
  if (common::Status st = (*pelmo)->SetMachineDeployment(request); !st.ok()) return st;
  // Logged only after SetMachineDeployment reports success.
  runtime::log::Infof("Cluster update for node pool '{}' completed successfully", pool->Name);
  return common::Ok();
}

common::Status deleteNodePool(const NodePoolDeleteOptions& opts,
                              const runtime::config::Context& context, const std::string& cluster) {
  auto pelmo = facadeFor(context);
  if (!pelmo.ok()) return pelmo.error();
  if (common::Status st = (*pelmo)->DeleteMachineDeployment({cluster, opts.name, opts.namespace_});
      !st.ok()) {
    return st;
  }
  // Logged once DeleteMachineDeployment returns ok; the wording does not claim the pool is already
  // gone.
  runtime::log::Infof("Node pool '{}' is being deleted", opts.name);
  return common::Ok();
}

std::unique_ptr<cli::Command> NewNodePoolListCmd() {
  // Flags write through pointers into this shared struct; the run lambda holds a copy of the
  // shared_ptr, which keeps the struct alive as long as the command.
  auto opts = std::make_shared<NodePoolListOptions>();
  auto c = NewCommand("list [CLUSTER_NAME]", "List node pools of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  c->Flags().String(&opts->namespace_, "namespace", "n", "",
                    "The namespace the kubernetes cluster is found in.");
  c->Flags().String(&opts->output, "output", "o", "", "Output format (yaml|json|table)");
  c->run = [opts](cli::Command& cmd, const cli::Args& args) -> common::Status {
    // Works on a copy, so whatever StartCommand writes into the namespace stays out of the
    // flag-bound struct.
    NodePoolListOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    return listNodePoolsInternal(cmd, values, *context, args[0]);
  };
  return c;
}

std::unique_ptr<cli::Command> NewNodePoolSetCmd() {
  auto opts = std::make_shared<NodePoolSetOptions>();
  auto c = NewCommand("set CLUSTER_NAME", "Set node pool for a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  // --file must be given; the cluster name is the one positional argument.
  MarkRequired(c->Flags().String(&opts->file, "file", "f", "",
                                 "The file describing the node pool (required)"));
  c->Flags().String(&opts->namespace_, "namespace", "", "",
                    "The namespace the kubernetes cluster is found in.");
  c->Flags().String(&opts->base_machine_deployment, "base-machine-deployment", "", "",
                    "The machine deployment is used as a base for creating a new node pool");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    NodePoolSetOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    return setNodePool(values, *context, args[0]);
  };
  return c;
}

std::unique_ptr<cli::Command> NewNodePoolDeleteCmd() {
  auto opts = std::make_shared<NodePoolDeleteOptions>();
  auto c = NewCommand("delete CLUSTER_NAME", "Delete a NodePool object of a kubernetes cluster",
                      "Delete a NodePool object of a kubernetes cluster");
  c->args = cli::ExactArgs(1);
  // Here -n is the shorthand of --name; --namespace has no shorthand in delete or set.
  MarkRequired(c->Flags().String(&opts->name, "name", "n", "", "Name of the NodePool object"));
  c->Flags().String(&opts->namespace_, "namespace", "", "",
                    "The namespace the kubernetes cluster is found in");
  c->run = [opts](cli::Command&, const cli::Args& args) -> common::Status {
    NodePoolDeleteOptions values = *opts;
    auto context = StartCommand(&values.namespace_);
    if (!context.ok()) return context.error();
    return deleteNodePool(values, *context, args[0]);
  };
  return c;
}

}  // namespace

// Parent of the three subcommands; it has no run function of its own.
std::unique_ptr<cli::Command> NewNodePoolCmd() {
  auto c = NewCommand("node-pool", "Cluster node-pool operations");
  c->AddCommand(NewNodePoolListCmd());
  c->AddCommand(NewNodePoolSetCmd());
  c->AddCommand(NewNodePoolDeleteCmd());
  return c;
}

}  // namespace commands
