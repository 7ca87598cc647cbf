/*
 * Converts each record between its struct and pugixml elements. Add* functions append one element
 * of the given name under `parent`. Read* functions find children by local name only
 * (soap::Child), so prefixes, namespaces and element order are never checked. Readers build on
 * ReadString, ReadInt and ReadBool, so a missing required child, or one that does not parse, stops
 * the read at the first failure with an error that names the parent element. Optional text fields
 * are read with ChildText and come back as "" when absent. The WS-Security helpers at the end
 * write and read the token and username headers.
 */
#include "dravik/codec.h"

#include "common/text.h"
#include "dravik/soap.h"
#include "fmt/format.h"

namespace dravik::codec {

using common::Error;
using common::Result;
using soap::AddRef;
using soap::AddText;
using soap::Child;
using soap::ChildText;

namespace {

// The message names the parent's local name, not the child's. For example, ReadInt(<role>,
// "roleId") on "x" gives "malformed role element: roleId is not an integer: " followed by the
// quoted text.
Error Malformed(const pugi::xml_node& node, std::string_view what) {
  return Error(fmt::format("malformed {} element: {}", soap::LocalName(node), what));
}

// Optional scalars: absent gives nullopt, present must be well formed.
Result<std::optional<int64_t>> ReadOptionalInt(const pugi::xml_node& node, std::string_view child,
                                               int bits) {
  // Only absence gives nullopt. A child that is present but empty or not numeric is an error,
  // because ReadInt refuses empty text.
  if (!Child(node, child)) return std::optional<int64_t>();
  auto v = ReadInt(node, child, bits);
  if (!v.ok()) return v.error();
  return std::optional<int64_t>(*v);
}

// An empty string is treated as not set and the element is left out. A reader that uses ChildText
// gets "" back in both cases, so the value survives a round trip.
void AddIfSet(pugi::xml_node parent, std::string_view name, const std::string& text) {
  if (!text.empty()) AddText(parent, name, text);
}

}  // namespace

// Only the child's presence is required. "<key/>" reads as "". The text is returned untrimmed, and
// only the first matching child is looked at.
Result<std::string> ReadString(const pugi::xml_node& node, std::string_view child) {
  pugi::xml_node c = Child(node, child);
  if (!c) return Malformed(node, fmt::format("no {}", child));
  return std::string(c.text().get());
}

// After trimming, the text must be an optional leading '-' followed by decimal digits. For
// example, " 42 " passes as "42", while "+5", "1e3", "0x10", "", "-" and "4-2" are all refused
// before ParseInt is called. The range check against `bits` is left to common::ParseInt.
Result<int64_t> ReadInt(const pugi::xml_node& node, std::string_view child, int bits) {
  auto text = ReadString(node, child);
  if (!text.ok()) return text.error();
  const std::string trimmed = common::TrimSpace(*text);
  bool digits = !trimmed.empty();
  for (size_t i = 0; i < trimmed.size(); ++i) {
    // '-' is allowed only at index 0 and only when more characters follow. A lone "-" (size 1)
    // therefore fails.
    if (!common::IsDigit(trimmed[i]) && !(i == 0 && trimmed[i] == '-' && trimmed.size() > 1)) {
      digits = false;
    }
  }
  // A non-decimal text and a ParseInt failure give the same message. ParseInt's own cause is
  // dropped, and the untrimmed original text is quoted.
  auto value = digits ? common::ParseInt(trimmed, bits) : Result<int64_t>(Error("not decimal"));
  if (!value.ok()) {
    return Malformed(node, fmt::format("{} is not an integer: {}", child, common::Quote(*text)));
  }
  return *value;
}

// Only "true", "false", "1" and "0" are accepted, after trimming, and the match is case-sensitive,
// so "True" is refused.
Result<bool> ReadBool(const pugi::xml_node& node, std::string_view child) {
  auto text = ReadString(node, child);
  if (!text.ok()) return text.error();
  const std::string trimmed = common::TrimSpace(*text);
  if (trimmed == "true" || trimmed == "1") return true;
  if (trimmed == "false" || trimmed == "0") return false;
  return Malformed(node, fmt::format("{} is not a boolean: {}", child, common::Quote(*text)));
}

// The words are always written, never 1 or 0.
void AddBool(pugi::xml_node parent, std::string_view name, bool value) {
  AddText(parent, name, value ? "true" : "false");
}

void AddInt(pugi::xml_node parent, std::string_view name, int64_t value) {
  AddText(parent, name, std::to_string(value));
}

// Reads the reference from `node` itself, not from a child. The type attribute is taken as is and
// the text is trimmed. An empty result for either one makes it malformed.
Result<MoRef> ReadRef(const pugi::xml_node& node) {
  MoRef ref{node.attribute("type").value(), common::TrimSpace(node.text().get())};
  if (ref.type.empty() || ref.value.empty())
    return Malformed(node, "not a managed-object reference");
  return ref;
}

Result<MoRef> ReadRefChild(const pugi::xml_node& node, std::string_view child) {
  pugi::xml_node c = Child(node, child);
  if (!c) return Malformed(node, fmt::format("no {}", child));
  return ReadRef(c);
}

// The "about" block sits between propertyCollector and sessionManager. Because the reader looks
// children up by name, this order only matters to readers that depend on position.
void AddServiceContent(pugi::xml_node parent, std::string_view name, const ServiceContent& c) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddRef(node, "rootFolder", c.root_folder);
  AddRef(node, "propertyCollector", c.property_collector);
  pugi::xml_node about = node.append_child("about");
  AddText(about, "name", c.about.name);
  AddText(about, "fullName", c.about.full_name);
  AddText(about, "version", c.about.version);
  AddText(about, "apiVersion", c.about.api_version);
  AddText(about, "instanceUuid", c.about.instance_uuid);
  AddRef(node, "sessionManager", c.session_manager);
  AddRef(node, "authorizationManager", c.authorization_manager);
  AddRef(node, "guestOperationsManager", c.guest_operations_manager);
}

