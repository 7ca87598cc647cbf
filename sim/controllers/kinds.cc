/*
 * Builds the two string forms of a kind's identity and maps a kind name back to its descriptor.
 * ApiVersion and StorageKey depend only on the four C-string fields. KindByName scans a fixed
 * table of pointers to the constexpr descriptors declared in the header, so a returned pointer
 * never needs freeing and stays valid for the life of the program.
 */
#include "sim/controllers/kinds.h"

#include <string_view>

namespace sim::controllers {

// For a core kind with an empty group, such as kSecret, the result is just "v1". For kCluster it
// is "cluster.x-k8s.io/v1beta2". The string_view tests emptiness without building a std::string.
std::string Kind::ApiVersion() const {
  return std::string_view(group).empty() ? std::string(version)
                                         : std::string(group) + "/" + version;
}

// Unlike ApiVersion, an empty group is kept here, so core kinds get a leading slash: kSecret gives
// "/secrets". The dependents index is matched against this exact string.
std::string Kind::StorageKey() const { return std::string(group) + "/" + plural; }

const Kind* KindByName(const std::string& kind) {
  // The table is built once, on the first call. A kind declared in the header but not listed here
  // cannot be found by name.
  static const Kind* const kAll[] = {&kinds::kNamespace,
                                     &kinds::kSecret,
                                     &kinds::kConfigMap,
                                     &kinds::kNode,
                                     &kinds::kCluster,
                                     &kinds::kClusterClass,
                                     &kinds::kMachineDeployment,
                                     &kinds::kMachineSet,
                                     &kinds::kMachine,
                                     &kinds::kMachineHealthCheck,
                                     &kinds::kKubeadmControlPlane,
                                     &kinds::kKubeadmConfig,
                                     &kinds::kKubeadmConfigTemplate,
                                     &kinds::kProvider,
                                     &kinds::kFenrowCluster,
                                     &kinds::kFenrowMachine,
                                     &kinds::kFenrowMachineTemplate,
                                     &kinds::kVirtualMachine,
                                     &kinds::kVirtualMachineClass,
                                     &kinds::kMostriKubernetesCluster,
                                     &kinds::kMostriKubernetesRelease,
                                     &kinds::kOSImage,
                                     &kinds::kClusterBootstrap,
                                     &kinds::kKubernetesRelease,
                                     &kinds::kPackage,
                                     &kinds::kPackageInstall};
  // Linear scan with an exact, case-sensitive comparison of the kind name; the first match is
  // returned.
  for (const Kind* k : kAll) {
    if (kind == k->kind) return k;
  }
  // Any unknown name yields nullptr, so callers must check before dereferencing.
  return nullptr;
}

}  // namespace sim::controllers
