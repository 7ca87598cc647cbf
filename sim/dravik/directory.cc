/*
 * Keeps the simulated server's single-sign-on users and groups, its roles, and the permissions set
 * on inventory entities, and answers login and privilege questions from them. Users and groups
 * live in maps keyed by lower-case name but keep their original spelling, so lookups ignore case.
 * Roles and permissions are plain lists that are searched in order. Fresh builds a starting domain
 * through CreateUser and AddUserToGroup. ToJson and FromJson carry the whole state, secrets
 * included, and Privileges walks an entity's ancestor chain over the permission list.
 */
#include "sim/dravik/directory.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/certs.h"
#include "sim/dravik/faults.h"

namespace sim::dravik {

using common::Error;
using common::Result;
using nlohmann::json;

const MoRef kRootFolder{"Folder", "group-d1"};
const std::vector<std::string> kImplicitPrivileges = {"System.Anonymous", "System.Read",
                                                      "System.View"};

namespace {

// The privileges the server knows; the Admin role holds them all.
const std::vector<std::string>& KnownPrivileges() {
  // Built once, on the first call. AddRole accepts only names from this list, and Fresh gives the
  // Admin role every one of them.
  static const std::vector<std::string> kPrivileges = {
      "Authorization.ModifyPermissions",
      "Authorization.ModifyRoles",
      "Datastore.Browse",
      "Datastore.FileManagement",
      "Folder.Create",
      "Folder.Delete",
      "Global.Settings",
      "Resource.AssignVMToPool",
      "Sessions.TerminateSession",
      "System.Anonymous",
      "System.Read",
      "System.View",
      "VirtualMachine.Config.Settings",
      "VirtualMachine.GuestOperations.Execute",
      "VirtualMachine.GuestOperations.Modify",
      "VirtualMachine.GuestOperations.Query",
      "VirtualMachine.Interact.ConsoleInteract",
      "VirtualMachine.Interact.PowerOff",
      "VirtualMachine.Interact.PowerOn",
      "VirtualMachine.Inventory.Create",
      "VirtualMachine.Inventory.Delete",
  };
  return kPrivileges;
}

// PBKDF2 with HMAC-SHA256, 10000 iterations and a 32-byte key, returned as 64 lower-case hex
// characters. The same password and salt always give the same text, which is what Authenticate
// compares.
Result<std::string> HashPassword(const std::string& password, const std::string& salt) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), 10000, EVP_sha256(), sizeof out, out) != 1) {
    return Error("cannot hash a password");
  }
  std::string hex;
  for (unsigned char c : out) hex += fmt::format("{:02x}", c);
  return hex;
}

// The domain's password policy: 8 to 20 characters with an upper-case letter, a lower-case
// letter, a digit and a special character, and no character more than three times in a row.
bool MeetsPolicy(const std::string& password) {
  // The length counts bytes, so a multi-byte UTF-8 character uses more than one of the 20.
  if (password.size() < 8 || password.size() > 20) return false;
  bool upper = false, lower = false, digit = false, special = false;
  int run = 0;
  for (size_t i = 0; i < password.size(); ++i) {
    const char c = password[i];
    upper |= c >= 'A' && c <= 'Z';
    lower |= c >= 'a' && c <= 'z';
    digit |= common::IsDigit(c);
    // Printable ASCII punctuation and symbols count as special. Bytes at or above 0x80 pass the
    // control check below but count towards no class.
    special |= c > 0x20 && c < 0x7f && !std::isalnum(static_cast<unsigned char>(c));
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    // run is the current streak of one character. In "Abbbb1!x" the fourth 'b' makes run 4, so the
    // password is refused. "Abbb1!xy" stops at 3 and passes.
    run = i > 0 && password[i - 1] == c ? run + 1 : 1;
    if (run > 3) return false;
  }
  return upper && lower && digit && special;
}

