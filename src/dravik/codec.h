// The XML form of each record of types.h, written by one side and read by the other: the client
// writes arguments and reads answers, the simulator reads arguments and writes answers, both
// through these functions. Add* appends an element of the given name to `parent`; Read* decodes
// an element and refuses a missing or malformed field with an error naming it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dravik/types.h"
#include "pugixml.hpp"

namespace dravik::codec {

// Scalars of a child element: "true"/"false", decimal integers within `bits` bits.
common::Result<std::string> ReadString(const pugi::xml_node& node, std::string_view child);
common::Result<int64_t> ReadInt(const pugi::xml_node& node, std::string_view child, int bits);
common::Result<bool> ReadBool(const pugi::xml_node& node, std::string_view child);
void AddBool(pugi::xml_node parent, std::string_view name, bool value);
void AddInt(pugi::xml_node parent, std::string_view name, int64_t value);

common::Result<MoRef> ReadRef(const pugi::xml_node& node);
common::Result<MoRef> ReadRefChild(const pugi::xml_node& node, std::string_view child);

void AddServiceContent(pugi::xml_node parent, std::string_view name, const ServiceContent& c);
common::Result<ServiceContent> ReadServiceContent(const pugi::xml_node& node);

void AddUserSession(pugi::xml_node parent, std::string_view name, const UserSession& s);
common::Result<UserSession> ReadUserSession(const pugi::xml_node& node);

void AddRole(pugi::xml_node parent, std::string_view name, const AuthorizationRole& role);
common::Result<AuthorizationRole> ReadRole(const pugi::xml_node& node);

void AddPermission(pugi::xml_node parent, std::string_view name, const Permission& p);
common::Result<Permission> ReadPermission(const pugi::xml_node& node);

void AddGuestAuth(pugi::xml_node parent, std::string_view name, const GuestAuth& auth);
common::Result<GuestAuth> ReadGuestAuth(const pugi::xml_node& node);

void AddFileAttributes(pugi::xml_node parent, std::string_view name, const GuestFileAttributes& a);
common::Result<GuestFileAttributes> ReadFileAttributes(const pugi::xml_node& node);

void AddFileTransferInformation(pugi::xml_node parent, std::string_view name,
                                const FileTransferInformation& info);
common::Result<FileTransferInformation> ReadFileTransferInformation(const pugi::xml_node& node);

void AddProgramSpec(pugi::xml_node parent, std::string_view name, const GuestProgramSpec& spec);
common::Result<GuestProgramSpec> ReadProgramSpec(const pugi::xml_node& node);

void AddProcessInfo(pugi::xml_node parent, std::string_view name, const GuestProcessInfo& info);
common::Result<GuestProcessInfo> ReadProcessInfo(const pugi::xml_node& node);

void AddPrincipalId(pugi::xml_node parent, std::string_view name, const PrincipalId& id);
common::Result<PrincipalId> ReadPrincipalId(const pugi::xml_node& node);

void AddPersonDetails(pugi::xml_node parent, std::string_view name, const PersonDetails& d);
PersonDetails ReadPersonDetails(const pugi::xml_node& node);

void AddPersonUser(pugi::xml_node parent, std::string_view name, const PersonUser& user);
common::Result<PersonUser> ReadPersonUser(const pugi::xml_node& node);

void AddSsoServiceContent(pugi::xml_node parent, std::string_view name,
                          const SsoServiceContent& content);
common::Result<SsoServiceContent> ReadSsoServiceContent(const pugi::xml_node& node);

// The token service's answer: <RequestSecurityTokenResponseCollection> in the body, with the
// token and its lifetime.
void AddIssuedToken(pugi::xml_node body, const SecurityToken& token);
common::Result<SecurityToken> ReadIssuedToken(const pugi::xml_node& collection);

// The header that presents a token: <wsse:Security><wsse:BinarySecurityToken>...
void AddTokenHeader(pugi::xml_node header, const SecurityToken& token);
// The token of such a header, "" when there is none.
std::string TokenInHeader(const pugi::xml_node& header);
// The header of a token request: <wsse:Security><wsse:UsernameToken> with name and password.
void AddUsernameTokenHeader(pugi::xml_node header, const std::string& user,
                            const std::string& password);
// The name and password of such a header; false when there is none.
bool UsernameTokenInHeader(const pugi::xml_node& header, std::string* user, std::string* password);

}  // namespace dravik::codec