// All five references are required, and the first missing or malformed one is returned. Every
// "about" field is optional. A missing <about> is a null node, so all five strings read as "".
Result<ServiceContent> ReadServiceContent(const pugi::xml_node& node) {
  ServiceContent c;
  struct RefField {
    const char* name;
    MoRef* into;
  };
  // Each entry pairs a child name with a pointer into `c`, so one loop fills every reference
  // field.
  for (const RefField& f : {RefField{"rootFolder", &c.root_folder},
                            RefField{"propertyCollector", &c.property_collector},
                            RefField{"sessionManager", &c.session_manager},
                            RefField{"authorizationManager", &c.authorization_manager},
                            RefField{"guestOperationsManager", &c.guest_operations_manager}}) {
    auto ref = ReadRefChild(node, f.name);
    if (!ref.ok()) return ref.error();
    *f.into = *ref;
  }
  pugi::xml_node about = Child(node, "about");
  c.about = {ChildText(about, "name"), ChildText(about, "fullName"), ChildText(about, "version"),
             ChildText(about, "apiVersion"), ChildText(about, "instanceUuid")};
  return c;
}

void AddUserSession(pugi::xml_node parent, std::string_view name, const UserSession& s) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddText(node, "key", s.key);
  AddText(node, "userName", s.user_name);
  AddText(node, "fullName", s.full_name);
  AddText(node, "loginTime", s.login_time);
}

// key and userName must be present. fullName and loginTime default to "".
Result<UserSession> ReadUserSession(const pugi::xml_node& node) {
  auto key = ReadString(node, "key");
  if (!key.ok()) return key.error();
  auto user = ReadString(node, "userName");
  if (!user.ok()) return user.error();
  return UserSession{*key, *user, ChildText(node, "fullName"), ChildText(node, "loginTime")};
}

