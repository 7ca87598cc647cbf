// Waits of upgrades: the control-plane and worker nodes of a class-based cluster reaching a
// Kubernetes version, and the legacy cluster kind becoming ready or reaching a version.
#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "clusterclient/state_change.h"
#include "clusterclient/verify.h"
#include "clusterclient/wait_limits.h"
#include "clusterclient/wait_scale.h"
#include "common/text.h"
#include "fmt/format.h"
#include "model/conditions.h"
#include "model/version.h"

namespace clusterclient {

using common::Error;
using common::Status;

namespace {

// Taken once before the first upgrade poll and scaled by the client's wait factor; e.g. a factor
// of 0.01 makes it 600 milliseconds.
constexpr common::Duration kUpgradePause = std::chrono::seconds(60);
constexpr common::Duration kLegacyReadyInterval = std::chrono::seconds(10);
constexpr common::Duration kLegacyUpdateInterval = std::chrono::seconds(15);
// Consecutive read failures of the legacy waits are tolerated for this long.
constexpr common::Duration kReadFailureAllowance = std::chrono::minutes(2);

// Strips one leading "v": "v1.28.3" gives "1.28.3", and a version without it is returned
// unchanged.
std::string WithoutV(const std::string& v) { return common::StartsWith(v, "v") ? v.substr(1) : v; }

// Counts the consecutive failed reads of a legacy wait polling every `interval`: a failure ends
// the wait only once the failures have lasted longer than the allowance; a good read resets it.
class ReadFailures {
 public:
  explicit ReadFailures(common::Duration interval) : interval_(interval) {}
  Attempt OnFailure(const Error& e) {
    // Checked before counting: at 10-second polls, failures 1 to 13 are retried and the 14th in a
    // row ends the wait, because only then does 13 × 10 = 130 exceed 120; at 15-second polls the
    // 10th does.
    if (interval_ * count_ > kReadFailureAllowance) return Attempt{true, e};
    ++count_;
    return Attempt{false, e};
  }
  void Reset() { count_ = 0; }

