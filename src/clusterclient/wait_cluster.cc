// Waits of cluster creation: initialization (with progress recording and stall detection),
// readiness of the cluster and its machines, package installs, and deletion of any object.
#include "clusterclient/cluster_client.h"
#include "clusterclient/objects.h"
#include "clusterclient/state_change.h"
#include "clusterclient/verify.h"
#include "clusterclient/wait_limits.h"
#include "fmt/format.h"
#include "model/conditions.h"

namespace clusterclient {

using common::Error;
using common::Status;

namespace {

// Interval of the readiness polls; each check in WaitForClusterReady polls at this rate for up to
// one operation timeout.
constexpr common::Duration kReadyInterval = std::chrono::seconds(10);
constexpr common::Duration kPackageInterval = std::chrono::seconds(10);
// Used when WaitForPackageInstall is given a zero timeout.
constexpr common::Duration kDefaultPackageTimeout = std::chrono::minutes(25);
// Poll options of PatchClusterObject, handed to PatchResource together with the patch.
constexpr common::Duration kClusterPatchInterval = std::chrono::seconds(30);
constexpr common::Duration kClusterPatchTimeout = std::chrono::minutes(5);

}  // namespace

Status ClusterClient::PatchClusterObject(const std::string& name, const std::string& ns,
                                         const std::string& patch) {
  return PatchClusterObjectWithPollOptions(
      name, ns, patch, PollOptions{kClusterPatchInterval, kClusterPatchTimeout});
}

Status ClusterClient::PatchClusterObjectWithPollOptions(const std::string& name,
                                                        const std::string& ns,
                                                        const std::string& patch,
                                                        PollOptions options) {
  // The object carries only the Cluster kind so that PatchResource can resolve the type; the merge
  // patch text is sent as given, and a failure is wrapped with the cluster context.
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  Status st = PatchResource(&cluster, name, ns, patch, kube::PatchType::kMerge, options);
  if (!st.ok()) return Error::Wrap("unable to patch the cluster object", st.error());
  return st;
}

// Stamps the current clock time on the Cluster through LastObservedPatch; a failed patch is only
// logged at retry verbosity and never fails the wait that calls this.
void ClusterClient::RecordProgress(const std::string& name, const std::string& ns) {
  Status st = PatchClusterObject(name, ns, LastObservedPatch(options_.clock->Now()));
  if (!st.ok()) {
    options_.log.V(kLevelRetry)
        .Infof("unable to patch cluster object with operation status, {}", st.error().message());
  }
}

Status ClusterClient::WaitForClusterInitialized(const std::string& name,
                                                const std::string& namespace_) {
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  const common::Duration operation_timeout = options_.OperationTimeout;
  // The overall budget is three operation timeouts; e.g. a 30-minute operation timeout gives 90
  // minutes, which at 15-second polls is 360 polls.
  const common::Duration budget = 3 * operation_timeout;
  WaitCounters n;
  ClusterStatusInfo previous;
  std::string last_logged;
  return options_.poller->PollImmediateInfiniteWithGetter(kClusterPollInterval, [&]() -> Attempt {
    // A retrieval error skips the condition and verification checks, but the poll is still counted
    // and that error becomes the last reason.
    ClusterStatusInfo current = GetClusterStatusInfo(name, ns, nullptr);
    std::optional<Error> last = current.RetrievalError;
    if (!current.RetrievalError) {
      auto initialized =
          model::Get(current.ClusterObject, model::kControlPlaneInitializedCondition);
      // A False ControlPlaneInitialized condition is handled wholly by NotInitialized, which
      // counts the poll itself; on this path the state comparison, the unchanged count and the
      // previous snapshot are left as they are.
      if (initialized && initialized->IsFalse()) {
        return NotInitialized(n, *initialized, budget, kCreationTexts, kCreationTransient);
      }
      // Any poll where the condition is not False restarts the count of lasting failures.
      n.failures = 0;
      Status verified = VerifyClusterInitialized(current.ClusterObject);
      if (verified.ok()) return Attempt{};
      last = verified.error();
    }
    // A change in the cluster or its machine deployments resets the unchanged count and records
    // progress on the Cluster object.
    if (ClusterStateChanged(previous, current) ||
        MachineDeploymentStateChanged(previous, current)) {
      n.unchanged = 0;
      RecordProgress(name, ns);
    } else {
      ++n.unchanged;
      options_.log.V(kLevelUnchanged).Infof("cluster state is unchanged {}", n.unchanged);
    }
    ++n.polls;
    // Each distinct reason is logged once, so a wait stuck on one reason does not repeat it on
    // every poll.
    if (last && last->message() != last_logged) {
      options_.log.Info().Info(last->message());
      last_logged = last->message();
    }
    previous = std::move(current);
    // With a 30-minute operation timeout, 121 unchanged polls in a row or 361 polls in all end the
    // wait; the timeout error wraps the last reason when there is one.
    if (WithinLimits(n, operation_timeout, budget)) return Attempt{false, last};
    const char* timed_out = "timed out waiting for cluster creation to complete";
    return Attempt{true, last ? Error::Wrap(timed_out, *last) : Error(timed_out)};
  });
}

Status ClusterClient::WaitForClusterReady(const std::string& name, const std::string& ns,
                                          bool check_replicas) {
  const PollOptions options{kReadyInterval, options_.OperationTimeout};
  model::Cluster cluster;
  cluster.SetKind(model::kClusterKind);
  // Passing VerifyClusterReady makes GetResource poll until the check passes or the options'
  // timeout runs out.
  if (Status st = GetResource(&cluster, name, ns, VerifyClusterReady, options); !st.ok()) {
    return st;
  }
  // The up to four waits run one after another and each gets its own full operation timeout, so
  // together they may take several timeouts.
  if (check_replicas) {
    kube::ObjectList kcps = TypedList("KubeadmControlPlane");
    Status st = GetResourceList(&kcps, name, ns, VerifyKubeadmControlPlaneReplicas, options);
    if (!st.ok()) return st;
    kube::ObjectList mds = TypedList("MachineDeployment");
    st = GetResourceList(&mds, name, ns, VerifyMachineDeploymentsReplicas, options);
    if (!st.ok()) return st;
  }
  kube::ObjectList machines = TypedList("Machine");
  return GetResourceList(&machines, name, ns, VerifyMachinesReady, options);
}

Status ClusterClient::WaitForPackageInstall(const std::string& name, const std::string& ns,
                                            common::Duration timeout) {
  if (timeout.count() == 0) timeout = kDefaultPackageTimeout;
  kube::Object install = TypedObject("PackageInstall");
  return GetResource(&install, name, ns, VerifyPackageInstallReconciledSuccessfully,
                     PollOptions{kPackageInterval, timeout});
}

Status ClusterClient::WaitForResourceDeletion(kube::Object* obj, const std::string& name,
                                              const std::string& namespace_,
                                              const PostVerifyrFunc& verify,
                                              std::optional<PollOptions> options) {
  // Without poll options there is no interval or timeout, so the wait is refused before any read.
  if (!options) return Error("missing pollOptions");
  std::string ns = namespace_;
  if (Status st = DefaultNamespace(&ns); !st.ok()) return st;
  // KindOf supplies the resource type that the typed client reads with; an object whose kind
  // cannot be resolved ends the call with that error.
  auto kind = KindOf(*obj);
  if (!kind.ok()) return kind.error();
  options_.log.V(kLevelWait)
      .Infof("waiting for {} resource of type {} to be deleted", name, (*kind)->kind);
  return options_.poller->PollImmediateWithGetter(
      options->Interval, options->Timeout, [&]() -> Status {
        auto got = typed_->Get(**kind, ns, name);
        if (!got.ok()) {
          // Not found is the success case; any other read error is returned to the poller as this
          // poll's result.
          if (got.error().Is(common::ErrorKind::kNotFound)) return common::Ok();
          return got.error();
        }
        *obj = std::move(*got);
        if (verify) {
          if (Status st = verify(*obj); !st.ok()) return st;
        }
        return Error("resource is still present");
      });
}

}  // namespace clusterclient
