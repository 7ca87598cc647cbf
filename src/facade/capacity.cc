/*
 * Shows a VM-class capacity warning and, unless the prompt is skipped, asks the operator whether
 * to go on; without a warning it succeeds silently.
 */
#include "facade/capacity.h"

#include <ostream>

#include "facade/prompt.h"

namespace facade {

common::Status ConfirmCapacityWarning(const ops::CapacityWarning& warning, bool skip_prompt,
                                      std::istream& in, std::ostream& out) {
  if (!warning.Warn) return common::Ok();
  out << warning.Message << "\n";
  if (skip_prompt) {
    out << "Skipping confirmation due to --yes flag. Proceeding despite warning.\n";
    out.flush();
    return common::Ok();
  }
  out.flush();  // the warning stands above the question
  return askForConfirmation("Do you want to continue anyway?", in,
                            "aborted by user due to insufficient VMClass replicas");
}

}  // namespace facade
