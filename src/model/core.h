// Core Kubernetes kinds the operations read: Secret (kubeconfig and node-credential secrets,
// data values base64-encoded) and ConfigMap (text data).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "kube/object.h"

namespace model {

class Secret : public kube::Object {
 public:
  Secret() = default;
  explicit Secret(kube::Object obj) : kube::Object(std::move(obj)) {}

  // The decoded value under data.<key>; nullopt when the key is missing. A value that is not
  // a base64 text is an error naming the secret and the key.
  common::Result<std::optional<std::string>> Data(const std::string& key) const;
  // Stores the value base64-encoded under data.<key>.
  void SetData(const std::string& key, std::string_view value);
};

class ConfigMap : public kube::Object {
 public:
  ConfigMap() = default;
  explicit ConfigMap(kube::Object obj) : kube::Object(std::move(obj)) {}

  kube::StringMap Data() const;  // data
};

}  // namespace model
