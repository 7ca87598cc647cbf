// What the simulated management server knows about people and rights: the single-sign-on
// domain's users (salted password hashes) and groups, the roles with their privileges, and the
// permissions on the inventory. Not thread-safe: the server serialises every use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "dravik/types.h"
#include "nlohmann/json.hpp"

namespace sim::dravik {

using ::dravik::AuthorizationRole;
using ::dravik::MoRef;
using ::dravik::Permission;
using ::dravik::PersonDetails;
using ::dravik::PersonUser;
using ::dravik::PrincipalId;

inline constexpr char kDomain[] = "corvane.local";
inline constexpr char kAdministrator[] = "administrator";
inline constexpr char kAdministratorsGroup[] = "Administrators";
inline constexpr char kServiceProviderUsersGroup[] = "ServiceProviderUsers";
inline constexpr int32_t kAdminRoleId = -1;
inline constexpr int32_t kReadOnlyRoleId = -2;
inline constexpr int32_t kNoAccessRoleId = -5;
// The root of the inventory; virtual machines are its children.
extern const MoRef kRootFolder;

// The privileges every role holds whatever it was created with, as on a real server.
extern const std::vector<std::string> kImplicitPrivileges;

struct User {
  std::string name;
  std::string salt;
  std::string hash;  // PBKDF2-HMAC-SHA256 of the password, hex
  PersonDetails details;
  bool system = false;  // the administrator: cannot be deleted
};

struct Group {
  std::string name;
  std::string description;
  std::set<std::string> members;  // user names, lower case
};

class Directory {
 public:
  // A fresh domain: the administrator with `admin_password` in Administrators, the empty
  // ServiceProviderUsers group, the system roles, and the Admin role for Administrators on the
  // root folder.
  static common::Result<Directory> Fresh(const std::string& admin_password);
  static common::Result<Directory> FromJson(const nlohmann::json& doc);
  nlohmann::json ToJson() const;
  // Users, groups, roles and permissions without secrets, for the admin endpoint.
  nlohmann::json Describe() const;

  // --- single sign-on ---
  // "name@domain" (or a bare name in the server's domain) and the password; InvalidLogin.
  common::Result<PrincipalId> Authenticate(const std::string& principal,
                                           const std::string& password) const;
  // The user a principal name ("name@domain") names, when it exists.
  std::optional<PrincipalId> FindPrincipal(const std::string& principal) const;
  bool IsMember(const PrincipalId& user, const std::string& group) const;
  common::Result<PrincipalId> CreateUser(const std::string& name, const PersonDetails& details,
                                         const std::string& password);
  std::optional<PersonUser> FindUser(const PrincipalId& id) const;
  common::Result<bool> AddUserToGroup(const PrincipalId& user, const std::string& group);
  common::Status DeletePrincipal(const std::string& name);
  // Sets a user's password (the administrator's, from the credentials file); no policy check.
  common::Status ResetPassword(const std::string& name, const std::string& password);

  // --- authorization ---
  const std::vector<AuthorizationRole>& Roles() const { return roles_; }
  common::Result<int32_t> AddRole(const std::string& name,
                                  const std::vector<std::string>& privileges);
  common::Status RemoveRole(int32_t role_id, bool fail_if_used);
  // Sets (or replaces) each principal's permission on the entity.
  common::Status SetPermissions(const MoRef& entity, const std::vector<Permission>& permissions);
  common::Status RemovePermission(const MoRef& entity, const std::string& principal, bool group);
  // The permissions set on the entity itself, and with `inherited` the propagating ones of
  // its ancestors (`chain`: the entity first, then its parents).
  std::vector<Permission> PermissionsOn(const std::vector<MoRef>& chain, bool inherited) const;
  // The privileges the user holds on the first entity of `chain`: the nearest entity with a
  // permission for the user (or, failing that, for the user's groups) decides; permissions of
  // parents count only when they propagate.
  std::set<std::string> Privileges(const PrincipalId& user, const std::vector<MoRef>& chain) const;
  // Whether the user holds any permission at all (a server refuses to log in anyone else).
  bool HasAnyPermission(const PrincipalId& user) const;

 private:
  const User* FindUserByName(const std::string& name) const;
  // "Group@domain" of every group the user is a member of.
  std::vector<std::string> GroupPrincipals(const std::string& user) const;
  bool PrincipalExists(const std::string& principal, bool group) const;
  // Whether the permission is the user's own or one of the user's groups'.
  bool Holds(const Permission& p, const std::string& principal,
             const std::vector<std::string>& groups) const;
  std::set<std::string> RolePrivileges(int32_t role_id) const;

  std::map<std::string, User> users_;    // lower-case name
  std::map<std::string, Group> groups_;  // lower-case name
  std::vector<AuthorizationRole> roles_;
  std::vector<Permission> permissions_;
  int32_t next_role_id_ = 1001;
};

// "name@domain".
std::string PrincipalName(const PrincipalId& id);

}  // namespace sim::dravik
