// How the REST layer answers: content negotiation of the Accept header and the writers of
// JSON (or YAML) bodies and Status errors.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "nlohmann/json.hpp"
#include "sim/api/http_server.h"
#include "sim/api/resource.h"
#include "sim/api/rest.h"

namespace sim::api {

struct Accept {
  bool table = false;
  bool json = false;
  bool yaml = false;
  bool acceptable = true;
};

Accept ParseAccept(const std::string& header);
// The media type of a Content-Type header, lower-cased, without parameters.
std::string MediaType(const std::string& content_type);
void SendBody(http::ResponseWriter& w, int code, const std::string& body, bool yaml,
              const std::vector<std::string>& warnings = {});
void SendJson(http::ResponseWriter& w, int code, const nlohmann::json& body, bool yaml = false,
              const std::vector<std::string>& warnings = {});
void SendStatus(http::ResponseWriter& w, const nlohmann::json& status);
// The Status of an error; errors about one object name it in their details.
void SendError(http::ResponseWriter& w, const common::Error& err, const ResourceType* t = nullptr,
               const std::string& name = "");
void SendNotFound(http::ResponseWriter& w);
void SendMethodNotAllowed(http::ResponseWriter& w);

// One resource request, routed.
struct ApiServer::Call {
  const http::Request& req;
  http::ResponseWriter& w;
  Cluster& cluster;
  std::shared_ptr<const ResourceType> type;
  std::string ns;
  std::string name;
  std::string sub;
  Accept accept;
};

}  // namespace sim::api
