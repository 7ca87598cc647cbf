// The simulated nodes of quenor-sim: every powered-on Linux VirtualMachine of the clusters named
// on the command line becomes a sandbox with its own host name, account, files, address and
// OpenSSH server. Needs root (namespaces, mounts, veth devices).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/error.h"
#include "sim/controllers/api.h"
#include "sim/nodes/node.h"

namespace sim::nodes {

struct FarmOptions {
  std::string root;                // one folder per node under it
  std::set<std::string> clusters;  // "namespace/name" of the clusters that get nodes
  long long log_bytes = 1 << 20;   // generated log bytes per node
  std::string api_address;         // host:port of the simulator's API server
};

// "ns/a,ns/b" into a set; each entry must be namespace/name.
common::Result<std::set<std::string>> ParseClusterList(const std::string& text);

class Farm {
 public:
  Farm(controllers::Api& mgmt, FarmOptions options);
  ~Farm();
  Farm(const Farm&) = delete;
  Farm& operator=(const Farm&) = delete;

  // Refuses without root; starts the API relay and the thread that keeps nodes in step with
  // the VMs.
  common::Status Start();
  void Stop();

 private:
  struct Node {
    NodeSpec spec;
    Sandbox box;
  };
  void Loop();
  void SyncOnce();
  common::Status StartNode(const kube::Object& vm, const std::string& cluster);
  common::Status PublishAddress(const kube::Object& vm, const std::string& ip);
  std::string AllocateAddress(const std::string& uid);

  controllers::Api& mgmt_;
  FarmOptions options_;
  std::map<std::string, Node> nodes_;  // by namespace/VM name
  std::set<std::string> addresses_;
  std::map<std::string, std::string> failed_;  // last start error by VM, reported once
  pid_t relay_pid_ = -1;
  std::string socket_dir_;
  unsigned next_uid_ = 0;
  int next_veth_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace sim::nodes
