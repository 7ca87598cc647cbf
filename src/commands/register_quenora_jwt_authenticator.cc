/*
 * Registers a JWT authenticator for a named cluster through the facade client. The command finds
 * the Tessaly context among the active ones and opens the client from its cluster server. It then
 * builds the request from that context: the issuer from the endpoint's FQDN, the namespace from
 * the context, and the audience from the cluster name and UID the client reports. The request also
 * carries the base64-encoded CA data of the context's cluster entry.
 */
#include "commands/ambrel.h"
#include "commands/commands.h"
#include "commands/facade.h"
#include "common/base64.h"
#include "kube/rest_config.h"
#include "runtime/config.h"
#include "runtime/contexthelpers.h"

namespace commands {
namespace {

using common::Error;
using common::Result;

// The Tessaly context, even when a "kubernetes" context is active too.
Result<runtime::config::Context> TessalyContext() {
  // An empty map and a map without the Tessaly type give two different errors.
  auto active = runtime::config::GetAllActiveContextsMap();
  if (!active.ok()) return active.error();
  if (active->empty()) return Error("no active contexts");
  auto it = active->find(runtime::config::kContextTypeTessaly);
  if (it == active->end()) return Error("unable to get ambrel context type");
  return it->second;
}

Result<ops::RegisterAuthenticatorOptions> getRegisterAuthenticatorOptions(
    const runtime::config::Context& context, facade::PELMOClient& pelmo, const std::string& name) {
  ops::RegisterAuthenticatorOptions options;
  options.ClusterName = name;
  // Dereferences ClusterOpts without a check, so callers must set it first, as
  // registerQuenoraJwtAuthenicatorCmd does.
  Result<std::string> fqdn = EndpointToFqdn(context.ClusterOpts->Endpoint);
  if (!fqdn.ok()) return fqdn.error();
  options.Issuer = *fqdn + "/oidc";
  // A context without a namespace could only fail later, at the cluster lookup.
  Result<std::string> ns = runtime::contexthelpers::GetAmbrelNamespaceFromContext(context);
  if (!ns.ok()) return ns.error();
  options.Namespace = *ns;
  Result<ops::ClusterBelvoInfoForAmbrel> info = pelmo.GetClusterBelvoInfoAmbrel({name, *ns});
  if (!info.ok()) return Error::Wrap("Unable to get cluster info", info.error());
  // For example, a cluster named wc-1 with UID abc gives the audience wc-1-abc.
  options.Audience = info->CapiCluster.Name() + "-" + info->CapiCluster.UID();
  Result<kube::NamedEntry> cluster = TessalyClusterEntry(context);
  if (!cluster.ok()) return cluster.error();
  Result<std::string> ca = kube::ClusterCAData(*cluster);
  if (!ca.ok()) return ca.error();
  // The raw CA bytes are base64-encoded here before they go into the request.
  options.CertificateAuthorityData = common::Base64Encode(*ca);
  return options;
}

common::Status registerQuenoraJwtAuthenicatorCmd(const std::string& name) {
  Result<runtime::config::Context> context = TessalyContext();
  if (!context.ok()) return context.error();
  const runtime::config::ClusterServer server =
      context->ClusterOpts.value_or(runtime::config::ClusterServer{});
  // Writing the server back ensures ClusterOpts holds a value before
  // getRegisterAuthenticatorOptions dereferences it.
  context->ClusterOpts = server;
  auto pelmo = createPELMOClient(server.Path, server.Context);
  if (!pelmo.ok()) return pelmo.error();
  Result<ops::RegisterAuthenticatorOptions> options =
      getRegisterAuthenticatorOptions(*context, **pelmo, name);
  if (!options.ok()) return options.error();
  return (*pelmo)->RegisterQuenoraJwtAuthenticator(*options);
}

}  // namespace

std::unique_ptr<cli::Command> NewRegisterQuenoraJwtAuthenticatorCmd() {
  auto c = NewCommand("register-quenora-jwt-authenticator CLUSTER_NAME",
                      "Register a QUENORA JWTAuthenticator");
  c->args = cli::ExactArgs(1);
  c->run = [](cli::Command&, const cli::Args& args) -> common::Status {
    return registerQuenoraJwtAuthenicatorCmd(args[0]);
  };
  return c;
}

}  // namespace commands
