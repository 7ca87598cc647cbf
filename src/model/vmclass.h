// VirtualMachineClass (VmOperatorGroup v1alpha2, namespaced): the CPUs and memory one machine
// of the class gets (spec.hardware.cpus, spec.hardware.memory).
#pragma once

#include <cstdint>

#include "common/error.h"
#include "kube/object.h"

namespace model {

class VirtualMachineClass : public kube::Object {
 public:
  VirtualMachineClass() = default;
  explicit VirtualMachineClass(kube::Object obj) : kube::Object(std::move(obj)) {}

  int64_t Cpus() const;  // spec.hardware.cpus; 0 when absent
  // spec.hardware.memory in bytes, rounded up; 0 when absent. A value that is not a quantity
  // is an error naming the class.
  common::Result<int64_t> MemoryBytes() const;
};

}  // namespace model