// Privileges are written as repeated <privilege> siblings directly under the role, after <info>.
void AddRole(pugi::xml_node parent, std::string_view name, const AuthorizationRole& role) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddInt(node, "roleId", role.role_id);
  AddBool(node, "system", role.system);
  AddText(node, "name", role.name);
  pugi::xml_node info = node.append_child("info");
  AddText(info, "label", role.label);
  AddText(info, "summary", role.summary);
  for (const std::string& p : role.privileges) AddText(node, "privilege", p);
}

// roleId is read with 32 bits before being narrowed to int32_t at the assignment below. roleId,
// system and name are required in that order, label and summary default to "", and the privileges
// keep document order.
Result<AuthorizationRole> ReadRole(const pugi::xml_node& node) {
  AuthorizationRole role;
  auto id = ReadInt(node, "roleId", 32);
  if (!id.ok()) return id.error();
  auto system = ReadBool(node, "system");
  if (!system.ok()) return system.error();
  auto name = ReadString(node, "name");
  if (!name.ok()) return name.error();
  role.role_id = static_cast<int32_t>(*id);
  role.system = *system;
  role.name = *name;
  role.label = ChildText(Child(node, "info"), "label");
  role.summary = ChildText(Child(node, "info"), "summary");
  for (const pugi::xml_node& p : soap::Children(node, "privilege")) {
    role.privileges.push_back(p.text().get());
  }
  return role;
}

// The entity is written only when its value is non-empty, whatever its type. In that case the
// reader leaves the entity default-constructed.
void AddPermission(pugi::xml_node parent, std::string_view name, const Permission& p) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  if (!p.entity.value.empty()) AddRef(node, "entity", p.entity);
  AddText(node, "principal", p.principal);
  AddBool(node, "group", p.group);
  AddInt(node, "roleId", p.role_id);
  AddBool(node, "propagate", p.propagate);
}

Result<Permission> ReadPermission(const pugi::xml_node& node) {
  Permission p;
  // The entity is optional, but when present it must be a full reference with both type and value.
  if (Child(node, "entity")) {
    auto entity = ReadRefChild(node, "entity");
    if (!entity.ok()) return entity.error();
    p.entity = *entity;
  }
  // principal, group, roleId and propagate are all required and are checked in this order.
  auto principal = ReadString(node, "principal");
  if (!principal.ok()) return principal.error();
  auto group = ReadBool(node, "group");
  if (!group.ok()) return group.error();
  auto role = ReadInt(node, "roleId", 32);
  if (!role.ok()) return role.error();
  auto propagate = ReadBool(node, "propagate");
  if (!propagate.ok()) return propagate.error();
  p.principal = *principal;
  p.group = *group;
  p.role_id = static_cast<int32_t>(*role);
  p.propagate = *propagate;
  return p;
}

void AddGuestAuth(pugi::xml_node parent, std::string_view name, const GuestAuth& auth) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  // The "xsi" prefix is declared on the envelope by Envelope's constructor. ReadGuestAuth refuses
  // any other type.
  soap::SetXsiType(node, "NamePasswordAuthentication");
  AddBool(node, "interactiveSession", auth.interactive_session);
  AddText(node, "username", auth.username);
  AddText(node, "password", auth.password);
}

Result<GuestAuth> ReadGuestAuth(const pugi::xml_node& node) {
  // XsiType drops the prefix, so any "prefix:NamePasswordAuthentication" matches. A missing
  // xsi:type gives "" and is refused.
  if (soap::XsiType(node) != "NamePasswordAuthentication") {
    return Malformed(node, "only NamePasswordAuthentication is supported");
  }
  auto user = ReadString(node, "username");
  if (!user.ok()) return user.error();
  auto password = ReadString(node, "password");
  if (!password.ok()) return password.error();
  GuestAuth auth{*user, *password, false};
  // interactiveSession is false when absent. When present it must be a valid boolean.
  if (Child(node, "interactiveSession")) {
    auto interactive = ReadBool(node, "interactiveSession");
    if (!interactive.ok()) return interactive.error();
    auth.interactive_session = *interactive;
  }
  return auth;
}