// Allows 1 to 255 bytes of ASCII letters, digits, '.', '-' and '_'. An '@' is refused, so a stored
// name never changes where a principal splits at its last '@'.
bool ValidUserName(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_';
  });
}

bool SamePrincipal(const std::string& a, const std::string& b) {
  return common::ToLower(a) == common::ToLower(b);
}

json DetailsJson(const PersonDetails& d) {
  return {{"description", d.description},
          {"emailAddress", d.email_address},
          {"firstName", d.first_name},
          {"lastName", d.last_name}};
}

PersonDetails DetailsFrom(const json& j) {
  return {j.value("description", ""), j.value("emailAddress", ""), j.value("firstName", ""),
          j.value("lastName", "")};
}

json RoleJson(const AuthorizationRole& r) {
  return {{"roleId", r.role_id}, {"system", r.system},   {"name", r.name},
          {"label", r.label},    {"summary", r.summary}, {"privileges", r.privileges}};
}

json PermissionJson(const Permission& p) {
  return {{"entity", {{"type", p.entity.type}, {"value", p.entity.value}}},
          {"principal", p.principal},
          {"group", p.group},
          {"roleId", p.role_id},
          {"propagate", p.propagate}};
}

}  // namespace

std::string PrincipalName(const PrincipalId& id) { return id.name + "@" + id.domain; }

// The administrator goes through CreateUser, so an admin_password that fails MeetsPolicy, or a
// failed salt or hash, makes Fresh fail with that error.
Result<Directory> Directory::Fresh(const std::string& admin_password) {
  Directory d;
  d.roles_ = {
      {kAdminRoleId, true, "Admin", "Administrator", "Full access rights", KnownPrivileges()},
      {kReadOnlyRoleId, true, "ReadOnly", "Read-only",
       "See details of objects, but not make changes", kImplicitPrivileges},
      {kNoAccessRoleId, true, "NoAccess", "No access", "Used for restricting granted access", {}},
  };
  d.groups_["administrators"] = {kAdministratorsGroup, "Administrators of the domain", {}};
  d.groups_["serviceproviderusers"] = {
      kServiceProviderUsersGroup, "Users with access to the platform's services", {}};
  auto admin =
      d.CreateUser(kAdministrator, {"The domain's administrator", "", "", ""}, admin_password);
  if (!admin.ok()) return admin.error();
  // CreateUser always stores false. This flag is what makes DeletePrincipal refuse the
  // administrator.
  d.users_[kAdministrator].system = true;
  if (auto added = d.AddUserToGroup(*admin, kAdministratorsGroup); !added.ok()) {
    return added.error();
  }
  // The permission goes to the group, with propagation. Every member therefore holds Admin on the
  // root folder, and on any entity whose chain reaches it, unless a nearer permission decides.
  d.permissions_.push_back(
      {kRootFolder, std::string(kAdministratorsGroup) + "@" + kDomain, true, kAdminRoleId, true});
  return d;
}

// Unlike Describe, this includes salts, hashes, the system flag and nextRoleId, so FromJson can
// rebuild the same directory.
json Directory::ToJson() const {
  json users = json::array(), groups = json::array(), roles = json::array(),
       permissions = json::array();
  for (const auto& [key, u] : users_) {
    users.push_back({{"name", u.name},
                     {"salt", u.salt},
                     {"hash", u.hash},
                     {"details", DetailsJson(u.details)},
                     {"system", u.system}});
  }
  for (const auto& [key, g] : groups_) {
    groups.push_back({{"name", g.name}, {"description", g.description}, {"members", g.members}});
  }
  for (const AuthorizationRole& r : roles_) roles.push_back(RoleJson(r));
  for (const Permission& p : permissions_) permissions.push_back(PermissionJson(p));
  return {{"domain", kDomain},          {"users", users},
          {"groups", groups},           {"roles", roles},
          {"permissions", permissions}, {"nextRoleId", next_role_id_}};
}

