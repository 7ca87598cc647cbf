// Confirmation prompts: the question on standard error (also in quiet mode), one answer read
// from standard input; only "y" or "Y" goes on.
#pragma once

#include <istream>
#include <string>

#include "common/error.h"

namespace facade {

// Writes message + " [y/N]: " and reads one whitespace-delimited word up to the end of the line.
// Anything but "y" or "Y" (an empty line, "yes", end of input) fails with "aborted".
common::Status askForConfirmation(const std::string& message);
common::Status askForConfirmation(const std::string& message, std::istream& in);

// The same question with a refusal text of the caller's choice.
common::Status askForConfirmation(const std::string& message, std::istream& in,
                                  const std::string& refusal);

}  // namespace facade
