// The temporary single-sign-on account of a bundle run on the guest-operations channel: a user
// of the operator's domain, a role with only the three guest-operation privileges, a
// propagating permission on the inventory's root folder and membership of
// "ServiceProviderUsers". Created before the run's session opens, removed at every way out.
//
//   auto [user, role] = bundle::buildUserAndRoleName(cfg);
//   auto account = bundle::CreateUserAccount(cfg, user, role, std::cin, std::cout);
//   auto vim = bundle::createVimClient(bundle::getUserwithDomain(user, cfg.DomainName),
//                                      account->Password, bundle::NewVimClient, cfg);
//   ...
//   bundle::removeUserAccount(cfg, user, account->RoleID);
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bundle/config.h"
#include "bundle/vim_client.h"
#include "common/error.h"

namespace bundle {

inline constexpr char kDefaultUserName[] = "harlo-support-bundler-user";
inline constexpr char kDefaultRoleName[] = "harlo-support-bundler-guestops-role";
inline constexpr char kServiceProviderUsers[] = "ServiceProviderUsers";
// The privileges of the account's role, exactly.
extern const std::vector<std::string> kGuestOpsPrivileges;

// "<user>-<cluster>-<namespace>" and "<role>-<cluster>-<namespace>".
std::pair<std::string, std::string> buildUserAndRoleName(const BundlerCfg& cfg);
// "user@domain".
std::string getUserwithDomain(const std::string& user, const std::string& domain);

// A password for the temporary user, made for one run and held only in memory: 16 characters
// from upper- and lower-case letters, digits and symbols, each class at least once.
common::Result<std::string> NewAccountPassword();

struct TemporaryAccount {
  int32_t RoleID = 0;
  std::string Password;  // the temporary user's, for the run's session
};

// Creates the user, the role, the permission and the group membership. A user left behind by
// an earlier run ("already exists") brings the question whether to remove it (read from `in`,
// asked on `out`); either answer ends with the "interrupted due to the presence of user
// account" error, "yes" after removing the account.
common::Result<TemporaryAccount> CreateUserAccount(const BundlerCfg& cfg,
                                                   const std::string& user_name,
                                                   const std::string& role_name, std::istream& in,
                                                   std::ostream& out);

// Creates the role and gives the principal `user@domain` it on the root folder, propagating.
common::Result<int32_t> grantPermsToUserAccount(dravik::Client& client, const std::string& user,
                                                const std::string& role, const std::string& domain);

// Removes the root folder's permission of the user (a missing one only warns), the user, and
// the role (also when in use; skipped when `role_id` is empty: the role never got made).
common::Status removeUserAccount(const BundlerCfg& cfg, const std::string& user_name,
                                 std::optional<int32_t> role_id);

}  // namespace bundle
