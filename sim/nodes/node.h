// One simulated Linux node: the files of its folder, and the sandbox that runs it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace sim::nodes {

// The account the collectors log in as.
inline constexpr const char* kNodeUser = "corvane-system-user";
// The host-side address every node routes back to (one per host veth, same on each).
inline constexpr const char* kGatewayIp = "198.18.0.1";

struct NodeSpec {
  std::string name;  // the VM's name: host name of the node
  std::string dir;   // the node's folder on the host
  std::string ip;    // its address (198.18.0.0/15, reached over its own veth)
  bool control_plane = false;
  bool windows = false;     // answered at the protocol level, key login only
  std::string password;     // from the cluster's <name>-ssh-password secret
  std::string private_key;  // from the cluster's <name>-ssh secret (PEM)
  std::string admin_conf;   // control-plane nodes: kubeconfig of the workload cluster
  std::string api_socket;   // relay socket to the simulator's API server ("" = none)
  long long log_bytes = 0;  // total size of the generated logs
  unsigned uid = 0;         // the node account's user and group id
};

// Writes the node's folder: etc (configuration, sshd_config, admin.conf), secrets (0600),
// home, tmp, log (generated pod, container and Kubernetes logs), bin/free, memory.
common::Status WriteNodeFiles(const NodeSpec& spec);

// Writes `bytes` of log lines spread over the pod, container and Kubernetes log folders under
// `log_dir`, the container logs as links to the pod logs as a kubelet makes them.
common::Status GenerateLogs(const std::string& log_dir, const std::string& node, long long bytes);

// Starts a program whose standard output and error go to `log`; it is killed when the calling
// thread ends.
common::Result<pid_t> SpawnTied(std::vector<std::string> args, const std::string& log);

// A running sandbox: the unshare process (in the node's namespaces) and the host-side veth.
struct Sandbox {
  pid_t pid = -1;
  std::string veth;
};

// Starts the node's first process in new namespaces and connects its network: a veth pair
// whose node end is its eth0, and a host route to its address.
common::Result<Sandbox> StartSandbox(const NodeSpec& spec, const std::string& veth);

// Ends every process of the sandbox (its PID namespace goes with its first process) and
// removes the host route; the veth goes with the network namespace.
void StopSandbox(Sandbox& box);

}  // namespace sim::nodes
