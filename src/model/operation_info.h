// The operation-status annotations of a Cluster:
//  - "PELMOOperationInfo", written by the platform: a JSON object {"Operation": "Create",
//    "OperationStartTimestamp": "...", "OperationTimeout": 600}, sometimes with its quotes
//    escaped as \" ;
//  - "PELMOOperationLastObservedTimestamp", written by this program's waits: the UTC time as
//    "2024-05-01 13:45:00.5 +0000 UTC" (fraction of up to nine digits with trailing zeros
//    dropped, absent when zero).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/error.h"

namespace model {

struct OperationStatus {
  std::string Operation;                // "Create", "Upgrade", ...
  std::string OperationStartTimestamp;  // as written
  int64_t OperationTimeout = 0;         // seconds
};

// Decodes the info annotation: every \" becomes " first. Keys match as in the platform's own
// encoder (exact name, else ignoring case); missing keys keep their zero value, unknown keys are
// ignored; a value of the wrong type is an error.
common::Result<OperationStatus> ParseOperationInfo(std::string_view annotation);

// The last-observed time in its annotation form (always UTC).
std::string FormatLastObservedTimestamp(common::TimePoint t);
// Reads "YYYY-MM-DD hh:mm:ss[.fraction] ±hhmm ZONE"; the numeric offset decides the instant,
// the zone name is only checked to be letters.
common::Result<common::TimePoint> ParseLastObservedTimestamp(std::string_view text);

}  // namespace model
