// Small helpers the operations share: random identifiers, release object names, temporary
// files, and the condition lookups of the data model.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/random.h"
#include "model/conditions.h"

namespace ops {

using common::GenerateRandomID;

// The object name of a release version: v1.30.1+corvane.1 gives v1.30.1---corvane.1; a
// version without exactly one "+" is returned unchanged.
std::string ReleaseNameFromVersion(std::string_view version);

// A new empty file, readable and writable by the owner only, in `dir` (the system temporary
// directory when empty) whose name begins with `prefix`. Returns its path.
common::Result<std::string> CreateTempFile(const std::string& dir, const std::string& prefix);
common::Status DeleteFile(const std::string& path);

// Condition lookups (first condition of the type on status.conditions).
using model::Get;
using model::GetMessage;
using model::GetReason;
using model::GetSeverity;
using model::IsFalse;
using model::IsTrue;

}  // namespace ops
