/*
 * Serves the simulated management server over HTTP: a health check, authenticated admin endpoints
 * under /sim/, and SOAP on three paths, each with its own table from operation name to handler. A
 * SOAP call is parsed, matched to a handler, passed through the fault rules and then run under
 * mu_, which guards the directory, sessions and tokens. Any failure becomes a SOAP fault with
 * status 500 in the path's namespace. Sessions are random cookie keys with a sliding timeout, and
 * Open loads or creates the directory and writes the state file before returning the server.
 */
#include "sim/dravik/server.h"

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/certs.h"

namespace sim::dravik {

using common::Error;
using common::Result;
using common::Status;
using nlohmann::json;
namespace soap = ::dravik::soap;

const ::dravik::ServiceContent kServiceContent = {
    kRootFolder,
    {"PropertyCollector", "propertyCollector"},
    {"SessionManager", "SessionManager"},
    {"AuthorizationManager", "AuthorizationManager"},
    {"GuestOperationsManager", "guestOperationsManager"},
    {"Dravik Server", "Dravik Server 8.0.3 build-0000 (quenor-sim)", "8.0.3", "8.0.3.0",
     "5f1c2a9e-0d3b-4c7a-9e61-3b2d8f4a7c10"}};
const MoRef kFileManager{"GuestFileManager", "guestOperationsFileManager"};
const MoRef kProcessManager{"GuestProcessManager", "guestOperationsProcessManager"};

namespace {

void SendJson(http::ResponseWriter& w, int status, const json& body) {
  w.Send(status, {{"Content-Type", "application/json"}}, body.dump(2) + "\n");
}

// Matches "name=" at the start of each trimmed part. For "a=1; dravik_sso_session=x;
// dravik_session=y", dravik_session gives "y", and a name that is a prefix of another cookie's
// name never matches that cookie. The first match wins; the result is "" when absent.
std::string CookieValue(const std::string& header, const std::string& name) {
  for (const std::string& part : common::Split(header, ";")) {
    const std::string pair = common::TrimSpace(part);
    if (common::StartsWith(pair, name + "=")) return pair.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

// inventory_ is built from the same store, so the VM index starts following writes as soon as the
// server exists.
Server::Server(api::Store& mgmt, const api::Authenticator& admin_auth, common::Clock& clock,
               ServerOptions options, Directory directory)
    : mgmt_(mgmt),
      admin_auth_(admin_auth),
      clock_(clock),
      options_(std::move(options)),
      inventory_(mgmt),
      directory_(std::move(directory)) {}

Result<std::unique_ptr<Server>> Server::Open(api::Store& mgmt, const api::Authenticator& admin_auth,
                                             common::Clock& clock, ServerOptions options,
                                             const std::string& admin_password) {
  Result<Directory> directory = Error("");
  // An existing state file must parse as JSON and as a directory; any failure stops Open instead
  // of starting fresh over it.
  if (common::PathExists(options.state_file)) {
    auto text = common::ReadFile(options.state_file);
    if (!text.ok()) return text.error();
    json doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return Error(fmt::format("{} is not valid JSON", options.state_file));
    directory = Directory::FromJson(doc);
    if (directory.ok()) {
      // The credentials file is what clients are told: it wins over an older state.
      if (auto st = directory->ResetPassword(kAdministrator, admin_password); !st.ok()) {
        return st.error();
      }
    }
  } else {
    directory = Directory::Fresh(admin_password);
  }
  if (!directory.ok()) return directory.error();
  std::unique_ptr<Server> server(
      new Server(mgmt, admin_auth, clock, std::move(options), std::move(*directory)));
  // Save expects mu_. Writing before returning makes a fresh domain, or the reset password,
  // durable before any call.
  std::lock_guard<std::mutex> lock(server->mu_);
  if (auto st = server->Save(); !st.ok()) return st.error();
  return server;
}

Status Server::Save() {
  // Written atomically with mode 0600, so the state file is never left half written.
  return common::WriteFileAtomic(options_.state_file, directory_.ToJson().dump(2) + "\n", 0600);
}

void Server::Handle(const http::Request& req, http::ResponseWriter& w) {
  // Routing order: the health check, then any /sim/ path to the admin handler, then only the three
  // SOAP paths. Any other path gets 404, and a non-POST on a SOAP path gets 405 with an Allow
  // header.
  if (req.path == "/healthz") {
    w.Send(200, {{"Content-Type", "text/plain"}}, "ok");
    return;
  }
  if (common::StartsWith(req.path, "/sim/")) {
    HandleAdmin(req, w);
    return;
  }
  if (req.path != soap::kVimPath && req.path != soap::kSsoAdminPath &&
      req.path != soap::kTokenServicePath) {
    w.Send(404, {{"Content-Type", "text/plain"}}, "404 page not found\n");
    return;
  }
  if (req.method != "POST") {
    w.Send(405, {{"Content-Type", "text/plain"}, {"Allow", "POST"}}, "method not allowed\n");
    return;
  }
  HandleSoap(req, w);
}

Server::Handler Server::FindHandler(const std::string& path, const std::string& operation) const {
  // The tables are built once, on first use. The same operation name, such as Login or
  // RetrieveServiceContent, maps to different handlers by path.
  static const std::map<std::string, Handler> kVim = {
      {"RetrieveServiceContent", &Server::RetrieveServiceContent},
      {"Login", &Server::Login},
      {"Logout", &Server::Logout},
      {"CurrentTime", &Server::CurrentTime},
      {"RetrievePropertiesEx", &Server::RetrievePropertiesEx},
      {"AddAuthorizationRole", &Server::AddAuthorizationRole},
      {"RemoveAuthorizationRole", &Server::RemoveAuthorizationRole},
      {"SetEntityPermissions", &Server::SetEntityPermissions},
      {"RemoveEntityPermission", &Server::RemoveEntityPermission},
      {"RetrieveEntityPermissions", &Server::RetrieveEntityPermissions},
      {"InitiateFileTransferToGuest", &Server::InitiateFileTransferToGuest},
      {"InitiateFileTransferFromGuest", &Server::InitiateFileTransferFromGuest},
      {"MoveFileInGuest", &Server::MoveFileInGuest},
      {"DeleteFileInGuest", &Server::DeleteFileInGuest},
      {"StartProgramInGuest", &Server::StartProgramInGuest},
      {"ListProcessesInGuest", &Server::ListProcessesInGuest},
  };
  static const std::map<std::string, Handler> kSso = {
      {"RetrieveServiceContent", &Server::SsoRetrieveServiceContent},
      {"Login", &Server::SsoLogin},
      {"Logout", &Server::SsoLogout},
      {"CreateLocalPersonUser", &Server::CreateLocalPersonUser},
      {"FindPersonUser", &Server::FindPersonUser},
      {"AddUserToLocalGroup", &Server::AddUserToLocalGroup},
      {"DeleteLocalPrincipal", &Server::DeleteLocalPrincipal},
  };
  static const std::map<std::string, Handler> kTokens = {
      {"RequestSecurityToken", &Server::RequestSecurityToken},
  };
  // Any path other than the management and SSO paths falls to the token table; Handle lets only
  // the three SOAP paths through.
  const auto& table = path == soap::kVimPath ? kVim : path == soap::kSsoAdminPath ? kSso : kTokens;
  auto it = table.find(operation);
  return it == table.end() ? nullptr : it->second;
}

void Server::HandleSoap(const http::Request& req, http::ResponseWriter& w) {
  const std::string ns = req.path == soap::kVimPath        ? soap::kVimNs
                         : req.path == soap::kSsoAdminPath ? soap::kSsoNs
                                                           : soap::kTrustNs;
  auto fail = [&](const Error& error) {
    soap::Envelope envelope;
    soap::AddFault(envelope, ToSoapFault(error), ns);
    w.Send(500, {{"Content-Type", "text/xml; charset=utf-8"}}, envelope.Serialize());
  };
  auto message = soap::Message::Parse(req.body);
  if (!message.ok()) {
    fail(Fault("InvalidRequest", "Unable to parse the request: " + message.error().message()));
    return;
  }
  Call call{*message, message->Content(), std::string(soap::LocalName(message->Content())), &req};
  Handler handler = FindHandler(req.path, call.operation);
  if (handler == nullptr) {
    // The operation name comes from the client, so its control characters are escaped before it
    // goes into the fault text.
    fail(Fault("MethodNotFound",
               fmt::format("The method {} is not known.", common::EscapeControls(call.operation))));
    return;
  }
  // Fault rules run only for known operations and before mu_ is taken, so a rule's latency delays
  // this call without holding up others.
  if (auto injected = faults_.Evaluate(call.operation)) {
    fail(*injected);
    return;
  }
  // Token-service calls get no "<operation>Response" element, so call.out stays empty for them.
  if (req.path != soap::kTokenServicePath) {
    call.out = call.response.AddBodyElement(call.operation + "Response", ns);
  }
  Status st;
  {
    std::lock_guard<std::mutex> lock(mu_);
    st = (this->*handler)(call);
  }
  if (!st.ok()) {
    fail(st.error());
    return;
  }
  http::Headers headers{{"Content-Type", "text/xml; charset=utf-8"}};
  // Cookies are sent only with a successful answer. A failed call sets none, even if its handler
  // queued some.
  for (const std::string& cookie : call.set_cookies) headers.emplace("Set-Cookie", cookie);
  w.Send(200, headers, call.response.Serialize());
}

void Server::HandleAdmin(const http::Request& req, http::ResponseWriter& w) {
  if (!admin_auth_.Authenticate(req)) {
    SendJson(w, 401, {{"message", "Unauthorized"}});
    return;
  }
  // The fault endpoints skip mu_, since FaultRules has its own lock. PUT answers 400 for a
  // non-JSON body or a rule set that Load rejects.
  if (req.path == "/sim/faults") {
    if (req.method == "GET") {
      SendJson(w, 200, faults_.ToJson());
    } else if (req.method == "PUT") {
      json doc = json::parse(req.body, nullptr, false);
      Status st = doc.is_discarded() ? Status(Error("the body is not JSON")) : faults_.Load(doc);
      if (!st.ok()) {
        SendJson(w, 400, {{"message", st.error().message()}});
        return;
      }
      SendJson(w, 200, faults_.ToJson());
    } else if (req.method == "DELETE") {
      faults_.Clear();
      SendJson(w, 200, faults_.ToJson());
    } else {
      SendJson(w, 405, {{"message", "method not allowed"}});
    }
    return;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (req.path == "/sim/sessions" && req.method == "DELETE") {
    // The count covers both session maps and is taken before clearing. Tokens are cleared too but
    // are not counted.
    const size_t ended = vim_sessions_.size() + sso_sessions_.size();
    vim_sessions_.clear();
    sso_sessions_.clear();
    tokens_.clear();
    SendJson(w, 200, {{"ended", ended}});
  } else if (req.path == "/sim/state" && req.method == "GET") {
    json doc = directory_.Describe();
    doc["sessions"] = vim_sessions_.size();
    doc["ssoSessions"] = sso_sessions_.size();
    SendJson(w, 200, doc);
  } else {
    SendJson(w, 404, {{"message", "not found"}});
  }
}

std::string Server::SessionKey(const Call& call, const char* cookie) {
  return CookieValue(call.http->Header("cookie"), cookie);
}

Result<PrincipalId> Server::SessionUser(Call& call, const char* cookie,
                                        std::map<std::string, Session>& sessions) {
  // A missing cookie and an unknown key both answer NotAuthenticated.
  const std::string key = SessionKey(call, cookie);
  auto it = sessions.find(key);
  if (key.empty() || it == sessions.end()) return Fault("NotAuthenticated");
  const common::TimePoint now = clock_.Now();
  // Sliding expiry with a 30-minute timeout: a session last used at minute 0 is accepted at minute
  // 30 and renewed to 30. At minute 31 it would be erased and refused.
  if (now - it->second.last_call > options_.session_timeout) {
    sessions.erase(it);
    return Fault("NotAuthenticated");
  }
  it->second.last_call = now;
  return it->second.user;
}

Result<std::string> Server::NewSession(const PrincipalId& user, const char* cookie,
                                       std::map<std::string, Session>& sessions, Call& call) {
  auto key = api::RandomHex(32);
  if (!key.ok()) return key.error();
  // The session starts with last_call at now, so the timeout counts from log-in.
  sessions[*key] = {user, clock_.Now()};
  call.set_cookies.push_back(fmt::format("{}={}; Path=/; HttpOnly; Secure", cookie, *key));
  return *key;
}

Status Server::CheckThis(Call& call, const MoRef& want) {
  pugi::xml_node self = soap::Child(call.op, "_this");
  // Both the type attribute and the trimmed text of _this must equal the expected object.
  MoRef got{self.attribute("type").value(), common::TrimSpace(self.text().get())};
  if (got == want) return common::Ok();
  return Fault("ManagedObjectNotFound",
               fmt::format("The object '{}:{}' has already been deleted or has not been completely "
                           "created",
                           common::EscapeControls(got.type), common::EscapeControls(got.value)));
}

Result<PrincipalId> Server::Authorize(Call& call, const std::vector<MoRef>& chain,
                                      const std::string& privilege) {
  // Reads the session again, which renews its last_call. The privilege must appear in the set the
  // directory computes over the whole chain.
  auto user = SessionUser(call, kVimCookie, vim_sessions_);
  if (!user.ok()) return user.error();
  if (directory_.Privileges(*user, chain).count(privilege) == 0) return Fault("NoPermission");
  return user;
}

Result<PrincipalId> Server::SsoAdministrator(Call& call) {
  auto user = SessionUser(call, kSsoCookie, sso_sessions_);
  if (!user.ok()) return user.error();
  // Only membership of the Administrators group counts here, not privileges on an entity.
  if (!directory_.IsMember(*user, kAdministratorsGroup)) return Fault("NoPermission");
  return user;
}

}  // namespace sim::dravik
