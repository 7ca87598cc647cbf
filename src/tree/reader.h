// Reading the objects a cluster's Cluster API objects refer to (infrastructure, control plane,
// bootstrap configuration), whatever their kind: nothing here knows a provider's kinds.
//
// A reference names a kind and an API group (older references an API version). The group's
// custom resource definition for that kind, named "<plural>.<group>" as Cluster API names
// provider CRDs, declares by its contract label which of its versions serves the contract; the
// object is then read generically at that version in the cluster's namespace.
//
// Reads are batched: the first reference to a kind lists that kind's objects labelled with the
// cluster's name (one request), and later references are answered from that list. A name the
// list lacks is read by name, at most kMaxSingleReads times per kind; beyond that the kind is
// listed once more without the label. So the number of requests grows with the number of kinds,
// not with the number of objects.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clusterclient/apis.h"
#include "clusterclient/log.h"
#include "kube/object.h"
#include "kube/scheme.h"

namespace tree {

// Label key prefix of a CRD's contract versions: "cluster.x-k8s.io/<contract>" with the CRD's
// versions for that contract joined by "_" ("v1alpha4_v1beta1").
inline constexpr char kContractLabelPrefix[] = "cluster.x-k8s.io/";
inline constexpr char kCurrentContract[] = "v1beta2";
inline constexpr char kPreviousContract[] = "v1beta1";

inline constexpr int kMaxSingleReads = 3;
// Verbosity of the notes on references that are left out.
inline constexpr int32_t kLevelSkipped = 4;

struct Reference {
  std::string Group;  // "" for the core group
  std::string Kind;
  std::string Name;
};

// The reference held at `ref` ({apiGroup, kind, name} or {apiVersion, kind, name}); nullopt when
// it is not an object naming a kind and a name.
std::optional<Reference> ReferenceFrom(const kube::Json* ref);

// Kubernetes version priority: GA above beta above alpha, then higher numbers first; versions
// of another form sort below those, by text.
bool VersionPriorityLess(const std::string& a, const std::string& b);
// The version of a CRD's labels for the current contract, or the previous contract when it
// declares only that; the highest-priority one when the label lists several.
std::optional<std::string> ContractVersion(const kube::StringMap& labels);
// "<lower-case plural of kind>.<group>", the name Cluster API gives a provider's CRD.
std::string CRDName(const std::string& group, const std::string& kind);

class ReferenceReader {
 public:
  ReferenceReader(clusterclient::TypedApi& api, std::string ns, std::string cluster,
                  clusterclient::Log log = {});

  // The referenced object; nullopt when its kind cannot be resolved or it cannot be read.
  std::optional<kube::Object> Read(const Reference& ref);

 private:
  struct KindObjects {
    std::optional<kube::KindInfo> kind;  // nullopt: the kind cannot be resolved or listed
    std::unordered_map<std::string, kube::Object> by_name;
    bool whole_namespace = false;  // by_name holds every object of the namespace
    int single_reads = 0;
  };

  KindObjects& Load(const std::string& group, const std::string& kind);
  std::optional<kube::KindInfo> Resolve(const std::string& group, const std::string& kind);
  // Lists the kind (with the cluster label when labelled) into entry; false on failure.
  bool List(KindObjects& entry, bool labelled);
  std::optional<kube::Object> ReadByName(KindObjects& entry, const std::string& name);
  void Skip(const Reference& ref, const std::string& why) const;

  clusterclient::TypedApi& api_;
  std::string ns_;
  std::string cluster_;
  clusterclient::Log log_;
  std::map<std::pair<std::string, std::string>, KindObjects> kinds_;  // by group and kind
};

}  // namespace tree
