/*
 * Manages a temporary SSO user for guest-operation log collection. CreateUserAccount finds the SSO
 * clients and makes a random policy-satisfying password. It then creates the user, looks up its
 * principal, and grants a new role carrying the guest-ops privileges on the root folder with
 * propagation. Last, it adds the user to the service-provider group. If the user already exists,
 * the operator is asked whether to remove the leftover user and role; the run stops either way.
 * removeUserAccount undoes the steps: first the root-folder permission, then the principal, then
 * the role when its id is known.
 */
#include "bundle/account.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "bundle/log.h"
#include "fmt/format.h"

namespace bundle {
namespace {

using common::Error;
using common::Result;

constexpr char kUserDescription[] =
    "This is a temp user created to invoke guestops for log collection. The user is provided "
    "with minimal privileges";
constexpr char kFirstName[] = "Corvane Kuberentes Service";
constexpr char kLastName[] = "Support Bundler";
constexpr char kPermissionNotFound[] = "The object or item referred to could not be found";

// 26 + 26 + 10 + 14 = 76 characters in all.
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kSymbols = "!#$%&*+-=?@^_~";
constexpr size_t kPasswordLength = 16;

// Loops until getrandom yields one byte: EINTR and a zero-byte return are retried, and any other
// error is returned. With flags 0 it draws from the kernel's random source.
Result<unsigned char> RandomByte() {
  unsigned char b = 0;
  while (true) {
    ssize_t n = ::getrandom(&b, 1, 0);
    if (n == 1) return b;
    if (n < 0 && errno != EINTR) {
      return Error(fmt::format("cannot make a password: {}", std::strerror(errno)));
    }
  }
}

// A uniformly chosen character of `set` (rejection sampling, no modulo bias).
Result<char> RandomChar(std::string_view set) {
  // With the 76-character set, 256 % 76 = 28, so limit = 228. Bytes 228..255 are drawn again, and
  // each character comes from exactly 3 of the 228 accepted byte values.
  const unsigned limit = 256 - 256 % set.size();
  while (true) {
    auto b = RandomByte();
    if (!b.ok()) return b.error();
    if (*b < limit) return set[*b % set.size()];
  }
}

// True when `p` holds at least one character of `set`.
bool HasEach(const std::string& p, std::string_view set) {
  return p.find_first_of(set) != std::string::npos;
}

// Finds three equal characters in a row; strings shorter than three never match.
bool HasLongRun(const std::string& p) {
  for (size_t i = 2; i < p.size(); ++i) {
    if (p[i] == p[i - 1] && p[i] == p[i - 2]) return true;
  }
  return false;
}

// Takes the single answer "yes" or "no"; asks again for anything else. End of input is "no".
std::string AskYesNo(std::istream& in, std::ostream& out) {
  out << "Do you want to delete the user account (yes/no)? If No is typed, the CLI will simply "
         "exit: "
      << std::flush;
  // Reads whitespace-separated words and compares them exactly, so "Yes" or "y" are rejected and
  // asked again.
  std::string word;
  while (in >> word) {
    if (word == "yes" || word == "no") return word;
    out << "Enter Valid Input (yes/no): " << std::flush;
  }
  return "no";
}

// Returned after a leftover account whether or not it was cleaned up, so the run always ends and
// must be started again.
Error Interrupted(const std::string& user, const std::string& role) {
  return Error(fmt::format(
      "the bundle collection was interrupted due to the presence of user account '{}' and role "
      "'{}'. Please ensure both the user account and role are deleted and then re-execute the "
      "process",
      user, role));
}

// The clean-up of a left-behind account, on "yes".
common::Status cleanUpLeftBehind(const BundlerCfg& cfg, dravik::Client& client,
                                 const std::string& user, const std::string& role) {
  log::Debug("Initiating clean up for user {} with role {}", user, role);
  GenerateLogs("Invoking clean up...");
  log::Debug("Initiating role list retrieval process for user: {} with role: {}", user, role);
  // Roles are looked up by name to recover the id of the leftover role, which removeUserAccount
  // needs to delete it.
  auto roles = client.RoleList();
  if (!roles.ok()) {
    log::Debug("Error retrieving role list for user '{}' with role '{}': {}", user, role,
               roles.error().message());
    return Error::WithCause(
        fmt::format("failed to retrieve role list for user '{}' with role '{}'. Manual cleanup "
                    "may be required. err: {}",
                    user, role, roles.error().message()),
        roles.error());
  }
  std::optional<int32_t> role_id;
  // If several roles share the name, the last one wins; if none matches, role_id stays empty and
  // only the user is removed.
  for (const dravik::AuthorizationRole& r : *roles) {
    if (r.name == role) role_id = r.role_id;
  }
  log::Debug("Role list retrieved successfully, removing user account '{}' with role '{}'", user,
             role);
  // User and role removal run together here, so a leftover pair is removed as one unit.
  if (auto st = removeUserAccount(cfg, user, role_id); !st.ok()) {
    log::Debug("Error during user cleanup for '{}' with role '{}': {}", user, role,
               st.error().message());
    return Error::WithCause(
        fmt::format("error during cleanup for user '{}' with role '{}'.\n Manual cleanup may be "
                    "required. Note that the user and role should be cleaned up together",
                    user, role),
        st.error());
  }
  GenerateLogs("Clean up done successfully!");
  return common::Ok();
}

}  // namespace

// The guest-operation privileges given to the temporary role: execute, query and modify.
const std::vector<std::string> kGuestOpsPrivileges = {"VirtualMachine.GuestOperations.Execute",
                                                      "VirtualMachine.GuestOperations.Query",
                                                      "VirtualMachine.GuestOperations.Modify"};

// Both names end in "-<cluster>-<namespace>", e.g. cluster "c1" in "ns1" gives "<default
// user>-c1-ns1". A second collection for the same cluster therefore collides with the first on the
// user name.
std::pair<std::string, std::string> buildUserAndRoleName(const BundlerCfg& cfg) {
  const std::string suffix = cfg.ClusterName + "-" + cfg.ClusterNamespace;
  return {std::string(kDefaultUserName) + "-" + suffix,
          std::string(kDefaultRoleName) + "-" + suffix};
}

std::string getUserwithDomain(const std::string& user, const std::string& domain) {
  return fmt::format("{}@{}", user, domain);
}

// The 76-character pool is rebuilt on each call; every character of a candidate comes from
// RandomChar over it.
Result<std::string> NewAccountPassword() {
  std::string all;
  for (std::string_view set : {kUpper, kLower, kDigits, kSymbols}) all += set;
  // Whole 16-character candidates are drawn until one passes the checks below; a rejected
  // candidate is discarded, not patched.
  while (true) {
    std::string p;
    for (size_t i = 0; i < kPasswordLength; ++i) {
      auto c = RandomChar(all);
      if (!c.ok()) return c.error();
      p += *c;
    }
    // Password policies want every class; some refuse a character thrice in a row.
    if (HasEach(p, kUpper) && HasEach(p, kLower) && HasEach(p, kDigits) && HasEach(p, kSymbols) &&
        !HasLongRun(p)) {
      return p;
    }
  }
}

Result<int32_t> grantPermsToUserAccount(dravik::Client& client, const std::string& user,
                                        const std::string& role, const std::string& domain) {
  log::Debug("Starting to grant permissions to user '{}' with role '{}' in domain '{}'", user, role,
             domain);
  log::Debug("Creating new role '{}' with GuestOps privileges", role);
  // The role is created first because the permission set below refers to its id.
  auto role_id = client.AddAuthorizationRole(role, kGuestOpsPrivileges);
  if (!role_id.ok()) {
    log::Errorf("Error while creating role '{}' for user '{}' in domain '{}': {}", role, user,
                domain, role_id.error().message());
    return Error::Wrap(fmt::format("Error while granting perms to user account, userAccountName: "
                                   "{}, roleName: {}, domainName: {}",
                                   user, role, domain),
                       role_id.error());
  }
  log::Debug("Role '{}' created successfully for user '{}' in domain '{}'", role, user, domain);
  log::Debug("Setting permissions for user '{}' with role '{}' in domain '{}'", user, role, domain);
  dravik::Permission permission;
  // Granted on the root folder with propagate set, so the role applies to every object beneath it.
  // The principal is written user@domain.
  permission.entity = client.Content().root_folder;
  permission.principal = getUserwithDomain(user, domain);
  permission.group = false;
  permission.role_id = *role_id;
  permission.propagate = true;
  if (auto st = client.SetEntityPermissions(client.Content().root_folder, {permission}); !st.ok()) {
    log::Errorf("Error while setting permissions for user '{}' with role '{}' in domain '{}': {}",
                user, role, domain, st.error().message());
    return st.error();
  }
  log::Debug("Permissions granted successfully to user '{}' with role '{}' in domain '{}'", user,
             role, domain);
  // The role id is returned so the caller can keep it and later pass it to removeUserAccount.
  return role_id;
}

Result<TemporaryAccount> CreateUserAccount(const BundlerCfg& cfg, const std::string& user_name,
                                           const std::string& role_name, std::istream& in,
                                           std::ostream& out) {
  log::Debug("Starting CreateUserAccount for user: {} with role: {}", user_name, role_name);
  // The SSO client makes and looks up the user; the Vim client sets roles and permissions.
  auto clients = GetSsoClient(cfg);
  if (!clients.ok()) return clients.error();
  log::Debug("SSO and Vim clients successfully retrieved for user: {} with role: {}", user_name,
             role_name);
  dravik::Client& vim = clients->Vim->client();
  auto password = NewAccountPassword();
  if (!password.ok()) return password.error();
  dravik::PersonDetails details{kUserDescription, "", kFirstName, kLastName};
  auto created = clients->Sso->CreateLocalPersonUser(user_name, details, *password);
  if (!created.ok()) {
    // An existing user is detected by the "already exists" text in the error message, not by an
    // error kind; any other failure is returned wrapped.
    if (created.error().message().find("already exists") != std::string::npos) {
      GenerateLogs(
          "Cannot invoke simultaneous bundle collection for the same cluster, Exiting! \nWARNING: "
          "There may be a case where clean up failed and user account still exists.\n");
      // Only "yes" cleans up; "no" or end of input goes straight to the interrupted error.
      if (AskYesNo(in, out) == "yes") {
        if (auto st = cleanUpLeftBehind(cfg, vim, user_name, role_name); !st.ok()) {
          return st.error();
        }
      }
      return Interrupted(user_name, role_name);
    }
    log::Debug("Error creating user account '{}' with role '{}': {}", user_name, role_name,
               created.error().message());
    return Error::WithCause(fmt::format("error creating user account '{}' with role '{}': {}",
                                        user_name, role_name, created.error().message()),
                            created.error());
  }
  // The user is looked up by name in the configured domain; both a failed lookup and an empty
  // result end the call with an error.
  auto found = clients->Sso->FindPersonUser({user_name, cfg.DomainName});
  if (!found.ok() || !*found) {
    const std::string why = found.ok() ? "not found" : found.error().message();
    log::Debug("Error finding user '{}': {}", user_name, why);
    return Error(fmt::format("error finding user '{}': {}", user_name, why));
  }
  const dravik::PrincipalId principal = (**found).id;
  GenerateLogs("Granting Permissions to the user account...");
  log::Debug("Granting permissions for user '{}' with role '{}' domainname: {}", user_name,
             role_name, cfg.DomainName);
  // The permission uses the domain of the principal returned by the lookup, not cfg.DomainName.
  auto role_id = grantPermsToUserAccount(vim, user_name, role_name, principal.domain);
  if (!role_id.ok()) {
    out << "Error while granting permissions\n" << std::flush;
    log::Debug("Error while granting permissions to user '{}' with role '{}': {}. ",
               getUserwithDomain(user_name, principal.domain), role_name,
               role_id.error().message());
    return role_id.error();
  }
  // Joining the group is the last step; TemporaryAccount is only returned after it succeeds.
  if (auto added = clients->Sso->AddUserToLocalGroup(principal, kServiceProviderUsers);
      !added.ok()) {
    out << "Error while adding user to the group\n" << std::flush;
    log::Debug("Error while adding user '{}' with role '{}' to group: {}", user_name, role_name,
               added.error().message());
    return added.error();
  }
  return TemporaryAccount{*role_id, std::move(*password)};
}

common::Status removeUserAccount(const BundlerCfg& cfg, const std::string& user_name,
                                 std::optional<int32_t> role_id) {
  log::Debug("Starting removeUserAccount for user: {}", user_name);
  auto clients = GetSsoClient(cfg);
  if (!clients.ok()) {
    log::Debug("Error retrieving SSO client: {}", clients.error().message());
    return Error::WithCause(fmt::format("Error retrieving SSO client: {}: {}",
                                        clients.error().message(), clients.error().message()),
                            clients.error());
  }
  log::Debug("Successfully retrieved SSO client and Vim client");
  dravik::Client& vim = clients->Vim->client();
  // The principal is built with cfg.DomainName, matching the user@domain form used when the
  // permission was granted.
  const std::string principal = getUserwithDomain(user_name, cfg.DomainName);
  log::Debug("Removing permissions for user {} on the root folder", user_name);
  if (auto st = vim.RemoveEntityPermission(vim.Content().root_folder, principal, false); !st.ok()) {
    // A missing permission is only logged as a warning, so a partly created or partly removed
    // account can still be cleaned up; any other failure stops before the user is deleted.
    if (st.error().message().find(kPermissionNotFound) != std::string::npos) {
      log::Warnf("Permission not found for user {}. Error: {}", principal, st.error().message());
    } else {
      log::Debug("Failed to remove permissions for user {}: {}", principal, st.error().message());
      return Error::Wrap(fmt::format("Failed to remove permissions for user {}", principal),
                         st.error());
    }
  }
  log::Debug("Deleting user principal {} from SSO", user_name);
  if (auto st = clients->Sso->DeleteLocalPrincipal(user_name); !st.ok()) {
    log::Debug("Failed to delete user principal {}: {}", user_name, st.error().message());
    return Error::Wrap(fmt::format("Failed to delete user principal {}", user_name), st.error());
  }
  log::Debug("Successfully deleted user principal {}", user_name);
  // Without a role id the role is left in place, as when cleanUpLeftBehind found no role of that
  // name.
  if (!role_id) return common::Ok();
  log::Debug("Removing role {} for user {}", *role_id, user_name);
  if (auto st = vim.RemoveAuthorizationRole(*role_id, false); !st.ok()) {
    log::Debug("Failed to remove role {} for user {}: {}", *role_id, user_name,
               st.error().message());
    return Error::Wrap(fmt::format("Failed to remove role {}", *role_id), st.error());
  }
  log::Debug("Successfully removed role {} for user {}", *role_id, user_name);
  return common::Ok();
}

}  // namespace bundle