// A missing required key or a wrong JSON type throws inside nlohmann, and the throw becomes an
// Error here, so no partial Directory comes back. The stored "domain" is not read; kDomain is
// always used.
Result<Directory> Directory::FromJson(const json& doc) {
  try {
    Directory d;
    for (const json& u : doc.at("users")) {
      User user{u.at("name"), u.at("salt"), u.at("hash"), DetailsFrom(u.at("details")),
                u.value("system", false)};
      // Entries that differ only in case collapse into one, and the later entry wins.
      d.users_[common::ToLower(user.name)] = user;
    }
    for (const json& g : doc.at("groups")) {
      Group group{g.at("name"), g.value("description", ""),
                  g.at("members").get<std::set<std::string>>()};
      d.groups_[common::ToLower(group.name)] = group;
    }
    for (const json& r : doc.at("roles")) {
      d.roles_.push_back({r.at("roleId"), r.at("system"), r.at("name"), r.value("label", ""),
                          r.value("summary", ""), r.at("privileges")});
    }
    for (const json& p : doc.at("permissions")) {
      d.permissions_.push_back({{p.at("entity").at("type"), p.at("entity").at("value")},
                                p.at("principal"),
                                p.at("group"),
                                p.at("roleId"),
                                p.at("propagate")});
    }
    d.next_role_id_ = doc.at("nextRoleId");
    return d;
  } catch (const json::exception& e) {
    return Error(fmt::format("malformed management-server state: {}", e.what()));
  }
}

json Directory::Describe() const {
  json users = json::array(), groups = json::array(), roles = json::array(),
       permissions = json::array();
  for (const auto& [key, u] : users_) {
    users.push_back({{"principal", u.name + "@" + kDomain}, {"details", DetailsJson(u.details)}});
  }
  for (const auto& [key, g] : groups_) {
    groups.push_back({{"name", g.name}, {"members", g.members}});
  }
  for (const AuthorizationRole& r : roles_) roles.push_back(RoleJson(r));
  for (const Permission& p : permissions_) permissions.push_back(PermissionJson(p));
  return {{"domain", kDomain},
          {"users", users},
          {"groups", groups},
          {"roles", roles},
          {"permissions", permissions}};
}

const User* Directory::FindUserByName(const std::string& name) const {
  auto it = users_.find(common::ToLower(name));
  return it == users_.end() ? nullptr : &it->second;
}

// Splits at the last '@' and compares the domain without regard to case. A bare name is taken to
// be in kDomain. The returned name is the stored spelling, so "ADMINISTRATOR" yields
// {"administrator", kDomain}.
std::optional<PrincipalId> Directory::FindPrincipal(const std::string& principal) const {
  std::string name = principal;
  size_t at = principal.rfind('@');
  if (at != std::string::npos) {
    if (!SamePrincipal(principal.substr(at + 1), kDomain)) return std::nullopt;
    name = principal.substr(0, at);
  }
  const User* user = FindUserByName(name);
  if (user == nullptr) return std::nullopt;
  return PrincipalId{user->name, kDomain};
}

// An unknown principal and a wrong password give the same InvalidLogin fault. The second lookup
// uses the name FindPrincipal returned, which names an existing user.
Result<PrincipalId> Directory::Authenticate(const std::string& principal,
                                            const std::string& password) const {
  auto id = FindPrincipal(principal);
  if (!id) return Fault("InvalidLogin");
  const User* user = FindUserByName(id->name);
  auto hash = HashPassword(password, user->salt);
  if (!hash.ok()) return hash.error();
  // The lengths are checked first because CRYPTO_memcmp compares a fixed count of bytes. Its
  // running time does not depend on where the two hashes differ.
  if (hash->size() != user->hash.size() ||
      CRYPTO_memcmp(hash->data(), user->hash.data(), hash->size()) != 0) {
    return Fault("InvalidLogin");
  }
  return *id;
}

