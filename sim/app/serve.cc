/*
 * Runs the simulated API server until a signal stops it. RunServe checks its flags, locks the
 * state directory, loads state.json, and builds the API handler, a Persister marked dirty by every
 * cluster change, the controller manager, an optional node farm and an optional management-server
 * listener on the same loopback address. It then writes DIR/address, serves on the calling thread,
 * and on shutdown stops the parts and forces a final save. FaultFile keeps the fault injector in
 * step with DIR/faults.json.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "common/duration.h"
#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "sim/api/clusters.h"
#include "sim/api/faults.h"
#include "sim/api/http_server.h"
#include "sim/api/rest.h"
#include "sim/app/args.h"
#include "sim/app/commands.h"
#include "sim/app/dravik.h"
#include "sim/app/persist.h"
#include "sim/app/state_dir.h"
#include "sim/controllers/controllers.h"
#include "sim/nodes/farm.h"

namespace sim::app {
namespace {

using nlohmann::json;

// Re-reads DIR/faults.json when its modification time changes.
class FaultFile {
 public:
  FaultFile(std::string path, api::FaultInjector& faults)
      : path_(std::move(path)), faults_(faults) {}

  void Refresh() {
    struct stat st {};
    // The stamp is the modification time in nanoseconds, so 1.5 s after the epoch gives
    // 1500000000; it stays 0 when the file cannot be stat'ed.
    long long stamp = 0;
    if (::stat(path_.c_str(), &st) == 0)
      stamp = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    std::lock_guard<std::mutex> lock(mu_);
    // An unchanged stamp returns at once, so repeated calls cost one stat each; the stamp is
    // stored before parsing, so a broken file is reported once until it changes.
    if (stamp == stamp_) return;
    stamp_ = stamp;
    // A vanished file clears every injected fault, once, when the stamp first drops to 0.
    if (stamp == 0) {
      faults_.Clear();
      return;
    }
    auto text = common::ReadFile(path_);
    json doc = text.ok() ? json::parse(*text, nullptr, false) : json();
    if (doc.is_discarded() || doc.is_null()) {
      std::fprintf(stderr, "quenor-sim: ignoring %s: not valid JSON\n", path_.c_str());
      return;
    }
    if (auto st2 = faults_.Load(doc); !st2.ok()) {
      std::fprintf(stderr, "quenor-sim: ignoring %s: %s\n", path_.c_str(),
                   st2.error().message().c_str());
    }
  }

  // Saves faults changed through the API; -1 matches no real stamp, so the next Refresh reloads
  // the file just written.
  void Save(const json& doc) {
    (void)common::WriteFileAtomic(path_, doc.dump(2) + "\n", 0600);
    std::lock_guard<std::mutex> lock(mu_);
    stamp_ = -1;  // re-read on the next request (same content)
  }

 private:
  std::string path_;
  api::FaultInjector& faults_;
  std::mutex mu_;
  long long stamp_ = 0;
};

// The address files, removed however the server ends: a fatal signal removes them before the
// process dies (unlink is safe in a signal handler).
char g_address_file[4096];
// Plain arrays because the fatal-signal handler cannot use std::string; snprintf cuts paths longer
// than 4095 bytes.
char g_dravik_address_file[4096];

// Restoring the default action and raising again makes the process still end with the signal it
// got.
void RemoveAddressAndDie(int sig) {
  if (g_address_file[0] != '\0') ::unlink(g_address_file);
  if (g_dravik_address_file[0] != '\0') ::unlink(g_dravik_address_file);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// `dravik_path` is the management server's address file, "" without one.
void RemoveAddressOnFatalSignals(const std::string& path, const std::string& dravik_path) {
  std::snprintf(g_address_file, sizeof(g_address_file), "%s", path.c_str());
  std::snprintf(g_dravik_address_file, sizeof(g_dravik_address_file), "%s", dravik_path.c_str());
  // Only crash signals come here; SIGINT, SIGTERM, SIGHUP and SIGQUIT go to RunServe's signal
  // thread for a normal shutdown.
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, RemoveAddressAndDie);
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGHUP:
      return "hangup";
    case SIGQUIT:
      return "quit";
    default:
      return "terminate";
  }
}

}  // namespace

common::Result<std::string> LoopbackAddress(const std::string& address) {
  if (address == "localhost") return std::string("127.0.0.1");
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) == 127) return address;
  } else {
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6)) return address;
  }
  return common::Error(fmt::format(
      "refusing to listen on {}: quenor-sim serves only on loopback addresses (127.0.0.0/8, ::1)",
      common::Quote(address)));
}

int RunServe(const std::vector<std::string>& words) {
  auto args = ParseArgs(words,
                        {"state", "port", "address", "watch-timeout", "pace", "dravik-port",
                         "nodes", "node-log-bytes"},
                        {"log-requests", "no-controllers"});
  if (!args.ok()) return Fail(args.error().message());
  if (!args->positional.empty()) return Fail("serve takes no arguments");
  if (!args->Has("state")) return Fail("--state is required");
  auto address = LoopbackAddress(args->Get("address", "127.0.0.1"));
  if (!address.ok()) return Fail(address.error().message());
  // Port 0 leaves the choice to the system; the bound port is read back through server.port()
  // after Listen.
  auto port = common::ParseInt(args->Get("port", "0"), 32);
  if (!port.ok() || *port < 0 || *port > 65535) {
    return Fail(fmt::format("invalid --port {}: must be a number from 0 to 65535",
                            common::Quote(args->Get("port"))));
  }
  auto pace = common::ParseDuration(args->Get("pace", "1s"));
  if (!pace.ok() || pace->count() < 0) {
    return Fail(fmt::format("invalid --pace {}: must be a duration such as 500ms, 2s or 0",
                            common::Quote(args->Get("pace"))));
  }
  // Without --dravik-port no management-server listener starts.
  std::optional<int64_t> dravik_port;
  if (args->Has("dravik-port")) {
    auto p = common::ParseInt(args->Get("dravik-port"), 32);
    if (!p.ok() || *p < 0 || *p > 65535) {
      return Fail(fmt::format("invalid --dravik-port {}: must be a number from 0 to 65535",
                              common::Quote(args->Get("dravik-port"))));
    }
    dravik_port = *p;
  }
  auto node_clusters = nodes::ParseClusterList(args->Get("nodes"));
  if (!node_clusters.ok()) return Fail("invalid --nodes: " + node_clusters.error().message());
  auto node_log_bytes = common::ParseInt(args->Get("node-log-bytes", "1048576"), 64);
  if (!node_log_bytes.ok() || *node_log_bytes < 0) {
    return Fail(fmt::format("invalid --node-log-bytes {}: must be a number of bytes",
                            common::Quote(args->Get("node-log-bytes"))));
  }
  StateDir dir(args->Get("state"));
  // The directory stays locked while dir lives, keeping a second serve or a seed off the same
  // state.
  if (auto st = dir.OpenForWriting(); !st.ok()) return Fail(st.error().message());

  common::Clock& clock = common::SystemClock();
  api::ClusterSet clusters(clock);
  std::string state_file = dir.File("state.json");
  if (auto st = LoadState(state_file, &clusters); !st.ok()) return Fail(st.error().message());

  // Namespace content goes away a moment after the namespace starts terminating, as with a real
  // namespace controller (clients deleting a namespace and its objects in one go rely on it).
  clusters.SetNamespacePurgeDelay(std::chrono::milliseconds(500));
  api::Authenticator auth;
  auth.SetTokens(dir.tokens());
  api::FaultInjector faults;
  FaultFile fault_file(dir.File("faults.json"), faults);
  // Loaded before the API exists, so faults already in the file apply from the first request.
  fault_file.Refresh();

  auto watch_timeout = common::ParseInt(args->Get("watch-timeout", "1800"), 32);
  if (!watch_timeout.ok() || *watch_timeout <= 0) return Fail("invalid --watch-timeout");
  api::ApiServerOptions opts;
  opts.log_requests = args->Has("log-requests");
  opts.default_watch_timeout_seconds = static_cast<int>(*watch_timeout);
  opts.on_faults_changed = [&fault_file](const json& doc) { fault_file.Save(doc); };
  opts.refresh_faults = [&fault_file] { fault_file.Refresh(); };
  std::shared_ptr<api::ApiServer> api;
  // The handler reaches the API server through the shared_ptr, still empty here; it is set after
  // Listen because the API options need the bound port.
  http::Server server(
      {dir.serving().cert_pem, dir.serving().key_pem, dir.ca().cert_pem}, {},
      [&api](const http::Request& req, http::ResponseWriter& w) { api->Handle(req, w); });

  // Signals are taken by one thread; every other thread starts with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, sig);
  // Blocking these before any other thread starts means every thread inherits the mask and only
  // sigwait receives them; ignoring SIGPIPE turns writes to closed connections into errors instead
  // of ending the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  if (auto st = server.Listen(*address, static_cast<int>(*port)); !st.ok()) {
    return Fail(st.error().message());
  }
  std::string host = address->find(':') != std::string::npos ? "[" + *address + "]" : *address;
  std::string url = fmt::format("https://{}:{}", host, server.port());
  opts.server_address = fmt::format("{}:{}", host, server.port());
  api = std::make_shared<api::ApiServer>(clusters, auth, faults, clock, opts);

  // With a 200 ms delay, the file is rewritten about 200 ms after the first change of a burst.
  Persister persister([&clusters] { return clusters.Snapshot(); }, state_file,
                      std::chrono::milliseconds(200));
  clusters.SetChangeListener([&persister] { persister.MarkDirty(); });

  // The controllers pick up where the saved objects stopped.
  controllers::ManagerOptions mopts;
  mopts.pace = *pace;
  mopts.thread = true;
  mopts.server_url = url;
  mopts.ca = dir.ca();
  controllers::Manager manager(clusters, clock, mopts);
  // Without controllers the server keeps objects exactly as clients write them (test fixtures).
  const bool run_controllers = !args->Has("no-controllers");
  if (run_controllers) controllers::RegisterAll(manager);
  if (auto st = controllers::EnsurePlatform(manager.mgmt(), dir.ca().cert_pem); !st.ok()) {
    return Fail(fmt::format("cannot set up the management cluster: {}", st.error().message()));
  }
  if (run_controllers) manager.Start();
  std::unique_ptr<nodes::Farm> farm;
  if (!node_clusters->empty()) {
    farm = std::make_unique<nodes::Farm>(
        manager.mgmt(), nodes::FarmOptions{dir.File("nodes"), *node_clusters, *node_log_bytes,
                                           opts.server_address});
    if (auto st = farm->Start(); !st.ok()) return Fail(st.error().message());
  }
  // A first start writes the freshly seeded state at once rather than waiting for a change.
  if (!common::PathExists(state_file)) {
    if (auto st = persister.Flush(true); !st.ok()) {
      return Fail(fmt::format("cannot write state file: {}", st.error().message()));
    }
  }
  // The management server over the management cluster's virtual machines, on its own listener.
  std::unique_ptr<DravikListener> dravik;
  if (dravik_port) {
    auto listener = DravikListener::Start(dir, clusters.Management()->store(), auth, clock,
                                          *address, static_cast<int>(*dravik_port));
    if (!listener.ok()) return Fail(listener.error().message());
    dravik = std::move(*listener);
    std::fprintf(stderr, "quenor-sim: management server on %s\n", dravik->address().c_str());
  }
  // Installed before DIR/address is written, so a crash from here on removes both address files.
  RemoveAddressOnFatalSignals(dir.File("address"), dravik ? dravik->address_file() : "");
  if (auto st = common::WriteFileAtomic(dir.File("address"), url + "\n", 0600); !st.ok()) {
    return Fail(fmt::format("cannot write the address file: {}", st.error().message()));
  }

  std::atomic<bool> done{false};
  std::thread signal_thread([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    // done is set when Serve returned without a signal; the SIGTERM sent below then only wakes
    // this thread.
    if (done.load()) return;
    std::fprintf(stderr, "quenor-sim: %s received, shutting down\n", SignalName(sig));
    // Stopping the API and closing watchers ends open watch streams, and server.Shutdown makes the
    // Serve call below return.
    api->Stop();
    clusters.CloseWatchers();
    server.Shutdown();
    if (dravik) dravik->Stop();
  });
  std::fprintf(stderr, "quenor-sim: serving %s (state %s)\n", url.c_str(), dir.path().c_str());
  server.Serve();
  if (farm) farm->Stop();
  // Background writers stop before the last Flush, which is forced so it writes even when nothing
  // is marked dirty.
  if (run_controllers) manager.Stop();
  done.store(true);
  // Wakes the signal thread's sigwait when no signal arrived, since SIGTERM is in its waited set.
  pthread_kill(signal_thread.native_handle(), SIGTERM);
  signal_thread.join();
  int status = 0;
  if (auto st = persister.Flush(true); !st.ok()) {
    std::fprintf(stderr, "quenor-sim: cannot save state: %s\n", st.error().message().c_str());
    status = 1;
  }
  (void)common::RemoveFile(dir.File("address"));
  // The management server's address file goes when dravik is destroyed at return, through its
  // destructor's Stop.
  return status;
}

}  // namespace sim::app
