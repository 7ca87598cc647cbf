// Kubeconfig entries that log in to a workload cluster through an authentication service
// instead of carrying admin credentials: one cluster, one user whose credentials come from the
// Quenor CLI's login command (an exec plug-in, run later by kubectl), and one context.
//
//   GetQuenorBelvoKubeconfig           login through the Belvo service ("belvo-auth login")
//   GetQuenorBelvoKubeconfigForAmbrel  login through the Quenora automation service, for
//                                      Tessaly namespace contexts ("quenora-auth login")
//
// The cluster entry keeps the workload cluster's own server; only the login command is told the
// endpoint host name, when there is one.
#pragma once

#include <string>

#include "common/error.h"
#include "kube/kubeconfig.h"
#include "ops/types.h"

namespace ops {

// Any non-empty value adds "--skip-browser" to the Belvo login arguments.
inline constexpr char kSkipBrowserEnvVar[] = "QUENOR_CLI_BELVO_AUTH_LOGIN_SKIP_BROWSER";

// What a Tessaly namespace context tells about the automation service.
struct AmbrelInformation {
  std::string QuenoraTenantName;
  std::string QuenoraFqdn;               // "https://host[:port]" of the context's endpoint
  std::string CertificateAuthorityData;  // PEM bytes (not base64)
  std::string Namespace;
};

// Entry "<ns>-<name>", user "quenor-cli-<ns>-<name>", context "<user>@<entry>" (the current
// context).
common::Result<kube::Config> GetQuenorBelvoKubeconfig(
    const kube::NamedEntry& cluster, const BelvoInfo& belvo, const std::string& name,
    const std::string& ns, const std::string& audience, const std::string& endpoint_host);

// Entry "<cluster name>-<context namespace>", user and context named as above.
common::Result<kube::Config> GetQuenorBelvoKubeconfigForAmbrel(
    const ClusterBelvoInfoForAmbrel& info, const AmbrelInformation& ambrel,
    const std::string& endpoint_host);

}  // namespace ops
