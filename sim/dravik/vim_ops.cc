// The management API's session, property and authorization calls.
#include "common/text.h"
#include "dravik/codec.h"
#include "fmt/format.h"
#include "sim/dravik/server.h"

namespace sim::dravik {

using common::Error;
using common::Result;
using common::Status;
namespace codec = ::dravik::codec;
namespace soap = ::dravik::soap;

namespace {

// The root object that RetrieveServiceContent and CurrentTime must be called on.
const MoRef kServiceInstance{"ServiceInstance", "ServiceInstance"};

// A missing or malformed reference becomes an InvalidRequest fault with the reader's message.
Result<MoRef> RefArg(Call& call, const char* name) {
  auto ref = codec::ReadRefChild(call.op, name);
  if (!ref.ok()) return Fault("InvalidRequest", ref.error().message());
  return ref;
}

// A malformed argument is the caller's fault, as a real server answers it.
Error BadArgument(const Error& e) { return Fault("InvalidRequest", e.message()); }

}  // namespace

// Builds the list from the entity up to the root folder, used to authorize and to look up
// permissions. The root folder gives [root], and an existing VM "vm-12" gives
// [VirtualMachine:vm-12, root]. Any other type, and any VM not in the inventory, gives
// ManagedObjectNotFound.
Result<std::vector<MoRef>> Server::EntityChain(const MoRef& entity) {
  if (entity == kRootFolder) return std::vector<MoRef>{kRootFolder};
  if (entity.type == "VirtualMachine" && inventory_.FindVm(entity.value)) {
    return std::vector<MoRef>{entity, kRootFolder};
  }
  return Fault(
      "ManagedObjectNotFound",
      fmt::format("The object '{}:{}' has already been deleted or has not been completely "
                  "created",
                  common::EscapeControls(entity.type), common::EscapeControls(entity.value)));
}

Status Server::RetrieveServiceContent(Call& call) {
  if (auto st = CheckThis(call, kServiceInstance); !st.ok()) return st;
  codec::AddServiceContent(call.out, "returnval", kServiceContent);
  return common::Ok();
}

Status Server::Login(Call& call) {
  if (auto st = CheckThis(call, kServiceContent.session_manager); !st.ok()) return st;
  auto user = directory_.Authenticate(soap::ChildText(call.op, "userName"),
                                      soap::ChildText(call.op, "password"));
  if (!user.ok()) return user.error();
  // Signing in also needs at least one permission somewhere; otherwise the answer is NoPermission.
  if (!directory_.HasAnyPermission(*user)) return Fault("NoPermission");
  auto key = NewSession(*user, kVimCookie, vim_sessions_, call);
  if (!key.ok()) return key.error();
  codec::AddUserSession(
      call.out, "returnval",
      {*key, PrincipalName(*user), user->name, common::FormatRFC3339(clock_.Now())});
  return common::Ok();
}

Status Server::Logout(Call& call) {
  if (auto st = CheckThis(call, kServiceContent.session_manager); !st.ok()) return st;
  auto user = SessionUser(call, kVimCookie, vim_sessions_);
  if (!user.ok()) return user.error();
  vim_sessions_.erase(SessionKey(call, kVimCookie));
  return common::Ok();
}

Status Server::CurrentTime(Call& call) {
  if (auto st = CheckThis(call, kServiceInstance); !st.ok()) return st;
  // The time is given only to a caller with a live session.
  auto user = SessionUser(call, kVimCookie, vim_sessions_);
  if (!user.ok()) return user.error();
  soap::AddText(call.out, "returnval", common::FormatRFC3339(clock_.Now()));
  return common::Ok();
}

// Answers only three properties: roleList on the authorization manager, and fileManager and
// processManager on the guest operations manager. Any other object and path pair fails the whole
// call with InvalidProperty.
Status Server::RetrievePropertiesEx(Call& call) {
  if (auto st = CheckThis(call, kServiceContent.property_collector); !st.ok()) return st;
  auto user = SessionUser(call, kVimCookie, vim_sessions_);
  if (!user.ok()) return user.error();
  pugi::xml_node returnval = call.out.append_child("returnval");
  // Within a specSet, every path from all its propSets applies to every object. For example, two
  // paths and one object give one objects element holding two propSet elements.
  for (const pugi::xml_node& spec : soap::Children(call.op, "specSet")) {
    std::vector<std::string> paths;
    for (const pugi::xml_node& prop : soap::Children(spec, "propSet")) {
      for (const pugi::xml_node& path : soap::Children(prop, "pathSet")) {
        // Paths are trimmed, so " roleList " still matches.
        paths.push_back(common::TrimSpace(path.text().get()));
      }
    }
    for (const pugi::xml_node& set : soap::Children(spec, "objectSet")) {
      auto obj = codec::ReadRefChild(set, "obj");
      // Any malformed obj ends the call, even after earlier objects were written to returnval.
      if (!obj.ok()) return BadArgument(obj.error());
      pugi::xml_node objects = returnval.append_child("objects");
      soap::AddRef(objects, "obj", *obj);
      for (const std::string& path : paths) {
        pugi::xml_node prop = objects.append_child("propSet");
        soap::AddText(prop, "name", path);
        pugi::xml_node val = prop.append_child("val");
        if (*obj == kServiceContent.authorization_manager && path == "roleList") {
          soap::SetXsiType(val, "ArrayOfAuthorizationRole");
          // Each role from the directory is added as an AuthorizationRole element, in the
          // directory's order.
          for (const AuthorizationRole& r : directory_.Roles()) {
            codec::AddRole(val, "AuthorizationRole", r);
          }
        } else if (*obj == kServiceContent.guest_operations_manager &&
                   (path == "fileManager" || path == "processManager")) {
          const MoRef& ref = path == "fileManager" ? kFileManager : kProcessManager;
          soap::SetXsiType(val, "ManagedObjectReference");
          val.append_attribute("type").set_value(ref.type.c_str());
          val.text().set(ref.value.c_str());
        } else {
          return Fault("InvalidProperty",
                       fmt::format("Property {} of {} is not known.", common::EscapeControls(path),
                                   common::EscapeControls(obj->type)));
        }
      }
    }
  }
  return common::Ok();
}

Status Server::AddAuthorizationRole(Call& call) {
  if (auto st = CheckThis(call, kServiceContent.authorization_manager); !st.ok()) return st;
  // Changing roles needs Authorization.ModifyRoles on the root folder.
  auto user = Authorize(call, {kRootFolder}, "Authorization.ModifyRoles");
  if (!user.ok()) return user.error();
  std::vector<std::string> privileges;
  // Privilege ids are trimmed and kept in request order.
  for (const pugi::xml_node& p : soap::Children(call.op, "privIds")) {
    privileges.push_back(common::TrimSpace(p.text().get()));
  }
  auto id = directory_.AddRole(soap::ChildText(call.op, "name"), privileges);
  if (!id.ok()) return id.error();
  if (auto st = Save(); !st.ok()) return st;
  codec::AddInt(call.out, "returnval", *id);
  return common::Ok();
}

Status Server::RemoveAuthorizationRole(Call& call) {
  if (auto st = CheckThis(call, kServiceContent.authorization_manager); !st.ok()) return st;
  auto user = Authorize(call, {kRootFolder}, "Authorization.ModifyRoles");
  if (!user.ok()) return user.error();
  auto id = codec::ReadInt(call.op, "roleId", 32);
  // The id is checked here, before the cast to int32_t below.
  if (!id.ok()) return BadArgument(id.error());
  auto fail_if_used = codec::ReadBool(call.op, "failIfUsed");
  if (!fail_if_used.ok()) return BadArgument(fail_if_used.error());
  // failIfUsed is passed to RemoveRole with the id.
  if (auto st = directory_.RemoveRole(static_cast<int32_t>(*id), *fail_if_used); !st.ok()) {
    return st;
  }
  return Save();
}

// Every permission is parsed before any is applied, so one bad entry leaves the entity's
// permissions unchanged. The chain's front is the entity itself.
Status Server::SetEntityPermissions(Call& call) {
  auto chain = EntityArg(call, "Authorization.ModifyPermissions");
  if (!chain.ok()) return chain.error();
  std::vector<Permission> permissions;
  for (const pugi::xml_node& node : soap::Children(call.op, "permission")) {
    auto p = codec::ReadPermission(node);
    if (!p.ok()) return BadArgument(p.error());
    permissions.push_back(*p);
  }
  if (auto st = directory_.SetPermissions(chain->front(), permissions); !st.ok()) return st;
  return Save();
}

// Shared by the three entity permission calls. It checks the target object, reads the entity,
// resolves its chain and only then checks the privilege, so an unknown entity faults with
// ManagedObjectNotFound before any permission check. The returned chain starts with the entity.
Result<std::vector<MoRef>> Server::EntityArg(Call& call, const std::string& privilege) {
  if (auto st = CheckThis(call, kServiceContent.authorization_manager); !st.ok()) return st.error();
  auto entity = RefArg(call, "entity");
  if (!entity.ok()) return entity.error();
  auto chain = EntityChain(*entity);
  if (!chain.ok()) return chain.error();
  auto user = Authorize(call, *chain, privilege);
  if (!user.ok()) return user.error();
  return chain;
}

Status Server::RemoveEntityPermission(Call& call) {
  auto chain = EntityArg(call, "Authorization.ModifyPermissions");
  if (!chain.ok()) return chain.error();
  // isGroup goes to RemovePermission along with the user text.
  auto is_group = codec::ReadBool(call.op, "isGroup");
  if (!is_group.ok()) return BadArgument(is_group.error());
  Status st =
      directory_.RemovePermission(chain->front(), soap::ChildText(call.op, "user"), *is_group);
  if (!st.ok()) return st;
  return Save();
}

Status Server::RetrieveEntityPermissions(Call& call) {
  auto chain = EntityArg(call, "System.Read");
  if (!chain.ok()) return chain.error();
  auto inherited = codec::ReadBool(call.op, "inherited");
  if (!inherited.ok()) return BadArgument(inherited.error());
  // PermissionsOn gets the whole chain and the inherited flag, and each permission it returns
  // becomes a returnval element.
  for (const Permission& p : directory_.PermissionsOn(*chain, *inherited)) {
    codec::AddPermission(call.out, "returnval", p);
  }
  return common::Ok();
}

}  // namespace sim::dravik