void AddFileAttributes(pugi::xml_node parent, std::string_view name, const GuestFileAttributes& a) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  // Non-POSIX attributes become a bare element carrying only the xsi:type. permissions is written
  // only when posix is set and a value is present.
  soap::SetXsiType(node, a.posix ? "GuestPosixFileAttributes" : "GuestFileAttributes");
  if (a.posix && a.permissions) AddInt(node, "permissions", *a.permissions);
}

Result<GuestFileAttributes> ReadFileAttributes(const pugi::xml_node& node) {
  GuestFileAttributes a;
  // Any other xsi:type, or none at all, reads as non-POSIX, and permissions is then ignored even
  // if it is present.
  a.posix = soap::XsiType(node) == "GuestPosixFileAttributes";
  if (a.posix) {
    auto perms = ReadOptionalInt(node, "permissions", 64);
    if (!perms.ok()) return perms.error();
    a.permissions = *perms;
  }
  return a;
}

void AddFileTransferInformation(pugi::xml_node parent, std::string_view name,
                                const FileTransferInformation& info) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  // The attributes element is written from a default GuestFileAttributes, so it is always the
  // plain non-POSIX form. ReadFileTransferInformation does not read it back.
  AddFileAttributes(node, "attributes", GuestFileAttributes{});
  AddInt(node, "size", info.size);
  AddText(node, "url", info.url);
}

Result<FileTransferInformation> ReadFileTransferInformation(const pugi::xml_node& node) {
  // size is read with 64 bits, and url is required but may be empty.
  auto size = ReadInt(node, "size", 64);
  if (!size.ok()) return size.error();
  auto url = ReadString(node, "url");
  if (!url.ok()) return url.error();
  return FileTransferInformation{*size, *url};
}

void AddProgramSpec(pugi::xml_node parent, std::string_view name, const GuestProgramSpec& spec) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  soap::SetXsiType(node, "GuestProgramSpec");
  AddText(node, "programPath", spec.program_path);
  // arguments is always written, even when empty. workingDirectory is written only when non-empty.
  // Each environment entry gets its own <envVariables> element.
  AddText(node, "arguments", spec.arguments);
  AddIfSet(node, "workingDirectory", spec.working_directory);
  for (const std::string& env : spec.env_variables) AddText(node, "envVariables", env);
}

// Only programPath is required, and the xsi:type is not checked. Missing arguments or
// workingDirectory read as "", and environment entries keep document order.
Result<GuestProgramSpec> ReadProgramSpec(const pugi::xml_node& node) {
  auto path = ReadString(node, "programPath");
  if (!path.ok()) return path.error();
  GuestProgramSpec spec{
      *path, ChildText(node, "arguments"), ChildText(node, "workingDirectory"), {}};
  for (const pugi::xml_node& env : soap::Children(node, "envVariables")) {
    spec.env_variables.push_back(env.text().get());
  }
  return spec;
}

void AddProcessInfo(pugi::xml_node parent, std::string_view name, const GuestProcessInfo& info) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddText(node, "name", info.name);
  AddInt(node, "pid", info.pid);
  AddText(node, "owner", info.owner);
  AddText(node, "cmdLine", info.cmd_line);
  AddText(node, "startTime", info.start_time);
  // endTime and exitCode are written only when set, so an absent element on read means "not set".
  if (info.end_time) AddText(node, "endTime", *info.end_time);
  if (info.exit_code) AddInt(node, "exitCode", *info.exit_code);
}

