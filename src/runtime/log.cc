/*
 * Holds the two process-wide loggers, each created on first use and never freed. The operations
 * logger pairs one Writer with a Logger guarded by a mutex; the free functions take a copy under
 * the lock and log through it, so SetVerbosity can swap the threshold while other threads log. The
 * plug-in runtime logger reads its threshold from QUENOR_CLI_LOG_LEVEL once, when it is created.
 */
#include "runtime/log.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include "common/text.h"

namespace runtime::log {
namespace {

struct Global {
  Writer writer{std::cout, std::cerr};
  std::mutex mu;  // guards logger (replaced by SetVerbosity)
  Logger logger{Flavor::kOperations, &writer};
};

Global& G() {
  static Global* g = new Global();  // never destroyed: worker threads may log until exit
  return *g;
}

}  // namespace

// The copy holds the threshold pointer current at the moment of the call; a later SetVerbosity
// does not reach loggers copied before it.
Logger Default() {
  std::lock_guard<std::mutex> lk(G().mu);
  return G().logger;
}

Writer& DefaultWriter() { return G().writer; }

void Info(Msg msg, const KeyValues& kv) { Default().Info(msg, kv); }
void Warning(Msg msg, const KeyValues& kv) { Default().Warning(msg, kv); }
void Error(const std::optional<common::Error>& err, Msg msg, const KeyValues& kv) {
  Default().Error(err, msg, kv);
}
Logger V(int32_t level) { return Default().V(level); }

void SetFile(std::string path) { DefaultWriter().SetFile(std::move(path)); }
void SetAuditLog(std::string path) { DefaultWriter().SetAuditLog(std::move(path)); }
void SetChannel(std::shared_ptr<LogChannel> channel) {
  DefaultWriter().SetChannel(std::move(channel));
}
void QuietMode(bool quiet) { DefaultWriter().QuietMode(quiet); }

void SetVerbosity(int32_t v) {
  {
    std::lock_guard<std::mutex> lk(G().mu);
    // A new shared pointer replaces the old one instead of changing its value, so copies already
    // handed out keep their old threshold. The writer's verbosity is set after the lock is
    // released.
    G().logger.SetThreshold(std::make_shared<const int32_t>(v));
  }
  DefaultWriter().SetVerbosity(v);
}

void ForceWriteToStdErr(std::string_view text) { DefaultWriter().ForceWriteToStdErr(text); }

void SendProgressUpdate(const std::string& status, const std::string& current_phase,
                        const std::vector<std::string>& total_phases) {
  DefaultWriter().SendProgressUpdate(status, current_phase, total_phases);
}

}  // namespace runtime::log

namespace runtime::pluginlog {
namespace {

struct Global {
  log::RuntimeWriter writer{std::cout, std::cerr};
  log::Logger logger{log::Flavor::kRuntime, &writer};
};

Global& G() {
  // The lambda runs once, on the first call; an invalid environment value is reported on std::cerr
  // at that moment.
  static Global* g = [] {
    auto* global = new Global();  // never destroyed, like the operations logger
    global->logger.SetThreshold(
        std::make_shared<const int32_t>(ThresholdFromEnv(std::getenv(kLogLevelEnvVar), std::cerr)));
    return global;
  }();
  return *g;
}

}  // namespace

// Traces: "007" gives 7; "4294967295" passes the 32-bit check but exceeds the int32 maximum, so it
// gives 2147483647; "4294967296" exceeds 32 bits and is invalid, giving 3; "-1" and " 3" are
// invalid. Since n never exceeds the uint32 maximum before the next step, n * 10 + 9 cannot
// overflow uint64.
int32_t ThresholdFromEnv(const char* value, std::ostream& err) {
  // Set but empty counts as unset: `QUENOR_CLI_LOG_LEVEL= cmd` is how a shell user clears it.
  if (value == nullptr || *value == '\0') return kDefaultThreshold;
  std::string_view text(value);
  bool digits = true;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      digits = false;
      break;
    }
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > std::numeric_limits<uint32_t>::max()) {
      digits = false;
      break;
    }
  }
  if (!digits) {
    err << "invalid value " << common::Quote(text) << " for " << kLogLevelEnvVar << "\n";
    return kDefaultThreshold;
  }
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(n);
}

// Forces creation, so the environment is read at start-up rather than at the first log call.
void Initialize() { (void)G(); }

log::Logger Default() { return G().logger; }

log::RuntimeWriter& DefaultWriter() { return G().writer; }

}  // namespace runtime::pluginlog
