// The single-sign-on clients over a management client's connection (internal to dravik/).
#pragma once

#include <memory>

#include "common/error.h"
#include "dravik/api.h"
#include "dravik/endpoint.h"

namespace dravik {

// Reads the administration service's content (its session manager and principal service).
common::Result<std::unique_ptr<SsoAdminClient>> NewSsoAdminClient(
    std::shared_ptr<Connection> connection);
common::Result<std::unique_ptr<TokenClient>> NewTokenClient(std::shared_ptr<Connection> connection);

}  // namespace dravik
