// The `cluster` command tree: one file per command, each holding its options record, the flag
// wiring and the handler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/error.h"

namespace commands {

// The twelve commands of the plug-in root, in registration order.
std::vector<std::unique_ptr<cli::Command>> NewClusterCommands();

std::unique_ptr<cli::Command> NewCreateCmd();
std::unique_ptr<cli::Command> NewListCmd();
std::unique_ptr<cli::Command> NewDeleteCmd();
std::unique_ptr<cli::Command> NewUpgradeCmd();
std::unique_ptr<cli::Command> NewScaleCmd();
std::unique_ptr<cli::Command> NewMachineHealthCheckCmd();
std::unique_ptr<cli::Command> NewControlPlaneMHCCmd();
std::unique_ptr<cli::Command> NewNodeMHCCmd();
std::unique_ptr<cli::Command> NewKubeconfigCmd();
std::unique_ptr<cli::Command> NewSupportBundlerCmd();
std::unique_ptr<cli::Command> NewGetCmd();
std::unique_ptr<cli::Command> NewAvailableUpgradesCmd();
std::unique_ptr<cli::Command> NewNodePoolCmd();
std::unique_ptr<cli::Command> NewRegisterQuenoraJwtAuthenticatorCmd();

// The value of the root's persistent --log-file flag (the operations logger's log file).
std::string& LogFileFlag();

// Builders shared by the command files.
std::unique_ptr<cli::Command> NewCommand(const std::string& use, const std::string& short_desc,
                                         const std::string& long_desc = "");
void MarkRequired(cli::Flag& flag);
// The error of a command whose operation this build does not carry yet.
common::Error NotAvailable(const cli::Command& c);
// A handler that starts as every command does (active context, namespace rule on *namespace_)
// and then reports that the operation is not in this build. `owner` keeps the options alive.
cli::RunFunc StartThenNotAvailable(std::shared_ptr<void> owner, std::string* namespace_);

}  // namespace commands
