// Request bodies in the Kubernetes protobuf encoding ("k8s\0" + runtime.Unknown), which clients
// send for built-in kinds. Decodes Namespace, ConfigMap and Secret into their JSON form;
// responses are always JSON, which those clients also accept.
#pragma once

#include <string>

#include "common/error.h"
#include "nlohmann/json.hpp"

namespace sim::api {

common::Result<nlohmann::json> DecodeProtobufObject(const std::string& body);

}  // namespace sim::api
