/*
 * Reads and writes one JSON file that maps flag names to text values. Every read re-reads and
 * re-parses the file, so GetFeatureFlag and IsFeatureFlagEnabled each see the file as it is at
 * that moment and share GetFeatureFlags' errors. Writing builds the whole object from the given
 * map and replaces the file in one atomic step.
 */
#include "localconfig/features.h"

#include "common/files.h"
#include "common/text.h"
#include "fmt/format.h"
#include "nlohmann/json.hpp"

namespace localconfig {
namespace {

// Readable by others like any configuration file; flags hold no secrets.
constexpr mode_t kFeatureFileMode = 0644;

}  // namespace

common::Result<FeaturesClient> FeaturesClient::New(const std::string& dir,
                                                   const std::string& file) {
  if (dir.empty()) return common::Error("featureFlagsConfigFolder connot be empty");
  return FeaturesClient(common::JoinPath(dir, file.empty() ? kFeatureFlagsFile : file));
}

common::Result<std::string> FeaturesClient::GetFeatureFlag(const std::string& name) const {
  common::Result<FeatureFlags> flags = GetFeatureFlags();
  if (!flags.ok()) return flags.error();
  auto it = flags->find(name);
  if (it == flags->end()) return common::Error(fmt::format("feature flag {} not set", name));
  return it->second;
}

common::Result<FeatureFlags> FeaturesClient::GetFeatureFlags() const {
  common::Result<std::string> data = common::ReadFile(path_);
  if (!data.ok()) {
    // ReadFile reports "open <path>: ..." when the file cannot be opened.
    bool open_failed = common::StartsWith(data.error().message(), "open ");
    return common::Error::Wrap(
        open_failed ? "failed to open feature flag file" : "failed to read feature flag file",
        data.error());
  }
  // Parsing without exceptions: malformed text, an empty file included, gives a discarded value
  // that is checked just below.
  nlohmann::json doc = nlohmann::json::parse(*data, nullptr, /*allow_exceptions=*/false);
  std::string problem;
  if (doc.is_discarded()) {
    problem = "not valid JSON";
  } else if (!doc.is_object() && !doc.is_null()) {
    problem = fmt::format("expected an object of texts, found {}", doc.type_name());
  }
  FeatureFlags flags;
  if (problem.empty() && doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (it.value().is_string()) {
        flags[it.key()] = it.value().get<std::string>();
      } else if (it.value().is_null()) {
        flags[it.key()] = "";
      } else {
        // The first value that is neither text nor null stops the loop, and the error names the
        // key and its JSON type, such as boolean.
        problem = fmt::format("value of {} is {}, not a text", common::Quote(it.key()),
                              it.value().type_name());
        break;
      }
    }
  }
  if (!problem.empty()) {
    return common::Error::Wrap("failed to unmarshal feature flag json data",
                               common::Error(fmt::format("{}: {}", path_, problem)));
  }
  return flags;
}

common::Result<bool> FeaturesClient::IsFeatureFlagEnabled(const std::string& name) const {
  common::Result<FeatureFlags> flags = GetFeatureFlags();
  if (!flags.ok()) return flags.error();
  // Only presence counts; a flag whose value is "false" or "" still gives true.
  return flags->count(name) != 0;
}

common::Status FeaturesClient::WriteFeatureFlags(const FeatureFlags& flags) const {
  nlohmann::json doc = nlohmann::json::object();
  for (const auto& [key, value] : flags) {
    // Keys are trimmed before insertion; for example, "x" and " x " both become "x", and the
    // second one met in the map's order is refused.
    std::string trimmed = common::TrimSpace(key);
    if (doc.contains(trimmed)) {
      return common::Error::Wrap(
          "failed to parse the feature flags as valid json",
          common::Error(fmt::format("more than one flag is named {}", common::Quote(trimmed))));
    }
    doc[trimmed] = value;
  }
  std::string text;
  try {
    // dump throws on text that is not valid UTF-8; that exception is reported under the same
    // wrapper as the duplicate-key error.
    text = doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return common::Error::Wrap("failed to parse the feature flags as valid json",
                               common::Error(e.what()));
  }
  common::Status st = common::WriteFileAtomic(path_, text, kFeatureFileMode);
  if (!st.ok()) {
    // WriteFileAtomic reports "open <temporary file>: ..." when it cannot create the file.
    bool create_failed = common::StartsWith(st.error().message(), "open ");
    return common::Error::Wrap(create_failed ? "failed to create feature flag file"
                                             : "failed to write to feature flag file",
                               st.error());
  }
  return common::Ok();
}

}  // namespace localconfig
