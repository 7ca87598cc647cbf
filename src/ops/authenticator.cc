// Registering the Quenora JWT authenticator on a workload cluster.
#include "ops/authenticator.h"

#include "fmt/format.h"
#include "model/groups.h"
#include "ops/client.h"

namespace ops {

using common::Error;
using common::Status;

// Builds the full desired object. Later only its spec is compared and copied, so any field added
// to spec here takes part in the no-op check.
kube::Object DesiredJWTAuthenticator(const RegisterAuthenticatorOptions& options) {
  kube::Object obj;
  obj.json() = {{"apiVersion", fmt::format("{}/{}", model::AuthenticatorGroup, "v1alpha1")},
                {"kind", "JWTAuthenticator"},
                {"metadata", {{"name", kJWTAuthenticatorName}}},
                {"spec",
                 {{"audience", options.Audience},
                  {"issuer", options.Issuer},
                  {"claims", {{"username", "preferred_username"}}},
                  {"tls", {{"certificateAuthorityData", options.CertificateAuthorityData}}}}}};
  return obj;
}

Status PelmoClient::RegisterQuenoraJwtAuthenticator(const RegisterAuthenticatorOptions& options) {
  common::Result<WorkloadClusterClient> workload =
      getWorkloadClusterClient(options.ClusterName, options.Namespace);
  if (!workload.ok()) return Error::Wrap("unable to get workload cluster client", workload.error());

  kube::Object desired = DesiredJWTAuthenticator(options);
  // Starts as a copy of desired, so GetResource fills an object that already carries the desired
  // apiVersion and kind.
  kube::Object existing = desired;
  Status read = (*workload)->GetResource(&existing, kJWTAuthenticatorName, "");
  // Only a not-found error leads on to creation; any other read failure returns before anything is
  // written.
  if (!read.ok() && !read.error().Is(common::ErrorKind::kNotFound)) {
    return Error::Wrap(fmt::format("unable to get {} JWTAuthenticator", kJWTAuthenticatorName),
                       read.error());
  }
  if (!read.ok()) {
    consoleInfo(fmt::format("creating {} JWTAuthenticator in {} HARLO", kJWTAuthenticatorName,
                            options.ClusterName));
    return (*workload)->CreateResource(desired, kJWTAuthenticatorName, "");
  }
  const kube::Json* spec = existing.Find({"spec"});
  // Specs are compared as whole JSON values. An extra field someone else set in the existing spec,
  // or a missing spec, therefore counts as a difference and leads to an update that replaces the
  // spec.
  if (spec != nullptr && *spec == desired.json()["spec"]) {
    consoleInfo(fmt::format(
        "noops since the existing {} JWTAuthenticator's spec is aleady in desired state",
        kJWTAuthenticatorName));
    return common::Ok();
  }
  consoleInfo(fmt::format("updating the existing {} JWTAuthenticator's spec in cluster {}",
                          kJWTAuthenticatorName, options.ClusterName));
  // The existing object with the desired spec: its resource version guards the update, and its
  // metadata (labels, annotations, finalizers others set) stays as it is.
  existing.json()["spec"] = desired.json()["spec"];
  return (*workload)->UpdateResource(existing, kJWTAuthenticatorName, "");
}

}  // namespace ops
