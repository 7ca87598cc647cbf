/*
 * Builds the run's management-server sessions. NewVimClient connects, optionally trusting a CA
 * file read as PEM, logs in, logs out, starts the keep-alive and logs in again, then hands the
 * client to a VimClient whose destructor logs out. createVimClient chooses the credentials and
 * delegates to an injected factory. GetSsoClient opens a VimClient as the operator, creates
 * SSO-admin and token clients from it, issues a token with the operator's credentials and logs the
 * SSO client in with it. It returns both together, so their destructors end both sessions.
 */
#include "bundle/vim_client.h"

#include <chrono>

#include "bundle/log.h"
#include "common/files.h"
#include "fmt/format.h"

namespace bundle {
namespace {

using common::Error;
using common::Result;

// The interval handed to StartKeepAlive once the second login is about to be made.
constexpr auto kKeepAliveInterval = std::chrono::minutes(10);

}  // namespace

VimClient::~VimClient() {
  // The logout status is discarded because a destructor cannot report it; an empty client pointer
  // is skipped.
  if (client_) (void)client_->Logout();
}

SsoClients::~SsoClients() {
  // The defaulted move leaves the source's Sso null, so only the object that still holds the
  // session logs it out; the management session ends when the last owner of Vim goes.
  if (Sso) (void)Sso->Logout();
}

std::unique_ptr<dravik::GuestOperationsManager> VimClient::GetGuestOperationsManager(
    const std::string& vm_id) {
  // Builds a managed-object reference of type "VirtualMachine" with the given identifier and asks
  // the client for its guest-operations manager.
  return client_->GuestOperations({"VirtualMachine", vm_id});
}

Result<std::shared_ptr<VimClient>> NewVimClient(const std::string& host, const std::string& user,
                                                const std::string& password, bool insecure,
                                                const std::string& ca_file) {
  // Every connection or first-login failure gets this context: host, user, insecure flag and CA
  // path, never the password.
  auto create_failed = [&](const Error& cause) {
    return Error::Wrap(
        fmt::format("unable to create Tavro client with dkIp: {}, dkUname: {}, insecureFlag: {} "
                    "cacert :{}. Error",
                    host, user, insecure, ca_file),
        cause);
  };
  dravik::ConnectOptions options;
  options.host = host;
  options.insecure = insecure;
  // An empty CA path leaves ca_pem unset; a read failure is wrapped twice, first naming the CA
  // file, then with the connection context.
  if (!ca_file.empty()) {
    auto pem = common::ReadFile(ca_file);
    if (!pem.ok()) {
      return create_failed(
          Error::Wrap(fmt::format("failed to set root CA {}", ca_file), pem.error()));
    }
    options.ca_pem = *pem;
  }
  auto client = dravik::NewClient(options);
  if (!client.ok()) return create_failed(client.error());
  // The first login only proves the credentials; that session is ended before the keep-alive
  // starts, and the second login opens the session the returned client keeps.
  if (auto session = (*client)->Login(user, password); !session.ok()) {
    return create_failed(session.error());
  }
  // Logout and second-login failures carry their own messages instead of create_failed.
  if (auto st = (*client)->Logout(); !st.ok()) {
    return Error::Wrap(fmt::format("unable to logout from Dravik with dkIp: {}, dkUname: {}, "
                                   "insecureFlag: {}. Error",
                                   host, user, insecure),
                       st.error());
  }
  (*client)->StartKeepAlive(kKeepAliveInterval);
  if (auto session = (*client)->Login(user, password); !session.ok()) {
    return Error::Wrap(fmt::format("unable to login to Dravik with dkIp: {}, dkUname: {}, "
                                   "insecureFlag: {}. Error",
                                   host, user, insecure),
                       session.error());
  }
  GenerateLogs("Successfully created a new DK client");
  return std::make_shared<VimClient>(std::move(*client));
}

Result<std::shared_ptr<VimClient>> createVimClient(const std::string& user_name,
                                                   const std::string& user_password,
                                                   const NewVimClientFunc& new_vim_client,
                                                   const BundlerCfg& cfg) {
  std::string user = user_name;
  std::string password = user_password;
  // With SkipCreateUser both user and password come from the configuration and the arguments are
  // ignored.
  if (cfg.SkipCreateUser) {
    user = cfg.User;
    password = cfg.Password;
    log::Info("Skip creating user, will use existing user: {}", user);
    log::Warnf(
        "The provided user must have GuestOps privileges; otherwise, support bundle collection "
        "will fail.");
  }
  log::Debug(
      "Attempting to create a new Vim client for user '{}' with domain '{}' and Dravik IP '{}'",
      user, cfg.DomainName, cfg.DkIP);
  // The factory is injected; GetSsoClient, by contrast, calls NewVimClient directly.
  auto client = new_vim_client(cfg.DkIP, user, password, cfg.InsecureFlag, cfg.CAFilePath);
  if (!client.ok()) {
    log::Errorf("Failed to create Vim client for user '{}' with domain '{}'. Error: {}", user,
                cfg.DomainName, client.error().message());
    return Error::WithCause(
        fmt::format("newVmClient Failed to obtain client data. err :{}", client.error().message()),
        client.error());
  }
  log::Debug("Successfully created Vim client for user '{}' with domain '{}'", user,
             cfg.DomainName);
  return client;
}

Result<SsoClients> GetSsoClient(const BundlerCfg& cfg) {
  log::Debug("Entering GetSsoClient with DK IP: {}, User: {}, InsecureFlag: {}", cfg.DkIP, cfg.User,
             cfg.InsecureFlag);
  // A failure here is returned as is, with NewVimClient's context already attached.
  auto vim = NewVimClient(cfg.DkIP, cfg.User, cfg.Password, cfg.InsecureFlag, cfg.CAFilePath);
  if (!vim.ok()) return vim.error();
  auto sso = (*vim)->client().NewSsoAdminClient();
  if (!sso.ok()) {
    return Error::Wrap(fmt::format("failed to create SSO client with DK IP: {}, User: {}. Error",
                                   cfg.DkIP, cfg.User),
                       sso.error());
  }
  log::Debug("Successfully created Vim client with  DK IP: {}, User: {}, InsecureFlag: {}",
             cfg.DkIP, cfg.User, cfg.InsecureFlag);
  log::Debug("Issuing token request");
  log::Debug("SSO Token generated successfully with  DK IP: {}, User: {}, InsecureFlag: {}",
             cfg.DkIP, cfg.User, cfg.InsecureFlag);
  auto tokens = (*vim)->client().NewTokenClient();
  if (!tokens.ok()) {
    log::Errorf("Failed to create STS client with DK IP: {}, Error: {}", cfg.DkIP,
                tokens.error().message());
    return Error::Wrap("failed to create STS client", tokens.error());
  }
  log::Debug("Issuing token request with  DK IP: {}, User: {}, InsecureFlag: {}", cfg.DkIP,
             cfg.User, cfg.InsecureFlag);
  // The token is issued for the operator's configured credentials, not for any temporary user.
  auto token = (*tokens)->Issue(cfg.User, cfg.Password);
  if (!token.ok()) {
    log::Errorf("Failed to issue token for DK IP: {}, User: {}, Error: {}", cfg.DkIP, cfg.User,
                token.error().message());
    return Error::Wrap("failed to issue token", token.error());
  }
  GenerateLogs("SSO Token generated successfully");
  // On this or any earlier failure the local vim is the only owner, so leaving the function logs
  // that session out.
  if (auto st = (*sso)->Login(*token); !st.ok()) {
    log::Errorf("Failed to login with SSO client for DK IP: {}, User: {}, Error: {}", cfg.DkIP,
                cfg.User, st.error().message());
    return Error::Wrap("failed to login with SSO client", st.error());
  }
  log::Debug("Successfully logged into SSO client with  DK IP: {}, User: {}, InsecureFlag: {}",
             cfg.DkIP, cfg.User, cfg.InsecureFlag);
  return SsoClients{std::move(*sso), std::move(*vim)};
}

}  // namespace bundle
