// Exec credential plug-ins (client.authentication.k8s.io v1beta1 and v1): run the configured
// program, read the ExecCredential it prints, and cache the result until it expires.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "kube/rest_config.h"

namespace kube {

// What a plug-in returned: a bearer token, or a client certificate and key (PEM).
struct ExecCredential {
  std::string token;
  std::string client_certificate;
  std::string client_key;
  std::optional<common::TimePoint> expiry;
};

// Runs the plug-in once. `config` supplies the cluster information for plug-ins that ask for
// it. Errors: the program is missing, exits non-zero, or prints something that is not a valid
// ExecCredential of the configured apiVersion. The credential itself never appears in an error.
common::Result<ExecCredential> RunExecPlugin(const ExecConfig& exec, const RestConfig& config);

// Parses a plug-in's output (exposed for tests).
common::Result<ExecCredential> ParseExecCredential(const std::string& output,
                                                   const std::string& api_version);

// A cached plug-in credential. One authenticator serves every client of the process that runs
// the same plug-in for the same cluster (see Shared), so a command runs a plug-in once, however
// many clients it builds, and an interactive plug-in prompts once.
class ExecAuthenticator {
 public:
  explicit ExecAuthenticator(RestConfig config);

  // The process-wide authenticator for the plug-in and cluster of `config`: the same object
  // for configurations that run the same program with the same arguments and environment and
  // hand it the same cluster information.
  static std::shared_ptr<ExecAuthenticator> Shared(const RestConfig& config);

  // The cached credential while it has not expired by `clock`; otherwise runs the plug-in.
  common::Result<ExecCredential> Get(common::Clock& clock);
  // Drops the cached credential when it is still the one a request was refused with, so the
  // next Get() runs the plug-in again.
  void Invalidate(const ExecCredential& refused);

 private:
  RestConfig config_;
  std::mutex mu_;
  std::optional<ExecCredential> cached_;
};

}  // namespace kube
