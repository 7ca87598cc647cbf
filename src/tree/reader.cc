/*
 * Resolves and reads referenced objects whose kinds are known only at run time, along with the
 * version and naming helpers this needs. ReferenceReader keeps one KindObjects entry per group and
 * kind: Load creates it once, Resolve finds the served version through the kind's CRD, and List
 * fills by_name with the cluster-labelled objects. Read then answers from by_name, falls back to
 * ReadByName for up to kMaxSingleReads misses, and after that lists the whole namespace once. An
 * entry whose kind is reset by a failed Resolve or List stays disabled for the reader's lifetime.
 */
#include "tree/reader.h"

#include <algorithm>
#include <tuple>

#include "common/text.h"
#include "fmt/format.h"
#include "kube/api_error.h"
#include "model/labels.h"

namespace tree {
namespace {

// A version of the Kubernetes form v<major>[(alpha|beta)<minor>]: stability 2 for GA, 1 for
// beta, 0 for alpha; nullopt for other forms.
struct KubeVersion {
  int stability = 0;
  long major = 0;
  long minor = 0;
};

std::optional<long> Number(std::string_view s) {
  // At most 9 digits keeps the value well inside a long; leading zeros are rejected, so "01" and
  // "0" are not numbers.
  if (s.empty() || s.size() > 9 || s[0] == '0') return std::nullopt;
  long n = 0;
  for (char c : s) {
    if (!common::IsDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Examples: "v1" gives {2,1,0}, "v1beta2" gives {1,1,2} and "v2alpha1" gives {0,2,1}, while
// "v1beta", "v0" and "v1gamma1" give nullopt.
std::optional<KubeVersion> ParseKubeVersion(std::string_view v) {
  if (v.size() < 2 || v[0] != 'v') return std::nullopt;
  v.remove_prefix(1);
  size_t digits = 0;
  while (digits < v.size() && common::IsDigit(v[digits])) ++digits;
  std::optional<long> major = Number(v.substr(0, digits));
  if (!major) return std::nullopt;
  std::string_view rest = v.substr(digits);
  if (rest.empty()) return KubeVersion{2, *major, 0};
  for (auto [word, stability] : {std::pair<std::string_view, int>{"alpha", 0}, {"beta", 1}}) {
    if (!rest.starts_with(word)) continue;
    std::optional<long> minor = Number(rest.substr(word.size()));
    if (!minor) return std::nullopt;
    return KubeVersion{stability, *major, *minor};
  }
  return std::nullopt;
}

// Expects lower-case input. For example, "box" becomes "boxes", "policy" becomes "policies", "key"
// becomes "keys" and "machine" becomes "machines".
std::string Plural(const std::string& lower) {
  auto ends = [&](std::string_view s) { return common::EndsWith(lower, s); };
  if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh")) return lower + "es";
  if (lower.size() > 1 && lower.back() == 'y' &&
      std::string_view("aeiou").find(lower[lower.size() - 2]) == std::string_view::npos) {
    return lower.substr(0, lower.size() - 1) + "ies";
  }
  return lower + "s";
}

}  // namespace

std::optional<Reference> ReferenceFrom(const kube::Json* ref) {
  if (ref == nullptr || !ref->is_object()) return std::nullopt;
  Reference r;
  r.Kind = kube::StringField(ref, {"kind"});
  r.Name = kube::StringField(ref, {"name"});
  if (r.Kind.empty() || r.Name.empty()) return std::nullopt;
  // An apiGroup string wins even when empty (the core group); only without one is the group taken
  // from apiVersion. Any namespace in the reference is ignored, since reads use the cluster's
  // namespace.
  if (const kube::Json* group = kube::FindField(ref, {"apiGroup"}); group && group->is_string()) {
    r.Group = group->get<std::string>();
  } else {
    std::string version;
    kube::SplitAPIVersion(kube::StringField(ref, {"apiVersion"}), &r.Group, &version);
  }
  return r;
}

bool VersionPriorityLess(const std::string& a, const std::string& b) {
  std::optional<KubeVersion> va = ParseKubeVersion(a), vb = ParseKubeVersion(b);
  if (!va || !vb) {
    // Example: Less("v1beta1", "v1") is true through stability 1 < 2. For two non-Kubernetes
    // versions, Less("foo", "bar") is true, so "bar" is the maximum.
    if (va || vb) return !va;  // the Kubernetes form wins
    return a > b;              // others: the one earlier by text has priority
  }
  return std::tie(va->stability, va->major, va->minor) <
         std::tie(vb->stability, vb->major, vb->minor);
}

std::optional<std::string> ContractVersion(const kube::StringMap& labels) {
  // The current contract's label is checked first; if it is present but lists no version, the
  // result is nullopt without trying the previous contract.
  for (const char* contract : {kCurrentContract, kPreviousContract}) {
    auto it = labels.find(std::string(kContractLabelPrefix) + contract);
    if (it == labels.end()) continue;
    std::vector<std::string> versions = common::Split(it->second, "_");
    std::erase(versions, "");
    if (versions.empty()) return std::nullopt;
    // Example: "v1alpha4_v1beta1" yields "v1beta1".
    return *std::max_element(versions.begin(), versions.end(), VersionPriorityLess);
  }
  return std::nullopt;
}

// E.g. group "infrastructure.cluster.x-k8s.io" with kind "AWSCluster" gives
// "awsclusters.infrastructure.cluster.x-k8s.io".
std::string CRDName(const std::string& group, const std::string& kind) {
  return Plural(common::ToLower(kind)) + "." + group;
}

ReferenceReader::ReferenceReader(clusterclient::TypedApi& api, std::string ns, std::string cluster,
                                 clusterclient::Log log)
    : api_(api), ns_(std::move(ns)), cluster_(std::move(cluster)), log_(std::move(log)) {}

std::optional<kube::Object> ReferenceReader::Read(const Reference& ref) {
  KindObjects& entry = Load(ref.Group, ref.Kind);
  if (!entry.kind) return std::nullopt;
  if (auto it = entry.by_name.find(ref.Name); it != entry.by_name.end()) return it->second;
  // Once the whole namespace has been listed, a name missing from by_name does not exist, so no
  // request is made.
  if (entry.whole_namespace) return std::nullopt;
  if (entry.single_reads < kMaxSingleReads) {
    ++entry.single_reads;
    return ReadByName(entry, ref.Name);
  }
  // After the fourth miss the kind is listed without the label; from then on whole_namespace
  // holds, so later misses cost nothing.
  if (!List(entry, false)) return std::nullopt;
  if (auto it = entry.by_name.find(ref.Name); it != entry.by_name.end()) return it->second;
  return std::nullopt;
}

ReferenceReader::KindObjects& ReferenceReader::Load(const std::string& group,
                                                    const std::string& kind) {
  // try_emplace makes each group and kind resolve at most once; a failed entry is kept with no
  // kind and is never retried.
  auto [it, inserted] = kinds_.try_emplace({group, kind});
  KindObjects& entry = it->second;
  if (!inserted) return entry;
  entry.kind = Resolve(group, kind);
  if (entry.kind && !List(entry, true)) entry.kind.reset();
  return entry;
}

std::optional<kube::KindInfo> ReferenceReader::Resolve(const std::string& group,
                                                       const std::string& kind) {
  const Reference what{group, kind, ""};
  const kube::KindInfo* crd_kind = kube::Scheme::Default().ByKind("CustomResourceDefinition");
  // CRDs are cluster-scoped, hence the empty namespace.
  common::Result<kube::Object> crd = api_.Get(*crd_kind, "", CRDName(group, kind));
  if (!crd.ok()) {
    Skip(what, crd.error().message());
    return std::nullopt;
  }
  std::optional<std::string> version = ContractVersion(crd->Labels());
  if (!version) {
    Skip(what, fmt::format("its definition {} declares no contract version", crd->Name()));
    return std::nullopt;
  }
  kube::KindInfo info;
  info.group = group;
  info.version = *version;
  info.kind = kind;
  info.resource = crd->GetString({"spec", "names", "plural"});
  // Falls back to the derived plural when the CRD names none.
  if (info.resource.empty()) info.resource = Plural(common::ToLower(kind));
  info.namespaced = crd->GetString({"spec", "scope"}) != "Cluster";
  return info;
}

bool ReferenceReader::List(KindObjects& entry, bool labelled) {
  kube::ListOptions options;
  if (labelled) options.label_selector = std::string(model::kClusterNameLabel) + "=" + cluster_;
  common::Result<kube::ObjectList> list = api_.List(*entry.kind, ns_, options);
  if (!list.ok()) {
    Skip(Reference{entry.kind->group, entry.kind->kind, ""}, list.error().message());
    entry.kind.reset();
    return false;
  }
  // insert_or_assign replaces objects read earlier by name with the listed copies.
  for (kube::Object& obj : list->items) entry.by_name.insert_or_assign(obj.Name(), std::move(obj));
  // Set only after a successful list; a failure resets the kind instead, which disables the entry.
  entry.whole_namespace = !labelled;
  return true;
}

std::optional<kube::Object> ReferenceReader::ReadByName(KindObjects& entry,
                                                        const std::string& name) {
  common::Result<kube::Object> obj = api_.Get(*entry.kind, ns_, name);
  if (!obj.ok()) {
    // A not-found object is left out quietly; other errors are logged.
    if (!obj.error().Is(common::ErrorKind::kNotFound)) {
      Skip(Reference{entry.kind->group, entry.kind->kind, name}, obj.error().message());
    }
    return std::nullopt;
  }
  // Cached, so a later Read of the same name is answered without a request.
  return entry.by_name.insert_or_assign(name, std::move(*obj)).first->second;
}

void ReferenceReader::Skip(const Reference& ref, const std::string& why) const {
  // An empty name means the whole kind is skipped.
  const std::string what = ref.Name.empty()
                               ? fmt::format("every {}", ref.Kind)
                               : fmt::format("{} {}", ref.Kind, common::Quote(ref.Name));
  log_.V(kLevelSkipped)
      .Infof("leaving {} of group {} out of the tree: {}", what, common::Quote(ref.Group), why);
}

}  // namespace tree
