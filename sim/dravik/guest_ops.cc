// Guest operations: what the server checks before it hands a call to the guest's agent, and
// the one-time transfer URLs of file transfers. The guest side (files and processes inside the
// node) is the agent's (guest_agent.h); a VM without a running agent answers
// GuestOperationsUnavailable, as a server does for a guest whose agent does not respond.
#include <cstdlib>

#include "common/text.h"
#include "dravik/codec.h"
#include "fmt/format.h"
#include "sim/api/certs.h"
#include "sim/dravik/server.h"

namespace sim::dravik {

using common::Error;
using common::Result;
using common::Status;
namespace codec = ::dravik::codec;
namespace soap = ::dravik::soap;

namespace {

// The privilege each guest operation needs on the VM: Query to read a file out or list processes,
// Modify to write, move or delete files, Execute to start a program.
constexpr char kQuery[] = "VirtualMachine.GuestOperations.Query";
constexpr char kModify[] = "VirtualMachine.GuestOperations.Modify";
constexpr char kExecute[] = "VirtualMachine.GuestOperations.Execute";
// The account the node images create for guest operations and SSH.
constexpr char kNodeUser[] = "corvane-system-user";
// How long a transfer URL stays good when nobody uses it.
constexpr auto kTransferLifetime = std::chrono::minutes(10);

// An empty parameter text answers InvalidArgument naming the parameter, e.g. "A specified
// parameter was not correct: filePath".
Result<std::string> RequiredText(const pugi::xml_node& op, std::string_view name) {
  std::string text = soap::ChildText(op, name);
  if (text.empty()) {
    return Fault("InvalidArgument", fmt::format("A specified parameter was not correct: {}", name));
  }
  return text;
}

// An absent element reads as false. One that is present but is not a readable boolean answers
// InvalidRequest with the codec's message instead of defaulting.
Result<bool> OptionalBool(const pugi::xml_node& op, std::string_view name) {
  if (!soap::Child(op, name)) return false;
  auto value = codec::ReadBool(op, name);
  if (!value.ok()) return Fault("InvalidRequest", value.error().message());
  return *value;
}

}  // namespace

// Takes mu_ because CheckGuestCall reads agent_ inside handlers that HandleSoap runs under the
// same lock.
void Server::SetGuestAgent(GuestAgent* agent) {
  std::lock_guard<std::mutex> lock(mu_);
  agent_ = agent;
}

// Windows nodes take their administrator account (names compare without case, as Windows
// does); the others the node account with the cluster's node password.
bool Server::GuestLoginAccepted(const kube::Object& vm, const ::dravik::GuestAuth& auth) {
  // An empty configured Windows password rejects every login. Only the user name is compared
  // without case; the password must match exactly.
  if (IsWindowsVm(vm)) {
    return !options_.windows_admin_password.empty() &&
           common::ToLower(auth.username) == common::ToLower(options_.windows_admin_user) &&
           auth.password == options_.windows_admin_password;
  }
  // Without a cluster label, a secret or a decodable password, the login fails. Here the user name
  // must match exactly.
  std::optional<std::string> password = inventory_.NodePassword(vm);
  return password && auth.username == kNodeUser && auth.password == *password;
}

// Each step returns its own fault, so the first failing check decides: a wrong manager gives
// ManagedObjectNotFound before a missing session gives NotAuthenticated, and NoPermission comes
// before InvalidPowerState.
Result<Server::GuestCall> Server::CheckGuestCall(Call& call, const MoRef& manager,
                                                 const std::string& privilege) {
  if (auto st = CheckThis(call, manager); !st.ok()) return st.error();
  auto session = SessionUser(call, kVimCookie, vim_sessions_);
  if (!session.ok()) return session.error();
  auto vm_ref = codec::ReadRefChild(call.op, "vm");
  if (!vm_ref.ok()) return Fault("InvalidRequest", vm_ref.error().message());
  auto chain = EntityChain(*vm_ref);
  if (!chain.ok()) return chain.error();
  auto user = Authorize(call, *chain, privilege);
  if (!user.ok()) return user.error();
  std::optional<kube::Object> vm = inventory_.FindVm(vm_ref->value);
  if (!vm) return EntityChain(*vm_ref).error();  // deleted since
  if (vm->GetString({"status", "powerState"}) != "poweredOn") return Fault("InvalidPowerState");
  auto auth = codec::ReadGuestAuth(soap::Child(call.op, "auth"));
  if (!auth.ok()) return Fault("InvalidRequest", auth.error().message());
  if (!GuestLoginAccepted(*vm, *auth)) return Fault("InvalidGuestLogin");
  std::shared_ptr<Guest> guest =
      agent_ != nullptr ? agent_->FindGuest(vm->Namespace() + "/" + vm->Name()) : nullptr;
  if (!guest) return Fault("GuestOperationsUnavailable");
  // Recorded after every check passes but before the operation runs, so calls that then fail in
  // the guest still leave an audit line.
  guest->Record(fmt::format("user={} op={}", PrincipalName(*user), call.operation));
  return GuestCall{*user, std::move(guest)};
}

Result<std::string> Server::NewTransfer(Transfer transfer) {
  auto token = api::RandomHex(32);
  if (!token.ok()) return token.error();
  const auto now = clock_.Now();
  std::lock_guard<std::mutex> lock(transfers_mu_);
  // Expired transfers are pruned only here, when a new URL is made. An entry past its time that
  // has not been pruned yet is still refused by HandleTransfer.
  for (auto it = transfers_.begin(); it != transfers_.end();) {
    it = it->second.expires < now ? transfers_.erase(it) : std::next(it);
  }
  // A URL made at minute 0 expires at minute 10 and is still accepted at exactly minute 10, since
  // HandleTransfer requires expires >= now.
  transfer.expires = now + kTransferLifetime;
  transfers_[*token] = std::move(transfer);
  // "*" stands for the server's own address, which the client knows.
  return fmt::format("https://*{}?id={}", kGuestFilePath, *token);
}

Status Server::InitiateFileTransferToGuest(Call& call) {
  auto guest = CheckGuestCall(call, kFileManager, kModify);
  if (!guest.ok()) return guest.error();
  auto path = RequiredText(call.op, "guestFilePath");
  if (!path.ok()) return path.error();
  auto attributes = codec::ReadFileAttributes(soap::Child(call.op, "fileAttributes"));
  if (!attributes.ok()) return Fault("InvalidRequest", attributes.error().message());
  auto size = codec::ReadInt(call.op, "fileSize", 64);
  // A missing, unreadable or negative fileSize answers InvalidArgument; the later PUT body must
  // match this size byte for byte.
  if (!size.ok() || *size < 0) return Fault("InvalidArgument", "fileSize");
  auto overwrite = OptionalBool(call.op, "overwrite");
  if (!overwrite.ok()) return overwrite.error();
  // Checked now so an existing file or a missing folder is reported at initiation. WriteFile still
  // gets overwrite and may refuse again when the upload arrives.
  if (auto st = guest->guest->CheckWritable(*path, *overwrite); !st.ok()) return st;
  // The transfer holds the guest by shared_ptr until it is used or pruned. Permissions are passed
  // on only for POSIX attributes.
  auto url = NewTransfer({guest->guest, true, *path, *size,
                          attributes->posix ? attributes->permissions : std::nullopt, *overwrite});
  if (!url.ok()) return url.error();
  soap::AddText(call.out, "returnval", *url);
  return common::Ok();
}

Status Server::InitiateFileTransferFromGuest(Call& call) {
  auto guest = CheckGuestCall(call, kFileManager, kQuery);
  if (!guest.ok()) return guest.error();
  auto path = RequiredText(call.op, "guestFilePath");
  if (!path.ok()) return path.error();
  // The size is taken at initiation and returned with the URL; the later GET streams whatever the
  // file holds at that time.
  auto size = guest->guest->FileSize(*path);
  if (!size.ok()) return size.error();
  auto url = NewTransfer({guest->guest, false, *path, *size, std::nullopt, false});
  if (!url.ok()) return url.error();
  codec::AddFileTransferInformation(call.out, "returnval", {*size, *url});
  return common::Ok();
}

Status Server::MoveFileInGuest(Call& call) {
  auto guest = CheckGuestCall(call, kFileManager, kModify);
  if (!guest.ok()) return guest.error();
  auto source = RequiredText(call.op, "srcFilePath");
  if (!source.ok()) return source.error();
  auto destination = RequiredText(call.op, "dstFilePath");
  if (!destination.ok()) return destination.error();
  auto overwrite = OptionalBool(call.op, "overwrite");
  if (!overwrite.ok()) return overwrite.error();
  return guest->guest->MoveFile(*source, *destination, *overwrite);
}

Status Server::DeleteFileInGuest(Call& call) {
  auto guest = CheckGuestCall(call, kFileManager, kModify);
  if (!guest.ok()) return guest.error();
  auto path = RequiredText(call.op, "filePath");
  if (!path.ok()) return path.error();
  return guest->guest->DeleteFile(*path);
}

Status Server::StartProgramInGuest(Call& call) {
  auto guest = CheckGuestCall(call, kProcessManager, kExecute);
  if (!guest.ok()) return guest.error();
  auto spec = codec::ReadProgramSpec(soap::Child(call.op, "spec"));
  if (!spec.ok()) return Fault("InvalidRequest", spec.error().message());
  if (spec->program_path.empty()) return Fault("InvalidArgument", "programPath");
  auto pid = guest->guest->StartProgram(*spec);
  if (!pid.ok()) return pid.error();
  codec::AddInt(call.out, "returnval", *pid);
  return common::Ok();
}

// The processes this server's agent started among the pids asked for (all of them when none
// is named); unknown pids are left out.
Status Server::ListProcessesInGuest(Call& call) {
  auto guest = CheckGuestCall(call, kProcessManager, kQuery);
  if (!guest.ok()) return guest.error();
  for (const pugi::xml_node& node : soap::Children(call.op, "pids")) {
    const std::string value = node.text().get();
    char* end = nullptr;
    const int64_t pid = std::strtoll(value.c_str(), &end, 10);
    // strtoll must consume the whole text: "42" is pid 42, while "42a" or an empty element answers
    // InvalidRequest for the whole call, even after earlier pids were added.
    if (value.empty() || *end != '\0') return Fault("InvalidRequest", "pids");
    // A pid this agent did not start gives nullopt and is skipped without a fault.
    if (auto info = guest->guest->Process(pid)) codec::AddProcessInfo(call.out, "returnval", *info);
  }
  return common::Ok();
}

// PUT or GET of a transfer URL: good once, for the direction it was made for.
void Server::HandleTransfer(const http::Request& req, http::ResponseWriter& w) {
  auto text = [&](int status, const std::string& body) {
    w.Send(status, {{"Content-Type", "text/plain"}}, body + "\n");
  };
  std::optional<Transfer> transfer;
  {
    std::lock_guard<std::mutex> lock(transfers_mu_);
    // Lookup, expiry check and removal happen under one lock, so two requests with the same id
    // cannot both take the transfer.
    auto it = transfers_.find(req.Query("id"));
    if (it != transfers_.end() && it->second.expires >= clock_.Now() &&
        (req.method == "PUT") == it->second.to_guest) {
      // The entry is erased as soon as it is taken, so the URL is spent even if the size check or
      // the write below fails.
      transfer = std::move(it->second);
      transfers_.erase(it);
    }
  }
  if (!transfer) {
    text(404, "no such transfer");
    return;
  }
  if (transfer->to_guest) {
    // A transfer announced with 5 bytes that receives a 4-byte body answers 400 and writes
    // nothing.
    if (static_cast<int64_t>(req.body.size()) != transfer->size) {
      text(400, fmt::format("the transfer was announced with {} bytes, {} came", transfer->size,
                            req.body.size()));
      return;
    }
    Status st = transfer->guest->WriteFile(transfer->path, req.body, transfer->permissions,
                                           transfer->overwrite);
    if (!st.ok()) {
      text(500, st.error().message());
      return;
    }
    text(200, "ok");
    return;
  }
  // Once the 200 header is streamed, a read failure can no longer change the status, so ReadFile's
  // result is dropped. A false from WriteChunk makes the sink stop the read.
  if (!w.StartStream(200, {{"Content-Type", "application/octet-stream"}})) return;
  (void)transfer->guest->ReadFile(
      transfer->path, [&w](std::string_view data) { return w.WriteChunk(std::string(data)); });
}

}  // namespace sim::dravik
