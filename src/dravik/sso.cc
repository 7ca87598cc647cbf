// Single-sign-on administration and the security-token service, over SOAP.
#include "common/text.h"
#include "dravik/clients.h"
#include "dravik/codec.h"
#include "fmt/format.h"

namespace dravik {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Handed to the Endpoint of the administration service as its action; kIssueAction plays the same
// part for the token service's Endpoint.
constexpr char kSsoAction[] = "urn:sso/2.0";
constexpr char kIssueAction[] = "http://docs.oasis-open.org/ws-sx/ws-trust/200512/RST/Issue";
// The fixed reference that RetrieveServiceContent is invoked on; the session manager and principal
// service references used by every other call come from that one answer.
const MoRef kSsoServiceInstance{"SsoAdminServiceInstance", "SsoAdminServiceInstance"};

// One shared Endpoint carries every call; each method invokes one operation on either the session
// manager or the principal management service that NewSsoAdminClient read from the service
// content, then decodes the answer's returnval.
class SoapSsoAdminClient : public SsoAdminClient {
 public:
  SoapSsoAdminClient(std::shared_ptr<Endpoint> sso, MoRef session_manager, MoRef principals)
      : sso_(std::move(sso)),
        session_manager_(std::move(session_manager)),
        principals_(std::move(principals)) {}

  Status Login(const SecurityToken& token) override {
    // The token goes into the request header through the header callback, with no body arguments
    // ({}); the answer's content is ignored, only whether the call succeeded.
    auto answer = sso_->Invoke("Login", session_manager_, {}, [&](pugi::xml_node header) {
      codec::AddTokenHeader(header, token);
    });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Status Logout() override {
    auto answer = sso_->Invoke("Logout", session_manager_);
    // The session is cleared whether Logout succeeded or not, so a failed logout still leaves the
    // endpoint without its session.
    sso_->ClearSession();
    return answer.ok() ? Status() : Status(answer.error());
  }

  Result<PrincipalId> CreateLocalPersonUser(const std::string& user_name,
                                            const PersonDetails& details,
                                            const std::string& password) override {
    auto answer = sso_->Invoke("CreateLocalPersonUser", principals_, [&](pugi::xml_node op) {
      soap::AddText(op, "userName", user_name);
      codec::AddPersonDetails(op, "userDetails", details);
      soap::AddText(op, "password", password);
    });
    if (!answer.ok()) return answer.error();
    auto id = codec::ReadPrincipalId(soap::Child(answer->Content(), "returnval"));
    // MalformedAnswer names the operation, so an answer that cannot be decoded is told apart from
    // a server error or fault, which is returned as is above.
    if (!id.ok()) return MalformedAnswer("CreateLocalPersonUser", id.error());
    return id;
  }

  Result<std::optional<PersonUser>> FindPersonUser(const PrincipalId& id) override {
    auto answer = sso_->Invoke("FindPersonUser", principals_,
                               [&](pugi::xml_node op) { codec::AddPrincipalId(op, "userId", id); });
    if (!answer.ok()) return answer.error();
    pugi::xml_node val = soap::Child(answer->Content(), "returnval");
    // A missing returnval means no such user: the result is an empty optional, not an error.
    if (!val) return std::optional<PersonUser>();
    auto user = codec::ReadPersonUser(val);
    if (!user.ok()) return MalformedAnswer("FindPersonUser", user.error());
    return std::optional<PersonUser>(*user);
  }

  Result<bool> AddUserToLocalGroup(const PrincipalId& user, const std::string& group) override {
    auto answer = sso_->Invoke("AddUserToLocalGroup", principals_, [&](pugi::xml_node op) {
      codec::AddPrincipalId(op, "userId", user);
      soap::AddText(op, "groupName", group);
    });
    if (!answer.ok()) return answer.error();
    // ReadBool takes the content and the child's name, unlike the readers above, which are handed
    // the returnval node itself.
    auto added = codec::ReadBool(answer->Content(), "returnval");
    if (!added.ok()) return MalformedAnswer("AddUserToLocalGroup", added.error());
    return added;
  }

  Status DeleteLocalPrincipal(const std::string& principal_name) override {
    auto answer = sso_->Invoke("DeleteLocalPrincipal", principals_, [&](pugi::xml_node op) {
      soap::AddText(op, "principalName", principal_name);
    });
    return answer.ok() ? Status() : Status(answer.error());
  }

 private:
  std::shared_ptr<Endpoint> sso_;
  MoRef session_manager_;
  MoRef principals_;
};

class SoapTokenClient : public TokenClient {
 public:
  explicit SoapTokenClient(std::shared_ptr<Endpoint> sts) : sts_(std::move(sts)) {}

  Result<SecurityToken> Issue(const std::string& user, const std::string& password) override {
    // Built by hand and sent with Send rather than Invoke: the body is a WS-Trust
    // RequestSecurityToken in the trust namespace, authenticated by a username-token header.
    soap::Envelope request;
    codec::AddUsernameTokenHeader(request.Header(), user, password);
    pugi::xml_node rst = request.AddBodyElement("RequestSecurityToken", soap::kTrustNs);
    // Asks for a SAML 2.0 assertion with the request type Issue.
    soap::AddText(rst, "TokenType", "urn:oasis:names:tc:SAML:2.0:assertion");
    soap::AddText(rst, "RequestType", "http://docs.oasis-open.org/ws-sx/ws-trust/200512/Issue");
    auto answer = sts_->Send(request);
    if (!answer.ok()) return answer.error();
    auto token = codec::ReadIssuedToken(answer->Content());
    if (!token.ok()) return MalformedAnswer("RequestSecurityToken", token.error());
    return token;
  }

 private:
  std::shared_ptr<Endpoint> sts_;
};

}  // namespace

Result<std::unique_ptr<SsoAdminClient>> NewSsoAdminClient(std::shared_ptr<Connection> connection) {
  auto sso = std::make_shared<Endpoint>(std::move(connection), soap::kSsoAdminPath, soap::kSsoNs,
                                        kSsoAction);
  // Creating the client costs one round trip; a failure to reach the service or to decode its
  // content fails the creation, so a returned client always holds both references.
  auto answer = sso->Invoke("RetrieveServiceContent", kSsoServiceInstance);
  if (!answer.ok()) return answer.error();
  auto content = codec::ReadSsoServiceContent(soap::Child(answer->Content(), "returnval"));
  if (!content.ok()) return MalformedAnswer("RetrieveServiceContent", content.error());
  return std::unique_ptr<SsoAdminClient>(std::make_unique<SoapSsoAdminClient>(
      sso, content->session_manager, content->principal_management_service));
}

Result<std::unique_ptr<TokenClient>> NewTokenClient(std::shared_ptr<Connection> connection) {
  // No request is made here, so this never fails; connection problems first show up in Issue.
  auto sts = std::make_shared<Endpoint>(std::move(connection), soap::kTokenServicePath,
                                        soap::kTrustNs, kIssueAction);
  return std::unique_ptr<TokenClient>(std::make_unique<SoapTokenClient>(sts));
}

}  // namespace dravik
