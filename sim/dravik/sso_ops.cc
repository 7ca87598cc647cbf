// Single-sign-on administration and the token service.
#include "common/text.h"
#include "dravik/codec.h"
#include "fmt/format.h"
#include "sim/api/certs.h"
#include "sim/dravik/server.h"

namespace sim::dravik {

using common::Status;
namespace codec = ::dravik::codec;
namespace soap = ::dravik::soap;

namespace {

// The SSO service instance reference. SsoRetrieveServiceContent answers only calls aimed at it.
const MoRef kSsoServiceInstance{"SsoAdminServiceInstance", "SsoAdminServiceInstance"};
// Content handed out by SsoRetrieveServiceContent. Its session manager and principal management
// references are also what the other handlers here require through CheckThis.
const ::dravik::SsoServiceContent kSsoContent{
    {"SsoSessionManager", "ssoSessionManager"},
    {"SsoAdminPrincipalManagementService", "principalManagementService"}};

}  // namespace

Status Server::SsoRetrieveServiceContent(Call& call) {
  if (auto st = CheckThis(call, kSsoServiceInstance); !st.ok()) return st;
  codec::AddSsoServiceContent(call.out, "returnval", kSsoContent);
  return common::Ok();
}

// Trades a token from RequestSecurityToken, sent in the request header, for an SSO session.
// Success leaves the token in tokens_, so it can be used again until it expires.
Status Server::SsoLogin(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.session_manager); !st.ok()) return st;
  const std::string presented = codec::TokenInHeader(call.request.Header());
  auto it = tokens_.find(presented);
  // An empty, unknown or expired token gets the same fault. Expiry uses >=, so a token is already
  // refused at the instant it expires.
  if (presented.empty() || it == tokens_.end() || clock_.Now() >= it->second.expires) {
    // Only a token that was found (that is, an expired one) is erased; an unknown token has
    // nothing to remove.
    if (it != tokens_.end()) tokens_.erase(it);
    return Fault("InvalidToken", "The token is not valid or has expired.");
  }
  const PrincipalId user = it->second.user;
  // A valid token is not enough: its user must belong to kAdministratorsGroup.
  if (!directory_.IsMember(user, kAdministratorsGroup)) return Fault("NoPermission");
  auto key = NewSession(user, kSsoCookie, sso_sessions_, call);
  if (!key.ok()) return key.error();
  return common::Ok();
}

Status Server::SsoLogout(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.session_manager); !st.ok()) return st;
  auto user = SessionUser(call, kSsoCookie, sso_sessions_);
  if (!user.ok()) return user.error();
  // SessionUser has already checked that the cookie names a live session, so logging out without
  // one faults instead of doing nothing.
  sso_sessions_.erase(SessionKey(call, kSsoCookie));
  return common::Ok();
}

Status Server::CreateLocalPersonUser(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.principal_management_service); !st.ok()) return st;
  // Every principal management call first needs an SSO administrator session.
  auto admin = SsoAdministrator(call);
  if (!admin.ok()) return admin.error();
  auto id = directory_.CreateUser(soap::ChildText(call.op, "userName"),
                                  codec::ReadPersonDetails(soap::Child(call.op, "userDetails")),
                                  soap::ChildText(call.op, "password"));
  if (!id.ok()) return id.error();
  // The directory change is saved before the reply, and the id is returned only when Save
  // succeeds.
  if (auto st = Save(); !st.ok()) return st;
  codec::AddPrincipalId(call.out, "returnval", *id);
  return common::Ok();
}

Status Server::FindPersonUser(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.principal_management_service); !st.ok()) return st;
  auto admin = SsoAdministrator(call);
  if (!admin.ok()) return admin.error();
  auto id = codec::ReadPrincipalId(soap::Child(call.op, "userId"));
  if (!id.ok()) return Fault("InvalidRequest", id.error().message());
  // An unknown id gives an empty reply, not a fault.
  if (auto user = directory_.FindUser(*id)) codec::AddPersonUser(call.out, "returnval", *user);
  return common::Ok();
}

Status Server::AddUserToLocalGroup(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.principal_management_service); !st.ok()) return st;
  auto admin = SsoAdministrator(call);
  if (!admin.ok()) return admin.error();
  auto id = codec::ReadPrincipalId(soap::Child(call.op, "userId"));
  if (!id.ok()) return Fault("InvalidRequest", id.error().message());
  auto added = directory_.AddUserToGroup(*id, soap::ChildText(call.op, "groupName"));
  if (!added.ok()) return added.error();
  if (auto st = Save(); !st.ok()) return st;
  codec::AddBool(call.out, "returnval", *added);
  return common::Ok();
}

Status Server::DeleteLocalPrincipal(Call& call) {
  if (auto st = CheckThis(call, kSsoContent.principal_management_service); !st.ok()) return st;
  auto admin = SsoAdministrator(call);
  if (!admin.ok()) return admin.error();
  if (auto st = directory_.DeletePrincipal(soap::ChildText(call.op, "principalName")); !st.ok()) {
    return st;
  }
  return Save();
}

// Does not check the target object: the username token in the header is checked directly against
// the directory. A missing header and wrong credentials give the same FailedAuthentication.
Status Server::RequestSecurityToken(Call& call) {
  std::string user_name, password;
  if (!codec::UsernameTokenInHeader(call.request.Header(), &user_name, &password)) {
    return Fault("FailedAuthentication");
  }
  auto user = directory_.Authenticate(user_name, password);
  if (!user.ok()) return Fault("FailedAuthentication");
  auto token = api::RandomHex(32);
  if (!token.ok()) return token.error();
  const common::TimePoint now = clock_.Now();
  // The configured lifetime is converted to the clock's resolution. For example, now 12:00:00 with
  // a five-minute lifetime expires at 12:05:00, and SsoLogin refuses it from then on.
  const common::TimePoint expires =
      now + std::chrono::duration_cast<common::TimePoint::duration>(options_.token_lifetime);
  // Each request adds a new token, and earlier ones stay until they are presented after expiry.
  tokens_[*token] = {*user, expires};
  // The issued token goes straight into the response body rather than into call.out.
  codec::AddIssuedToken(call.response.Body(),
                        {*token, common::FormatRFC3339(now), common::FormatRFC3339(expires)});
  return common::Ok();
}

}  // namespace sim::dravik
