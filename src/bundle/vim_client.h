// The run's sessions on the management server: `VimClient` (a logged-in management client that
// keeps its session alive) and the single-sign-on administration session of the operator.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bundle/config.h"
#include "common/error.h"
#include "dravik/api.h"

namespace bundle {

// A logged-in management-server client.
class VimClient {
 public:
  explicit VimClient(std::shared_ptr<dravik::Client> client) : client_(std::move(client)) {}
  // Ends the session (best effort): a finished run leaves no session on the server.
  ~VimClient();
  VimClient(const VimClient&) = delete;
  VimClient& operator=(const VimClient&) = delete;

  dravik::Client& client() { return *client_; }
  // The guest-operations manager of the virtual machine with that identifier (no call).
  std::unique_ptr<dravik::GuestOperationsManager> GetGuestOperationsManager(
      const std::string& vm_id);

 private:
  std::shared_ptr<dravik::Client> client_;
};

// Connects to https://<host>/sdk (the CA file as the trust store unless `insecure`), logs in,
// logs out, starts the 10-minute keep-alive and logs in again.
common::Result<std::shared_ptr<VimClient>> NewVimClient(const std::string& host,
                                                        const std::string& user,
                                                        const std::string& password, bool insecure,
                                                        const std::string& ca_file);
using NewVimClientFunc = std::function<decltype(NewVimClient)>;

// The run's session: as the operator's `User` with SkipCreateUser, otherwise as the temporary
// user's principal name with the password made for it.
common::Result<std::shared_ptr<VimClient>> createVimClient(const std::string& user_name,
                                                           const std::string& user_password,
                                                           const NewVimClientFunc& new_vim_client,
                                                           const BundlerCfg& cfg);

// An administration session as the operator, with the management client it came from.
// Both sessions end when it goes.
struct SsoClients {
  SsoClients(std::unique_ptr<dravik::SsoAdminClient> sso, std::shared_ptr<VimClient> vim)
      : Sso(std::move(sso)), Vim(std::move(vim)) {}
  SsoClients(SsoClients&&) = default;
  ~SsoClients();

  std::unique_ptr<dravik::SsoAdminClient> Sso;
  std::shared_ptr<VimClient> Vim;
};
common::Result<SsoClients> GetSsoClient(const BundlerCfg& cfg);

}  // namespace bundle
