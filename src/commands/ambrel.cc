/*
 * Derives what automation-service access needs from a CLI context that points at a Tessaly
 * cluster: the kubeconfig cluster entry, the endpoint cut to scheme and host, the namespace, the
 * cluster CA data and the tenant name. getAmbrelInforamtion drives the other two helpers. It reads
 * the tenant from a parent context when the metadata names one.
 */
#include "commands/ambrel.h"

#include <cctype>

#include "common/text.h"
#include "common/valuetext.h"
#include "fmt/format.h"
#include "kube/rest_config.h"
#include "runtime/config.h"
#include "runtime/contexthelpers.h"

namespace commands {
namespace {

using common::Error;
using common::Result;

// Accepts a URL scheme made of a letter followed by letters, digits, "+", "-" or "."; an empty
// scheme fails.
bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

// The text of a metadata value; "" when absent.
std::string MetadataText(const runtime::config::Context& context, const char* key) {
  // Metadata that is not a JSON object, a missing key and a null value all give an empty string.
  const nlohmann::json& md = context.AdditionalMetadata;
  if (!md.is_object()) return "";
  auto it = md.find(key);
  return it == md.end() || it->is_null() ? std::string() : common::ValueText(*it);
}

}  // namespace

Result<std::string> EndpointToFqdn(const std::string& endpoint) {
  auto fail = [&](const std::string& why) {
    return Error::Wrap("Unable parse the quenor context cluster endpoint: " + endpoint,
                       Error(fmt::format("parse {}: {}", common::Quote(endpoint), why)));
  };
  // Only the first "://" splits the scheme from the rest.
  size_t sep = endpoint.find("://");
  if (sep == std::string::npos || !ValidScheme(std::string_view(endpoint).substr(0, sep))) {
    return fail("missing protocol scheme");
  }
  std::string authority = endpoint.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (authority.empty() || authority.front() == ':') return fail("missing host");
  return endpoint.substr(0, sep) + "://" + authority;
}

Result<kube::NamedEntry> TessalyClusterEntry(const runtime::config::Context& context) {
  if (!context.ClusterOpts) {
    return Error(fmt::format("context {} has no cluster options", common::Quote(context.Name)));
  }
  const runtime::config::ClusterServer& opts = *context.ClusterOpts;
  Result<kube::Config> config = kube::LoadConfigFile(opts.Path);
  if (!config.ok()) return config.error();
  // An empty cluster list fails before any kube context is selected.
  if (config->clusters.empty()) return Error("failed to get cluster information");
  Result<kube::ContextInfo> kube_context = kube::SelectContext(*config, opts.Context);
  if (!kube_context.ok()) {
    return Error::Wrap("failed to get cluster information", kube_context.error());
  }
  const kube::NamedEntry* cluster = config->FindCluster(kube_context->cluster);
  if (cluster == nullptr) {
    return Error(
        fmt::format("failed to get cluster information: cluster {} of context {} not found",
                    common::Quote(kube_context->cluster), common::Quote(kube_context->name)));
  }
  // The entry is returned by value, so it outlives the loaded config.
  return *cluster;
}

Result<ops::AmbrelInformation> getAmbrelInforamtion(const runtime::config::Context& context) {
  // Runs first and fails when ClusterOpts is absent, which keeps the later read of
  // ClusterOpts->Endpoint on a present value.
  Result<kube::NamedEntry> cluster = TessalyClusterEntry(context);
  if (!cluster.ok()) return cluster.error();
  runtime::config::Context tenant_source = context;
  // Only the tenant name is read from the parent context; endpoint, namespace and CA still come
  // from the given context, and a parent that cannot be found fails the call.
  if (std::string parent = MetadataText(context, "parentContextName"); !parent.empty()) {
    Result<runtime::config::Context> found = runtime::config::GetContext(parent);
    if (!found.ok()) return found.error();
    tenant_source = std::move(*found);
  }
  Result<std::string> fqdn = EndpointToFqdn(context.ClusterOpts->Endpoint);
  if (!fqdn.ok()) return fqdn.error();
  Result<std::string> ns = runtime::contexthelpers::GetAmbrelNamespaceFromContext(context);
  if (!ns.ok()) return ns.error();
  Result<std::string> ca = kube::ClusterCAData(*cluster);
  if (!ca.ok()) return ca.error();
  ops::AmbrelInformation info;
  info.QuenoraTenantName = MetadataText(tenant_source, "tenantName");
  info.QuenoraFqdn = std::move(*fqdn);
  info.CertificateAuthorityData = std::move(*ca);
  info.Namespace = std::move(*ns);
  return info;
}

}  // namespace commands
