// The management API over SOAP: service content, session, authorization and the guest managers.
#include <condition_variable>
#include <thread>

#include "common/text.h"
#include "dravik/api.h"
#include "dravik/clients.h"
#include "dravik/codec.h"
#include "dravik/endpoint.h"
#include "fmt/format.h"

namespace dravik {
namespace {

using common::Error;
using common::Result;
using common::Status;

// The SOAP action that NewClient gives the management endpoint; the endpoint sends it with each of
// its calls.
constexpr char kVimAction[] = "urn:vim25/8.0.3.0";
// The root object, addressed by a fixed type and value rather than one read from the server;
// NewClient calls RetrieveServiceContent on it before any Login, and CurrentTime is also called on
// it.
const MoRef kServiceInstance{"ServiceInstance", "ServiceInstance"};

// The first returnval of an answer.
pugi::xml_node ReturnVal(const soap::Message& m) { return soap::Child(m.Content(), "returnval"); }

// Each call goes to the file manager object self_, naming the virtual machine vm_ and the guest
// credentials; the endpoint is shared with the SoapClient that made it, so whatever session that
// client's Login set up goes with these calls too.
class SoapFileManager : public FileManager {
 public:
  SoapFileManager(std::shared_ptr<Endpoint> vim, MoRef self, MoRef vm)
      : vim_(std::move(vim)), self_(std::move(self)), vm_(std::move(vm)) {}

  Result<FileTransferInformation> InitiateFileTransferFromGuest(
      const GuestAuth& auth, const std::string& guest_path) override {
    auto answer = Call("InitiateFileTransferFromGuest", auth,
                       [&](pugi::xml_node op) { soap::AddText(op, "guestFilePath", guest_path); });
    // A server fault is passed on unchanged, so FaultType still finds its type; only an answer
    // that cannot be decoded becomes a MalformedAnswer.
    if (!answer.ok()) return answer.error();
    auto info = codec::ReadFileTransferInformation(ReturnVal(*answer));
    if (!info.ok()) return MalformedAnswer("InitiateFileTransferFromGuest", info.error());
    return info;
  }

  Result<std::string> InitiateFileTransferToGuest(const GuestAuth& auth,
                                                  const std::string& guest_path,
                                                  const GuestFileAttributes& attributes,
                                                  int64_t size, bool overwrite) override {
    auto answer = Call("InitiateFileTransferToGuest", auth, [&](pugi::xml_node op) {
      soap::AddText(op, "guestFilePath", guest_path);
      codec::AddFileAttributes(op, "fileAttributes", attributes);
      codec::AddInt(op, "fileSize", size);
      codec::AddBool(op, "overwrite", overwrite);
    });
    if (!answer.ok()) return answer.error();
    // A missing returnval is a null pugixml node, which tests false; without this check the text
    // of the null node would come back as an empty URL instead of an error.
    if (!ReturnVal(*answer)) {
      return MalformedAnswer("InitiateFileTransferToGuest", Error("no returnval"));
    }
    return std::string(ReturnVal(*answer).text().get());
  }

