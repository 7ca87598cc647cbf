// Records of the management server's API: what the client sends and receives, and what the
// simulator keeps. Their XML forms are in codec.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dravik {

// A managed object on the server: its type ("VirtualMachine", "Folder") and its value.
struct ManagedObjectReference {
  std::string type;
  std::string value;
  bool operator==(const ManagedObjectReference&) const = default;
};
using MoRef = ManagedObjectReference;

struct AboutInfo {
  std::string name;
  std::string full_name;
  std::string version;
  std::string api_version;
  std::string instance_uuid;
};

// The entry points of the management API, read once per client.
struct ServiceContent {
  MoRef root_folder;
  MoRef property_collector;
  MoRef session_manager;
  MoRef authorization_manager;
  MoRef guest_operations_manager;
  AboutInfo about;
};

struct UserSession {
  std::string key;
  std::string user_name;
  std::string full_name;
  std::string login_time;
};

// A role and its privilege identifiers ("VirtualMachine.GuestOperations.Execute").
struct AuthorizationRole {
  int32_t role_id = 0;
  bool system = false;
  std::string name;
  std::string label;
  std::string summary;
  std::vector<std::string> privileges;
};

// A principal's role on an entity; `propagate` extends it to the entity's children.
struct Permission {
  MoRef entity;
  std::string principal;  // "user@domain" or a group name
  bool group = false;
  int32_t role_id = 0;
  bool propagate = false;
};

// The guest operating system's account for guest operations.
struct GuestAuth {
  std::string username;
  std::string password;
  bool interactive_session = false;
};

// Attributes of a file sent to the guest: POSIX attributes carry permission bits.
struct GuestFileAttributes {
  bool posix = false;
  std::optional<int64_t> permissions;
};

struct FileTransferInformation {
  int64_t size = 0;
  std::string url;
};

struct GuestProgramSpec {
  std::string program_path;
  std::string arguments;
  std::string working_directory;
  std::vector<std::string> env_variables;  // "NAME=value"
};

struct GuestProcessInfo {
  std::string name;
  int64_t pid = 0;
  std::string owner;
  std::string cmd_line;
  std::string start_time;
  std::optional<std::string> end_time;  // set once the process has ended
  std::optional<int32_t> exit_code;
};

// A single-sign-on principal: name and domain ("administrator", "corvane.local").
struct PrincipalId {
  std::string name;
  std::string domain;
  bool operator==(const PrincipalId&) const = default;
};

struct PersonDetails {
  std::string description;
  std::string email_address;
  std::string first_name;
  std::string last_name;
};

struct PersonUser {
  PrincipalId id;
  PersonDetails details;
  bool disabled = false;
};

// The entry points of the single-sign-on administration service.
struct SsoServiceContent {
  MoRef session_manager;
  MoRef principal_management_service;
};

// A token of the security-token service: presented, it stands for the principal it was issued
// to until it expires.
struct SecurityToken {
  std::string token;
  std::string created;  // RFC 3339
  std::string expires;
};

}  // namespace dravik