// Uses each group's stored spelling. Holds compares without regard to case, so the case of a
// permission's principal does not matter.
std::vector<std::string> Directory::GroupPrincipals(const std::string& user) const {
  std::vector<std::string> out;
  for (const auto& [key, g] : groups_) {
    if (g.members.count(common::ToLower(user)) > 0) out.push_back(g.name + "@" + kDomain);
  }
  return out;
}

// Unlike FindPrincipal, this requires the domain part. "Administrators" alone is rejected, while
// "administrators@" followed by the domain in any case is accepted.
bool Directory::PrincipalExists(const std::string& principal, bool group) const {
  const size_t at = principal.rfind('@');
  if (at == std::string::npos || !SamePrincipal(principal.substr(at + 1), kDomain)) return false;
  const std::string name = principal.substr(0, at);
  return group ? groups_.count(common::ToLower(name)) > 0 : FindUserByName(name) != nullptr;
}

bool Directory::Holds(const Permission& p, const std::string& principal,
                      const std::vector<std::string>& groups) const {
  // A user permission matches only the user's own name@domain. A group permission matches any of
  // the user's groups.
  if (!p.group) return SamePrincipal(p.principal, principal);
  return std::any_of(groups.begin(), groups.end(),
                     [&](const std::string& g) { return SamePrincipal(g, p.principal); });
}

bool Directory::IsMember(const PrincipalId& user, const std::string& group) const {
  auto it = groups_.find(common::ToLower(group));
  return it != groups_.end() && it->second.members.count(common::ToLower(user.name)) > 0;
}

// The checks run in order: name syntax, then a clash with any user or group name regardless of
// case, then the password policy. Nothing is stored unless every check and the salt and hash
// succeed.
Result<PrincipalId> Directory::CreateUser(const std::string& name, const PersonDetails& details,
                                          const std::string& password) {
  if (!ValidUserName(name)) {
    return Fault("InvalidPrincipal",
                 fmt::format("The user name '{}' is not valid: use letters, digits, '.', '-' and "
                             "'_' only",
                             common::EscapeControls(name)));
  }
  if (FindUserByName(name) != nullptr || groups_.count(common::ToLower(name)) > 0) {
    return Fault("DuplicateName", fmt::format("A principal with the name '{}' already exists in "
                                              "domain '{}'",
                                              name, kDomain));
  }
  if (!MeetsPolicy(password)) {
    return Fault("InvalidPassword",
                 "The password does not satisfy the domain's password policy: 8 to 20 characters "
                 "with an upper-case letter, a lower-case letter, a digit and a special "
                 "character, no character more than three times in a row");
  }
  // Each user gets a fresh salt, so equal passwords give different hashes.
  auto salt = api::RandomHex(16);
  if (!salt.ok()) return salt.error();
  auto hash = HashPassword(password, *salt);
  if (!hash.ok()) return hash.error();
  // The key is lower case and the name is kept as given. The new user is in no group and is not a
  // system user.
  users_[common::ToLower(name)] = {name, *salt, *hash, details, false};
  return PrincipalId{name, kDomain};
}

std::optional<PersonUser> Directory::FindUser(const PrincipalId& id) const {
  if (!SamePrincipal(id.domain, kDomain)) return std::nullopt;
  const User* user = FindUserByName(id.name);
  if (user == nullptr) return std::nullopt;
  return PersonUser{{user->name, kDomain}, user->details, false};
}

// Returns true when the user was added and false when the user was already a member. An unknown
// user or group is a NotFound fault. Members are stored in lower case, the form IsMember and
// GroupPrincipals look up.
Result<bool> Directory::AddUserToGroup(const PrincipalId& user, const std::string& group) {
  if (!SamePrincipal(user.domain, kDomain) || FindUserByName(user.name) == nullptr) {
    return Fault("NotFound", fmt::format("The principal '{}' was not found", PrincipalName(user)));
  }
  auto it = groups_.find(common::ToLower(group));
  if (it == groups_.end()) {
    return Fault("NotFound", fmt::format("The group '{}' was not found", group));
  }
  return it->second.members.insert(common::ToLower(user.name)).second;
}

