/*
 * Keeps one sandboxed node running for each powered-on VirtualMachine of the configured clusters.
 * Start checks for root, opens a relay from a short-path Unix socket to the simulator's API
 * address, and starts a thread that calls SyncOnce about every half second. SyncOnce starts nodes
 * for new VMs and republishes their addresses. It also tears down nodes whose VM has gone or was
 * powered off. Loop, SyncOnce and StartNode change nodes_ and addresses_, and the writes to nodes_
 * take nodes_mu_, which FindGuest also takes. When Loop ends after Stop sets stop_, it stops every
 * remaining node.
 */
#include "sim/nodes/farm.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/base64.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/labels.h"
#include "sim/dravik/inventory.h"

namespace sim::nodes {
namespace {

// Returns "" for every failure: the lookup fails, the secret is absent, or the value under
// data.key is not valid base64, since secret data is stored base64-encoded. Callers treat "" as
// "not ready yet".
std::string SecretValue(controllers::Api& mgmt, const std::string& ns, const std::string& name,
                        const std::string& key) {
  auto s = mgmt.Find(controllers::kinds::kSecret, ns, name);
  if (!s.ok() || !s->has_value()) return "";
  auto v = common::Base64Decode((*s)->GetString({"data", key}));
  return v.ok() ? *v : "";
}

// The account's id: the first free one from 7001 in the host's user database, so that files in
// the nodes' folders belong to nobody on the host.
unsigned FreeUid() {
  // Searches upward until getpwuid finds no entry, so it ends at the first unused id at or above
  // 7001.
  for (unsigned uid = 7001;; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
}

}  // namespace

// Splits on commas, trims, skips empty items, and needs exactly one inner slash. For example "
// ns/a, ,ns/b,ns/a" gives {ns/a, ns/b}, with the duplicate collapsing in the set, while "a/b/c",
// "/a" and "a/" all fail.
common::Result<std::set<std::string>> ParseClusterList(const std::string& text) {
  std::set<std::string> out;
  for (const std::string& item : common::Split(text, ",")) {
    const std::string entry = common::TrimSpace(item);
    if (entry.empty()) continue;
    auto slash = entry.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == entry.size() ||
        entry.find('/', slash + 1) != std::string::npos) {
      return common::Error(
          fmt::format("invalid cluster {}: must be namespace/name", common::Quote(entry)));
    }
    out.insert(entry);
  }
  return out;
}

Farm::Farm(controllers::Api& mgmt, FarmOptions options)
    : mgmt_(mgmt), options_(std::move(options)) {}

// Stop is written to be repeatable: the join only runs when joinable, and relay_pid_ and
// socket_dir_ are reset.
Farm::~Farm() { Stop(); }

common::Status Farm::Start() {
  if (::geteuid() != 0) {
    return common::Error("simulated nodes need root (namespaces, mounts and network devices)");
  }
  // The root folder is private (0700) because node folders under it hold the cluster's ssh
  // secrets.
  if (auto st = common::MakeDirs(options_.root, 0700); !st.ok()) return st;
  // Taken once per Start; StartNode copies next_uid_ into every node's spec without changing it.
  next_uid_ = FreeUid();
  // A socket path has at most 107 bytes: the relay's lives in a short folder of its own.
  auto socket_dir = common::MakeTempDir("quenor-sim-nodes-");
  if (!socket_dir.ok()) return socket_dir.error();
  socket_dir_ = *socket_dir;
  const std::string socket = socket_dir_ + "/api.sock";
  // socat forks a connection per client and forwards each to the API server over TCP. Mode 0666
  // lets the unprivileged node account connect to the socket.
  auto relay = SpawnTied({"socat", fmt::format("UNIX-LISTEN:{},fork,mode=0666", socket),
                          "TCP:" + options_.api_address},
                         options_.root + "/relay.log");
  if (!relay.ok()) return relay.error();
  relay_pid_ = *relay;
  // The thread starts last, so Loop never runs before the relay and socket folder exist.
  thread_ = std::thread([this] { Loop(); });
  return common::Ok();
}

void Farm::Stop() {
  // Set before the join so Loop leaves its wait within one 100 ms step, then tears its nodes down
  // before join returns.
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (relay_pid_ > 0) {
    // The relay is not a node sandbox, but it is stopped through the same StopSandbox path by
    // wrapping its pid.
    Sandbox relay{relay_pid_, ""};
    StopSandbox(relay);
    relay_pid_ = -1;
  }
  if (!socket_dir_.empty()) (void)common::RemoveAll(socket_dir_);
  socket_dir_.clear();
}

void Farm::Loop() {
  while (!stop_.load()) {
    SyncOnce();
    // The pause is five 100 ms sleeps rather than one, so a stop request is seen within about 100
    // ms.
    for (int i = 0; i < 5 && !stop_.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::map<std::string, Node> nodes;
  {
    std::lock_guard<std::mutex> lock(nodes_mu_);
    // Swapping under the lock empties nodes_ at once for FindGuest, and the slow sandbox stops
    // then run outside the lock.
    nodes.swap(nodes_);
  }
  for (auto& [key, node] : nodes) {
    StopSandbox(node.box);
    (void)common::RemoveAll(node.spec.dir);
  }
}

void Farm::SyncOnce() {
  std::set<std::string> seen;
  for (const std::string& cluster : options_.clusters) {
    // ParseClusterList guarantees one slash, so "ns/c1" splits into "ns" and "c1".
    const std::string ns = cluster.substr(0, cluster.find('/'));
    const std::string name = cluster.substr(cluster.find('/') + 1);
    auto vms =
        mgmt_.List(controllers::kinds::kVirtualMachine, ns, {{model::kClusterNameLabel, name}});
    if (!vms.ok()) continue;
    for (const kube::Object& vm : *vms) {
      // Only poweredOn VMs are marked seen, so powering a VM off removes its node in the sweep
      // below.
      if (vm.GetString({"status", "powerState"}) != "poweredOn") continue;
      const std::string key = ns + "/" + vm.Name();
      seen.insert(key);
      auto it = nodes_.find(key);
      if (it == nodes_.end()) {
        if (auto st = StartNode(vm, name); !st.ok()) {
          // A failure is printed only when its message differs from the last one for that VM. A
          // secret that is still missing therefore logs once, not every half second.
          if (failed_[key] != st.error().message()) {
            std::fprintf(stderr, "quenor-sim: node %s: %s\n", key.c_str(),
                         st.error().message().c_str());
            failed_[key] = st.error().message();
          }
        }
        // A failed start leaves no entry, so the next pass tries again.
        continue;
      }
      // Puts back the node's address if the VM's status.vmIp has been overwritten or cleared.
      if (vm.GetString({"status", "vmIp"}) != it->second.spec.ip)
        (void)PublishAddress(vm, it->second.spec.ip);
    }
  }
  // Sweep: any node whose key was not seen this pass is stopped, its folder removed and its
  // address freed for reuse.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (seen.count(it->first) > 0) {
      ++it;
      continue;
    }
    StopSandbox(it->second.box);
    (void)common::RemoveAll(it->second.spec.dir);
    addresses_.erase(it->second.spec.ip);
    std::lock_guard<std::mutex> lock(nodes_mu_);
    it = nodes_.erase(it);
  }
}

std::string Farm::AllocateAddress(const std::string& uid) {
  // 198.18.0.0/15 is set aside for network tests; .0.0 to .0.255 stay free for the gateway.
  unsigned n = static_cast<unsigned>(std::hash<std::string>{}(uid) % (131072 - 512)) + 256;
  for (;; n = n + 1 >= 131072 ? 256 : n + 1) {
    std::string ip = fmt::format("198.{}.{}.{}", 18 + (n >> 16), (n >> 8) & 255, n & 255);
    if ((n & 255) == 0 || (n & 255) == 255 || addresses_.count(ip) > 0) continue;
    return ip;
  }
}

common::Status Farm::StartNode(const kube::Object& vm, const std::string& cluster) {
  const std::string ns = vm.Namespace();
  NodeSpec spec;
  spec.name = vm.Name();
  spec.dir = options_.root + "/" + ns + "_" + vm.Name();
  // A node is control plane only when its cluster-role label is exactly "controlplane". A missing
  // label counts as a worker.
  spec.control_plane = vm.Label(model::kCapfClusterRoleLabel).value_or("") == "controlplane";
  spec.windows = dravik::IsWindowsVm(vm);
  // The secrets are found by name from the cluster name: <cluster>-ssh-password and <cluster>-ssh.
  spec.password = SecretValue(mgmt_, ns, cluster + "-ssh-password", "ssh-passwordkey");
  spec.private_key = SecretValue(mgmt_, ns, cluster + "-ssh", "ssh-privatekey");
  // Returning before anything is created means a VM whose secrets are not there yet costs nothing
  // until a later pass finds them.
  if (spec.password.empty() || spec.private_key.empty())
    return common::Error("waiting for the cluster's ssh secrets");
  if (spec.control_plane) {
    std::string conf = SecretValue(mgmt_, ns, cluster + "-kubeconfig", "value");
    if (conf.empty()) return common::Error("waiting for the cluster's kubeconfig secret");
    // The node reaches the API server through its relay on its own port 6443.
    spec.admin_conf = common::ReplaceAll(conf, "https://" + options_.api_address + "/",
                                         "https://127.0.0.1:6443/");
  }
  spec.api_socket = socket_dir_ + "/api.sock";
  spec.log_bytes = options_.log_bytes;
  spec.uid = next_uid_;
  // Hashing the VM's UID tends to give the same VM the same starting point for its address on each
  // start.
  spec.ip = AllocateAddress(vm.UID());
  (void)common::RemoveAll(spec.dir);
  if (auto st = WriteNodeFiles(spec); !st.ok()) return st;
  // Keeps the interface name short: "qn", at most five pid digits, "x" and a counter, well inside
  // Linux's 15-character limit. The pid part keeps two simulators on one host apart.
  const std::string veth = fmt::format("qn{}x{}", ::getpid() % 100000, next_veth_++);
  auto box = StartSandbox(spec, veth);
  addresses_.insert(spec.ip);  // a failed address (another simulator's route) is not tried again
  if (!box.ok()) {
    (void)common::RemoveAll(spec.dir);
    return box.error();
  }
  (void)common::WriteFileAtomic(spec.dir + "/address", spec.ip + "\n", 0644);
  const std::string ip = spec.ip;
  // The guest gets a copy of the spec and the sandbox pid, and is built before the spec is moved
  // into nodes_.
  auto guest = std::make_shared<NodeGuest>(spec, box->pid);
  {
    std::lock_guard<std::mutex> lock(nodes_mu_);
    nodes_[ns + "/" + vm.Name()] = Node{std::move(spec), *box, std::move(guest)};
  }
  // The node is already recorded, so a failed publish is reported but not undone; SyncOnce
  // republishes on a later pass.
  return PublishAddress(vm, ip);
}

// Returns null for an unknown "namespace/VM name" key. The shared pointer keeps a guest usable
// even if its node is removed meanwhile.
std::shared_ptr<dravik::Guest> Farm::FindGuest(const std::string& vm_key) {
  std::lock_guard<std::mutex> lock(nodes_mu_);
  auto it = nodes_.find(vm_key);
  return it != nodes_.end() ? it->second.guest : nullptr;
}

common::Status Farm::PublishAddress(const kube::Object& vm, const std::string& ip) {
  // Works on a copy so the caller's object is untouched; only status.vmIp changes before the
  // status update.
  kube::Object status = vm;
  status.Set({"status", "vmIp"}, ip);
  auto r = mgmt_.UpdateStatus(controllers::kinds::kVirtualMachine, status);
  return r.ok() ? common::Ok() : common::Status(r.error());
}

}  // namespace sim::nodes
