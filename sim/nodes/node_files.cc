/*
 * Builds a node's host folder. WriteNodeFiles makes the directory tree at 0700, gives home and, on
 * Windows nodes, the emulated Windows temp folder to the node account, then opens the folders the
 * sandbox and the account must read. It then writes the configuration, sshd settings, secrets,
 * scripts from the embedded file table and a memory file, and finishes by generating the logs.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/files.h"
#include "fmt/format.h"
#include "sim/nodes/embedded.h"
#include "sim/nodes/node.h"

namespace sim::nodes {
namespace {

// A word for a POSIX shell: single-quoted, a single quote closed, escaped and reopened.
std::string ShellWord(const std::string& s) {
  // Example: it's becomes 'it'\''s', which a POSIX shell reads back as the original text.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Looks up an embedded file by name; an unknown name yields empty content, which is then written
// as an empty file.
const char* EmbeddedText(const std::string& name) {
  for (const auto& f : NodeFiles()) {
    if (name == f.name) return f.content;
  }
  return "";
}

std::string SshdConfig(bool windows) {
  // A Windows node takes only the node's key, and every command line goes to the program that
  // answers for PowerShell.
  const std::string windows_part =
      windows ? "ForceCommand /usr/bin/python3 /run/quenor-node/windows_shell.py\n" : "";
  // Password login is turned off for Windows nodes, and only the node account may log in at all.
  return fmt::format(
      "# sshd of a simulated node: login for the node account only.\n"
      "Port 22\n"
      "HostKey /etc/ssh/ssh_host_ed25519_key\n"
      "PasswordAuthentication {}\n"
      "KbdInteractiveAuthentication no\n"
      "PubkeyAuthentication yes\n"
      "AuthorizedKeysFile .ssh/authorized_keys\n"
      "UsePAM no\n"
      "PermitRootLogin no\n"
      "AllowUsers {}\n"
      "PidFile /run/sshd.pid\n"
      "MaxStartups 100\n"
      "MaxSessions 100\n"
      "Subsystem sftp internal-sftp\n"
      "{}",
      windows ? "no" : "yes", kNodeUser, windows_part);
}

common::Status Chown(const std::string& path, unsigned uid) {
  // The same number serves as user and group id, since NodeSpec keeps one uid for both.
  if (::chown(path.c_str(), uid, uid) != 0) return common::PathError("chown", path, errno);
  return common::Ok();
}

}  // namespace

common::Status WriteNodeFiles(const NodeSpec& spec) {
  const std::string& d = spec.dir;
  // Everything starts at 0700; bin, log, home, etc and its subfolders are opened to 0755 further
  // down, once their content is in place.
  for (const char* sub : {"etc/ssh", "etc/kubernetes", "etc-layer", "secrets", "bin", "log"}) {
    if (auto st = common::MakeDirs(common::JoinPath(d, sub), 0700); !st.ok()) return st;
  }
  const std::string home = d + "/home/" + kNodeUser;
  if (auto st = common::MakeDirs(home, 0750); !st.ok()) return st;
  if (auto st = Chown(home, spec.uid); !st.ok()) return st;
  if (auto st = common::MakeDirs(d + "/tmp", 0700); !st.ok()) return st;
  if (spec.windows) {
    // C:\Windows\Temp of a Windows node, written by the node account.
    const std::string temp = d + "/win/C/Windows/Temp";
    if (auto st = common::MakeDirs(temp, 0755); !st.ok()) return st;
    for (const std::string& p : {d + "/win", d + "/win/C", d + "/win/C/Windows"}) {
      if (::chmod(p.c_str(), 0755) != 0) return common::PathError("chmod", p, errno);
    }
    if (auto st = Chown(temp, spec.uid); !st.ok()) return st;
  }
  // 01777 makes tmp writable by every user with the sticky bit, so a user can delete only their
  // own files there.
  if (::chmod((d + "/tmp").c_str(), 01777) != 0)
    return common::PathError("chmod", d + "/tmp", errno);
  // The sandbox reads the folder as root; the node account only through the mounts.
  if (::chmod(d.c_str(), 0755) != 0) return common::PathError("chmod", d, errno);
  for (const char* sub : {"bin", "log", "home"}) {
    const std::string path = common::JoinPath(d, sub);
    if (::chmod(path.c_str(), 0755) != 0) return common::PathError("chmod", path, errno);
  }

  // String values are shell-quoted so each line is a valid shell assignment; NODE_UID is a plain
  // number. NODE_DIR is the fixed path the folder has inside the node, the same one sshd_config
  // uses for windows_shell.py, not the host path d.
  const std::string conf = fmt::format(
      "NODE_NAME={}\nNODE_DIR={}\nNODE_IP={}\nGATEWAY_IP={}\nNODE_USER={}\nNODE_UID={}\n"
      "API_SOCKET={}\n",
      ShellWord(spec.name), ShellWord("/run/quenor-node"), ShellWord(spec.ip),
      ShellWord(kGatewayIp), ShellWord(kNodeUser), spec.uid, ShellWord(spec.api_socket));
  struct File {
    std::string path, data;
    mode_t mode;
  };
  std::vector<File> files = {
      {"etc/quenor-node.conf", conf, 0644},
      {"etc/ssh/sshd_config", SshdConfig(spec.windows), 0644},
      {"windows_shell.py", EmbeddedText("windows_shell.py"), 0644},
      {"secrets/password", spec.password, 0600},
      {"secrets/key", spec.private_key, 0600},
      {"init.sh", EmbeddedText("node_init.sh"), 0700},
      {"bin/free", EmbeddedText("node_free.sh"), 0755},
  };
  if (spec.control_plane) files.push_back({"etc/kubernetes/admin.conf", spec.admin_conf, 0600});
  // Written only when absent, so an existing memory value survives a rewrite of the folder.
  if (!common::PathExists(d + "/memory")) files.push_back({"memory", "60\n", 0644});
  for (const File& f : files) {
    // Stops at the first file that cannot be written; files written before it stay in place.
    if (auto st = common::WriteFileAtomic(common::JoinPath(d, f.path), f.data, f.mode); !st.ok())
      return st;
  }
  for (const char* sub : {"etc", "etc/ssh", "etc/kubernetes"}) {
    if (::chmod(common::JoinPath(d, sub).c_str(), 0755) != 0)
      return common::PathError("chmod", common::JoinPath(d, sub), errno);
  }
  // Logs come last, into log/, which already has mode 0755.
  return GenerateLogs(d + "/log", spec.name, spec.log_bytes);
}

}  // namespace sim::nodes
