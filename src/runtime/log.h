// The operations logger: console messages, the --log-file file, a per-operation audit file and an
// optional queue of JSON records for a front end. Level 0 is what the operator sees; levels up
// to the file-verbosity maximum (4 unless raised) reach the log file with a header
// "I0604 09:05:01.000123 create.cc:45] "; the audit file gets every level.
//
//   log::Infof("Workload cluster '{}' is being scaled", name);   // stderr, log file, audit file
//   log::V(4).Infof("waiting for {}", what);                     // log file and audit file only
//
// The plug-in runtime logger (QUENOR_CLI_LOG_LEVEL) is at the end of this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/log_channel.h"
#include "runtime/log_logger.h"
#include "runtime/log_value.h"
#include "runtime/log_writer.h"

namespace runtime::log {

// The process-wide logger (a copy: it is a value) and writer.
Logger Default();
Writer& DefaultWriter();

void Info(Msg msg, const KeyValues& kv = {});
template <typename... Args>
void Infof(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  Default().Infof(format, std::forward<Args>(args)...);
}
void Warning(Msg msg, const KeyValues& kv = {});
template <typename... Args>
void Warningf(FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  Default().Warningf(format, std::forward<Args>(args)...);
}
void Error(const std::optional<common::Error>& err, Msg msg, const KeyValues& kv = {});
// A copy of the process-wide logger at that level.
Logger V(int32_t level);

void SetFile(std::string path);
// An empty path switches auditing off.
void SetAuditLog(std::string path);
void SetChannel(std::shared_ptr<LogChannel> channel);
void QuietMode(bool quiet);
// A new threshold holding v for the process-wide logger (messages above level v leave the
// console), and the writer's verbosity (which may raise the file-verbosity maximum).
void SetVerbosity(int32_t v);
void ForceWriteToStdErr(std::string_view text);
void SendProgressUpdate(const std::string& status, const std::string& current_phase,
                        const std::vector<std::string>& total_phases);

}  // namespace runtime::log

namespace runtime::pluginlog {

inline constexpr char kLogLevelEnvVar[] = "QUENOR_CLI_LOG_LEVEL";
inline constexpr int32_t kDefaultThreshold = 3;

// The threshold a QUENOR_CLI_LOG_LEVEL value gives: an unsigned decimal number of at most 32
// bits (larger values are capped at the largest threshold); unset or empty gives 3; anything
// else writes "invalid value "<text>" for QUENOR_CLI_LOG_LEVEL" and a newline to `err` and
// gives 3.
int32_t ThresholdFromEnv(const char* value, std::ostream& err);

// Creates the process-wide runtime logger from the environment (start-up calls this first; the
// first use does it otherwise).
void Initialize();
log::Logger Default();
log::RuntimeWriter& DefaultWriter();

}  // namespace runtime::pluginlog
