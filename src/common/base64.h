// Standard base64 with padding (RFC 4648), as Kubernetes carries secret and CA data.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace common {

std::string Base64Encode(std::string_view data);
// Accepts padded or unpadded input; white space is ignored. Other bad input is an error.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace common
