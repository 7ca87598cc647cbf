// Objects of a management cluster as the tree tests need them: Cluster API objects with their
// conditions in both shapes, provider objects of any kind with their definitions, and whole
// clusters (class-based, with machine pools, legacy) in a fake API.
#pragma once

#include <string>
#include <vector>

#include "common/clock.h"
#include "fake_api.h"
#include "kube/object.h"
#include "kube/scheme.h"
#include "tree/node.h"

namespace tree::testing {

using kube::Json;

inline constexpr char kNs[] = "ns";
// Every fixture condition changed at kTime; tests render at Now(), two hours later.
inline constexpr char kTime[] = "2024-05-01T10:00:00Z";
common::TimePoint Now();

// A condition record; the severity is left out when empty.
Json Cond(const std::string& type, const std::string& status, const std::string& reason = "",
          const std::string& message = "", const std::string& severity = "",
          const std::string& time = kTime);

// An object of the namespace with uid "<kind>-<name>", labelled with its cluster when one is given.
Json Obj(const std::string& api_version, const std::string& kind, const std::string& name,
         const std::string& cluster = "");
void SetOwner(Json& obj, const std::string& api_version, const std::string& kind,
              const std::string& name);
// A reference in the current form {apiGroup, kind, name}.
Json Ref(const std::string& group, const std::string& kind, const std::string& name);

// Readiness of a Cluster API object: Available, Ready and UpToDate current conditions with the
// status and reason, and the v1beta1-style Ready (with the severity) in the deprecated block.
void SetReadiness(Json& obj, const std::string& status, const std::string& reason,
                  const std::string& severity = "", const std::string& message = "");
// Readiness of a provider object read through a reference: v1beta1-style Ready in
// status.conditions and the current Ready in status.v1beta2.conditions.
void SetProviderReadiness(Json& obj, const std::string& status, const std::string& reason,
                          const std::string& severity = "", const std::string& message = "");

// Kinds of the fixtures' providers.
kube::KindInfo FenrowCluster();
kube::KindInfo FenrowMachine();
kube::KindInfo KubeadmConfig();
kube::KindInfo KubeadmControlPlane();
const kube::KindInfo& Known(const char* kind);  // from the program's registry

// A management cluster for discovery and rendering tests.
class World {
 public:
  // The custom resource definition of a provider kind with the contract label given.
  void Definition(const kube::KindInfo& kind, const std::string& contract_label,
                  const std::string& versions);
  void Put(const kube::KindInfo& kind, Json obj) { api.Put(kind, std::move(obj)); }
  // A machine of the cluster owned by `owner_kind`/`owner` ("" for none), with a ready
  // FenrowMachine and KubeadmConfig of the same name.
  Json Machine(const std::string& cluster, const std::string& name, const std::string& owner_kind,
               const std::string& owner, const std::string& status = "True",
               const std::string& reason = "Ready", const std::string& severity = "");

  FakeApi api;
};

// A class-based cluster "wc": infrastructure, a control plane with three machines, one machine
// deployment whose machine set has three ready machines and one being deleted, and a machine
// no one owns whose infrastructure is still provisioning.
void ClassBasedCluster(World& w);
// A cluster "mp" with a control plane of one machine and a machine pool of two machines whose
// infrastructure reports a warning.
void MachinePoolCluster(World& w);
// A legacy cluster "old" owned by a MostriKubernetesCluster: references by API version,
// providers that declare only the previous contract, one machine deployment of two machines.
void LegacyCluster(World& w);

}  // namespace tree::testing