// Only users are looked up, so a group's name gives NotFound. The user's membership in every group
// is dropped along with the user.
common::Status Directory::DeletePrincipal(const std::string& name) {
  const User* user = FindUserByName(name);
  if (user == nullptr) {
    return Fault("NotFound", fmt::format("The principal '{}' was not found", name));
  }
  if (user->system) {
    return Fault("InvalidArgument", fmt::format("The principal '{}' cannot be deleted", name));
  }
  for (auto& [key, g] : groups_) g.members.erase(common::ToLower(name));
  users_.erase(common::ToLower(name));
  return common::Ok();
}

// Replaces the salt and hash with fresh ones. An unknown user gives a plain Error, not a fault.
common::Status Directory::ResetPassword(const std::string& name, const std::string& password) {
  auto it = users_.find(common::ToLower(name));
  if (it == users_.end()) return Error(fmt::format("no user {}", name));
  auto salt = api::RandomHex(16);
  if (!salt.ok()) return salt.error();
  auto hash = HashPassword(password, *salt);
  if (!hash.ok()) return hash.error();
  it->second.salt = *salt;
  it->second.hash = *hash;
  return common::Ok();
}

// Role names clash regardless of case. One privilege outside KnownPrivileges rejects the whole
// call before next_role_id_ advances. The stored list always includes kImplicitPrivileges, sorted
// and without duplicates: {"Folder.Create", "System.Read"} becomes Folder.Create,
// System.Anonymous, System.Read, System.View. The name, label and summary are all the given name.
Result<int32_t> Directory::AddRole(const std::string& name,
                                   const std::vector<std::string>& privileges) {
  if (name.empty()) return Fault("InvalidArgument", "A specified parameter was not correct: name");
  for (const AuthorizationRole& r : roles_) {
    if (SamePrincipal(r.name, name)) {
      return Fault(
          "AlreadyExists",
          fmt::format("The specified key, name, or identifier '{}' already exists.", name));
    }
  }
  std::set<std::string> held(kImplicitPrivileges.begin(), kImplicitPrivileges.end());
  const auto& known = KnownPrivileges();
  for (const std::string& p : privileges) {
    if (std::find(known.begin(), known.end(), p) == known.end()) {
      return Fault("InvalidArgument", "A specified parameter was not correct: privIds");
    }
    held.insert(p);
  }
  AuthorizationRole role{
      next_role_id_++, false, name, name, name, std::vector<std::string>(held.begin(), held.end())};
  roles_.push_back(role);
  return role.role_id;
}

common::Status Directory::RemoveRole(int32_t role_id, bool fail_if_used) {
  auto it = std::find_if(roles_.begin(), roles_.end(),
                         [&](const AuthorizationRole& r) { return r.role_id == role_id; });
  if (it == roles_.end()) return Fault("NotFound");
  // The Admin, ReadOnly and NoAccess roles that Fresh creates are system roles and cannot be
  // removed.
  if (it->system) return Fault("InvalidArgument", "A specified parameter was not correct: roleId");
  const bool used = std::any_of(permissions_.begin(), permissions_.end(),
                                [&](const Permission& p) { return p.role_id == role_id; });
  if (used && fail_if_used) return Fault("RemoveFailed", "The role is in use.");
  // A role removed while in use takes its permissions with it.
  std::erase_if(permissions_, [&](const Permission& p) { return p.role_id == role_id; });
  roles_.erase(it);
  return common::Ok();
}

