// The typed validation error and the cluster-name rule.
#pragma once

#include <string>

#include "common/error.h"

namespace ops {

// Code of a ValidationError for a cluster name that breaks the naming rule.
inline constexpr int kInvalidClusterNameCode = 1;

// A ValidationError: an error of kind kValidation whose text is the message alone and whose
// code() is `code`.
common::Error NewValidationError(int code, const std::string& message);
bool IsValidationError(const common::Error& err, int code);

// The pattern cluster names must match: 2 to 63 characters, lowercase letters, digits, '-'
// and '.', beginning and ending with a letter or digit.
inline constexpr char kClusterNameRegex[] = "^[a-z0-9][a-z0-9-.]{0,61}[a-z0-9]$";
common::Status CheckClusterNameFormat(const std::string& name);

}  // namespace ops
