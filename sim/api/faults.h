// Fault injection for tests: rules matching a method and a path pattern add latency, answer with
// a status, deny as an admission webhook would, or force a Conflict, a number of times or with a
// (seeded) probability.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace sim::api {

struct FaultRule {
  std::string method = "*";  // GET, POST, ... or *
  std::string path;          // glob: * within a path segment, ** across segments
  int64_t latency_ms = 0;
  int status = 0;  // answer with this code (and reason, message)
  std::string reason;
  std::string message;
  std::string webhook;  // deny as this admission webhook with `message`
  bool conflict = false;
  int64_t times = -1;  // how many matching requests it hits; -1 = no limit
  double probability = 1.0;
  int64_t hits = 0;
};

struct FaultDecision {
  int64_t latency_ms = 0;
  // What to answer instead of serving the request.
  enum class Kind { kNone, kStatus, kDenied, kConflict } kind = Kind::kNone;
  int status = 0;
  std::string reason;
  std::string message;
};

// '*' matches within one path segment, '**' any run of characters, '?' one character.
bool GlobMatch(const std::string& pattern, const std::string& text);

class FaultInjector {
 public:
  // {"seed": 1, "rules": [{"method": "PATCH", "path": "/apis/**", "status": 500, ...}]}
  common::Status Load(const nlohmann::json& doc);
  nlohmann::json ToJson() const;
  void Clear();
  // The first matching rule that fires decides; latencies of all firing rules add up.
  FaultDecision Evaluate(const std::string& method, const std::string& path);

 private:
  mutable std::mutex mu_;
  std::vector<FaultRule> rules_;
  uint64_t seed_ = 1;
  std::mt19937_64 rng_{1};
};

}  // namespace sim::api