  Status MoveFile(const GuestAuth& auth, const std::string& source, const std::string& destination,
                  bool overwrite) override {
    auto answer = Call("MoveFileInGuest", auth, [&](pugi::xml_node op) {
      soap::AddText(op, "srcFilePath", source);
      soap::AddText(op, "dstFilePath", destination);
      codec::AddBool(op, "overwrite", overwrite);
    });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Status DeleteFile(const GuestAuth& auth, const std::string& path) override {
    auto answer = Call("DeleteFileInGuest", auth,
                       [&](pugi::xml_node op) { soap::AddText(op, "filePath", path); });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Result<std::string> TransferURL(const std::string& url) override {
    // The server writes "*" for its own host: the client knows the address it reached.
    constexpr std::string_view kScheme = "https://";
    if (!common::StartsWith(url, kScheme)) {
      return Error(fmt::format("unexpected transfer URL {}", common::Quote(url)));
    }
    const size_t slash = url.find('/', kScheme.size());
    const std::string authority = url.substr(kScheme.size(), slash - kScheme.size());
    const std::string rest = slash == std::string::npos ? "" : url.substr(slash);
    // host() is the "host:port" the client was made for, so the port the client reached travels
    // with it.
    if (authority == "*") return std::string(kScheme) + vim_->connection()->host() + rest;
    if (common::StartsWith(authority, "*:")) {
      kube::ServerUrl server = vim_->connection()->server();
      const std::string host =
          server.host.find(':') != std::string::npos ? "[" + server.host + "]" : server.host;
      return std::string(kScheme) + host + authority.substr(1) + rest;
    }
    // Any other authority is already a real address and is returned unchanged.
    return url;
  }

 private:
  // Shared by the four file calls: it writes vm and auth into the operation element before the
  // operation's own arguments, so every request has the same leading arguments in the same order.
  Result<soap::Message> Call(std::string_view operation, const GuestAuth& auth,
                             const ArgsWriter& args) {
    return vim_->Invoke(operation, self_, [&](pugi::xml_node op) {
      soap::AddRef(op, "vm", vm_);
      codec::AddGuestAuth(op, "auth", auth);
      args(op);
    });
  }

  std::shared_ptr<Endpoint> vim_;
  MoRef self_;
  MoRef vm_;
};

// The same pattern as SoapFileManager, aimed at the process manager object self_, but each method
// writes vm and auth itself.
class SoapProcessManager : public ProcessManager {
 public:
  SoapProcessManager(std::shared_ptr<Endpoint> vim, MoRef self, MoRef vm)
      : vim_(std::move(vim)), self_(std::move(self)), vm_(std::move(vm)) {}

  Result<int64_t> StartProgram(const GuestAuth& auth, const GuestProgramSpec& spec) override {
    auto answer = vim_->Invoke("StartProgramInGuest", self_, [&](pugi::xml_node op) {
      soap::AddRef(op, "vm", vm_);
      codec::AddGuestAuth(op, "auth", auth);
      codec::AddProgramSpec(op, "spec", spec);
    });
    if (!answer.ok()) return answer.error();
    // The new process id is the returnval read as a 64-bit integer.
    auto pid = codec::ReadInt(answer->Content(), "returnval", 64);
    if (!pid.ok()) return MalformedAnswer("StartProgramInGuest", pid.error());
    return pid;
  }

  Result<std::vector<GuestProcessInfo>> ListProcesses(const GuestAuth& auth,
                                                      const std::vector<int64_t>& pids) override {
    auto answer = vim_->Invoke("ListProcessesInGuest", self_, [&](pugi::xml_node op) {
      soap::AddRef(op, "vm", vm_);
      codec::AddGuestAuth(op, "auth", auth);
      // The pid list becomes one "pids" element for each pid; an empty list sends none.
      for (int64_t pid : pids) codec::AddInt(op, "pids", pid);
    });
    if (!answer.ok()) return answer.error();
    std::vector<GuestProcessInfo> out;
    // Each returnval is one process, and an answer with none gives an empty list. One entry that
    // fails to decode fails the whole call rather than being skipped.
    for (const pugi::xml_node& node : soap::Children(answer->Content(), "returnval")) {
      auto info = codec::ReadProcessInfo(node);
      if (!info.ok()) return MalformedAnswer("ListProcessesInGuest", info.error());
      out.push_back(*info);
    }
    return out;
  }

 private:
  std::shared_ptr<Endpoint> vim_;
  MoRef self_;
  MoRef vm_;
};

// One property of one object, through the property collector.
Result<soap::Message> RetrieveProperty(Endpoint& vim, const MoRef& collector, const MoRef& obj,
                                       const std::string& path) {
  // Builds a request for exactly one property path of one object: one propSet carrying the
  // object's type and the path, one objectSet carrying the object, and an empty options element.
  return vim.Invoke("RetrievePropertiesEx", collector, [&](pugi::xml_node op) {
    pugi::xml_node spec = op.append_child("specSet");
    pugi::xml_node prop = spec.append_child("propSet");
    soap::AddText(prop, "type", obj.type);
    soap::AddText(prop, "pathSet", path);
    pugi::xml_node object = spec.append_child("objectSet");
    soap::AddRef(object, "obj", obj);
    op.append_child("options");
  });
}

// The <val> of the property in an answer of RetrieveProperty.
Result<pugi::xml_node> PropertyValue(const soap::Message& answer, const std::string& path) {
  pugi::xml_node objects = soap::Child(ReturnVal(answer), "objects");
  // The first propSet whose name equals path wins and its val is returned; if no propSet matches,
  // the result is an error reading "no value of <path>".
  for (const pugi::xml_node& set : soap::Children(objects, "propSet")) {
    if (soap::ChildText(set, "name") == path) return soap::Child(set, "val");
  }
  return MalformedAnswer("RetrievePropertiesEx", Error(fmt::format("no value of {}", path)));
}

// GuestOperations hands this object out without a server call. Each GetFileManager or
// GetProcessManager call then reads the matching property of guest_operations_manager through the
// property collector, so a fault from the server first shows up there, and it does so on every
// call.
class SoapGuestOperationsManager : public GuestOperationsManager {
 public:
  SoapGuestOperationsManager(std::shared_ptr<Endpoint> vim, ServiceContent content, MoRef vm)
      : vim_(std::move(vim)), content_(std::move(content)), vm_(std::move(vm)) {}

  Result<std::unique_ptr<FileManager>> GetFileManager() override {
    auto self = Manager("fileManager");
    if (!self.ok()) return self.error();
    return std::unique_ptr<FileManager>(std::make_unique<SoapFileManager>(vim_, *self, vm_));
  }

  Result<std::unique_ptr<ProcessManager>> GetProcessManager() override {
    auto self = Manager("processManager");
    if (!self.ok()) return self.error();
    return std::unique_ptr<ProcessManager>(std::make_unique<SoapProcessManager>(vim_, *self, vm_));
  }

 private:
  // property is "fileManager" or "processManager"; its value is decoded as a managed-object
  // reference and becomes self_ of the new manager.
  Result<MoRef> Manager(const std::string& property) {
    auto answer = RetrieveProperty(*vim_, content_.property_collector,
                                   content_.guest_operations_manager, property);
    if (!answer.ok()) return answer.error();
    auto val = PropertyValue(*answer, property);
    if (!val.ok()) return val.error();
    auto ref = codec::ReadRef(*val);
    if (!ref.ok()) return MalformedAnswer("RetrievePropertiesEx", ref.error());
    return ref;
  }

  std::shared_ptr<Endpoint> vim_;
  ServiceContent content_;
  MoRef vm_;
};

// Owns the keep-alive thread. It shares its endpoint with every guest manager it makes, and those
// managers keep the endpoint alive after the client itself is gone.
class SoapClient : public Client {
 public:
  SoapClient(std::shared_ptr<Endpoint> vim, ServiceContent content)
      : vim_(std::move(vim)), content_(std::move(content)) {}
  // The keep-alive thread captures this, so it must be stopped and joined before the members it
  // uses are destroyed.
  ~SoapClient() override { StopKeepAlive(); }

  const ServiceContent& Content() const override { return content_; }
  const std::string& Host() const override { return vim_->connection()->host(); }

  Result<UserSession> Login(const std::string& user, const std::string& password) override {
    auto answer = vim_->Invoke("Login", content_.session_manager, [&](pugi::xml_node op) {
      soap::AddText(op, "userName", user);
      soap::AddText(op, "password", password);
    });
    if (!answer.ok()) return answer.error();
    auto session = codec::ReadUserSession(ReturnVal(*answer));
    if (!session.ok()) return MalformedAnswer("Login", session.error());
    return session;
  }

  Status Logout() override {
    // Stopping first means no keep-alive CurrentTime runs during or after Logout. ClearSession
    // runs whether or not the server answered, so locally the client is logged out even when
    // Logout fails.
    StopKeepAlive();
    auto answer = vim_->Invoke("Logout", content_.session_manager);
    vim_->ClearSession();
    return answer.ok() ? Status() : Status(answer.error());
  }

  void StartKeepAlive(common::Duration interval) override {
    // Joins any earlier thread before starting a new one, so calling this twice leaves a single
    // thread; stop_ is reset under the mutex the thread waits on.
    StopKeepAlive();
    std::lock_guard<std::mutex> lock(keep_alive_mu_);
    stop_ = false;
    keep_alive_ = std::thread([this, interval] {
      std::unique_lock<std::mutex> lock(keep_alive_mu_);
      // wait_for with a predicate returns true only once stop_ is set, and false on each timeout,
      // which sends a ping. The lock is released around CurrentTime so StopKeepAlive can set stop_
      // meanwhile; a ping already in flight finishes before join returns.
      while (!keep_alive_cv_.wait_for(lock, interval, [this] { return stop_; })) {
        lock.unlock();
        (void)CurrentTime();  // a failure shows on the next real call
        lock.lock();
      }
    });
  }

  Result<std::string> CurrentTime() override {
    auto answer = vim_->Invoke("CurrentTime", kServiceInstance);
    if (!answer.ok()) return answer.error();
    // When the answer has no returnval, pugixml's text of the null node is an empty string, so
    // this returns "" rather than an error.
    return std::string(ReturnVal(*answer).text().get());
  }

  Result<int32_t> AddAuthorizationRole(const std::string& name,
                                       const std::vector<std::string>& privileges) override {
    auto answer = vim_->Invoke("AddAuthorizationRole", content_.authorization_manager,
                               [&](pugi::xml_node op) {
                                 soap::AddText(op, "name", name);
                                 for (const std::string& p : privileges)
                                   soap::AddText(op, "privIds", p);
                               });
    if (!answer.ok()) return answer.error();
    auto id = codec::ReadInt(answer->Content(), "returnval", 32);
    if (!id.ok()) return MalformedAnswer("AddAuthorizationRole", id.error());
    return static_cast<int32_t>(*id);
  }

  Result<std::vector<AuthorizationRole>> RoleList() override {
    auto answer = RetrieveProperty(*vim_, content_.property_collector,
                                   content_.authorization_manager, "roleList");
    if (!answer.ok()) return answer.error();
    auto val = PropertyValue(*answer, "roleList");
    if (!val.ok()) return val.error();
    std::vector<AuthorizationRole> roles;
    // The roleList value holds one AuthorizationRole child per role; one role that fails to decode
    // fails the whole list.
    for (const pugi::xml_node& node : soap::Children(*val, "AuthorizationRole")) {
      auto role = codec::ReadRole(node);
      if (!role.ok()) return MalformedAnswer("RetrievePropertiesEx", role.error());
      roles.push_back(*role);
    }
    return roles;
  }

  Status RemoveAuthorizationRole(int32_t role_id, bool fail_if_used) override {
    auto answer = vim_->Invoke("RemoveAuthorizationRole", content_.authorization_manager,
                               [&](pugi::xml_node op) {
                                 codec::AddInt(op, "roleId", role_id);
                                 codec::AddBool(op, "failIfUsed", fail_if_used);
                               });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Status SetEntityPermissions(const MoRef& entity,
                              const std::vector<Permission>& permissions) override {
    auto answer = vim_->Invoke("SetEntityPermissions", content_.authorization_manager,
                               [&](pugi::xml_node op) {
                                 soap::AddRef(op, "entity", entity);
                                 // p is taken by value, so clearing its entity leaves the caller's
                                 // vector untouched.
                                 for (Permission p : permissions) {
                                   p.entity = {};  // the entity argument names it
                                   codec::AddPermission(op, "permission", p);
                                 }
                               });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Status RemoveEntityPermission(const MoRef& entity, const std::string& principal,
                                bool is_group) override {
    auto answer = vim_->Invoke("RemoveEntityPermission", content_.authorization_manager,
                               [&](pugi::xml_node op) {
                                 soap::AddRef(op, "entity", entity);
                                 soap::AddText(op, "user", principal);
                                 codec::AddBool(op, "isGroup", is_group);
                               });
    return answer.ok() ? Status() : Status(answer.error());
  }

  Result<std::vector<Permission>> RetrieveEntityPermissions(const MoRef& entity,
                                                            bool inherited) override {
    auto answer = vim_->Invoke("RetrieveEntityPermissions", content_.authorization_manager,
                               [&](pugi::xml_node op) {
                                 soap::AddRef(op, "entity", entity);
                                 codec::AddBool(op, "inherited", inherited);
                               });
    if (!answer.ok()) return answer.error();
    std::vector<Permission> out;
    for (const pugi::xml_node& node : soap::Children(answer->Content(), "returnval")) {
      auto p = codec::ReadPermission(node);
      if (!p.ok()) return MalformedAnswer("RetrieveEntityPermissions", p.error());
      out.push_back(*p);
    }
    return out;
  }

  std::unique_ptr<GuestOperationsManager> GuestOperations(const MoRef& vm) override {
    // Copies the service content and shares the endpoint; nothing is sent to the server until a
    // Get call.
    return std::make_unique<SoapGuestOperationsManager>(vim_, content_, vm);
  }

  Result<std::unique_ptr<SsoAdminClient>> NewSsoAdminClient() override {
    return dravik::NewSsoAdminClient(vim_->connection());
  }

  Result<std::unique_ptr<TokenClient>> NewTokenClient() override {
    return dravik::NewTokenClient(vim_->connection());
  }

 private:
  // stop_ is set under the mutex so the waiting thread's predicate sees it, and notify_all wakes
  // it at once instead of after the interval. Join happens only when a thread exists, so calling
  // this before StartKeepAlive, or twice, does nothing more.
  void StopKeepAlive() {
    {
      std::lock_guard<std::mutex> lock(keep_alive_mu_);
      stop_ = true;
    }
    keep_alive_cv_.notify_all();
    if (keep_alive_.joinable()) keep_alive_.join();
  }

  std::shared_ptr<Endpoint> vim_;
  ServiceContent content_;
  std::mutex keep_alive_mu_;
  std::condition_variable keep_alive_cv_;
  // Guarded by keep_alive_mu_; the keep-alive thread reads it only inside its wait predicate.
  bool stop_ = false;
  std::thread keep_alive_;
};

}  // namespace

std::string FaultType(const common::Error& error) {
  // FindRemote looks for a server fault in the error; an error without one, such as a refused
  // connection, gives "".
  const common::Error* fault = error.FindRemote();
  return fault != nullptr ? fault->remote_type() : "";
}

Result<std::shared_ptr<Client>> NewClient(const ConnectOptions& options) {
  auto connection = Connection::Open(options);
  if (!connection.ok()) return connection.error();
  auto vim = std::make_shared<Endpoint>(*connection, soap::kVimPath, soap::kVimNs, kVimAction);
  // The first call on a new connection, made with no session; its answer names every manager
  // object the client calls later (session, authorization, property collector, guest operations).
  auto answer = vim->Invoke("RetrieveServiceContent", kServiceInstance);
  if (!answer.ok()) return answer.error();
  auto content = codec::ReadServiceContent(ReturnVal(*answer));
  if (!content.ok()) return MalformedAnswer("RetrieveServiceContent", content.error());
  // The one endpoint is shared by the client and everything made from it, so Logout's ClearSession
  // affects those too.
  return std::shared_ptr<Client>(std::make_shared<SoapClient>(vim, *content));
}

}  // namespace dravik
