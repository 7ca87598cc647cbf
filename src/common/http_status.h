// The reason phrases of the HTTP status codes that the client and the simulator meet.
#pragma once

namespace common {

// "Not Found" for 404; "" for a code without a phrase here.
const char* HttpStatusText(int code);

}  // namespace common
