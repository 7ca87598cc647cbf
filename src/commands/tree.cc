/*
 * Shared command-building helpers: the list of cluster subcommands, a constructor that applies
 * common settings, a required-flag marker, and a run function that starts the context and then
 * reports the command as not available.
 */
#include "commands/commands.h"

#include "commands/context.h"
#include "fmt/format.h"

namespace commands {

std::vector<std::unique_ptr<cli::Command>> NewClusterCommands() {
  // Commands appear in the order they are pushed here.
  std::vector<std::unique_ptr<cli::Command>> out;
  out.push_back(NewCreateCmd());
  out.push_back(NewListCmd());
  out.push_back(NewDeleteCmd());
  out.push_back(NewUpgradeCmd());
  out.push_back(NewScaleCmd());
  out.push_back(NewMachineHealthCheckCmd());
  out.push_back(NewKubeconfigCmd());
  out.push_back(NewSupportBundlerCmd());
  out.push_back(NewGetCmd());
  out.push_back(NewAvailableUpgradesCmd());
  out.push_back(NewNodePoolCmd());
  out.push_back(NewRegisterQuenoraJwtAuthenticatorCmd());
  return out;
}

std::unique_ptr<cli::Command> NewCommand(const std::string& use, const std::string& short_desc,
                                         const std::string& long_desc) {
  auto c = std::make_unique<cli::Command>();
  c->use = use;
  c->short_desc = short_desc;
  c->long_desc = long_desc;
  c->silence_usage = true;
  return c;
}

std::string& LogFileFlag() {
  // One process-wide string, created on the first call; every caller gets a reference to the same
  // value.
  static std::string value;
  return value;
}

// Replaces any earlier value of the required annotation with a single "true".
void MarkRequired(cli::Flag& flag) { flag.annotations[cli::kRequiredAnnotation] = {"true"}; }

common::Error NotAvailable(const cli::Command& c) {
  return common::Error(fmt::format("the \"quenor {}\" command is not available in this build",
                                   c.CommandPath()),
                       common::ErrorKind::kNotImplemented);
}

cli::RunFunc StartThenNotAvailable(std::shared_ptr<void> owner, std::string* namespace_) {
  // owner is captured only to keep alive the object that namespace_ points into; a context error
  // is returned before the not-available error.
  return [owner, namespace_](cli::Command& cmd, const cli::Args&) -> common::Status {
    auto context = StartCommand(namespace_);
    if (!context.ok()) return context.error();
    return NotAvailable(cmd);
  };
}

}  // namespace commands
