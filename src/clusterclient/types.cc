/*
 * Serializes JSON-patch operations as an array and builds the name-phase keys that let snapshot
 * comparisons notice a machine changing phase.
 */
#include "clusterclient/types.h"

namespace clusterclient {

std::string EncodeJSONPatches(const std::vector<JSONPatch>& patches) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const JSONPatch& p : patches) {
    list.push_back({{"op", p.Op}, {"path", p.Path}, {"value", p.Value}});
  }
  return list.dump();
}

std::string MachineKey(const model::Machine& machine) {
  return machine.Name() + "-" + machine.Phase();
}

}  // namespace clusterclient
