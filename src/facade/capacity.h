// What create and upgrade do with a VM-class capacity warning: show it and, unless the operator
// said --yes, ask whether to go on.
#pragma once

#include <iosfwd>

#include "common/error.h"
#include "ops/types.h"

namespace facade {

// Without a warning: nothing. With one: the message and a newline on `out`; then with
// `skip_prompt` the note "Skipping confirmation due to --yes flag. Proceeding despite warning.",
// otherwise the question "Do you want to continue anyway?", whose refusal fails with "aborted by
// user due to insufficient VMClass replicas".
common::Status ConfirmCapacityWarning(const ops::CapacityWarning& warning, bool skip_prompt,
                                      std::istream& in, std::ostream& out);

}  // namespace facade
