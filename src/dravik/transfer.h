// File transfers to and from a guest: plain HTTPS requests to the one-time URLs the server
// hands out, over the management client's connection (internal to dravik/).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "dravik/endpoint.h"

namespace dravik {

// Sends `content` with PUT ("application/octet-stream", its exact length). A URL on another
// server than the connection's is reached with the connection's trust settings.
common::Status PutTransfer(Connection& connection, const std::string& url,
                           const std::string& content);

// Reads the URL with GET, handing the body to `sink` as it arrives; a false from the sink ends
// the transfer with an error.
common::Status GetTransfer(Connection& connection, const std::string& url,
                           const std::function<bool(std::string_view)>& sink);

}  // namespace dravik
