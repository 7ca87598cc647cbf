#include "commands/commands.h"

namespace commands {

std::unique_ptr<cli::Command> NewRegisterQuenoraJwtAuthenticatorCmd() {
  auto c = NewCommand("register-quenora-jwt-authenticator CLUSTER_NAME",
                      "Register a QUENORA JWTAuthenticator");
  c->args = cli::ExactArgs(1);
  c->run = [](cli::Command& cmd, const cli::Args&) -> common::Status { return NotAvailable(cmd); };
  return c;
}

}  // namespace commands