Result<GuestProcessInfo> ReadProcessInfo(const pugi::xml_node& node) {
  // pid is the only required field. name, owner, cmdLine and startTime default to "", and exitCode
  // must fit 32 bits when present.
  auto pid = ReadInt(node, "pid", 64);
  if (!pid.ok()) return pid.error();
  auto exit_code = ReadOptionalInt(node, "exitCode", 32);
  if (!exit_code.ok()) return exit_code.error();
  GuestProcessInfo info;
  info.name = ChildText(node, "name");
  info.pid = *pid;
  info.owner = ChildText(node, "owner");
  info.cmd_line = ChildText(node, "cmdLine");
  info.start_time = ChildText(node, "startTime");
  // The presence of the element decides the field, so "<endTime/>" sets end_time to "" rather than
  // leaving it unset.
  if (Child(node, "endTime")) info.end_time = ChildText(node, "endTime");
  // This tests whether the optional holds a value, not the value itself, so an exit code of 0 is
  // still stored.
  if (*exit_code) info.exit_code = static_cast<int32_t>(**exit_code);
  return info;
}

void AddPrincipalId(pugi::xml_node parent, std::string_view name, const PrincipalId& id) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddText(node, "name", id.name);
  AddText(node, "domain", id.domain);
}

// Both children must be present, though either may be empty.
Result<PrincipalId> ReadPrincipalId(const pugi::xml_node& node) {
  auto name = ReadString(node, "name");
  if (!name.ok()) return name.error();
  auto domain = ReadString(node, "domain");
  if (!domain.ok()) return domain.error();
  return PrincipalId{*name, *domain};
}

void AddPersonDetails(pugi::xml_node parent, std::string_view name, const PersonDetails& d) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddIfSet(node, "description", d.description);
  AddIfSet(node, "emailAddress", d.email_address);
  AddIfSet(node, "firstName", d.first_name);
  AddIfSet(node, "lastName", d.last_name);
}

// This never fails. A null node, such as a missing <details>, yields four empty strings, which
// matches what AddPersonDetails leaves out.
PersonDetails ReadPersonDetails(const pugi::xml_node& node) {
  return {ChildText(node, "description"), ChildText(node, "emailAddress"),
          ChildText(node, "firstName"), ChildText(node, "lastName")};
}

void AddPersonUser(pugi::xml_node parent, std::string_view name, const PersonUser& user) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddPrincipalId(node, "id", user.id);
  AddPersonDetails(node, "details", user.details);
  AddBool(node, "disabled", user.disabled);
}

// The id and both of its fields are required. details is optional, and disabled defaults to false
// when absent but must be valid when present.
Result<PersonUser> ReadPersonUser(const pugi::xml_node& node) {
  pugi::xml_node id_node = Child(node, "id");
  if (!id_node) return Malformed(node, "no id");
  auto id = ReadPrincipalId(id_node);
  if (!id.ok()) return id.error();
  PersonUser user{*id, ReadPersonDetails(Child(node, "details")), false};
  if (Child(node, "disabled")) {
    auto disabled = ReadBool(node, "disabled");
    if (!disabled.ok()) return disabled.error();
    user.disabled = *disabled;
  }
  return user;
}

// Written as the ValueType attribute by both AddIssuedToken and AddTokenHeader. No reader checks
// it.
constexpr char kTokenValueType[] = "urn:corvane:sso:bearer-token";

void AddSsoServiceContent(pugi::xml_node parent, std::string_view name,
                          const SsoServiceContent& content) {
  pugi::xml_node node = parent.append_child(std::string(name).c_str());
  AddRef(node, "sessionManager", content.session_manager);
  AddRef(node, "principalManagementService", content.principal_management_service);
}

// Both references are required. sessionManager is checked first.
Result<SsoServiceContent> ReadSsoServiceContent(const pugi::xml_node& node) {
  auto session_manager = ReadRefChild(node, "sessionManager");
  if (!session_manager.ok()) return session_manager.error();
  auto principals = ReadRefChild(node, "principalManagementService");
  if (!principals.ok()) return principals.error();
  return SsoServiceContent{*session_manager, *principals};
}