 private:
  common::Duration interval_;
  int64_t count_ = 0;
};

}  // namespace

Status ClusterClient::WaitK8sVersionUpdateForCPNodes(const std::string& name, const std::string& ns,
                                                     const std::string& version,
                                                     Client* regional_client) {
  return WaitK8sVersionUpdate(name, ns, version, regional_client, true);
}

Status ClusterClient::WaitK8sVersionUpdateForWorkerNodes(const std::string& name,
                                                         const std::string& ns,
                                                         const std::string& version,
                                                         Client* regional_client) {
  return WaitK8sVersionUpdate(name, ns, version, regional_client, false);
}

Status ClusterClient::WaitK8sVersionUpdate(const std::string& name, const std::string& namespace_,
                                           const std::string& version, Client* regional_client,
                                           bool control_plane) {
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  // An empty version skips only this log line; it is still passed to the check, where it accepts
  // any version.
  if (!version.empty()) {
    options_.log.Info().Infof("waiting for kubernetes version {} update", version);
  }
  // The pause is taken even for an empty version, before any snapshot is read.
  options_.clock->Sleep(Scaled(kUpgradePause, options_.waitScale));

  VerifyKubernetesUpgradeFn verify =
      control_plane ? VerifyControlPlaneUpgrade : VerifyWorkerUpgrade;
  // A check supplied through the verification client factory replaces both default checks, for
  // control-plane and worker waits alike.
  if (options_.verificationClientFactory.VerifyKubernetesUpgradeFunc) {
    verify = options_.verificationClientFactory.VerifyKubernetesUpgradeFunc;
  }
  // Progress is judged only on the part being upgraded: the control plane, or the machine
  // deployments for workers.
  auto changed = control_plane ? ControlPlaneStateChanged : MachineDeploymentStateChanged;
  const common::Duration operation_timeout = options_.OperationTimeout;
  const common::Duration budget = 3 * operation_timeout;
  WaitCounters n;
  ClusterStatusInfo previous;
  return options_.poller->PollImmediateInfiniteWithGetter(kClusterPollInterval, [&]() -> Attempt {
    ClusterStatusInfo current = GetClusterStatusInfo(name, ns, regional_client);
    auto initialized = model::Get(current.ClusterObject, model::kControlPlaneInitializedCondition);
    if (initialized && initialized->IsFalse()) {
      return NotInitialized(n, *initialized, budget, kUpdateTexts, kUpdateTransient);
    }
    // A passing check ends the wait before the state comparison, so a success is never counted as
    // a poll.
    n.failures = 0;
    Status verified = verify(current, version);
    if (verified.ok()) return Attempt{};
    if (changed(previous, current)) {
      n.unchanged = 0;
      RecordProgress(name, ns);
    } else {
      ++n.unchanged;
      options_.log.V(kLevelUnchanged).Infof("cluster state is unchanged {}", n.unchanged);
    }
    ++n.polls;
    previous = std::move(current);
    // Same limits as creation: with a 30-minute operation timeout, 121 unchanged polls or 361
    // polls in all end the wait; unlike creation's, this timeout error does not carry the last
    // reason.
    if (WithinLimits(n, operation_timeout, budget)) return Attempt{false, verified.error()};
    return Attempt{true, Error("timed out waiting for update to complete")};
  });
}

Status ClusterClient::WaitForZelmarCluster(const std::string& name, const std::string& ns) {
  // The limit is measured on the clock against the scaled operation timeout, not by counting
  // polls, so time spent in reads counts too.
  const common::TimePoint start = options_.clock->Now();
  const common::Duration limit = Scaled(options_.OperationTimeout, options_.waitScale);
  ReadFailures read_failures(kLegacyReadyInterval);
  return options_.poller->PollImmediateInfiniteWithGetter(kLegacyReadyInterval, [&]() -> Attempt {
    auto mkc = GetZelmarClusterObject(name, ns);
    // Failed reads go to ReadFailures and bypass the time limit; a good read clears their count.
    if (!mkc.ok()) return read_failures.OnFailure(mkc.error());
    read_failures.Reset();
    auto ready = model::Get(*mkc, model::kReadyCondition);
    // Only a False Ready condition with error severity is fatal; False with any other severity
    // keeps polling.
    if (ready && ready->IsFalse() && ready->Severity == model::kSeverityError) {
      return Attempt{true, Error(fmt::format("cluster is in failed state, reason:'{}', "
                                             "message:'{}'",
                                             ready->Reason, ready->Message))};
    }
    if (ready && ready->IsTrue()) return Attempt{};
    // The time limit is checked after the Ready checks, so a cluster that becomes ready after the
    // limit still succeeds.
    if (options_.clock->Now() - start > limit) {
      return Attempt{true, Error("time out waiting for the cluster to be ready")};
    }
    // An absent Ready condition is reported with an empty reason and message.
    return Attempt{
        false, Error(fmt::format("cluster is still not provisioned, reason:'{}', message: '{}' ",
                                 ready ? ready->Reason : "", ready ? ready->Message : ""))};
  });
}

Status ClusterClient::WaitForZelmarClusterK8sVersionUpdate(const std::string& name,
                                                           const std::string& ns,
                                                           const std::string& version) {
  ReadFailures read_failures(kLegacyUpdateInterval);
  // Counts only polls with a good read, so read failures do not use up the operation timeout; e.g.
  // 30 minutes allows 120 counted polls.
  int64_t polls = 0;
  return options_.poller->PollImmediateInfiniteWithGetter(kLegacyUpdateInterval, [&]() -> Attempt {
    auto mkc = GetZelmarClusterObject(name, ns);
    if (!mkc.ok()) return read_failures.OnFailure(mkc.error());
    read_failures.Reset();
    auto ready = model::Get(*mkc, model::kReadyCondition);
    if (ready && ready->IsFalse() && ready->Severity == model::kSeverityError) {
      return Attempt{true, Error(fmt::format("cluster kubernetes version update failed, "
                                             "reason:'{}', message:'{}'",
                                             ready->Reason, ready->Message))};
    }
    std::optional<Error> last;
    if (ready && ready->IsTrue()) {
      // Node versions are checked only once Ready is True, in the namespace of the object read
      // rather than the one passed in.
      Status verified = VerifyZelmarK8sVersionUpdate(name, mkc->Namespace(), version);
      if (verified.ok()) return Attempt{};
      last = verified.error();
    } else {
      last = Error("cluster kubernetes version is still being upgraded");
    }
    ++polls;
    // The timeout error drops the last reason and points the user at the status command instead.
    if (kLegacyUpdateInterval * polls <= options_.OperationTimeout) return Attempt{false, last};
    return Attempt{true, Error("timed out waiting for upgrade to complete. Upgrade is still in "
                               "progress, you can check the status using `mostri cluster get` "
                               "command")};
  });
}

Status ClusterClient::VerifyZelmarK8sVersionUpdate(const std::string& name, const std::string& ns,
                                                   const std::string& version) {
  kube::ObjectList machines = TypedList("Machine");
  if (Status st = GetResourceList(&machines, name, ns); !st.ok()) {
    return Error::Wrap("failed to get worker machine objects to verify k8s version update",
                       st.error());
  }
  // Both sides lose a leading "v", so "v1.28.3" and "1.28.3" compare alike.
  const std::string expected = WithoutV(version);
  std::vector<std::string> behind;
  for (const kube::Object& o : machines.items) {
    model::Machine m(o);
    // Only worker machines are checked.
    if (m.IsControlPlane()) continue;
    const std::string current = WithoutV(m.Version());
    // A machine falls behind when model::IsVersionPrefix rejects its version against the expected
    // one; every such machine is collected, so the error names all of them.
    if (!model::IsVersionPrefix(current, expected)) {
      options_.log.V(kLevelRead)
          .Infof(
              "worker machine '{}' is still not upgraded, current kubernetes version:'{}' but "
              "expecting :'{}'",
              m.Name(), current, expected);
      behind.push_back(m.Name());
    }
  }
  // An empty list, or one with only control-plane machines, passes.
  if (behind.empty()) return common::Ok();
  // Names are joined by spaces inside brackets, e.g. "worker machines [md-a md-b] are still not
  // upgraded".
  return Error(
      fmt::format("worker machines [{}] are still not upgraded", common::Join(behind, " ")));
}

}  // namespace clusterclient
