/*
 * Creates PelmoClient and supplies its defaults: the cluster-client factory, the system clock and
 * standard output as console. Feature flags are answered by an adapter that owns the ClientConfig
 * given to NewFeatureFlagClient and forwards each query to it. RegionContext and ClusterInfo also
 * get JSON forms here.
 */
#include "ops/client.h"

#include <iostream>
#include <utility>

#include "runtime/term.h"

namespace ops {
namespace {

class ClientConfigFeatureFlags : public FeatureFlagClient {
 public:
  explicit ClientConfigFeatureFlags(runtime::config::ClientConfig config)
      : config_(std::move(config)) {}
  common::Result<bool> IsConfigFeatureActivated(const std::string& feature) const override {
    return config_.IsConfigFeatureActivated(feature);
  }

 private:
  runtime::config::ClientConfig config_;
};

}  // namespace

std::shared_ptr<FeatureFlagClient> NewFeatureFlagClient(runtime::config::ClientConfig config) {
  return std::make_shared<ClientConfigFeatureFlags>(std::move(config));
}

std::unique_ptr<PelmoClient> PelmoClient::New(PelmoClientParams params) {
  // The default factory is filled in by New only; callers that pass their own factory keep it.
  if (!params.clusterClientFactory) {
    params.clusterClientFactory = clusterclient::NewClusterClientFactory();
  }
  return std::unique_ptr<PelmoClient>(new PelmoClient(std::move(params)));
}

PelmoClient::PelmoClient(PelmoClientParams params) : params_(std::move(params)) {}

common::Clock& PelmoClient::clock() const {
  // Without an injected clock, each call returns the system clock.
  return params_.clock != nullptr ? *params_.clock : common::SystemClock();
}

void PelmoClient::consoleInfo(const std::string& text) {
  runtime::WriteInfoLine(params_.console != nullptr ? *params_.console : std::cout, text);
}

bool PelmoClient::IsFeatureActivated(const std::string& feature) {
  if (!params_.featureFlagClient) return false;
  common::Result<bool> activated = params_.featureFlagClient->IsConfigFeatureActivated(feature);
  // A missing flag client and a failed lookup both read as not activated.
  return activated.ok() && *activated;
}

std::shared_ptr<localconfig::PELMOConfigReaderWriter> PelmoClient::PELMOConfigReaderWriter() {
  // Without a config client the result is nullptr, which callers must handle.
  if (!params_.readerwriterConfigClient) return nullptr;
  return params_.readerwriterConfigClient->PELMOConfigReaderWriter();
}

// ordered_json keeps keys in insertion order, so the output fields appear in the order written
// here.
nlohmann::ordered_json ToJson(const RegionContext& region) {
  nlohmann::ordered_json j;
  j["name"] = region.ClusterName;
  j["context"] = region.ContextName;
  j["file"] = region.SourceFilePath;
  j["status"] = region.Status;
  j["isCurrentContext"] = region.IsCurrentContext;
  return j;
}

nlohmann::ordered_json ToJson(const ClusterInfo& info) {
  nlohmann::ordered_json j;
  j["name"] = info.Name;
  j["namespace"] = info.Namespace;
  j["status"] = info.Status;
  j["controlplane"] = info.ControlPlaneCount;
  j["workers"] = info.WorkerCount;
  j["kubernetes"] = info.K8sVersion;
  j["kubernetesrelease"] = info.KR;
  // Labels always appear as an object, {} when there are none, never null.
  nlohmann::ordered_json labels = nlohmann::ordered_json::object();
  for (const auto& [key, value] : info.Labels) labels[key] = value;
  j["labels"] = std::move(labels);
  return j;
}

}  // namespace ops
