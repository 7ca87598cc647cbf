// The management server's API as the support bundle collector uses it: sessions, authorization
// (roles and permissions), guest file and process operations of one virtual machine, single
// sign-on administration and the security-token service. One implementation (NewClient) speaks
// SOAP over HTTPS; every operation returns the server's fault as an Error whose remote type is
// the fault type (FaultType below) and whose text is the server's message.
//
//   auto client = dravik::NewClient({"dk.example:443", false, ca_pem});
//   client.value()->Login("administrator@corvane.local", password);
//   auto roles = client.value()->RoleList();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/duration.h"
#include "common/error.h"
#include "dravik/types.h"

namespace dravik {

struct ConnectOptions {
  // "host" or "host:port" (443 when not given); an IPv6 address in brackets.
  std::string host;
  // Skips the check of the server's certificate.
  bool insecure = false;
  // PEM certificates trusted for the server instead of the system's store ("" = system store).
  std::string ca_pem;
  common::Duration connect_timeout = std::chrono::seconds(30);
  // A request during which the server sends nothing this long fails.
  common::Duration idle_timeout = std::chrono::minutes(5);
};

// The fault type of a failed call ("InvalidLogin", "TaskInProgress"), "" for an error that is
// not a fault of the server (a refused connection, a certificate).
std::string FaultType(const common::Error& error);

// Guest files of one virtual machine, as the guest account `auth` sees them.
class FileManager {
 public:
  virtual ~FileManager() = default;
  virtual common::Result<FileTransferInformation> InitiateFileTransferFromGuest(
      const GuestAuth& auth, const std::string& guest_path) = 0;
  // The URL to PUT the content to.
  virtual common::Result<std::string> InitiateFileTransferToGuest(
      const GuestAuth& auth, const std::string& guest_path, const GuestFileAttributes& attributes,
      int64_t size, bool overwrite) = 0;
  virtual common::Status MoveFile(const GuestAuth& auth, const std::string& source,
                                  const std::string& destination, bool overwrite) = 0;
  virtual common::Status DeleteFile(const GuestAuth& auth, const std::string& path) = 0;
  // A transfer URL made usable from this machine: a host of "*" becomes the server's.
  virtual common::Result<std::string> TransferURL(const std::string& url) = 0;
};

// Programs in the guest of one virtual machine.
class ProcessManager {
 public:
  virtual ~ProcessManager() = default;
  virtual common::Result<int64_t> StartProgram(const GuestAuth& auth,
                                               const GuestProgramSpec& spec) = 0;
  virtual common::Result<std::vector<GuestProcessInfo>> ListProcesses(
      const GuestAuth& auth, const std::vector<int64_t>& pids) = 0;
};

// The guest-operations manager bound to one virtual machine.
class GuestOperationsManager {
 public:
  virtual ~GuestOperationsManager() = default;
  virtual common::Result<std::unique_ptr<FileManager>> GetFileManager() = 0;
  virtual common::Result<std::unique_ptr<ProcessManager>> GetProcessManager() = 0;
};

// Single-sign-on administration: local person users and groups of the server's domain.
class SsoAdminClient {
 public:
  virtual ~SsoAdminClient() = default;
  // Opens an administration session with a token of the token service.
  virtual common::Status Login(const SecurityToken& token) = 0;
  virtual common::Status Logout() = 0;
  virtual common::Result<PrincipalId> CreateLocalPersonUser(const std::string& user_name,
                                                            const PersonDetails& details,
                                                            const std::string& password) = 0;
  // nullopt when there is no such user.
  virtual common::Result<std::optional<PersonUser>> FindPersonUser(const PrincipalId& id) = 0;
  // False when the user already was a member.
  virtual common::Result<bool> AddUserToLocalGroup(const PrincipalId& user,
                                                   const std::string& group) = 0;
  virtual common::Status DeleteLocalPrincipal(const std::string& principal_name) = 0;
};

// The security-token service.
class TokenClient {
 public:
  virtual ~TokenClient() = default;
  virtual common::Result<SecurityToken> Issue(const std::string& user,
                                              const std::string& password) = 0;
};

// A client of the management API on one server. Its connection (TLS settings, kept-alive
// connections) also carries the single-sign-on clients made from it.
class Client {
 public:
  virtual ~Client() = default;

  virtual const ServiceContent& Content() const = 0;
  // The address the client was made for ("host:port").
  virtual const std::string& Host() const = 0;

  // Session. A logged-in client carries its session with every call.
  virtual common::Result<UserSession> Login(const std::string& user,
                                            const std::string& password) = 0;
  virtual common::Status Logout() = 0;
  // Keeps the session alive with a cheap call every `interval` until Logout or destruction.
  virtual void StartKeepAlive(common::Duration interval) = 0;
  // The server's time (RFC 3339); a call that needs a live session.
  virtual common::Result<std::string> CurrentTime() = 0;

  // Authorization.
  virtual common::Result<int32_t> AddAuthorizationRole(
      const std::string& name, const std::vector<std::string>& privileges) = 0;
  virtual common::Result<std::vector<AuthorizationRole>> RoleList() = 0;
  virtual common::Status RemoveAuthorizationRole(int32_t role_id, bool fail_if_used) = 0;
  virtual common::Status SetEntityPermissions(const MoRef& entity,
                                              const std::vector<Permission>& permissions) = 0;
  virtual common::Status RemoveEntityPermission(const MoRef& entity, const std::string& principal,
                                                bool is_group) = 0;
  virtual common::Result<std::vector<Permission>> RetrieveEntityPermissions(const MoRef& entity,
                                                                            bool inherited) = 0;

  // Guest operations of the virtual machine `vm` (type "VirtualMachine"); makes no call.
  virtual std::unique_ptr<GuestOperationsManager> GuestOperations(const MoRef& vm) = 0;

  // Single sign-on over this client's connection.
  virtual common::Result<std::unique_ptr<SsoAdminClient>> NewSsoAdminClient() = 0;
  virtual common::Result<std::unique_ptr<TokenClient>> NewTokenClient() = 0;
};

// Connects to https://<host>/sdk and reads the service content (the first call; a wrong
// address, certificate or protocol shows here).
common::Result<std::shared_ptr<Client>> NewClient(const ConnectOptions& options);

}  // namespace dravik