// Every entry is checked before anything changes, so one unknown principal or role id leaves
// permissions_ untouched. Each entry is then stored on `entity`, whatever entity it carried. It
// replaces any permission with the same group flag and the same principal, matched regardless of
// case. When two entries in the list name one principal, the later one is kept.
common::Status Directory::SetPermissions(const MoRef& entity,
                                         const std::vector<Permission>& permissions) {
  for (const Permission& p : permissions) {
    if (!PrincipalExists(p.principal, p.group)) {
      return Fault("UserNotFound",
                   fmt::format("The user or group named '{}' does not exist.", p.principal));
    }
    if (std::none_of(roles_.begin(), roles_.end(),
                     [&](const AuthorizationRole& r) { return r.role_id == p.role_id; })) {
      return Fault("NotFound");
    }
  }
  for (Permission p : permissions) {
    p.entity = entity;
    std::erase_if(permissions_, [&](const Permission& q) {
      return q.entity == entity && q.group == p.group && SamePrincipal(q.principal, p.principal);
    });
    permissions_.push_back(p);
  }
  return common::Ok();
}

// Matches on the entity, the group flag and the principal regardless of case. Returns NotFound
// when nothing matched.
common::Status Directory::RemovePermission(const MoRef& entity, const std::string& principal,
                                           bool group) {
  auto removed = std::erase_if(permissions_, [&](const Permission& p) {
    return p.entity == entity && p.group == group && SamePrincipal(p.principal, principal);
  });
  if (removed == 0) return Fault("NotFound");
  return common::Ok();
}

// Level 0 is the entity itself and takes every permission set on it. Deeper levels take only
// propagating permissions. Without inherited, the loop stops after level 0.
std::vector<Permission> Directory::PermissionsOn(const std::vector<MoRef>& chain,
                                                 bool inherited) const {
  std::vector<Permission> out;
  for (size_t level = 0; level < chain.size(); ++level) {
    if (level > 0 && !inherited) break;
    for (const Permission& p : permissions_) {
      if (p.entity == chain[level] && (level == 0 || p.propagate)) out.push_back(p);
    }
  }
  return out;
}

std::set<std::string> Directory::RolePrivileges(int32_t role_id) const {
  for (const AuthorizationRole& r : roles_) {
    if (r.role_id == role_id) return {r.privileges.begin(), r.privileges.end()};
  }
  return {};
}

// Walks up the chain and stops at the first level holding any permission that the user has
// directly or through a group. At that level the user's own permissions win over group ones, and
// the privileges of the winning roles are merged. For example, ReadOnly for the user on a machine,
// plus Admin for Administrators on the root folder, gives only the ReadOnly privileges on that
// machine. A NoAccess permission at the nearest level yields an empty set and hides grants further
// up.
std::set<std::string> Directory::Privileges(const PrincipalId& user,
                                            const std::vector<MoRef>& chain) const {
  const std::string principal = PrincipalName(user);
  const std::vector<std::string> groups = GroupPrincipals(user.name);
  for (size_t level = 0; level < chain.size(); ++level) {
    std::vector<int32_t> user_roles, group_roles;
    for (const Permission& p : permissions_) {
      if (!(p.entity == chain[level]) || (level > 0 && !p.propagate)) continue;
      if (!Holds(p, principal, groups)) continue;
      (p.group ? group_roles : user_roles).push_back(p.role_id);
    }
    const std::vector<int32_t>& roles = user_roles.empty() ? group_roles : user_roles;
    if (roles.empty()) continue;
    std::set<std::string> held;
    for (int32_t id : roles) {
      std::set<std::string> privileges = RolePrivileges(id);
      held.insert(privileges.begin(), privileges.end());
    }
    return held;
  }
  return {};
}

// Permissions with the NoAccess role do not count. Any other role on any entity does.
bool Directory::HasAnyPermission(const PrincipalId& user) const {
  const std::string principal = PrincipalName(user);
  const std::vector<std::string> groups = GroupPrincipals(user.name);
  return std::any_of(permissions_.begin(), permissions_.end(), [&](const Permission& p) {
    return p.role_id != kNoAccessRoleId && Holds(p, principal, groups);
  });
}

}  // namespace sim::dravik
