// The simulated management server: the management API at /sdk, single-sign-on administration
// at /sso-adminserver/sdk and the token service at /sts/STSService, all SOAP 1.1, over the
// simulator's HTTPS listener; admin endpoints under /sim/ (bearer token of the state
// directory): GET|PUT|DELETE /sim/faults, DELETE /sim/sessions (ends every session, as an
// expiry would), GET /sim/state (users, groups, roles, permissions).
//
// Sessions are cookies set at log-in and end at log-out or after `session_timeout` without a
// call. Every call is authorised as a real server does: authorization changes need the
// privileges to change roles or permissions, guest operations the guest-operation privilege of
// their kind on the virtual machine (through a propagating permission on the root folder),
// administration calls a member of Administrators.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/clock.h"
#include "common/error.h"
#include "dravik/soap.h"
#include "sim/api/auth.h"
#include "sim/api/http_server.h"
#include "sim/api/store.h"
#include "sim/dravik/directory.h"
#include "sim/dravik/faults.h"
#include "sim/dravik/guest_agent.h"
#include "sim/dravik/inventory.h"

namespace sim::dravik {

struct ServerOptions {
  std::string state_file;  // the directory's state (0600), rewritten after every change
  common::Duration session_timeout = std::chrono::minutes(30);
  common::Duration token_lifetime = std::chrono::minutes(10);
  // The guest account of Windows nodes (other nodes take the cluster's node account).
  std::string windows_admin_user;
  std::string windows_admin_password;
};

// One SOAP call being answered.
struct Call {
  ::dravik::soap::Message request;
  pugi::xml_node op;  // the operation element
  std::string operation;
  const http::Request* http = nullptr;
  ::dravik::soap::Envelope response;
  pugi::xml_node out;  // the "<operation>Response" element (not for the token service)
  std::vector<std::string> set_cookies;
};

class Server {
 public:
  // Loads the state file, or starts a fresh domain whose administrator has `admin_password`.
  static common::Result<std::unique_ptr<Server>> Open(api::Store& mgmt,
                                                      const api::Authenticator& admin_auth,
                                                      common::Clock& clock, ServerOptions options,
                                                      const std::string& admin_password);

  void Handle(const http::Request& req, http::ResponseWriter& w);
  // The agent that acts inside the guests (nullptr: no guest has one). It must outlive the
  // server's use of it.
  void SetGuestAgent(GuestAgent* agent);

 private:
  struct Session {
    PrincipalId user;
    common::TimePoint last_call;
  };
  struct Token {
    PrincipalId user;
    common::TimePoint expires;
  };
  using Handler = common::Status (Server::*)(Call&);
  // A checked guest operation: who asked, and the guest that acts.
  struct GuestCall {
    PrincipalId user;
    std::shared_ptr<Guest> guest;
  };
  // A file transfer a transfer URL stands for.
  struct Transfer {
    std::shared_ptr<Guest> guest;
    bool to_guest = false;
    std::string path;
    int64_t size = 0;
    std::optional<int64_t> permissions;
    bool overwrite = false;
    common::TimePoint expires;
  };

  Server(api::Store& mgmt, const api::Authenticator& admin_auth, common::Clock& clock,
         ServerOptions options, Directory directory);

  void HandleSoap(const http::Request& req, http::ResponseWriter& w);
  void HandleAdmin(const http::Request& req, http::ResponseWriter& w);
  Handler FindHandler(const std::string& path, const std::string& operation) const;
  common::Status Save();  // under mu_

  // The session cookie's value in the call ("" when it carries none).
  static std::string SessionKey(const Call& call, const char* cookie);
  // Sessions (under mu_). Session() refuses a missing, ended or expired one.
  common::Result<PrincipalId> SessionUser(Call& call, const char* cookie,
                                          std::map<std::string, Session>& sessions);
  common::Result<std::string> NewSession(const PrincipalId& user, const char* cookie,
                                         std::map<std::string, Session>& sessions, Call& call);
  // The user of the call's management session holding `privilege` on the entity chain.
  common::Result<PrincipalId> Authorize(Call& call, const std::vector<MoRef>& chain,
                                        const std::string& privilege);
  common::Status CheckThis(Call& call, const MoRef& want);
  common::Result<PrincipalId> SsoAdministrator(Call& call);

  // Management API (vim_ops.cc).
  common::Status RetrieveServiceContent(Call& call);
  common::Status Login(Call& call);
  common::Status Logout(Call& call);
  common::Status CurrentTime(Call& call);
  common::Status RetrievePropertiesEx(Call& call);
  common::Status AddAuthorizationRole(Call& call);
  common::Status RemoveAuthorizationRole(Call& call);
  common::Status SetEntityPermissions(Call& call);
  common::Status RemoveEntityPermission(Call& call);
  common::Status RetrieveEntityPermissions(Call& call);
  // The "entity" argument of an authorization-manager call as its chain, once the caller is
  // found to hold `privilege` on it.
  common::Result<std::vector<MoRef>> EntityArg(Call& call, const std::string& privilege);
  // The entity chain of a managed object (itself, then the root folder); ManagedObjectNotFound.
  common::Result<std::vector<MoRef>> EntityChain(const MoRef& entity);

  // Guest operations (guest_ops.cc).
  common::Status InitiateFileTransferToGuest(Call& call);
  common::Status InitiateFileTransferFromGuest(Call& call);
  common::Status MoveFileInGuest(Call& call);
  common::Status DeleteFileInGuest(Call& call);
  common::Status StartProgramInGuest(Call& call);
  common::Status ListProcessesInGuest(Call& call);
  // Session, VM, privilege, power state and guest account of a guest operation, in the order
  // a server checks them; then the guest's agent, which records the call.
  common::Result<GuestCall> CheckGuestCall(Call& call, const MoRef& manager,
                                           const std::string& privilege);
  bool GuestLoginAccepted(const kube::Object& vm, const ::dravik::GuestAuth& auth);
  // A one-time transfer URL ("https://*/guestFile?id=...").
  common::Result<std::string> NewTransfer(Transfer transfer);
  void HandleTransfer(const http::Request& req, http::ResponseWriter& w);

  // Single sign-on and the token service (sso_ops.cc).
  common::Status SsoRetrieveServiceContent(Call& call);
  common::Status SsoLogin(Call& call);
  common::Status SsoLogout(Call& call);
  common::Status CreateLocalPersonUser(Call& call);
  common::Status FindPersonUser(Call& call);
  common::Status AddUserToLocalGroup(Call& call);
  common::Status DeleteLocalPrincipal(Call& call);
  common::Status RequestSecurityToken(Call& call);

  api::Store& mgmt_;
  const api::Authenticator& admin_auth_;
  common::Clock& clock_;
  ServerOptions options_;
  FaultRules faults_;
  Inventory inventory_;

  std::mutex mu_;  // guards everything below
  Directory directory_;
  std::map<std::string, Session> vim_sessions_;
  std::map<std::string, Session> sso_sessions_;
  std::map<std::string, Token> tokens_;
  GuestAgent* agent_ = nullptr;

  std::mutex transfers_mu_;
  std::map<std::string, Transfer> transfers_;  // by token
};

// The path of transfer URLs.
inline constexpr char kGuestFilePath[] = "/guestFile";

// Cookies of the two kinds of session.
inline constexpr char kVimCookie[] = "dravik_session";
inline constexpr char kSsoCookie[] = "dravik_sso_session";

// The fixed managed objects of the simulated server.
extern const ::dravik::ServiceContent kServiceContent;
extern const MoRef kFileManager;
extern const MoRef kProcessManager;

}  // namespace sim::dravik
