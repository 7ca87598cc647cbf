// What the access commands (`kubeconfig get`, `register-quenora-jwt-authenticator`) read from a
// Tessaly namespace context:
//
//   EndpointToFqdn         "scheme://host[:port]" of the context's endpoint
//   TessalyClusterEntry    the kubeconfig cluster entry the context's kube context names
//   getAmbrelInforamtion   tenant, automation-service endpoint, CA and namespace of the context
#pragma once

#include <string>

#include "common/error.h"
#include "kube/kubeconfig.h"
#include "ops/belvo_kubeconfig.h"
#include "runtime/config_types.h"

namespace commands {

// Scheme, "://" and host (with its port when it has one) of an endpoint URL; user information,
// path, query and fragment are dropped. An endpoint without a scheme or host is refused.
common::Result<std::string> EndpointToFqdn(const std::string& endpoint);

// Loads the context's kubeconfig file and returns the cluster entry of its kube context.
common::Result<kube::NamedEntry> TessalyClusterEntry(const runtime::config::Context& context);

// The automation-service information of a Tessaly namespace context. The tenant comes from the
// parent context when the context names one (looked up in the CLI configuration under its lock).
common::Result<ops::AmbrelInformation> getAmbrelInforamtion(
    const runtime::config::Context& context);

}  // namespace commands
