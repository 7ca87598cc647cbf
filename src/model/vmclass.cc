/*
 * Reads the hardware sizing of a VirtualMachineClass. spec.hardware.memory is turned into bytes
 * through the quantity parser, whether it is stored as a JSON string or a JSON number.
 */
#include "model/vmclass.h"

#include "common/quantity.h"
#include "fmt/format.h"
#include "model/fields.h"

namespace model {

int64_t VirtualMachineClass::Cpus() const {
  return Int64Field(&json(), {"spec", "hardware", "cpus"}).value_or(0);
}

common::Result<int64_t> VirtualMachineClass::MemoryBytes() const {
  const kube::Json* memory = Find({"spec", "hardware", "memory"});
  if (memory == nullptr || memory->is_null()) return int64_t{0};
  // Starts as an error, so a memory value that is neither string, number nor null (an object or a
  // bool) is reported as not a quantity.
  common::Result<int64_t> bytes = common::Error("not a quantity");
  if (memory->is_string()) {
    bytes = common::ParseQuantityCeil(memory->get<std::string>());
  } else if (memory->is_number()) {
    // A number is printed back to JSON text and then parsed as a quantity without a suffix.
    bytes = common::ParseQuantityCeil(memory->dump());
  }
  if (!bytes.ok()) {
    return common::Error::Wrap(fmt::format("memory of VirtualMachineClass {}", Name()),
                               bytes.error());
  }
  return bytes;
}

}  // namespace model
