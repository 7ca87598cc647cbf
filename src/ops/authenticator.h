// The JWT authenticator a workload cluster needs to accept tokens of the Quenora automation
// service: one cluster-scoped JWTAuthenticator, created or brought to the desired spec by
// PelmoClient::RegisterQuenoraJwtAuthenticator (client.h).
#pragma once

#include "kube/object.h"
#include "ops/options.h"

namespace ops {

inline constexpr char kJWTAuthenticatorName[] = "tm-harlo-jwt-authenticator";

// The desired object: the options' audience, issuer and CA data (base64 text, unchanged), and
// the "preferred_username" claim as user name.
kube::Object DesiredJWTAuthenticator(const RegisterAuthenticatorOptions& options);

}  // namespace ops
