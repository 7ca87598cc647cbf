// quenor-sim seed: fills a state directory (with no server running on it) with the platform's
// data and ready workload clusters, made by the controllers themselves at pace 0.
#include <chrono>
#include <cstdio>

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"
#include "sim/api/clusters.h"
#include "sim/api/selector.h"
#include "sim/app/args.h"
#include "sim/app/commands.h"
#include "sim/app/persist.h"
#include "sim/app/state_dir.h"
#include "sim/controllers/controllers.h"
#include "sim/seed/seed.h"

namespace sim::app {
namespace {}  // namespace

// Seeds in-process rather than through a server: it loads or creates state.json, lets the
// controllers build the platform and optional demo clusters, stops them, adds the requested
// clusters and writes the snapshot once.
int RunSeed(const std::vector<std::string>& words) {
  auto args = ParseArgs(words, {"state", "clusters", "namespace"}, {"demo"});
  if (!args.ok()) return Fail(args.error().message());
  if (!args->positional.empty())
    return Fail("seed takes no arguments: unexpected " + common::Quote(args->positional[0]));
  if (!args->Has("state")) return Fail("--state is required");
  // Defaults to 0, so a plain seed only sets up the platform; counts from 0 to 100000 are
  // accepted.
  auto count = common::ParseInt(args->Get("clusters", "0"), 32);
  if (!count.ok() || *count < 0 || *count > 100000) {
    return Fail(fmt::format("invalid --clusters {}: must be a number from 0 to 100000",
                            common::Quote(args->Get("clusters"))));
  }
  std::string ns = args->Get("namespace", seed::kDefaultNamespace);
  if (ns.empty()) return Fail("--namespace must not be empty");
  // The namespace must be a DNS-1123 label; the check returns an empty string when it passes.
  if (auto ns_check = api::CheckDns1123Label(ns); !ns_check.empty()) {
    return Fail(fmt::format("invalid --namespace {}: {}", common::Quote(ns), ns_check));
  }
  StateDir dir(args->Get("state"));
  // Holding the lock keeps a server off the directory while the seed writes it.
  if (auto st = dir.OpenForWriting(); !st.ok()) return Fail(st.error().message());

  auto started = std::chrono::steady_clock::now();
  common::Clock& clock = common::SystemClock();
  api::ClusterSet clusters(clock);
  std::string state_file = dir.File("state.json");
  if (auto st = LoadState(state_file, &clusters); !st.ok()) return Fail(st.error().message());

  controllers::ManagerOptions opts;
  opts.ca = dir.ca();
  controllers::Manager manager(clusters, clock, opts);
  controllers::RegisterAll(manager);
  manager.Start();
  if (auto st = controllers::EnsurePlatform(manager.mgmt(), dir.ca().cert_pem); !st.ok())
    return Fail(st.error().message());
  if (auto st = seed::SeedPlatform(manager.mgmt(), ns); !st.ok())
    return Fail(fmt::format("cannot seed the platform: {}", st.error().message()));
  if (args->Has("demo")) {
    if (auto st = seed::SeedDemo(manager, ns); !st.ok())
      return Fail(fmt::format("cannot seed the demo clusters: {}", st.error().message()));
  }
  manager.Stop();
  auto created = seed::SeedClusters(manager, ns, static_cast<int>(*count));
  if (!created.ok())
    return Fail(fmt::format("cannot seed clusters: {}", created.error().message()));
  // No Persister is involved: the snapshot is written once, atomically with mode 0600, after every
  // step succeeded, so any earlier failure leaves the existing state file untouched.
  if (auto st = common::WriteFileAtomic(state_file, clusters.Snapshot(), 0600); !st.ok()) {
    return Fail(fmt::format("cannot write state file: {}", st.error().message()));
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started);
  // The plural and the demo suffix follow created and --demo: one cluster with --demo prints "with
  // 1 new cluster and the demo clusters", and 1234 ms prints as 1.2s.
  std::printf("seeded namespace %s with %d new cluster%s%s in %.1fs (%s)\n", ns.c_str(), *created,
              *created == 1 ? "" : "s", args->Has("demo") ? " and the demo clusters" : "",
              static_cast<double>(ms.count()) / 1000.0, state_file.c_str());
  return 0;
}

}  // namespace sim::app
