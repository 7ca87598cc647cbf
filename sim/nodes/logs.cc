/*
 * Generates a node's log tree. GenerateLogs makes pods/, containers/ and kubernetes/ under the log
 * folder, fills one 0.log per listed container with WriteLines, and links each container log name
 * to its pod log; the sizes come from per cent shares of the requested total.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>

#include "common/files.h"
#include "fmt/format.h"
#include "sim/nodes/node.h"

namespace sim::nodes {
namespace {

struct LogFile {
  std::string pod_folder;  // under pods/: <namespace>_<pod>_<uid>
  std::string container;
  std::string link;  // under containers/: <pod>_<namespace>_<container>-<id>.log
  // The three shares are 30, 30 and 20, and the audit log takes the last 20, so the four files add
  // up to the total.
  int share;         // per cent of the node's log bytes
};

// Lines of `bytes` in CRI log format whose text does not compress away, so that archive
// sizes follow the configured size.
common::Status WriteLines(const std::string& path, const std::string& tag, long long bytes) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return common::PathError("open", path, errno);
  // Seeded from the path, so rewriting the same file within one build gives the same lines.
  std::mt19937_64 rng(std::hash<std::string>{}(path));
  long long written = 0;
  for (long long n = 1; written < bytes; ++n) {
    // Two random 64-bit values add 32 hex digits to each line, which keeps the text from
    // compressing away; the time field just cycles with n.
    std::string line =
        fmt::format("2026-01-01T00:00:{:02}.{:09}Z stdout F {} line {} {:016x}{:016x}\n", n % 60,
                    n % 1000000000, tag, n, rng(), rng());
    // The last line is cut short so the file holds exactly `bytes`, and it may then lack its
    // newline; with zero or fewer bytes the loop never runs and the file is empty.
    if (written + static_cast<long long>(line.size()) > bytes) line.resize(bytes - written);
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) {
      std::fclose(f);
      return common::PathError("write", path, errno);
    }
    written += static_cast<long long>(line.size());
  }
  if (std::fclose(f) != 0) return common::PathError("close", path, errno);
  return common::Ok();
}

}  // namespace

common::Status GenerateLogs(const std::string& log_dir, const std::string& node, long long bytes) {
  // 16 hex digits from the hash of the node name, repeated four times in each link name as a
  // 64-digit container id.
  const std::string id = fmt::format("{:016x}", std::hash<std::string>{}(node));
  const std::vector<LogFile> files = {
      {"kube-system_kube-proxy-" + node + "_" + id, "kube-proxy",
       "kube-proxy-" + node + "_kube-system_kube-proxy-" + id + id + id + id + ".log", 30},
      {"kube-system_wevel-node-" + node + "_" + id, "wevel-node",
       "wevel-node-" + node + "_kube-system_wevel-node-" + id + id + id + id + ".log", 30},
      {"pelmo-system_node-agent-" + node + "_" + id, "agent",
       "node-agent-" + node + "_pelmo-system_agent-" + id + id + id + id + ".log", 20},
  };
  for (const char* sub : {"pods", "containers", "kubernetes"}) {
    if (auto st = common::MakeDirs(common::JoinPath(log_dir, sub), 0755); !st.ok()) return st;
  }
  for (const LogFile& f : files) {
    const std::string folder = log_dir + "/pods/" + f.pod_folder + "/" + f.container;
    if (auto st = common::MakeDirs(folder, 0755); !st.ok()) return st;
    const std::string log = folder + "/0.log";
    // Integer per cent: with bytes 1000 this file gets 1000*30/100 = 300 bytes.
    if (auto st = WriteLines(log, f.container, bytes * f.share / 100); !st.ok()) return st;
    // The link points at the path the node sees (/var/log is the node's log folder).
    const std::string target = "/var/log/pods/" + f.pod_folder + "/" + f.container + "/0.log";
    const std::string link = log_dir + "/containers/" + f.link;
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0)
      return common::PathError("symlink", link, errno);
  }
  return WriteLines(log_dir + "/kubernetes/kube-apiserver-audit.log", "audit", bytes * 20 / 100);
}

}  // namespace sim::nodes
