// Certificates for the simulator, made with the OpenSSL library: a CA, the serving certificate
// for the loopback addresses, and client certificates for kubeconfig users.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"

namespace sim::api {

struct CertKey {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed CA (ECDSA P-256, valid ten years).
common::Result<CertKey> MakeCA(const std::string& common_name);
// A serving certificate for the given DNS names and IP addresses, signed by the CA.
common::Result<CertKey> MakeServingCert(const CertKey& ca, const std::vector<std::string>& dns,
                                        const std::vector<std::string>& ips);
// A client certificate (CN = user, O = groups), signed by the CA, valid one year.
common::Result<CertKey> MakeClientCert(const CertKey& ca, const std::string& user,
                                       const std::vector<std::string>& groups);

// Random bytes from the OpenSSL generator, as lower-case hex.
common::Result<std::string> RandomHex(size_t bytes);

}  // namespace sim::api
