// The start of `support-bundler create`: the run record decoded from the configuration store,
// the run-start checks in their order, the password prompts, the run's log file and the
// verbose debug folder, then the run.
#pragma once

#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>

#include "bundle/run.h"
#include "bundle/settings.h"

namespace bundle {

// Asks for a secret under `label`; fails when there is no terminal to ask on.
using SecretPrompt = std::function<common::Result<std::string>(const std::string& label)>;
// Reads a secret from the terminal on standard input, echoing "*" for each character.
common::Result<std::string> PromptSecret(const std::string& label);

struct StartOptions {
  bool progress = false;        // the progress-bar flag
  std::ostream* out = nullptr;  // standard output
  SecretPrompt prompt = PromptSecret;
  runtime::EnvLookup env;  // SUPPORT_BUNDLER_HOME and HOME
  std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

// Reads the "config" key's file into the store, decodes the run record, checks it, names the
// run's log file and runs `CreateSupportBundle` with `deps`.
common::Status RunSupportBundleCreate(ConfigStore& store, const BundleDeps& deps,
                                      const StartOptions& options);

// The checks of the run start up to the output folder (steps 1 to 5), with the prompts.
common::Result<BundlerCfg> CheckRunStart(ConfigStore& store, const StartOptions& options);

// "<cluster>-<namespace>-<seconds>-support-bundle".
std::string RunName(const BundlerCfg& cfg, std::time_t now);

// With verbose on: console at trace level and a debug folder (0700) in the tool's home named
// after the local time; returns the folder ("" when not verbose or not made).
std::string InitializeDebugIfNeeded(bool verbose, const runtime::EnvLookup& env);
// The folder name: "2025-03-07T09-05-01.5" (fraction without trailing zeros, none when zero).
std::string DebugFolderName(std::time_t seconds, long nanoseconds);
// SUPPORT_BUNDLER_HOME, else ".hsb" in the home directory.
std::string ToolHome(const runtime::EnvLookup& env);

}  // namespace bundle
