// Guest operations: what the server checks before it hands a call to the guest's agent. The
// guest side (files and processes inside the node) answers through the agent; until a node has
// one, calls that need it answer GuestOperationsUnavailable, as a server does for a guest whose
// agent does not respond.
#include "common/text.h"
#include "dravik/codec.h"
#include "sim/dravik/server.h"

namespace sim::dravik {

using common::Status;
namespace codec = ::dravik::codec;
namespace soap = ::dravik::soap;

namespace {

constexpr char kQuery[] = "VirtualMachine.GuestOperations.Query";
constexpr char kModify[] = "VirtualMachine.GuestOperations.Modify";
constexpr char kExecute[] = "VirtualMachine.GuestOperations.Execute";
// The account the node images create for guest operations and SSH.
constexpr char kNodeUser[] = "corvane-system-user";

}  // namespace

Status Server::CheckGuestCall(Call& call, const MoRef& manager, const std::string& privilege) {
  if (auto st = CheckThis(call, manager); !st.ok()) return st;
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
  std::optional<std::string> password = inventory_.NodePassword(*vm);
  if (!password || auth->username != kNodeUser || auth->password != *password) {
    return Fault("InvalidGuestLogin");
  }
  return common::Ok();
}

Status Server::InitiateFileTransferToGuest(Call& call) {
  if (auto st = CheckGuestCall(call, kFileManager, kModify); !st.ok()) return st;
  return Fault("GuestOperationsUnavailable");
}

Status Server::InitiateFileTransferFromGuest(Call& call) {
  if (auto st = CheckGuestCall(call, kFileManager, kQuery); !st.ok()) return st;
  return Fault("GuestOperationsUnavailable");
}

Status Server::MoveFileInGuest(Call& call) {
  if (auto st = CheckGuestCall(call, kFileManager, kModify); !st.ok()) return st;
  return Fault("GuestOperationsUnavailable");
}

Status Server::DeleteFileInGuest(Call& call) {
  if (auto st = CheckGuestCall(call, kFileManager, kModify); !st.ok()) return st;
  return Fault("GuestOperationsUnavailable");
}

Status Server::StartProgramInGuest(Call& call) {
  if (auto st = CheckGuestCall(call, kProcessManager, kExecute); !st.ok()) return st;
  auto spec = codec::ReadProgramSpec(soap::Child(call.op, "spec"));
  if (!spec.ok()) return Fault("InvalidRequest", spec.error().message());
  return Fault("GuestOperationsUnavailable");
}

// The server keeps the processes it started: none yet, so every listed pid is unknown and the
// answer is empty.
Status Server::ListProcessesInGuest(Call& call) {
  return CheckGuestCall(call, kProcessManager, kQuery);
}

}  // namespace sim::dravik
