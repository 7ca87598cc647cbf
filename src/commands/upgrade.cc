#include "commands/commands.h"

namespace commands {
namespace {

struct UpgradeOptions {
  std::string kr;
  std::string namespace_;
  common::Duration timeout{};
  bool yes = false;
  bool force = false;
};

constexpr const char* kUpgradeExample = R"(
  # Upgrade a workload cluster
  quenor cluster upgrade wc-1

  # Upgrade a workload cluster with specific mkr v1.20.1---corvane.1-pelmo.2
  quenor cluster upgrade wc-1 --kr v1.20.1---corvane.1-pelmo.2

  # Upgrade a workload cluster with mkr prefix v1.20.1
  quenor cluster upgrade wc-1 --kr v1.20.1
)";

}  // namespace

std::unique_ptr<cli::Command> NewUpgradeCmd() {
  auto opts = std::make_shared<UpgradeOptions>();
  auto c = NewCommand("upgrade CLUSTER_NAME", "Upgrade a cluster");
  c->example = kUpgradeExample;
  c->args = cli::ExactArgs(1);
  auto& f = c->Flags();
  f.String(&opts->kr, "kr", "", "",
           "KubernetesRelease to upgrade to. If KubernetesRelease name prefix is provided, the "
           "latest compatible KubernetesRelease matching the KubernetesRelease name prefix would "
           "be used");
  f.String(&opts->namespace_, "namespace", "n", "",
           "The namespace where the workload cluster was created. Assumes current context "
           "namespace if not specified");
  f.Duration(&opts->timeout, "timeout", "t", std::chrono::minutes(30),
             "Time duration to wait for an operation before timeout. Timeout duration in "
             "hours(h)/minutes(m)/seconds(s) units or as some combination of them (e.g. 2h, 30m, "
             "2h30m10s)");
  f.Bool(&opts->yes, "yes", "y", false, "Upgrade workload cluster without asking for confirmation");
  f.Bool(&opts->force, "force", "", false, "Upgrade workload cluster even it is not in running status");
  c->run = StartThenNotAvailable(opts, &opts->namespace_);
  return c;
}

}  // namespace commands
