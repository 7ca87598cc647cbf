// Faults of the simulated management server: the error a handler returns to answer with a SOAP
// fault, the fault's usual message, and rules that inject faults into named operations.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "dravik/soap.h"
#include "nlohmann/json.hpp"

namespace sim::dravik {

// The Error a handler returns to answer with the fault `type`; an empty message takes the
// type's usual text (DefaultFaultMessage).
common::Error Fault(const std::string& type, const std::string& message = "");
// The text a real server gives with a fault of this type ("NoPermission": "Permission to
// perform this operation was denied."); a generic sentence for other types.
std::string DefaultFaultMessage(const std::string& type);
// The SOAP fault of an error: its remote type, or "SystemError" for any other failure.
::dravik::soap::Fault ToSoapFault(const common::Error& error);

struct FaultRule {
  std::string operation;  // glob over the operation name ("StartProgramInGuest", "*InGuest")
  std::string fault;      // fault type; "" = a delay only
  std::string message;    // "" = the type's usual text
  int64_t times = -1;     // how many matching calls it hits; -1 = every one
  int64_t latency_ms = 0;
  int64_t hits = 0;
};

// Rules by operation: the first rule that matches and has calls left decides.
class FaultRules {
 public:
  // {"rules": [{"operation": "StartProgramInGuest", "fault": "TaskInProgress", "times": 9}]}
  common::Status Load(const nlohmann::json& doc);
  nlohmann::json ToJson() const;
  void Clear();
  // The fault to answer with (after sleeping the rule's latency), or nullopt.
  std::optional<common::Error> Evaluate(const std::string& operation);

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
};

}  // namespace sim::dravik
