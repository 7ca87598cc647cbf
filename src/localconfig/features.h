// Feature flags of the plug-in: one JSON object of flag names to texts in a file of the
// configuration directory ("features.json" unless another name is given).
#pragma once

#include <map>
#include <string>

#include "common/error.h"

namespace localconfig {

inline constexpr char kFeatureFlagsFile[] = "features.json";

using FeatureFlags = std::map<std::string, std::string>;

class FeaturesClient {
 public:
  // The client for `file` ("features.json" when empty) in `dir`; an empty dir fails with
  // "featureFlagsConfigFolder connot be empty".
  static common::Result<FeaturesClient> New(const std::string& dir, const std::string& file = "");

  // The flag's value, or "feature flag <name> not set".
  common::Result<std::string> GetFeatureFlag(const std::string& name) const;
  // The whole file. A missing file is an error ("failed to open feature flag file: ...").
  common::Result<FeatureFlags> GetFeatureFlags() const;
  // True when the flag is present, whatever its value ("false" included).
  common::Result<bool> IsFeatureFlagEnabled(const std::string& name) const;
  // Writes the flags, keys trimmed of surrounding spaces, as one JSON object, replacing the
  // file atomically. Two keys that trim to the same name are refused rather than one silently
  // dropped.
  common::Status WriteFeatureFlags(const FeatureFlags& flags) const;

  const std::string& path() const { return path_; }

 private:
  explicit FeaturesClient(std::string path) : path_(std::move(path)) {}

  std::string path_;
};

}  // namespace localconfig