void AddIssuedToken(pugi::xml_node body, const SecurityToken& token) {
  pugi::xml_node collection = body.append_child("RequestSecurityTokenResponseCollection");
  // A default namespace on the collection applies to every unprefixed descendant. The "wsse"
  // prefix is declared separately on the token element below.
  collection.append_attribute("xmlns").set_value(soap::kTrustNs);
  pugi::xml_node response = collection.append_child("RequestSecurityTokenResponse");
  AddText(response, "TokenType", "urn:oasis:names:tc:SAML:2.0:assertion");
  pugi::xml_node lifetime = response.append_child("Lifetime");
  AddText(lifetime, "Created", token.created);
  AddText(lifetime, "Expires", token.expires);
  pugi::xml_node requested = response.append_child("RequestedSecurityToken");
  // AddText returns the new element so that attributes can be added to it.
  pugi::xml_node bst = AddText(requested, "wsse:BinarySecurityToken", token.token);
  bst.append_attribute("xmlns:wsse").set_value(soap::kSecurityNs);
  bst.append_attribute("ValueType").set_value(kTokenValueType);
}

// Only the first response is read. TokenType and namespaces are not checked. The token text is
// trimmed and must be non-empty. A missing Lifetime leaves created and expires as "".
Result<SecurityToken> ReadIssuedToken(const pugi::xml_node& collection) {
  pugi::xml_node response = Child(collection, "RequestSecurityTokenResponse");
  if (!response) return Malformed(collection, "no RequestSecurityTokenResponse");
  SecurityToken token;
  // Null nodes pass through Child and ChildText, so a missing RequestedSecurityToken also ends up
  // as "" and is caught by the empty check.
  token.token = common::TrimSpace(
      ChildText(Child(response, "RequestedSecurityToken"), "BinarySecurityToken"));
  if (token.token.empty()) return Malformed(response, "no token");
  token.created = ChildText(Child(response, "Lifetime"), "Created");
  token.expires = ChildText(Child(response, "Lifetime"), "Expires");
  return token;
}

// Only the token text is sent in the header. The lifetime stays with the caller.
void AddTokenHeader(pugi::xml_node header, const SecurityToken& token) {
  pugi::xml_node security = header.append_child("wsse:Security");
  security.append_attribute("xmlns:wsse").set_value(soap::kSecurityNs);
  pugi::xml_node bst = soap::AddText(security, "wsse:BinarySecurityToken", token.token);
  bst.append_attribute("ValueType").set_value(kTokenValueType);
}

std::string TokenInHeader(const pugi::xml_node& header) {
  // Missing Security or BinarySecurityToken elements yield null nodes whose text is "", so there
  // is no separate absence check.
  pugi::xml_node bst = soap::Child(soap::Child(header, "Security"), "BinarySecurityToken");
  return common::TrimSpace(bst.text().get());
}

void AddUsernameTokenHeader(pugi::xml_node header, const std::string& user,
                            const std::string& password) {
  pugi::xml_node security = header.append_child("wsse:Security");
  security.append_attribute("xmlns:wsse").set_value(soap::kSecurityNs);
  pugi::xml_node token = security.append_child("wsse:UsernameToken");
  soap::AddText(token, "wsse:Username", user);
  soap::AddText(token, "wsse:Password", password);
}

// Returns false only when UsernameToken is missing. In that case `user` and `password` are left
// untouched, and both pointers must be non-null. Missing Username or Password children still
// return true, with "".
bool UsernameTokenInHeader(const pugi::xml_node& header, std::string* user, std::string* password) {
  pugi::xml_node token = soap::Child(soap::Child(header, "Security"), "UsernameToken");
  if (!token) return false;
  *user = soap::ChildText(token, "Username");
  *password = soap::ChildText(token, "Password");
  return true;
}

}  // namespace dravik::codec
