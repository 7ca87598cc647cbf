// The simulated management server's sessions and tokens against a settable clock: a session
// ends after 30 minutes without a call (a call keeps it alive), a token after its lifetime, and
// a session cookie the server never set is refused.
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "dravik/codec.h"
#include "dravik/soap.h"
#include "sim/dravik/server.h"
#include "sim_test_support.h"

namespace sim::dravik {
namespace {

namespace soap = ::dravik::soap;
namespace codec = ::dravik::codec;

// The password given to `Server::Open`, which Login and token requests use to authenticate.
constexpr char kAdminPassword[] = "Adm1n!pass";

using api::testing::RecordingWriter;

class DravikSessionsTest : public ::testing::Test {
 protected:
  // Management is seeded first because the server is opened on its store. The state file goes in a
  // temporary directory, which TearDown removes.
  void SetUp() override {
    ASSERT_TRUE(clusters_.SeedManagement().ok());
    auto dir = common::MakeTempDir("dravik-sessions");
    ASSERT_TRUE(dir.ok());
    dir_ = *dir;
    ServerOptions options;
    options.state_file = dir_ + "/dravik-state.json";
    // The server shares `clock_`, so advancing `clock_.now` moves session and token expiry
    // forward.
    auto server =
        Server::Open(clusters_.Management()->store(), auth_, clock_, options, kAdminPassword);
    ASSERT_TRUE(server.ok()) << server.error().message();
    server_ = std::move(*server);
  }
  void TearDown() override { (void)common::RemoveAll(dir_); }

  struct Answer {
    int status = 0;
    // The fault type read from a SOAP fault in the reply; it stays "" when the reply has no fault.
    std::string fault;  // the fault type, "" for none
    std::string cookie;
    std::string token;
  };

  // One SOAP call of `operation` on `this_ref` at `path`, with `cookie` and a header writer.
  Answer Call(const std::string& path, const std::string& ns, const std::string& operation,
              const ::dravik::MoRef& this_ref, const std::function<void(pugi::xml_node)>& args = {},
              const std::function<void(pugi::xml_node)>& header = {},
              const std::string& cookie = "") {
    // The header writer runs first. A body element is added only for a non-empty operation, with
    // `_this` set to `this_ref` before `args` adds its children.
    soap::Envelope request;
    if (header) header(request.Header());
    if (!operation.empty()) {
      pugi::xml_node op = request.AddBodyElement(operation, ns);
      soap::AddRef(op, "_this", this_ref);
      if (args) args(op);
    }
    http::Request req;
    req.method = "POST";
    req.path = path;
    req.body = request.Serialize();
    // An empty cookie sends no cookie header at all, which is how `CurrentTime("")` tests a call
    // without a session.
    if (!cookie.empty()) req.headers.emplace("cookie", cookie);
    RecordingWriter w;
    server_->Handle(req, w);
    Answer answer;
    answer.status = w.status;
    // The body is parsed even on status 500, because faults come back inside the SOAP body. A
    // token is read only from replies that carry one.
    auto message = soap::Message::Parse(w.body);
    EXPECT_TRUE(message.ok()) << w.body;
    if (message.ok()) {
      if (auto fault = message->GetFault()) answer.fault = fault->type;
      if (auto token = codec::ReadIssuedToken(message->Content()); token.ok()) {
        answer.token = token->token;
      }
    }
    auto set = w.headers.find("Set-Cookie");
    // Keeps only the name=value part of Set-Cookie, before the first ';', so it can be sent back
    // as is.
    if (set != w.headers.end()) answer.cookie = set->second.substr(0, set->second.find(';'));
    return answer;
  }

  Answer Login() {
    return Call(soap::kVimPath, soap::kVimNs, "Login", kServiceContent.session_manager,
                [](pugi::xml_node op) {
                  soap::AddText(op, "userName", "administrator@corvane.local");
                  soap::AddText(op, "password", kAdminPassword);
                });
  }
  Answer CurrentTime(const std::string& cookie) {
    return Call(soap::kVimPath, soap::kVimNs, "CurrentTime", {"ServiceInstance", "ServiceInstance"},
                {}, {}, cookie);
  }

  // Members are built in declaration order, so `clock_` must come before `clusters_`, which is
  // constructed with it.
  api::testing::FakeClock clock_;
  api::ClusterSet clusters_{clock_};
  api::Authenticator auth_;
  std::string dir_;
  std::unique_ptr<Server> server_;
};

// Each 29-minute step stays within 30 minutes of the last call, so a session used 58 minutes after
// login still works. The idle limit therefore counts from the last call, not from login. The
// 31-minute step passes it, and the call fails with 500 and NotAuthenticated.
TEST_F(DravikSessionsTest, IdleSessionsEndAfterThirtyMinutes) {
  Answer login = Login();
  ASSERT_EQ(login.status, 200);
  ASSERT_FALSE(login.cookie.empty());
  clock_.now += std::chrono::minutes(29);
  EXPECT_EQ(CurrentTime(login.cookie).fault, "");  // and the call keeps it alive
  clock_.now += std::chrono::minutes(29);
  EXPECT_EQ(CurrentTime(login.cookie).fault, "");
  clock_.now += std::chrono::minutes(31);
  Answer expired = CurrentTime(login.cookie);
  EXPECT_EQ(expired.status, 500);
  EXPECT_EQ(expired.fault, "NotAuthenticated");
  // A well-formed cookie the server never issued is refused like an expired one.
  EXPECT_EQ(CurrentTime("dravik_session=0123456789abcdef").fault, "NotAuthenticated");
  EXPECT_EQ(CurrentTime("").fault, "NotAuthenticated");
}

TEST_F(DravikSessionsTest, TokensExpireAndNeedTheRightPassword) {
  auto request_token = [&](const std::string& password) {
    // An empty MoRef: the token request carries the username and password only in its header.
    return Call(soap::kTokenServicePath, soap::kTrustNs, "RequestSecurityToken", {}, {},
                [&](pugi::xml_node header) {
                  codec::AddUsernameTokenHeader(header, "administrator@corvane.local", password);
                });
  };
  auto sso_login = [&](const std::string& token) {
    return Call(soap::kSsoAdminPath, soap::kSsoNs, "Login",
                {"SsoSessionManager", "ssoSessionManager"}, {}, [&](pugi::xml_node header) {
                  // Sends only the token; the other two fields are left empty.
                  codec::AddTokenHeader(header, {token, "", ""});
                });
  };
  EXPECT_EQ(request_token("wrong").fault, "FailedAuthentication");
  Answer fresh = request_token(kAdminPassword);
  ASSERT_FALSE(fresh.token.empty());
  EXPECT_EQ(sso_login(fresh.token).fault, "");
  Answer stale = request_token(kAdminPassword);
  ASSERT_FALSE(stale.token.empty());
  // A token used at once is accepted, and one used 11 minutes after it was issued is refused.
  clock_.now += std::chrono::minutes(11);
  EXPECT_EQ(sso_login(stale.token).fault, "InvalidToken");
}

}  // namespace
}  // namespace sim::dravik
