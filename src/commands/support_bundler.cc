/*
 * Adds support-bundler with one create subcommand that collects a cluster support bundle. Every
 * create flag writes into a CreateFlags struct shared with the parent, whose persistent pre-run
 * may adjust the namespace from the active context. The create run binds all its flags to a bundle
 * configuration store built over the process environment. It then passes that store, the default
 * dependencies and stdout to RunSupportBundleCreate.
 */
#include <iostream>

#include "bundle/command.h"
#include "commands/commands.h"
#include "commands/context.h"
#include "common/files.h"
#include "runtime/contexthelpers.h"
#include "runtime/term.h"

namespace commands {
namespace {

// Flag targets for create; the initial values here match the defaults registered for the flags,
// such as batch_size 5.
struct CreateFlags {
  std::string kubeconfig;
  std::string output;
  std::string cluster;
  std::string namespace_;
  std::string dk;
  std::string user;
  std::string resource_types;
  std::string log_ns;
  bool node_stats = false;
  bool controlplane_node_only = false;
  int64_t batch_size = 5;
  bool insecure = false;
  std::string ca_certificate;
  bool progress_bar = false;
  bool verbose = false;
  bool skip_create_user = false;
  std::string windows_admin_username;
  std::string windows_event_hours_ago;
  std::string channel;
  std::string config;
};

// The kubeconfig default is home/.kube/config; when the home directory cannot be found, the join
// starts from an empty string instead of failing.
std::string DefaultKubeconfigPath() {
  auto home = common::HomeDir();
  return common::JoinPath(common::JoinPath(home.ok() ? *home : "", ".kube"), "config");
}

std::unique_ptr<cli::Command> NewSupportBundleCreateCmd(std::shared_ptr<CreateFlags> flags) {
  auto c = NewCommand("create", "Create a Kubernetes cluster support bundle");
  c->args = cli::NoArgs();
  auto& f = c->Flags();
  // The default path is computed when the command is built, not when it runs.
  f.String(&flags->kubeconfig, "kubeconfig", "k", DefaultKubeconfigPath(),
           "Absolute path to the kubeconfig");
  f.String(&flags->output, "output", "o", "",
           "Absolute path to the directory where the support-bundle will be stored, e.g. "
           "/home/myuser/mybundle");
  f.String(&flags->cluster, "cluster", "c", "", "Kubernetes cluster to collect support-bundle for");
  f.String(&flags->namespace_, "namespace", "n", "",
           "Supervisor Cluster namespace where the Kubernetes cluster resides");
  f.String(&flags->dk, "dk", "v", "", "DK IP or FQDN with optional port (default: 443 for HTTPS).");
  f.String(&flags->user, "user", "u", "", "DK User name");
  f.String(&flags->resource_types, "resource-types", "t", "",
           "Comma separated list of Kubernetes resource types (e.g. pvc,pv)");
  f.String(&flags->log_ns, "log-ns", "l", "",
           "Comma separated namespaces list whose logs should be included");
  f.Bool(&flags->node_stats, "node-stats", "s", false,
         "To include the node stats in the support bundle");
  f.Bool(&flags->controlplane_node_only, "controlplane-node-only", "", false,
         "To collect support bundle only from control plane nodes");
  f.Int(&flags->batch_size, "batch-size", "b", 5,
        "Number of nodes on which parallel collection is triggered");
  f.Bool(&flags->insecure, "insecure", "i", false, "Creates an insecure connection to the DK");
  f.String(&flags->ca_certificate, "ca-certificate", "", "",
           "Path to the endpoint public certificate file");
  f.Bool(&flags->progress_bar, "progress-bar", "p", false,
         "To progress-bar for support-bundle collection per node");
  f.Bool(&flags->verbose, "verbose", "V", false,
         "Collect additional logs to help debug support-bundle collection failures and print to "
         "stderr");
  f.Bool(&flags->skip_create_user, "skip-create-user", "", false,
         "Use the provided user to run GuestOps without creating a temporary user");
  f.String(&flags->windows_admin_username, "windows-admin-username", "w", "",
           "Windows vm admin username");
  // Hours are kept as text, with a default of 12; no conversion happens here.
  f.String(&flags->windows_event_hours_ago, "windows-event-hours-ago", "e", "12",
           "Specify the collection of windows events within a few hours");
  f.String(&flags->channel, "channel", "", "guestops",
           "Communication protocol to use for support bundle collection (guestops, ssh)");
  f.String(&flags->config, "config", "", "", "Path to the YAML config file");
  // Every flag fills the configuration key of its name; the run reads only the store.
  c->run = [flags](cli::Command& cmd, const cli::Args&) -> common::Status {
    // The store reads the process environment as well as the flags bound below.
    bundle::ConfigStore store(runtime::ProcessEnv());
    // Binds every flag the command reports through All(), whether it was set or not.
    for (const cli::Flag* f : cmd.Flags().All()) store.BindFlag(f);
    bundle::StartOptions options;
    // The progress setting is read straight from the flags struct rather than from the store.
    options.progress = flags->progress_bar;
    options.out = &std::cout;
    options.env = runtime::ProcessEnv();
    return bundle::RunSupportBundleCreate(store, bundle::NewDefaultBundleDeps(), options);
  };
  return c;
}

}  // namespace

std::unique_ptr<cli::Command> NewSupportBundlerCmd() {
  auto c = NewCommand("support-bundler",
                      "Create and manage support bundles to collect diagnostics and logs for "
                      "Kubernetes clusters");
  // This one CreateFlags instance links the pre-run below to create's flags: the namespace the
  // pre-run writes is the same string create's --namespace is bound to.
  auto flags = std::make_shared<CreateFlags>();
  // With an active context, a Tessaly namespace context checks (or fills) create's namespace;
  // without one the subcommand runs as it is.
  c->persistent_pre_run = [flags](cli::Command&, const cli::Args&) -> common::Status {
    auto context = runtime::contexthelpers::GetActiveContext();
    // Failing to get an active context is not an error: the pre-run returns Ok and leaves the
    // namespace as given.
    if (!context.ok()) return common::Ok();
    return validateAndSetNamespace(*context, &flags->namespace_, false);
  };
  // create receives the same shared flags, which both lambdas keep alive through their captures.
  c->AddCommand(NewSupportBundleCreateCmd(flags));
  return c;
}

}  // namespace commands
