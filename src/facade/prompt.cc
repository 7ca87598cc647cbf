/*
 * Implements the yes/no confirmation. The shorter overloads fill in standard input and the
 * "aborted" refusal, and the full one writes the question through the logger's forced
 * standard-error path.
 */
#include "facade/prompt.h"

#include <iostream>
#include <sstream>

#include "runtime/log.h"

namespace facade {

common::Status askForConfirmation(const std::string& message) {
  return askForConfirmation(message, std::cin);
}

common::Status askForConfirmation(const std::string& message, std::istream& in) {
  return askForConfirmation(message, in, "aborted");
}

common::Status askForConfirmation(const std::string& message, std::istream& in,
                                  const std::string& refusal) {
  runtime::log::ForceWriteToStdErr(message + " [y/N]: ");
  std::string line;
  if (!std::getline(in, line)) return common::Error(refusal);
  std::istringstream words(line);
  std::string answer;
  // Only the first word counts: "  y extra" is accepted, while an all-blank line fails at the
  // extraction.
  if (!(words >> answer) || (answer != "y" && answer != "Y")) return common::Error(refusal);
  return common::Ok();
}

}  // namespace facade
